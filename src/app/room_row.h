#pragma once
// A room's row in the rooms window ("直播间列表"): its four texts, from the room as the watch part
// sees it and the board's jobs of the room. A state comes from the board: "录制中" only while the
// room's recording job runs, so it never says so without a running tool. While watching is being
// turned off, a room says "正在停止" ("正在结束录制" while its recording finishes its files)
// until its job has ended.
#include <chrono>
#include <functional>
#include <string>

#include "app/job_board.h"
#include "app/watch_part.h"
#include "platform/system.h"

namespace qz::app {

struct RoomRow {
  std::string name;       // "直播间": its name, or its link while it has none
  std::string state;      // "状态"
  std::string recording;  // "本次录制": the running recording's length, or when the last one ended
  std::string folder;     // "文件夹"
  bool operator==(const RoomRow&) const = default;
};

struct RowClock {
  std::chrono::system_clock::time_point now;
  std::function<platform::LocalTime(std::chrono::system_clock::time_point)> local;  // platform::local_time_of
};

// `watch_job`, `recording_job`: the room's WatchedRoom job and the LiveRecording job its status
// names, as the board holds them now; null when not on the board.
RoomRow room_row(const WatchedRoom& room, const Job* watch_job, const Job* recording_job, const RowClock& clock);

}  // namespace qz::app
