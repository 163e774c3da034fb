// The Qt window's tray icon and its close while rooms are watched (the body is shared with the
// Win32 window's test), and the notices the desktop is given.
#include <QApplication>
#include <gtest/gtest.h>

#include <thread>

#include "ui/closing_while_watching.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_rooms_window.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/qt_tray_icon.h"

namespace qz::ui {
namespace {

using namespace std::chrono_literals;

struct QtFront {
  QtFront(app::WindowModel& model, app::Application& app, std::function<void()> end_process)
      : window(model), tray(window, model) {
    window.close_application_with(app, std::move(end_process));
    offer_rooms_window(app, &window);
    window.show();
  }

  void close_as_user() { window.close(); }
  void tray_click() { tray.bring_window_back(); }
  void tray_quit() { tray.quit(); }
  void notice_click() { tray.open_rooms_list(); }
  bool in_front() const { return window.isVisible() && !window.isMinimized(); }
  bool rooms_window_shown() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && from_qt(widget->windowTitle()) == "直播间列表") return true;
    return false;
  }
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  QtMainWindow window;
  QtTrayIcon tray;
};

class QtClosingWhileWatching : public ::testing::TestWithParam<test::Answer> {};

TEST_P(QtClosingWhileWatching, AsksOnceWhileWatchingAndEachAnswerDoesWhatItSays) {
  test::closing_while_watching<QtFront>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ByAnswer, QtClosingWhileWatching,
                         ::testing::Values(test::Answer::kNotWatching, test::Answer::kCancel,
                                           test::Answer::kKeepWatching, test::Answer::kQuit),
                         test::answer_name);

// A notice given to the desktop from a watching thread shows as the tray icon's message; a
// desktop without a tray (and without a notification service) takes it without a word.
TEST(QtNotices, ANoticeFromAnyThreadReachesTheTrayOrGoesQuietly) {
  app::WindowModel model;
  QtDesktop desktop;
  QtMainWindow window(model);
  desktop.set_owner(&window);
  QtTrayIcon tray(window, model);
  desktop.set_tray(&tray);
  std::thread watching([&] { desktop.show_notice("琼枝直播下载", "【主播A】开播了，开始录制"); });
  watching.join();
  const bool told = QtFront::serve_until([&] { return !tray.last_message().isEmpty(); }, 1s);
  if (tray.shown()) {
    EXPECT_TRUE(told);
    EXPECT_EQ(from_qt(tray.last_message()), "【主播A】开播了，开始录制");
  } else {
    EXPECT_FALSE(told);
    EXPECT_FALSE(tray.show_message("琼枝直播下载", "x"));
  }
}

}  // namespace
}  // namespace qz::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
