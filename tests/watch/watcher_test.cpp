// The watcher on its own threads and a real clock, with a browser and a recorder faked in the
// test: each scenario waits for what it needs (checks counted, lines said), never for a time.
// Pacing rules are short only where the pacing is not what is under test.
#include "watch/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/fs.h"
#include "support/temp_folder.h"
#include "watch/watch_fakes.h"
#include "watch/room_identity.h"
#include "watch/rooms_file.h"

namespace qz::watch {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
using namespace fakes;

struct WatcherTest : ::testing::Test {
  TempFolder program;
  std::string list_file = rooms_path(program.str());
  std::string downloads = test::u8(program / "down");
  app::JobBoard board;
  FakeBrowser browser;
  FakeRecorder recorder;
  std::atomic<std::uint64_t> free_mb{100'000};

  mutable std::mutex said_mutex;
  std::vector<std::string> said;
  std::vector<app::WatchEvent> events;

  WatcherSetup setup;
  std::unique_ptr<Watcher> watcher;

  void SetUp() override {
    setup.rooms_file = list_file;
    setup.board = &board;
    setup.browser = &browser;
    setup.recorder = &recorder;
    setup.download_folder = [this] { return downloads; };
    setup.free_bytes = [this](const std::string&) { return std::optional<std::uint64_t>(free_mb * 1024 * 1024); };
    setup.on_line = [this](const std::string& line) {
      std::lock_guard lock(said_mutex);
      said.push_back(line);
    };
    setup.on_event = [this](const app::WatchEvent& event) {
      std::lock_guard lock(said_mutex);
      events.push_back(event);
    };
    setup.rules.every = 20ms;
    setup.rules.gap = 0ms;
    setup.rules.jitter = 0;
    setup.rules.after_recording = {10ms, 20ms};
    setup.list_poll = 10ms;
  }
  void TearDown() override { watcher.reset(); }

  void write_list(const std::vector<Room>& rooms) {
    RoomList list;
    list.watching = true;
    list.rooms = rooms;
    ASSERT_TRUE(save_rooms(list_file, list, false));
  }
  void start() {
    watcher = std::make_unique<Watcher>(setup);
    watcher->start();
  }
  void stop() {
    watcher->request_stop();
    watcher->join();
  }

  std::size_t times_said(const std::string& line) const {
    std::lock_guard lock(said_mutex);
    return static_cast<std::size_t>(std::count(said.begin(), said.end(), line));
  }
  bool has_said(const std::string& part) const {
    std::lock_guard lock(said_mutex);
    return std::any_of(said.begin(), said.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  }
  std::string all_said() const {
    std::lock_guard lock(said_mutex);
    std::string text;
    for (const std::string& s : said) text += s + "\n";
    return text;
  }
  std::vector<app::WatchEvent> events_of(app::WatchEvent::Kind kind) const {
    std::lock_guard lock(said_mutex);
    std::vector<app::WatchEvent> out;
    for (const app::WatchEvent& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::optional<app::Job> job_of(const std::string& link) const {
    const app::JobId id = watcher->job_of(room_identity(link));
    return id == 0 ? std::nullopt : board.job(id);
  }
};

Room room(const std::string& link, bool on = true) {
  Room r;
  r.link = link;
  r.on = on;
  return r;
}

TEST_F(WatcherTest, ALiveRoomIsRecordedOnceIntoItsFolderAndNotCheckedWhileItRecords) {
  const std::string quiet = "https://live.example.com/room/f";
  const std::string off = "https://live.example.com/room/off";
  // This copy is 2 of 3: room/a, room/f and room/off hash to 2 modulo 3, room/b to 1.
  setup.shard = {2, 3};
  for (const std::string& ours : {std::string(kA), quiet, off}) ASSERT_TRUE(in_shard(room_identity(ours), setup.shard));
  ASSERT_FALSE(in_shard(room_identity(kB), setup.shard));
  write_list({room(kA), room(quiet), room(off, false), room(kB)});
  browser.show(kA, live("https://cdn.example.com/a.flv?token=1", "小店/A🌸"));
  start();

  ASSERT_TRUE(eventually([&] { return recorder.recording("小店/A🌸"); })) << all_said();
  const int looks_when_recording = browser.looks(kA);
  const int quiet_before = browser.looks(quiet);
  ASSERT_TRUE(eventually([&] { return browser.looks(quiet) >= quiet_before + 5; }));
  EXPECT_EQ(browser.looks(kA), looks_when_recording);
  EXPECT_EQ(browser.looks(off), 0);
  EXPECT_EQ(browser.looks(kB), 0);

  // The name the page showed is kept in the list, and gives the room its folder.
  const RoomList list = load_rooms(list_file).list;
  ASSERT_EQ(list.rooms.size(), 4u);
  EXPECT_EQ(list.rooms[0].name, "小店/A🌸");
  EXPECT_EQ(list.rooms[0].folder, "小店_A🌸");
  const auto requests = recorder.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].folder, platform::join_path(downloads, "小店_A🌸"));
  EXPECT_EQ(requests[0].address, "https://cdn.example.com/a.flv?token=1");
  const std::string file = platform::join_path(requests[0].folder, "zhibo_1.mp4");
  EXPECT_TRUE(has_said("【小店/A🌸】开播，开始录制：" + file)) << all_said();
  ASSERT_EQ(events_of(app::WatchEvent::Kind::kLive).size(), 1u);
  EXPECT_EQ(events_of(app::WatchEvent::Kind::kLive)[0].link, kA);

  // A drop and a fresh address are the recording's to ask for; the watcher answers.
  requests[0].on_dropped();
  EXPECT_TRUE(has_said("【小店/A🌸】直播中断……"));
  browser.show(kA, live("https://cdn.example.com/a.flv?token=2"));
  EXPECT_EQ(requests[0].fresh_address(), "https://cdn.example.com/a.flv?token=2");
  browser.show(kA, not_live());
  EXPECT_EQ(requests[0].fresh_address(), "");

  const auto job = job_of(kA);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, app::JobKind::WatchedRoom);
  EXPECT_EQ(job->title, kA);  // named by its link until its page named it
  EXPECT_FALSE(job_of(off));
  EXPECT_FALSE(job_of(kB));

  recorder.end("小店/A🌸", true);
  ASSERT_TRUE(eventually([&] { return has_said("【小店/A🌸】下播，录制结束："); })) << all_said();
  EXPECT_TRUE(has_said("【小店/A🌸】下播，录制结束：共 1 段，zhibo_1.mp4（时长 00:00:12）")) << all_said();
  const auto ended = events_of(app::WatchEvent::Kind::kRecordingEnded);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].files, (std::vector<app::JobPart>{{file, 12.5}}));
  EXPECT_DOUBLE_EQ(ended[0].seconds, 12.5);
  EXPECT_EQ(recorder.requests().size(), 1u);
}

