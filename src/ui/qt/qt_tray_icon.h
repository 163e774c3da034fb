#pragma once
// The program's icon in the desktop's tray, while the desktop has one: it carries the notices of
// the watched rooms, brings the main window back (a click), and has a small menu: "显示主窗口",
// "打开直播间列表", "退出". Clicking a notice opens "直播间列表".
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include "app/window_model.h"
#include "ui/qt/qt_main_window.h"

namespace qz::ui {

class QtTrayIcon final : public QObject {
  Q_OBJECT
 public:
  // Shows the icon when the desktop has a tray, and tells `window` whether it may hide there.
  QtTrayIcon(QtMainWindow& window, app::WindowModel& model);

  // False when the desktop has no tray: nothing is shown.
  bool shown() const { return icon_.isVisible(); }
  // Shows `text` as the icon's message; false when there is no tray to show it in.
  bool show_message(const QString& title, const QString& text);
  // The last message shown, for who wants to know what the user was told.
  QString last_message() const { return last_message_; }

  // What the icon's click and menu do.
  void bring_window_back();
  void open_rooms_list();
  void quit();

 private:
  void activated(QSystemTrayIcon::ActivationReason reason);

  QtMainWindow& window_;
  app::WindowModel& model_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  QString last_message_;
};

}  // namespace qz::ui
