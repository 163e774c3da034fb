#include "platform/interrupt.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace qz::platform {
namespace {

std::atomic<int> g_interrupts{0};
// Posted by the handler (sem_post is one of the few calls a signal handler may make) and by a
// stop, so the waiter wakes for either without polling.
sem_t g_wake;
std::atomic<bool> g_wake_ready{false};

void on_signal(int) {
  g_interrupts.fetch_add(1);
  if (g_wake_ready.load()) sem_post(&g_wake);
}

}  // namespace

void catch_interrupts() {
  if (!g_wake_ready.load()) {
    sem_init(&g_wake, 0, 0);
    g_wake_ready.store(true);
  }
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int interrupt_count() { return g_interrupts.load(); }

int wait_for_interrupt(int seen, const std::stop_token& until) {
  if (!g_wake_ready.load()) return interrupt_count();  // nothing is caught: nothing to wait for
  std::stop_callback wake(until, [] { sem_post(&g_wake); });
  while (interrupt_count() <= seen && !until.stop_requested()) {
    if (sem_wait(&g_wake) != 0 && errno != EINTR) break;
  }
  return interrupt_count();
}

}  // namespace qz::platform