TEST_F(WatcherTest, ARecordingThatEndedByItselfIsFollowedByChecksSoon) {
  setup.rules.every = 1h;  // no check of the round comes within the test
  write_list({room(kA)});
  browser.show(kA, live("https://cdn.example.com/a.flv"));
  start();
  ASSERT_TRUE(eventually([&] { return recorder.recording(kA); }));
  ASSERT_EQ(browser.looks(kA), 1);
  browser.show(kA, not_live());
  recorder.end(kA, true);
  // The checks 10 ms and 20 ms after the end, then none for an hour.
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) == 3; })) << browser.looks(kA);
  ASSERT_TRUE(eventually([&] { return job_of(kA) && job_of(kA)->line.find("未开播") == 0; }));
  EXPECT_NE(job_of(kA)->line.find("秒后再次检查"), std::string::npos) << job_of(kA)->line;
}

TEST_F(WatcherTest, ARoomAskedForNowIsLookedAtOnlyWhenWatchedAndIdle) {
  // A round of an hour: the first room is looked at now, the second in 20 minutes, unless asked for.
  setup.rules.every = 1h;
  write_list({room(kA), room(kB), room("https://live.example.com/room/off", false)});
  browser.show(kA, not_live());
  browser.show(kB, live("https://cdn.example.com/b.flv"));
  start();
  // A room not yet looked at is shown as not live too: the first look has ended once it was asked
  // for (its check shows "checking" from before the look) and the room reads as not live again.
  ASSERT_TRUE(eventually([&] {
    return browser.looks(kA) == 1 && watcher->status_of(room_identity(kA)).kind == app::RoomStatus::Kind::kNotLive;
  }));
  EXPECT_EQ(browser.looks(kB), 0);

  EXPECT_EQ(watcher->check_now(room_identity(kA)), app::CheckNow::kQueued);
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) == 2; })) << browser.looks(kA);
  EXPECT_EQ(watcher->check_now(room_identity(kB)), app::CheckNow::kQueued);
  ASSERT_TRUE(eventually([&] { return recorder.recording(kB); }));
  EXPECT_EQ(watcher->check_now(room_identity(kB)), app::CheckNow::kBusy);  // recording: never looked at twice
  EXPECT_EQ(watcher->check_now(room_identity("https://live.example.com/room/off")), app::CheckNow::kNotWatched);
  EXPECT_EQ(browser.looks(kB), 1);

  watcher->request_stop();
  EXPECT_EQ(watcher->check_now(room_identity(kA)), app::CheckNow::kNotWatching);
  EXPECT_EQ(watcher->status_of(room_identity(kB)).kind, app::RoomStatus::Kind::kStopping);
  watcher->join();
}

