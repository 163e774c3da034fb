// Closing the Qt window while a recording runs (the body is shared with the Win32 window's test).
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_main_window.h"
#include "ui/closing_during_recording.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

// The front end that closing_during_a_recording needs, over one QtMainWindow; each call acts on
// that window.
struct QtFront {
  using Desktop = QtDesktop;
  // Makes the window the desktop's owner before the shared body calls close_application_with or
  // show.
  QtFront(app::WindowModel& model, QtDesktop& desktop) : window(model) { desktop.set_owner(&window); }

  void close_application_with(app::Application& app, std::function<void()> end_process) {
    window.close_application_with(app, std::move(end_process));
  }
  void show() { window.show(); }
  void click(const char* control) { QTest::mouseClick(window.control(control), Qt::LeftButton); }
  void close_as_user() { window.close(); }
  test::Clock::duration time_to_leave_screen(const std::function<void()>& close, std::chrono::milliseconds limit) {
    const auto asked = test::Clock::now();
    close();
    // A window still visible after `limit` yields duration::max(), so the body's
    // EXPECT_LT(gone_after, 3s) fails instead of passing.
    if (!serve_until([&] { return !window.isVisible(); }, limit)) return test::Clock::duration::max();
    return test::Clock::now() - asked;
  }
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = test::Clock::now() + limit;
    while (!done()) {
      if (test::Clock::now() >= end) return false;
      // Each pass serves queued events for up to 20 ms, then sleeps 20 ms. `done` is checked
      // before the deadline, so a condition that already holds returns true even with a zero
      // limit.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  QtMainWindow window;
};

class QtClosing : public ::testing::TestWithParam<test::Closer> {};

TEST_P(QtClosing, ClosingDuringARecordingTakesTheWindowAwayAtOnceAndTheFilePlays) {
  test::closing_during_a_recording<QtFront>(GetParam());
}

// Runs the body twice, once for each way of closing, with the cases named by closer_name.
INSTANTIATE_TEST_SUITE_P(ByWhoCloses, QtClosing, ::testing::Values(test::Closer::User, test::Closer::Update),
                         test::closer_name);

}  // namespace
}  // namespace qz::ui

int main(int argc, char** argv) {
  // Set before QApplication is built, so the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
