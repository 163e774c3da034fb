#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace qz::platform {
namespace {

std::atomic<int> g_interrupts{0};
// Set by the handler (it runs on a thread the system starts for it) and by a stop, so the
// waiter wakes for either without polling.
std::atomic<HANDLE> g_wake{nullptr};

BOOL WINAPI on_console_event(DWORD) {
  g_interrupts.fetch_add(1);
  if (HANDLE wake = g_wake.load()) SetEvent(wake);
  return TRUE;
}

}  // namespace

void catch_interrupts() {
  if (!g_wake.load()) g_wake.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  SetConsoleCtrlHandler(&on_console_event, TRUE);
}

int interrupt_count() { return g_interrupts.load(); }

int wait_for_interrupt(int seen, const std::stop_token& until) {
  HANDLE woken = g_wake.load();
  if (!woken) return interrupt_count();  // nothing is caught: nothing to wait for
  std::stop_callback wake(until, [woken] { SetEvent(woken); });
  while (interrupt_count() <= seen && !until.stop_requested()) {
    if (WaitForSingleObject(woken, INFINITE) != WAIT_OBJECT_0) break;
  }
  return interrupt_count();
}

}  // namespace qz::platform