TEST_F(WatcherTest, ALiveRoomBeyondTheLimitWaitsThenIsLookedAtAgainAndRecorded) {
  setup.max_recordings = 1;
  write_list({room(kA), room(kB)});
  browser.show(kA, live("https://cdn.example.com/a.flv?token=1"));
  start();
  ASSERT_TRUE(eventually([&] { return recorder.recording(kA); }));
  browser.show(kB, live("https://cdn.example.com/b.flv?token=1"));

  ASSERT_TRUE(eventually([&] { return has_said("【" + std::string(kB) + "】等待空位"); })) << all_said();
  ASSERT_TRUE(recorder.recording(kA));
  const int b_looks = browser.looks(kB);
  // The address it had has expired by the time a place comes free.
  browser.show(kB, live("https://cdn.example.com/b.flv?token=2"));
  browser.show(kA, not_live());
  EXPECT_NE(job_of(kB)->line.find("等待空位"), std::string::npos);

  recorder.end(kA, true);
  ASSERT_TRUE(eventually([&] { return recorder.recording(kB); })) << all_said();
  EXPECT_GT(browser.looks(kB), b_looks);
  ASSERT_EQ(recorder.requests().size(), 2u);
  EXPECT_EQ(recorder.requests()[1].address, "https://cdn.example.com/b.flv?token=2");
  EXPECT_EQ(recorder.most_at_once(), 1u);
  EXPECT_EQ(times_said("【" + std::string(kB) + "】等待空位"), 1u);
}

TEST_F(WatcherTest, BelowTheFreeSpaceNoRecordingStartsAndTheRoomSaysWhy) {
  setup.min_free_mb = 2048;
  free_mb = 100;
  write_list({room(kA)});
  browser.show(kA, live("https://cdn.example.com/a.flv"));
  start();
  const std::string line = "【" + std::string(kA) + "】磁盘剩余空间不足 2048 MB，暂不录制";
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) >= 4; }));
  EXPECT_TRUE(recorder.requests().empty());
  EXPECT_EQ(times_said(line), 1u) << all_said();  // said once, not at every check
  // Between its checks, the room's state says why.
  EXPECT_TRUE(eventually([&] { return job_of(kA)->line == line; })) << job_of(kA)->line;

  free_mb = 4096;
  ASSERT_TRUE(eventually([&] { return recorder.recording(kA); }));
}

