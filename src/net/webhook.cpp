/*
 * Delivers webhook events as JSON POSTs from one background thread. send stamps an event with the
 * local time, builds its body and queues it, dropping the oldest entry when the queue is full. run
 * takes entries one at a time and posts each with retries; sending_ marks one in flight so that
 * finish can wait until the queue is empty and idle. The destructor discards queued entries and
 * stops the thread, which also breaks off a send under way.
 */
#include "net/webhook.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "net/http_fetch.h"

namespace qz::net {
namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;  // UTF-8 goes as it is
        }
    }
  }
  return out + "\"";
}

// Seconds to a tenth, with a point whatever the user's locale says.
std::string json_seconds(double seconds) {
  char buffer[32];
  // Fixed notation with one decimal: 12.345 gives "12.3". to_chars ignores the locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

// Keeps only the last two digits: 5 gives "05", 123 gives "23".
std::string two_digits(int n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10); }

}  // namespace

// The offset is split into hours and minutes of its absolute value: 480 gives "+08:00", -330 gives
// "-05:30".
std::string iso8601_time(const platform::LocalTime& t, int utc_offset_minutes) {
  char date[16];
  std::snprintf(date, sizeof date, "%04d-", t.year);
  const int offset = std::abs(utc_offset_minutes);
  return date + two_digits(t.month) + "-" + two_digits(t.day) + "T" + two_digits(t.hour) + ":" +
         two_digits(t.minute) + ":" + two_digits(t.second) + (utc_offset_minutes < 0 ? "-" : "+") +
         two_digits(offset / 60) + ":" + two_digits(offset % 60);
}

std::string webhook_json(const WebhookEvent& event, const std::string& time) {
  std::string files;
  for (const WebhookFile& f : event.files)
    files += std::string(files.empty() ? "" : ",") + "{\"file\":" + json_string(f.file) +
             ",\"seconds\":" + json_seconds(f.seconds) + "}";
  return "{\"event\":" + json_string(event.event) + ",\"room\":" + json_string(event.room) +
         ",\"link\":" + json_string(event.link) + ",\"files\":[" + files + "],\"seconds\":" +
         json_seconds(event.seconds) + ",\"time\":" + json_string(time) + "}";
}

WebhookSender::WebhookSender(std::string url, Options options)
    : url_(std::move(url)), options_(std::move(options)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// The queue is emptied before the stop, so run starts no further post; the jthread then joins on
// destruction.
WebhookSender::~WebhookSender() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  thread_.request_stop();  // wakes every wait and breaks off the send under way; then joined
}

void WebhookSender::send(const WebhookEvent& event) {
  const std::string time = iso8601_time(platform::local_time_now(), platform::local_utc_offset_minutes());
  Queued queued{event.event + " " + event.room, webhook_json(event, time)};
  std::string dropped;
  {
    std::lock_guard lock(mutex_);
    // Once stopping, new events are discarded silently.
    if (thread_.get_stop_token().stop_requested()) return;
    // `!queue_.empty()` keeps a queue_limit of 0 from popping an empty queue.
    if (queue_.size() >= options_.queue_limit && !queue_.empty()) {
      dropped = queue_.front().what;
      queue_.pop_front();
    }
    queue_.push_back(std::move(queued));
  }
  changed_.notify_all();
  // Logged outside the lock so the log callback never runs while the queue is held.
  if (!dropped.empty() && options_.log) options_.log("通知队列已满，丢弃最早的一条：" + dropped);
}

void WebhookSender::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Returns false only when stop is requested while the queue is empty, which ends the thread.
    if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
    const Queued next = std::move(queue_.front());
    queue_.pop_front();
    // Marks the popped entry as in flight, since the queue already looks empty while it is being
    // posted.
    sending_ = true;
    lock.unlock();
    post(next, stop);
    lock.lock();
    sending_ = false;
    changed_.notify_all();
  }
}

bool WebhookSender::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::stop_token stop = thread_.get_stop_token();
  // True once everything is sent, or when stopping, since nothing more will be sent; false when
  // the limit passes first.
  return changed_.wait_for(lock, stop, limit, [this] { return queue_.empty() && !sending_; }) ||
         stop.stop_requested();
}

bool WebhookSender::post(const Queued& queued, std::stop_token stop) {
  HttpFetchRequest request;
  request.url = url_;
  request.method = 1;
  request.body_bytes = queued.body;
  request.extra_headers = "Content-Type: application/json";
  request.add_default_headers = false;
  request.merge_cookies = false;
  request.timeout_seconds = static_cast<int>(options_.timeout.count());
  request.max_body_bytes = 64 * 1024;  // the answer is not read: only its status counts
  request.stop = stop;
  std::string status;
  for (int attempt = 1; attempt <= options_.tries; ++attempt) {
    if (attempt > 1) {
      std::unique_lock lock(mutex_);
      // The predicate holds only on stop, so the wait returns true only when stopping, and the
      // event is then abandoned.
      if (changed_.wait_for(lock, stop, options_.pause, [&stop] { return stop.stop_requested(); })) return false;
    }
    status = HttpFetch(request).status;
    // Any status starting with '2' counts as delivered.
    if (!status.empty() && status[0] == '2') return true;
    // A stop during the fetch ends the post without logging a failure.
    if (stop.stop_requested()) return false;
  }
  // After the last try fails, the last status is logged with the event's name.
  if (options_.log) options_.log("通知发送失败（" + status + "）：" + queued.what);
  return false;
}

}  // namespace qz::net
