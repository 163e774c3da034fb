#include "capture/stream_capture.h"

#include "capture/request_rules.h"

namespace qz::capture {

StreamCapture::StreamCapture(app::Context& ctx, PageOperations& pages, CaptureState& state,
                             std::chrono::milliseconds poll_interval)
    : ctx_(ctx),
      pages_(pages),
      state_(state),
      poll_interval_(poll_interval),
      examiner_(dashboard_marker(ctx.config.live_host)) {}

StreamCapture::~StreamCapture() {
  request_stop();
  join();
}

void StreamCapture::handle_request(PageHandle page, std::string_view event_text) {
  // The event is examined before the lock: the JSON work needs nothing shared. What the event
  // changes (the live box, a new worker) happens under the capture lock.
  const RequestOutcome outcome = examiner_.examine(event_text);
  if (outcome.live_address.empty() && !outcome.dashboard) return;
  std::lock_guard lock(state_.capture_lock);
  if (!outcome.live_address.empty()) ctx_.window.set_text(app::kLiveAddressBox, outcome.live_address);
  if (outcome.dashboard) start_worker(page);
}

void StreamCapture::join_ended_workers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (ended_.erase(it->get_id()) > 0) {
      it->join();  // it has returned from its work: the join is immediate
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void StreamCapture::start_worker(PageHandle origin) {
  std::lock_guard lock(workers_mutex_);
  if (stopping_.stop_requested()) return;
  join_ended_workers();
  if (!waiting_.insert(origin).second) return;  // one waits already for this page
  ++started_;
  workers_.emplace_back([this, origin] {
    replay_worker(origin);
    std::lock_guard ended(workers_mutex_);
    ended_.insert(std::this_thread::get_id());
  });
}

bool StreamCapture::wait_or_stop() {
  std::unique_lock lock(workers_mutex_);
  stop_cv_.wait_for(lock, stopping_.get_token(), poll_interval_, [] { return false; });
  return !stopping_.stop_requested();
}

void StreamCapture::replay_worker(PageHandle origin) {
  std::string address;
  PageHandle page = 0;
  for (;;) {
    // The current page is read afresh each time: a newer page redirects the worker. It is read
    // once a round, so the statistics request goes to the very page whose address holds
    // "showId=", even when a newer page arrives between the two calls.
    page = state_.current_page;
    address = pages_.form_get_page_url(page);
    if (address.find("showId=") != std::string::npos) break;
    if (!wait_or_stop()) {
      std::lock_guard lock(workers_mutex_);
      waiting_.erase(origin);
      return;
    }
  }
  {
    std::lock_guard lock(workers_mutex_);
    waiting_.erase(origin);
  }
  const std::string body = pages_.form_ajax_lacal(page, statistics_address(address));
  const std::string playlist = first_replay_playlist(body, ctx_.config.replay_cdn);
  if (!playlist.empty()) ctx_.window.set_text(app::kReplayAddressBox, playlist);
}

void StreamCapture::request_stop() { stopping_.request_stop(); }

void StreamCapture::join() {
  std::list<std::jthread> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
    ended_.clear();
  }
  for (std::jthread& w : workers)
    if (w.joinable()) w.join();
}

int StreamCapture::waiting_workers() const {
  std::lock_guard lock(workers_mutex_);
  return static_cast<int>(waiting_.size());
}

int StreamCapture::started_workers() const {
  std::lock_guard lock(workers_mutex_);
  return started_;
}

}  // namespace qz::capture