TEST_F(WatcherTest, AFailingCheckSaysWhyAndWhenItIsTriedAgain) {
  struct Case {
    Ms every;
    int failures;  // waited for
    const char* line;
    std::size_t failing_events;
  } cases[] = {
      // The first back-off is twice the round: 2 minutes.
      {60s, 1, "【https://live.example.com/room/a】检查失败（HTTP 403），2 分钟后再试", 0},
      // Rounds of a few milliseconds: still at least a minute said; the third in a row is told.
      {5ms, 3, "【https://live.example.com/room/a】检查失败（HTTP 403），1 分钟后再试", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    said.clear();
    events.clear();
    setup.rules.every = c.every;
    write_list({room(kA)});
    browser.show(kA, failed("HTTP 403"));
    start();
    ASSERT_TRUE(eventually([&] { return times_said(c.line) >= static_cast<std::size_t>(c.failures); })) << all_said();
    stop();
    const auto failing = events_of(app::WatchEvent::Kind::kChecksFailing);
    ASSERT_EQ(failing.size(), c.failing_events);
    if (!failing.empty()) EXPECT_EQ(failing[0].why, "HTTP 403");
  }
}

// A look called off (the program closing its browser before the watcher is told to stop) is no
// failed check: nothing is said, and the room never backs off.
TEST_F(WatcherTest, ALookCalledOffIsNoFailedCheck) {
  setup.rules.every = 5ms;
  write_list({room(kA)});
  browser.show(kA, failed(""));
  start();
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) >= 3; }));
  stop();
  EXPECT_EQ(all_said().find("检查失败"), std::string::npos) << all_said();
  EXPECT_TRUE(events_of(app::WatchEvent::Kind::kChecksFailing).empty());
}

// What the rooms window shows comes from these values, not from the rooms' lines.
TEST_F(WatcherTest, EachRoomsStatusFollowsItsChecksAndItsRecording) {
  setup.rules.every = 1h;  // a lone room is looked at once at the start, then after its recording only
  const std::string off = "https://live.example.com/room/off";
  const auto status = [&](const std::string& link) { return watcher->status_of(room_identity(link)); };
  using Kind = app::RoomStatus::Kind;

  write_list({room(kB), room(off, false)});
  browser.show(kB, failed("HTTP 403"));
  start();
  ASSERT_TRUE(eventually([&] { return status(kB).kind == Kind::kCheckFailed; }));
  EXPECT_EQ(status(kB).why, "HTTP 403");
  // The minutes the line says: the round of an hour.
  EXPECT_EQ(status(kB).retry_minutes, 60);
  EXPECT_TRUE(has_said("【" + std::string(kB) + "】检查失败（HTTP 403），60 分钟后再试")) << all_said();
  EXPECT_EQ(status(off).kind, Kind::kNotWatched);
  stop();
  EXPECT_EQ(status(kB).kind, Kind::kNotWatched);

  write_list({room(kA)});
  browser.show(kA, live("https://cdn.example.com/a.flv"));
  const auto started = std::chrono::system_clock::now();
  start();
  ASSERT_TRUE(eventually([&] { return recorder.recording(kA); }));
  EXPECT_EQ(status(kA).kind, Kind::kRecording);
  EXPECT_EQ(status(kA).recording, 0u);  // until the recorder names its job
  EXPECT_GE(status(kA).recording_since, started);
  recorder.requests()[0].on_job(42);
  EXPECT_EQ(status(kA).recording, 42u);
  EXPECT_FALSE(status(kA).last_ended);

  browser.show(kA, not_live());
  recorder.end(kA, true);
  // The checks 10 ms and 20 ms after the end, then the round of an hour.
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) == 3 && status(kA).kind == Kind::kNotLive; }));
  ASSERT_TRUE(status(kA).last_ended);
  EXPECT_GT(status(kA).next_check, *status(kA).last_ended + 59min);
  EXPECT_LT(status(kA).next_check, *status(kA).last_ended + 61min);
}

