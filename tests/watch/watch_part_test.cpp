// The watch part inside the application, beside browser and recording parts faked in the test:
// watching comes back by itself at the window's start when "自动录制" was on, one copy of a folder
// watches, the list is changed through the part, and closing ends every recording.
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/watch_notices.h"
#include "app/watch_part.h"
#include "fixtures/http_server.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#include "ui/headless/headless_desktop.h"
#include "watch/install.h"
#include "watch/room_identity.h"
#include "watch/rooms_file.h"
#include "watch/watch_fakes.h"

namespace qz::watch {
namespace {

using namespace fakes;
using Edit = app::RoomEdit::Outcome;

struct FakeCapture final : app::Subsystem, FakeBrowser {
  std::string_view name() const override { return "capture"; }
};
struct FakeRecord final : app::Subsystem, FakeRecorder {
  std::string_view name() const override { return "record"; }
};

// One run of the program over the folder, its parts installed as the program does.
struct ProgramRun {
  app::WindowModel window;
  ui::HeadlessDesktop desktop;
  app::Application app;
  FakeCapture* browser;
  FakeRecord* recorder;

  explicit ProgramRun(const std::string& folder) : app(window, desktop, folder) {
    auto capture = std::make_unique<FakeCapture>();
    auto record = std::make_unique<FakeRecord>();
    browser = capture.get();
    recorder = record.get();
    app.add(std::move(record));
    app.add(std::move(capture));
    install(app);
    EXPECT_TRUE(app.start());
    desktop.run_on_ui([&] { app.window_created(); });
  }
  app::WatchPart& part() { return *dynamic_cast<app::WatchPart*>(app.subsystem("watch")); }
  void start_up() { desktop.run_on_ui([&] { app.startup_step(); }); }
};

TEST(WatchPart, WatchingComesBackAtTheStartAndOneCopyOfAFolderWatches) {
  qz::test::TempFolder program;
  const std::string list_file = rooms_path(program.str());
  RoomList list;
  list.watching = true;
  add_room(list, kA, "2026-12-11 19:00:00");
  ASSERT_TRUE(save_rooms(list_file, list, false));

  ProgramRun first(program.str());
  first.browser->show(kA, live("https://cdn.example.com/a.flv"));
  first.start_up();
  EXPECT_TRUE(first.part().watching());
  ASSERT_TRUE(eventually([&] { return first.recorder->recording(kA); }));
  const auto rooms = first.part().rooms();
  ASSERT_EQ(rooms.size(), 1u);
  const auto job = first.app.context().jobs.job(rooms[0].job);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, app::JobKind::WatchedRoom);

  {
    // A second copy over the same folder: told which process watches, watches nothing.
    ProgramRun second(program.str());
    second.browser->show(kA, live("https://cdn.example.com/a.flv"));
    const app::WatchStart started = second.part().start_watching({});
    EXPECT_EQ(started.outcome, app::WatchStart::Outcome::kOtherCopy);
    EXPECT_EQ(started.message,
              "另一个程序（进程 " + std::to_string(platform::current_process_id()) + "）正在监视这些直播间");
    EXPECT_FALSE(second.part().watching());
    EXPECT_EQ(second.browser->looks(kA), 0);
    second.app.window_closing();
  }

  struct Step {
    std::function<app::RoomEdit()> edit;
    Edit outcome;
  } steps[] = {
      {[&] { return first.part().add_room(kB); }, Edit::kDone},
      {[&] { return first.part().add_room("http://www.live.example.com/room/b/"); }, Edit::kAlreadyListed},
      {[&] { return first.part().add_room("没有链接"); }, Edit::kNotALink},
      {[&] { return first.part().set_room_on("https://live.example.com/room/c", false); }, Edit::kNoSuchRoom},
      {[&] { return first.part().remove_room("https://live.example.com/room/c"); }, Edit::kNoSuchRoom},
  };
  for (const Step& step : steps) EXPECT_EQ(step.edit().outcome, step.outcome);
  ASSERT_TRUE(eventually([&] { return first.browser->looks(kB) > 0; }));  // picked up by the watching
  EXPECT_EQ(first.part().set_room_on(kB, false).outcome, Edit::kDone);
  EXPECT_FALSE(load_rooms(list_file).list.rooms[1].on);

