#pragma once
// The pause of a thread that wakes now and then (a watch, a ticker): it ends at once when the
// thread is asked to stop, so no such thread needs a flag, a lock or a wake-up of its own.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace qz::app {

// Waits `period`, or less when `stop` is requested meanwhile. True when the whole period passed.
template <class Rep, class Period>
bool pause_unless_stopped(const std::stop_token& stop, std::chrono::duration<Rep, Period> period) {
  std::mutex mutex;
  std::condition_variable_any woken;  // woken by the stop alone
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, period, [&stop] { return stop.stop_requested(); });
}

}  // namespace qz::app
