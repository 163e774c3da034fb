/*
 * Tests that room_row turns a watched room, its watch job and its recording job into a row's texts
 * (state, recording, name, folder). A fixed instant and a UTC-only local-time function keep the
 * expected texts the same on every machine. The first test runs a table of cases over one room
 * whose status has every field filled. Each case changes only the switch, the status kind, the
 * jobs passed and the last end time. The second test checks the fallback for a room with no name.
 */
#include "app/room_row.h"

#include <gtest/gtest.h>

#include <optional>

namespace qz::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Kind = RoomStatus::Kind;

const Clock::time_point kNow = Clock::time_point(1'800'000'000s);

// Local time in the test is UTC, so the texts do not depend on the machine's zone.
platform::LocalTime utc(Clock::time_point at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // For kNow, 1,800,000,000 seconds leaves 28,800 past midnight, which is 8, 0 and 0 below, so
  // 08:00:00.
  const int day_seconds = static_cast<int>(seconds % 86'400);
  // Only the time of day follows `at`; the date is fixed, which is enough because every checked
  // text shows only times.
  return {2027, 1, 15, day_seconds / 3600, day_seconds % 3600 / 60, day_seconds % 60};
}

// Only id, kind and state are set; the row reads nothing else of a job here.
Job job(JobId id, JobKind kind, JobState state) {
  Job j;
  j.id = id;
  j.kind = kind;
  j.state = state;
  return j;
}

TEST(RoomRow, StateAndRecordingFromTheRoomAndItsJobsOnTheBoard) {
  const Job watching = job(7, JobKind::WatchedRoom, JobState::Running);
  const Job watch_ended = job(7, JobKind::WatchedRoom, JobState::Ended);
  const Job recording = job(9, JobKind::LiveRecording, JobState::Running);
  const Job reconnecting = job(9, JobKind::LiveRecording, JobState::Reconnecting);
  const Job starting = job(9, JobKind::LiveRecording, JobState::Starting);
  const Job recording_ended = job(9, JobKind::LiveRecording, JobState::Ended);
  // Ids 7 and 9 match the room's job and status.recording set below; id 11 matches neither, so the
  // cases expect it to count as no recording at all.
  const Job other_recording = job(11, JobKind::LiveRecording, JobState::Running);
  // 08:00 minus 2h gives the "结束于 06:00" texts.
  const std::optional<Clock::time_point> ended_at = kNow - 2h;  // 06:00 UTC

  // A switched-off room, a missing watch job or an ended watch job all expect "已停用" whatever the
  // status kind says; only a running watch job lets the kind choose the text.
  struct Case {
    const char* what;
    bool on;
    RoomStatus::Kind kind;
    const Job* watch_job;
    const Job* recording_job;
    std::optional<Clock::time_point> last_ended;
    const char* state;
    const char* recording;
  } cases[] = {
      {"room off", false, Kind::kNotLive, &watching, nullptr, {}, "已停用", ""},
      {"not watched", true, Kind::kNotLive, nullptr, nullptr, {}, "已停用", ""},
      {"watch job ended", true, Kind::kNotLive, &watch_ended, nullptr, {}, "已停用", ""},
      {"not yet taken up", true, Kind::kNotWatched, &watching, nullptr, {}, "已停用", ""},
      {"checking", true, Kind::kChecking, &watching, nullptr, {}, "检查中", ""},
      {"not live", true, Kind::kNotLive, &watching, nullptr, {}, "未开播（下次检查 08:05）", ""},
      {"not live after a recording", true, Kind::kNotLive, &watching, nullptr, ended_at, "未开播（下次检查 08:05）",
       "结束于 06:00"},
      {"recording", true, Kind::kRecording, &watching, &recording, ended_at, "录制中 01:02:03", "01:02:03"},
      {"reconnecting", true, Kind::kRecording, &watching, &reconnecting, {}, "重新连接中", "01:02:03"},
      // No tool runs: never "录制中".
      {"recorder has no job yet", true, Kind::kRecording, &watching, nullptr, {}, "检查中", ""},
      {"tool starting", true, Kind::kRecording, &watching, &starting, {}, "检查中", ""},
      {"recording job ended", true, Kind::kRecording, &watching, &recording_ended, ended_at, "检查中", "结束于 06:00"},
      {"another room's recording", true, Kind::kRecording, &watching, &other_recording, {}, "检查中", ""},
      {"waiting for a place", true, Kind::kWaitingForPlace, &watching, nullptr, {}, "等待空位", ""},
      {"disk low", true, Kind::kDiskLow, &watching, nullptr, {}, "磁盘空间不足", ""},
      {"check failed", true, Kind::kCheckFailed, &watching, nullptr, {}, "检查失败（HTTP 403），4 分钟后再试", ""},
      // Watching being turned off: until the room's job has ended.
      {"stopping while recording", true, Kind::kStopping, &watching, &recording, {}, "正在结束录制", "01:02:03"},
      {"stopping, recording ended", true, Kind::kStopping, &watching, &recording_ended, ended_at, "正在停止",
       "结束于 06:00"},
      {"stopping, not recording", true, Kind::kStopping, &watching, nullptr, {}, "正在停止", ""},
      {"stopped", true, Kind::kStopping, &watch_ended, nullptr, {}, "已停用", ""},
  };
  const RowClock clock{kNow, utc};  // kNow is 08:00:00 UTC
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh room for each case, so no case leaks into the next. Fields the kind does not use are
    // filled anyway: next_check gives "08:05", and recording_since gives the elapsed "01:02:03"
    // counted against kNow.
    WatchedRoom room;
    room.link = "https://v.example.cn/abc";
    room.name = "小琼的直播间";
    room.folder = "小琼的直播间";
    room.on = c.on;
    room.job = 7;
    room.status.kind = c.kind;
    room.status.next_check = kNow + 5min;
    room.status.why = "HTTP 403";
    room.status.retry_minutes = 4;
    room.status.recording = 9;
    room.status.recording_since = kNow - 1h - 2min - 3s;
    room.status.last_ended = c.last_ended;
    // The jobs are handed in apart from the room, so the row itself must match them against
    // room.job and status.recording.
    const RoomRow row = room_row(room, c.watch_job, c.recording_job, clock);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.recording, c.recording);
    EXPECT_EQ(row.name, "小琼的直播间");
    EXPECT_EQ(row.folder, "小琼的直播间");
  }
}

// With nothing set, the link stands in for the name, the state is "已停用" and the recording and
// folder texts stay empty.
TEST(RoomRow, ARoomWithoutANameShowsItsLink) {
  WatchedRoom room;
  room.link = "https://v.example.cn/abc";
  EXPECT_EQ(room_row(room, nullptr, nullptr, {kNow, utc}),
            (RoomRow{"https://v.example.cn/abc", "已停用", "", ""}));
}

}  // namespace
}  // namespace qz::app
