#pragma once
#include <QObject>
#include <QString>
#include <QWidget>

#include "app/desktop.h"

namespace qz::ui {

class QtTrayIcon;

class QtDesktop final : public QObject, public app::Desktop {
  Q_OBJECT
 public:
  QtDesktop();
  void set_owner(QWidget* owner) { owner_ = owner; }
  // Where notices go: the tray icon's message while the desktop has a tray, else the desktop's
  // notification service when there is one.
  void set_tray(QtTrayIcon* tray) { tray_ = tray; }

  app::MessageReply message_box(const app::MessageBoxRequest& request) override;
  void show_notice(const std::string& title, const std::string& text) override;
  void open_with_default_handler(const std::string& address) override;
  void post(std::function<void()> task, int delay_ms = 0) override;
  bool close_window() override;

 private:
  app::MessageReply show_box(const app::MessageBoxRequest& request);
  void show_notice_now(const QString& title, const QString& text);
  QWidget* owner_ = nullptr;
  QtTrayIcon* tray_ = nullptr;
};

}  // namespace qz::ui