  // Closing ends the recording cleanly; watching stays on for the next start.
  first.app.window_closing();
  EXPECT_FALSE(first.recorder->recording(kA));
  EXPECT_TRUE(load_rooms(list_file).list.watching);
}

// The rooms the window shows follow the file, whoever changed it: `qiongzhi rooms add` in a
// terminal, or a hand edit, while the window is open.
TEST(WatchPart, TheRoomsShownFollowAChangeAnotherProgramMadeToTheFile) {
  qz::test::TempFolder program;
  const std::string list_file = rooms_path(program.str());
  RoomList list;
  add_room(list, kA, "2026-12-11 19:00:00");
  ASSERT_TRUE(save_rooms(list_file, list, false));
  ProgramRun run(program.str());
  ASSERT_EQ(run.part().rooms().size(), 1u);
  EXPECT_EQ(run.part().rooms()[0].name, "");

  list.rooms[0].name = "改过的名字";
  add_room(list, kB, "2026-12-11 19:05:00");
  ASSERT_TRUE(save_rooms(list_file, list, false));
  const auto rooms = run.part().rooms();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].name, "改过的名字");
  EXPECT_EQ(rooms[1].link, kB);

  ASSERT_TRUE(platform::remove_file(list_file));
  EXPECT_TRUE(run.part().rooms().empty());
  run.app.window_closing();
}

TEST(WatchPart, StoppingWatchingTurnsItOffForTheNextStartToo) {
  qz::test::TempFolder program;
  const std::string list_file = rooms_path(program.str());
  {
    ProgramRun run(program.str());
    run.start_up();
    EXPECT_FALSE(run.part().watching());  // never turned on
    ASSERT_EQ(run.part().start_watching("1/2").outcome, app::WatchStart::Outcome::kWatching);
    EXPECT_TRUE(load_rooms(list_file).list.watching);
    run.part().stop_watching();
    EXPECT_FALSE(run.part().watching());
    EXPECT_FALSE(load_rooms(list_file).list.watching);
    EXPECT_EQ(run.part().start_watching("2/2").outcome, app::WatchStart::Outcome::kBadShard);
    run.app.window_closing();
  }
  ProgramRun again(program.str());
  again.start_up();
  EXPECT_FALSE(again.part().watching());
  again.app.window_closing();
}

// Each room going live and each recording ending reach every taker: with `webhook_url` set, the
// user's server as a JSON POST; the desktop's notices unless notify=0; any further taker added.
// The endings of the recordings that closing ends go out before closing is over.
TEST(WatchPart, EveryTakerIsToldOfARoomGoingLiveAndOfItsRecordingEnding) {
  struct Case {
    std::string setting;
    std::vector<std::string> notices;
  } cases[] = {
      {"", {"【小店】开播了，开始录制", "【小店】录制结束：zhibo_1.mp4"}},
      {"notify=0\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    qz::test::HttpServer hooks;
    hooks.route("/hook", [](const qz::test::HttpRequest&) { return qz::test::HttpResponse{200, {}, ""}; });
    qz::test::TempFolder program;
    qz::test::write_bytes(program / "data/config.ini",
                          "[config]\r\nwebhook_url=" + hooks.base_url() + "/hook\r\n" + c.setting);
    RoomList list;
    list.watching = true;
    add_room(list, kA, "2026-12-11 19:00:00");
    rename_room(list, 0, "小店");
    ASSERT_TRUE(save_rooms(rooms_path(program.str()), list, false));

    ProgramRun run(program.str());
    app::notify_watch_events(run.app);
    std::vector<std::string> told;  // written by the watching's threads, read once closing is over
    run.part().add_event_sink([&told](const app::WatchEvent& event) { told.push_back(event.event); });
    run.browser->show(kA, live("https://cdn.example.com/a.flv"));
    run.start_up();
    ASSERT_TRUE(eventually([&] { return hooks.request_count("/hook") == 1; }));
    run.app.window_closing();
    ASSERT_EQ(hooks.request_count("/hook"), 2);
    const auto posts = hooks.requests();
    EXPECT_NE(posts[0].body.find("\"event\":\"live\",\"room\":\"小店\",\"link\":\"" + std::string(kA) + "\""),
              std::string::npos)
        << posts[0].body;
    EXPECT_NE(posts[1].body.find("\"event\":\"recording_ended\""), std::string::npos) << posts[1].body;
    EXPECT_NE(posts[1].body.find("zhibo_1.mp4\",\"seconds\":12.5"), std::string::npos) << posts[1].body;

    EXPECT_EQ(told, (std::vector<std::string>{"live", "recording_ended"}));
    std::vector<std::string> notices;
    for (const auto& notice : run.desktop.shown_notices()) {
      EXPECT_EQ(notice.title, "琼枝直播下载");
      notices.push_back(notice.text);
    }
    EXPECT_EQ(notices, c.notices);
  }
}

}  // namespace
}  // namespace qz::watch
