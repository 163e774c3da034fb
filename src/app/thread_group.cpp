#include "app/thread_group.h"

#include <utility>

namespace qz::app {
namespace {

// A thread that ends its own group cannot join itself. It is on its way out, so it is handed here
// and joined by the next thread handed over, or when the process ends: never detached, so nothing
// of it runs on unowned.
class LastJoiner {
 public:
  ~LastJoiner() {
    std::lock_guard lock(mutex_);
    if (!last_.joinable()) return;
    if (last_.get_id() != std::this_thread::get_id()) {
      last_.join();
      return;
    }
    // The process ends on that very thread: no one is left to join it, and it ends with the
    // process. Its handle goes with the process too.
    new std::thread(std::move(last_));
  }
  void hand_over(std::thread leaving) {
    std::thread previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(last_, std::move(leaving));
    }
    if (previous.joinable() && previous.get_id() != std::this_thread::get_id()) previous.join();
  }

 private:
  std::mutex mutex_;
  std::thread last_;
};

LastJoiner& last_joiner() {
  static LastJoiner joiner;
  return joiner;
}

}  // namespace

ThreadGroup::~ThreadGroup() {
  join_all();
  // Only the group's own thread can be left, when it ends the group itself.
  std::vector<std::thread> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(threads_);
  }
  for (std::thread& t : left)
    if (t.joinable()) last_joiner().hand_over(std::move(t));
}

void ThreadGroup::start(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(body));
}

void ThreadGroup::join_all() {
  // Threads may start more threads while we wait, so take turns until none is left.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->get_id() == std::this_thread::get_id()) {
          ++it;
          continue;
        }
        batch.push_back(std::move(*it));
        it = threads_.erase(it);
      }
    }
    if (batch.empty()) return;
    for (std::thread& t : batch)
      if (t.joinable()) t.join();
  }
}

}  // namespace qz::app
