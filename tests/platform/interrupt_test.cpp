// The command line's waits for Ctrl+C: they end on an interrupt or on their stop, never by polling.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/interrupt.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace qz::platform {
namespace {

using namespace std::chrono_literals;

// The wait runs on a thread of its own; what it gave back, once it has ended.
std::future<int> wait_on_a_thread(int seen, std::stop_source& stop) {
  return std::async(std::launch::async, [seen, token = stop.get_token()] { return wait_for_interrupt(seen, token); });
}

TEST(InterruptWait, EndsOnItsStop) {
  catch_interrupts();
  const int now = interrupt_count();

  std::stop_source stop;
  std::future<int> waiting = wait_on_a_thread(now, stop);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the wait ended with nothing to end it";
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the stop did not end the wait";
  EXPECT_EQ(waiting.get(), now);
}

#ifndef _WIN32
TEST(InterruptWait, EndsWhenAnInterruptArrives) {
  catch_interrupts();
  for (const int signal : {SIGINT, SIGTERM}) {
    const int before = interrupt_count();
    std::stop_source stop;
    std::future<int> waiting = wait_on_a_thread(before, stop);
    ::kill(::getpid(), signal);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "signal " << signal << " did not end the wait";
    EXPECT_EQ(waiting.get(), before + 1);
    // Counted before the wait began: a later wait returns at once.
    EXPECT_EQ(wait_for_interrupt(before, stop.get_token()), before + 1);
  }
}
#endif

}  // namespace
}  // namespace qz::platform
