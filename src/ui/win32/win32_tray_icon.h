#pragma once
// The program's icon in the notification area: it carries the notices of the watched rooms as
// balloons, brings the main window back (a click or a double-click), and has a small menu (right
// click): "显示主窗口", "打开直播间列表", "退出". Clicking a balloon opens "直播间列表".
//
// The icon's clicks arrive at a hidden window of its own, so the main window's procedure knows
// nothing of it.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/window_model.h"
#include "ui/win32/win32_main_window.h"

namespace qz::ui {

class Win32TrayIcon {
 public:
  static constexpr UINT kIconMessage = WM_APP + 10;

  struct Actions {
    std::function<void()> bring_back;       // the main window, shown in front
    std::function<void()> open_rooms_list;  // "直播间列表", opened or brought forward
    std::function<void()> quit;             // the program's close, without a question
  };
  // What the main window's icon does: brings `window` back, opens the list through the main
  // window's own "直播间列表" button (so there is one list window), quits as the program closes.
  static Actions for_main_window(Win32MainWindow& window, app::WindowModel& model);

  // The menu's items.
  enum class Command { kShowWindow = 1, kOpenRoomsList, kQuit };

  explicit Win32TrayIcon(Actions actions);
  Win32TrayIcon(const Win32TrayIcon&) = delete;
  Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;
  ~Win32TrayIcon();  // takes the icon away

  // Puts the icon in the notification area; false when the shell refuses (no notification area).
  bool create(HINSTANCE instance);
  bool shown() const { return shown_; }
  // Any thread: takes the icon away now (the program is about to end).
  void remove();

  // On the thread that created it: `text` as the icon's balloon (cut to what a balloon holds);
  // false when there is no icon or the shell refuses.
  bool show_balloon(const std::string& title, const std::string& text);
  // The text of the last balloon the shell took (as cut), for who wants to know what the user was told.
  const std::string& last_balloon() const { return last_balloon_; }

  // What the menu's item `command` does, as when the user picks it.
  void run(Command command);

  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  NOTIFYICONDATAW icon_data(UINT flags) const;
  bool add_icon();
  void on_icon(UINT mouse_message);
  void show_menu();

  Actions actions_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;  // the shell's (re)start: the icon is added again
  std::atomic<bool> shown_{false};
  std::atomic<bool> removed_{false};  // the program is ending: never added again
  std::string last_balloon_;
};

}  // namespace qz::ui
