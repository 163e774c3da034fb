#pragma once
#include <windows.h>

#include "app/desktop.h"

namespace qz::ui {

class Win32TrayIcon;

// Message boxes, notices, the shell's default handler, and work posted to the window's thread.
class Win32Desktop final : public app::Desktop {
 public:
  static constexpr UINT kRunTaskMessage = WM_APP + 1;
  // The program's own close of the main window: no question, whatever is watched.
  static constexpr UINT kProgramCloseMessage = WM_APP + 3;

  void set_window(HWND window) { window_ = window; }
  // Where notices go: the notification-area icon's balloon. Made and used on the window's thread.
  void set_tray(Win32TrayIcon* tray) { tray_ = tray; }

  app::MessageReply message_box(const app::MessageBoxRequest& request) override;
  void show_notice(const std::string& title, const std::string& text) override;
  void open_with_default_handler(const std::string& address) override;
  void post(std::function<void()> task, int delay_ms = 0) override;
  bool close_window() override;

  // Called by the window procedure for kRunTaskMessage and WM_TIMER.
  static void run_posted(LPARAM task);
  static void run_timer(HWND window, UINT_PTR id);

 private:
  HWND window_ = nullptr;
  Win32TrayIcon* tray_ = nullptr;
};

}  // namespace qz::ui