TEST_F(WatcherTest, HandEditsOfTheListArePickedUpAndNeverLostByTheWatchersSave) {
  write_list({room(kA)});
  start();
  ASSERT_TRUE(eventually([&] { return has_said("共 1 个直播间，每个约每 1 秒检查一次"); })) << all_said();
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) > 0; }));

  // `rooms add` run meanwhile: the new room is watched and the pace said again.
  ASSERT_TRUE(update_rooms(list_file, [](RoomList& list) { return add_room(list, kB, "").what == AddOutcome::What::kAdded; }));
  ASSERT_TRUE(eventually([&] { return browser.looks(kB) > 0; }));
  EXPECT_TRUE(has_said("共 2 个直播间，每个约每 1 秒检查一次")) << all_said();

  // Switched off by hand: let go, its job ends.
  const app::JobId a_job = job_of(kA)->id;
  ASSERT_TRUE(update_rooms(list_file, [](RoomList& list) {
    list.rooms[0].on = false;
    return true;
  }));
  ASSERT_TRUE(eventually([&] { return board.job(a_job)->ending == app::JobEnding::Stopped; }));
  const int a_looks = browser.looks(kA);
  const int b_looks = browser.looks(kB);
  ASSERT_TRUE(eventually([&] { return browser.looks(kB) >= b_looks + 3; }));
  EXPECT_EQ(browser.looks(kA), a_looks);
  stop();
}

TEST_F(WatcherTest, ARoomAddedByAnotherWriterSurvivesTheWatchersOwnSave) {
  setup.list_poll = 1h;  // the watcher has not seen the addition when it saves
  write_list({room(kA)});
  start();
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) > 0; }));
  ASSERT_TRUE(update_rooms(list_file, [](RoomList& list) { return add_room(list, kB, "").what == AddOutcome::What::kAdded; }));
  browser.show(kA, not_live("小店A"));  // the watcher learns a name and saves it
  ASSERT_TRUE(eventually([&] {
    const RoomList list = load_rooms(list_file).list;
    return !list.rooms.empty() && list.rooms[0].name == "小店A";
  }));
  const RoomList list = load_rooms(list_file).list;
  ASSERT_EQ(list.rooms.size(), 2u);
  EXPECT_EQ(list.rooms[1].link, kB);
  EXPECT_TRUE(list.watching);
}

// Another program reading the list holds it open, and on Windows a file held open cannot be
// replaced: the name learnt meanwhile is saved at a later check, not taken as saved and lost.
TEST_F(WatcherTest, ANameLearntWhileTheFileIsHeldOpenIsSavedOnceItIsLetGo) {
  write_list({room(kA)});
  start();
  ASSERT_TRUE(eventually([&] { return browser.looks(kA) > 0; }));
  {
    std::ifstream reader(test::from_u8(list_file));
    ASSERT_TRUE(reader.is_open());
    browser.show(kA, not_live("小店A"));
    const int looks = browser.looks(kA);
    ASSERT_TRUE(eventually([&] { return browser.looks(kA) >= looks + 2; }));
  }
  EXPECT_TRUE(eventually([&] {
    const RoomList list = load_rooms(list_file).list;
    return !list.rooms.empty() && list.rooms[0].name == "小店A";
  }));
}

TEST_F(WatcherTest, StoppingEndsEveryCheckAndRecordingAndEveryRoomsJob) {
  write_list({room(kA), room(kB)});
  browser.show(kA, live("https://cdn.example.com/a.flv"));
  browser.hang(kB);  // a page that never loads
  start();
  ASSERT_TRUE(eventually([&] { return recorder.recording(kA) && browser.looks(kB) > 0; }));
  const app::JobId a = job_of(kA)->id, b = job_of(kB)->id;
  stop();
  EXPECT_FALSE(recorder.recording(kA));
  EXPECT_TRUE(has_said("【" + std::string(kA) + "】录制结束：共 1 段")) << all_said();
  for (const app::JobId id : {a, b}) EXPECT_EQ(board.job(id)->ending, app::JobEnding::Stopped);
  EXPECT_EQ(watcher->job_of(room_identity(kA)), 0u);
}

}  // namespace
}  // namespace qz::watch
