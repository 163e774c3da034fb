#pragma once
// Closing the window while a recording runs, as the program closes it (the user's close, or the
// update's once the new version has started): the window leaves the screen at once, the
// recording is finished in the background, the file plays, and only then is the program ended.
//
// One body for both windows. A front end brings what differs between them:
//   Desktop                            its desktop type
//   Front(app::WindowModel&, Desktop&) makes the window (not shown yet)
//   void close_application_with(app::Application&, std::function<void()> end_process)
//   void show()
//   void click(const char* control)     as the mouse does
//   void close_as_user()                as the title bar's close button does
//   // Runs `close` and serves the window's events until it has left the screen (at most
//   // `limit`); how long that took, Clock::duration::max() when it did not.
//   Clock::duration time_to_leave_screen(const std::function<void()>& close, std::chrono::milliseconds limit)
//   static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "app/application.h"
#include "notices/install.h"
#include "record/install.h"
#include "record/media_fixture.h"

namespace qz::test {

using Clock = std::chrono::steady_clock;

enum class Closer { User, Update };

inline void PrintTo(Closer who, std::ostream* out) { *out << (who == Closer::User ? "User" : "Update"); }

inline std::string closer_name(const ::testing::TestParamInfo<Closer>& info) {
  return info.param == Closer::User ? "User" : "Update";
}

template <class Front>
void closing_during_a_recording(Closer who) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  const std::string ffmpeg = test_ffmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg on this machine";
  TempFolder folder;
#ifdef _WIN32
  // The Windows program runs the ffm.exe of its own folder.
  fs::copy_file(from_u8(ffmpeg), folder / "ffm.exe");
#endif
  LiveSource live(ffmpeg);
  ASSERT_TRUE(live.started());

  app::WindowModel model;
  typename Front::Desktop desktop;
  app::Application app(model, desktop, folder.str());
  record::install(app);
  const auto notices = notices::install_service_notices(app);
  ASSERT_TRUE(notices);
  Front front(model, desktop);
  std::atomic<bool> ended{false};
  front.close_application_with(app, [&] { ended = true; });
  front.show();
  app.window_created();

  model.set_text("编辑框_直播url", live.address());
  front.click("按钮_开始");
  const fs::path file = folder / "down" / "zhibo_1.mp4";
  ASSERT_TRUE(Front::serve_until([&] { return fs::exists(file) && fs::file_size(file) > 50000; }, 40s))
      << model.text("编辑框_显示");

  const auto gone_after = front.time_to_leave_screen(
      [&] {
        if (who == Closer::User)
          front.close_as_user();
        else
          notices->close_program();  // what the update flow runs on the UI thread once the new version has started
      },
      5s);
  // At once to the eye; the waits this guards against (browser, tools' grace, drain) are 5 s and
  // more, so a loaded machine's slower frame does not count against it.
  EXPECT_LT(gone_after, 3s);
  ASSERT_TRUE(Front::serve_until([&] { return ended.load(); }, 20s));
  EXPECT_FALSE(app.busy());
  const auto seconds = playable_duration(ffmpeg, u8(file));
  ASSERT_TRUE(seconds);
  EXPECT_GT(*seconds, 1.0);
}

}  // namespace qz::test
