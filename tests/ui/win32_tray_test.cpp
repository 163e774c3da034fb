// The Win32 window's notification-area icon and its close while rooms are watched (the body is
// shared with the Qt window's test), and the balloons the desktop is given. Run under Wine.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/wide.h"
#include "support/win32_messages.h"
#include "ui/closing_while_watching.h"
#include "ui/win32/win32_desktop.h"
#include "ui/win32/win32_main_window.h"
#include "ui/win32/win32_rooms_window.h"
#include "ui/win32/win32_tray_icon.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

struct Win32Front {
  Win32Front(app::WindowModel& model, app::Application& app, std::function<void()> end_process)
      : window(model, desktop), tray(Win32TrayIcon::for_main_window(window, model)) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    EXPECT_TRUE(window.create(instance));
    window.set_tray_shown(tray.create(instance));
    desktop.set_tray(&tray);
    window.close_application_with(app, std::move(end_process));
    offer_rooms_window(app, window.handle());
    ShowWindow(window.handle(), SW_SHOW);
  }

  // The title bar's close button ends in this message.
  void close_as_user() { PostMessageW(window.handle(), WM_CLOSE, 0, 0); }
  // What the shell sends the icon's window for a click on the icon and on its balloon.
  void tray_click() { PostMessageW(tray.handle(), Win32TrayIcon::kIconMessage, 1, WM_LBUTTONUP); }
  void notice_click() { PostMessageW(tray.handle(), Win32TrayIcon::kIconMessage, 1, NIN_BALLOONUSERCLICK); }
  void tray_quit() { tray.run(Win32TrayIcon::Command::kQuit); }
  bool in_front() const { return IsWindowVisible(window.handle()) && !IsIconic(window.handle()); }
  bool rooms_window_shown() const {
    const HWND rooms = test::own_top_window(L"QiongzhiRoomsWindow", platform::to_wide("直播间列表").c_str());
    return rooms && IsWindowVisible(rooms);
  }
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::pump_messages_until(done, limit);
  }

  Win32Desktop desktop;
  Win32MainWindow window;
  Win32TrayIcon tray;
};

class Win32ClosingWhileWatching : public ::testing::TestWithParam<test::Answer> {};

TEST_P(Win32ClosingWhileWatching, AsksOnceWhileWatchingAndEachAnswerDoesWhatItSays) {
  test::closing_while_watching<Win32Front>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ByAnswer, Win32ClosingWhileWatching,
                         ::testing::Values(test::Answer::kNotWatching, test::Answer::kCancel,
                                           test::Answer::kKeepWatching, test::Answer::kQuit),
                         test::answer_name);

// A notice given to the desktop from a watching thread shows as the icon's balloon, cut to what a
// balloon holds without splitting a character.
TEST(Win32Notices, ANoticeFromAnyThreadShowsAsTheIconsBalloon) {
  app::WindowModel model;
  Win32Desktop desktop;
  Win32MainWindow window(model, desktop);
  ASSERT_TRUE(window.create(GetModuleHandleW(nullptr)));
  Win32TrayIcon tray(Win32TrayIcon::for_main_window(window, model));
  if (!tray.create(GetModuleHandleW(nullptr))) GTEST_SKIP() << "no notification area on this desktop";
  desktop.set_tray(&tray);
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"【主播A】开播了，开始录制", "【主播A】开播了，开始录制"},
      // 255 units fit: 254 letters, then a character of two units that would not.
      {std::string(254, 'a') + "🌸🌸", std::string(254, 'a')},
  };
  for (const Case& c : cases) {
    std::thread watching([&] { desktop.show_notice("琼枝直播下载", c.text); });
    watching.join();
    EXPECT_TRUE(test::pump_messages_until([&] { return tray.last_balloon() == c.shown; }, 2s)) << tray.last_balloon();
  }
}

}  // namespace
}  // namespace qz::ui
