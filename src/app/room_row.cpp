/*
 * Builds one room's four row texts from the room, its WatchedRoom job and its recording job.
 * room_row first drops a recording job that belongs to no recording of this room, and only then do
 * state_text and recording_text read it. The state is "已停用" whenever the room is off or its watch
 * job is missing or ended, whatever the status says. A length is shown only while the recording
 * job is Running or Reconnecting; otherwise the row shows when the last recording ended.
 */
#include "app/room_row.h"

#include <cstdio>

#include "app/text_util.h"

namespace qz::app {
namespace {

using Kind = RoomStatus::Kind;

// A null job counts as not running, so callers pass the board's lookup result straight in.
bool running(const Job* job) {
  return job && (job->state == JobState::Running || job->state == JobState::Reconnecting);
}

std::string hours_minutes(const RowClock& clock, std::chrono::system_clock::time_point at) {
  const platform::LocalTime t = clock.local(at);
  char text[16];
  // The % 100 keeps each field to at most two digits; hour 9 and minute 5 give "09:05".
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
  return text;
}

double seconds_between(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Only a Running job shows the length; a null job or one in any other state shows "检查中".
std::string recording_state(const RoomStatus& status, const Job* recording_job, const RowClock& clock) {
  if (recording_job && recording_job->state == JobState::Running)
    return "录制中 " + clock_text(seconds_between(status.recording_since, clock.now));
  if (recording_job && recording_job->state == JobState::Reconnecting) return "重新连接中";
  // Handed to the recorder but no tool runs (yet, or any more): its stream is still being opened.
  return "检查中";
}

std::string state_text(const WatchedRoom& room, const Job* watch_job, const Job* recording_job, const RowClock& clock) {
  // This is checked before the status kind, so a room whose watch job has ended reads "已停用" even
  // if its status still says it is recording.
  if (!room.on || !watch_job || watch_job->state == JobState::Ended) return "已停用";
  const RoomStatus& status = room.status;
  switch (status.kind) {
    case Kind::kNotWatched: break;
    case Kind::kChecking: return "检查中";
    case Kind::kNotLive: return "未开播（下次检查 " + hours_minutes(clock, status.next_check) + "）";
    case Kind::kRecording: return recording_state(status, recording_job, clock);
    case Kind::kWaitingForPlace: return "等待空位";
    case Kind::kDiskLow: return "磁盘空间不足";
    case Kind::kCheckFailed:
      return "检查失败（" + status.why + "），" + std::to_string(status.retry_minutes) + " 分钟后再试";
    case Kind::kStopping: return running(recording_job) ? "正在结束录制" : "正在停止";
  }
  // Reached for kNotWatched, which the switch leaves to this line.
  return "已停用";
}

std::string recording_text(const WatchedRoom& room, const Job* recording_job, const RowClock& clock) {
  // With recording_since at 10:00:00 and now at 11:02:05, the cell reads "01:02:05". During
  // kStopping the length stays only while the job runs.
  if ((room.status.kind == Kind::kRecording || room.status.kind == Kind::kStopping) && running(recording_job))
    return clock_text(seconds_between(room.status.recording_since, clock.now));
  if (room.status.last_ended) return "结束于 " + hours_minutes(clock, *room.status.last_ended);
  return {};
}

}  // namespace

RoomRow room_row(const WatchedRoom& room, const Job* watch_job, const Job* recording_job, const RowClock& clock) {
  // A recording job of another room (a stale id) says nothing of this one.
  if (recording_job && (recording_job->kind != JobKind::LiveRecording || recording_job->id != room.status.recording))
    recording_job = nullptr;
  return {room.name.empty() ? room.link : room.name, state_text(room, watch_job, recording_job, clock),
          recording_text(room, recording_job, clock), room.folder};
}

}  // namespace qz::app
