#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace qz::platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time_now();
// How far the local time is ahead of UTC now, in minutes (480 in China, -300 in New York in winter).
int local_utc_offset_minutes();
// The local time of a moment (the next check of a room, the end of its recording).
LocalTime local_time_of(std::chrono::system_clock::time_point moment);

std::optional<std::string> get_env(const std::string& name);

// Windows: the process token is an administrator's; Linux: effective user id 0.
bool running_as_admin();

// The calling thread yields the processor to the rest of the program and to the tools it runs
// (a download thread beside ffmpeg's remux): Linux raises its nice value, Windows lowers its
// priority one step. Nothing happens where the system refuses.
void lower_this_thread_priority();

// Ends the process at once, running no destructors and waiting for no thread.
[[noreturn]] void exit_process_now(int code);

}  // namespace qz::platform
