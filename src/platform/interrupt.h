#pragma once
// Ctrl+C and termination requests for the command line: caught, counted, never fatal.
#include <stop_token>

namespace qz::platform {

// From now on SIGINT/SIGTERM (Windows: Ctrl+C, Ctrl+Break, console close) only set a flag.
void catch_interrupts();
// How many interrupts have arrived since catch_interrupts().
int interrupt_count();
// Waits until more than `seen` interrupts have arrived or `until` is stopped; the count then.
// One thread waits at a time: the command line's.
int wait_for_interrupt(int seen, const std::stop_token& until);

}  // namespace qz::platform
