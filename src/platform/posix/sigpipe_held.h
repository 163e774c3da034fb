#pragma once
// A write to a socket or pipe whose reader has gone raises SIGPIPE, which ends the process. Where
// the call has no way to refuse it (sendfile, write to a pipe), the signal is held back on this
// thread for the call, and one it raised is taken off unseen: the call fails with EPIPE instead.
#include <pthread.h>
#include <signal.h>

namespace qz::platform {

class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    if (!already_pending_) {
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool already_pending_ = false;
};

}  // namespace qz::platform
