#include "ui/qt/qt_tray_icon.h"

#include "app/control_names.h"
#include "app/identity.h"
#include "ui/qt/qt_text.h"

namespace qz::ui {

QtTrayIcon::QtTrayIcon(QtMainWindow& window, app::WindowModel& model) : window_(window), model_(model) {
  icon_.setIcon(QtMainWindow::program_icon());
  icon_.setToolTip(to_qt(app::kTitle));
  QObject::connect(menu_.addAction(to_qt("显示主窗口")), &QAction::triggered, this, &QtTrayIcon::bring_window_back);
  QObject::connect(menu_.addAction(to_qt("打开直播间列表")), &QAction::triggered, this, &QtTrayIcon::open_rooms_list);
  menu_.addSeparator();
  QObject::connect(menu_.addAction(to_qt("退出")), &QAction::triggered, this, &QtTrayIcon::quit);
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, this, &QtTrayIcon::activated);
  QObject::connect(&icon_, &QSystemTrayIcon::messageClicked, this, &QtTrayIcon::open_rooms_list);
  // Without a tray the icon stays away, and the window is never hidden where nobody can reach it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
  window_.set_tray_shown(shown());
}

bool QtTrayIcon::show_message(const QString& title, const QString& text) {
  if (!shown()) return false;
  icon_.showMessage(title, text, QtMainWindow::program_icon(), 8000);
  last_message_ = text;
  return true;
}

void QtTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) bring_window_back();
}

void QtTrayIcon::bring_window_back() { window_.bring_back(); }

// The main window's own button opens the list (or brings it forward), so there is one list window.
void QtTrayIcon::open_rooms_list() { model_.click(app::kRoomsListButton); }

void QtTrayIcon::quit() { window_.close_by_program(); }

}  // namespace qz::ui
