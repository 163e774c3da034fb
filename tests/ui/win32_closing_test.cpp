// Closing the Win32 window while a recording runs (the body is shared with the Qt window's test).
// Run under Wine with the Windows ffmpeg.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/win32_messages.h"
#include "ui/closing_during_recording.h"
#include "ui/win32/win32_desktop.h"
#include "ui/win32/win32_main_window.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

struct Win32Front {
  using Desktop = Win32Desktop;
  Win32Front(app::WindowModel& model, Win32Desktop& desktop) : window(model, desktop) {
    created = window.create(GetModuleHandleW(nullptr));
    EXPECT_TRUE(created);
  }

  void close_application_with(app::Application& app, std::function<void()> end_process) {
    window.close_application_with(app, std::move(end_process));
  }
  void show() { ShowWindow(window.handle(), SW_SHOW); }
  void click(const char* control) { SendMessageW(window.control(control), BM_CLICK, 0, 0); }
  // The title bar's close button ends in this message.
  void close_as_user() { PostMessageW(window.handle(), WM_CLOSE, 0, 0); }
  // Watched from a thread of its own, as the desktop sees the window: under Wine without a window
  // manager, the hiding call itself returns only after Wine's wait for the manager (2 s), long
  // after the window has left the screen.
  test::Clock::duration time_to_leave_screen(const std::function<void()>& close, std::chrono::milliseconds limit) {
    const auto asked = test::Clock::now();
    std::atomic<test::Clock::duration> gone_after{test::Clock::duration::max()};
    std::thread watcher([&, handle = window.handle()] {
      while (test::Clock::now() - asked < limit) {
        if (!IsWindowVisible(handle)) {
          gone_after = test::Clock::now() - asked;
          return;
        }
        Sleep(5);
      }
    });
    close();
    serve_until([&] { return gone_after.load() != test::Clock::duration::max(); }, limit + 1s);
    watcher.join();
    return gone_after.load();
  }
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::pump_messages_until(done, limit);
  }

  Win32MainWindow window;
  bool created = false;
};

class Win32Closing : public ::testing::TestWithParam<test::Closer> {};

TEST_P(Win32Closing, ClosingDuringARecordingTakesTheWindowAwayAtOnceAndTheFilePlays) {
  test::closing_during_a_recording<Win32Front>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ByWhoCloses, Win32Closing, ::testing::Values(test::Closer::User, test::Closer::Update),
                         test::closer_name);

}  // namespace
}  // namespace qz::ui
