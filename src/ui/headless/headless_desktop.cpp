/*
 * Implements a screenless Desktop whose own UI thread runs posted tasks in due-time order, while
 * message boxes, notices and opened addresses are only recorded for later reading. Every member
 * touches the shared lists and the task map under one mutex, and the condition variable wakes the
 * thread when a task is posted or a stop is requested. Message boxes take their answers from a
 * queue filled by script_replies, and run_on_ui and open_window let a caller drive an Application
 * the way a window back end would.
 */
#include "ui/headless/headless_desktop.h"

#include <future>

namespace qz::ui {

// The thread starts inside the initialiser, so loop is running as soon as the object exists;
// thread_ is the last member declared, so every member loop reads is built before it starts.
HeadlessDesktop::HeadlessDesktop() : thread_([this](std::stop_token stop) { loop(stop); }) {}

HeadlessDesktop::~HeadlessDesktop() {
  thread_.request_stop();
  thread_.join();
}

void HeadlessDesktop::loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      // The stop-aware wait returns false only when a stop is asked for while the map is still
      // empty, which ends the thread.
      if (!wake_.wait(lock, stop, [this] { return !tasks_.empty(); })) return;
      continue;
    }
    const auto due = tasks_.begin()->first;
    if (Clock::now() < due) {
      // Tasks not yet due are dropped at shutdown, as a closed window drops its timers.
      if (stop.stop_requested()) return;
      // Wakes early when a task due sooner is posted, since the head of the map then changes; a
      // stop also wakes it, and the next pass then returns.
      wake_.wait_until(lock, stop, due, [this, due] { return tasks_.begin()->first < due; });
      continue;
    }
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // The lock is released while the task runs, so a task can post, show a box or record a notice
    // without blocking on the mutex this thread holds.
    lock.unlock();
    task();
    lock.lock();
  }
}

app::MessageReply HeadlessDesktop::message_box(const app::MessageBoxRequest& request) {
  std::function<void(const app::MessageBoxRequest&)> printer;
  app::MessageReply reply = app::MessageReply::Ok;
  {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
    // The printer is copied under the lock and called after it is released, so a printer that
    // calls back into this desktop does not block on the mutex.
    printer = printer_;
    if (!replies_.empty()) {
      reply = replies_.front();
      replies_.pop_front();
    }
  }
  if (printer) printer(request);
  return reply;
}

void HeadlessDesktop::show_notice(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  notices_.push_back({title, text});
}

std::vector<HeadlessDesktop::Notice> HeadlessDesktop::shown_notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

void HeadlessDesktop::open_with_default_handler(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
}

void HeadlessDesktop::post(std::function<void()> task, int delay_ms) {
  {
    std::lock_guard lock(mutex_);
    // Tasks are keyed by due time; a multimap places equal keys after the existing ones, so two
    // tasks posted for the same instant run in the order they were posted.
    tasks_.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task));
  }
  wake_.notify_all();
}

void HeadlessDesktop::script_replies(std::vector<app::MessageReply> replies) {
  std::lock_guard lock(mutex_);
  replies_.assign(replies.begin(), replies.end());
}

std::vector<app::MessageBoxRequest> HeadlessDesktop::shown_boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<std::string> HeadlessDesktop::opened_addresses() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void HeadlessDesktop::set_box_printer(std::function<void(const app::MessageBoxRequest&)> printer) {
  std::lock_guard lock(mutex_);
  printer_ = std::move(printer);
}

void HeadlessDesktop::run_on_ui(const std::function<void()>& task) {
  // On the UI thread itself the task runs at once; posting it and then waiting would block the
  // only thread that could run it.
  if (std::this_thread::get_id() == thread_.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  // Capturing by reference is sound because this call does not return until the task has set the
  // promise.
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void HeadlessDesktop::open_window(app::Application& app) {
  run_on_ui([&] { app.window_created(); });
  post([&app] { app.startup_step(); }, 1000);
}

bool HeadlessDesktop::wait_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // `done` is checked before the clock, so a condition already true returns true even with a zero
  // timeout; with 100 ms it is checked about six times.
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qz::ui
