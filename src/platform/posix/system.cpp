/*
 * Thin POSIX wrappers for the local clock and UTC offset, environment lookup, privilege check,
 * immediate exit and thread priority, each built on one libc or system call.
 */
#include "platform/system.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace qz::platform {

LocalTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  // localtime_r fills the caller's tm instead of a shared buffer. tm_year counts from 1900 and
  // tm_mon from 0, hence the additions below.
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int local_utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  // tm_gmtoff is in seconds east of UTC, including daylight saving in effect now: 19800 s gives
  // 330 minutes.
  return static_cast<int>(tm.tm_gmtoff / 60);
}

LocalTime local_time_of(std::chrono::system_clock::time_point moment) {
  const std::time_t at = std::chrono::system_clock::to_time_t(moment);
  std::tm tm {};
  localtime_r(&at, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<std::string> get_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

bool running_as_admin() { return ::geteuid() == 0; }

// _exit skips atexit handlers, static destructors and stdio flushing.
void exit_process_now(int code) { ::_exit(code); }

// Niceness rises by 5, capped at 19, the lowest priority: a nice value of 16 becomes 19.
void lower_this_thread_priority() {
  // On Linux a nice value belongs to the thread whose id is given, not to the whole process.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, thread, std::min(::getpriority(PRIO_PROCESS, thread) + 5, 19));
}

}  // namespace qz::platform
