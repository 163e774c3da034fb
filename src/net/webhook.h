#pragma once
// The webhook: each event (a room going live, a recording ending with its parts, a room whose
// checks keep failing) is sent as a JSON POST to the URL the user set, on a thread of its own, so
// that no recording and no check ever waits for the user's server. A server that is slow or away
// costs at most a bounded queue: when it is full, the oldest event gives way.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace qz::net {

struct WebhookFile {
  std::string file;
  double seconds = 0;
};

struct WebhookEvent {
  std::string event;  // "live", "ended", "failing"
  std::string room;
  std::string link;
  std::vector<WebhookFile> files;
  double seconds = 0;
};

// "2026-12-11T15:04:05+08:00"
std::string iso8601_time(const platform::LocalTime& time, int utc_offset_minutes);

// {"event":…,"room":…,"link":…,"files":[{"file":…,"seconds":…}],"seconds":…,"time":…}
std::string webhook_json(const WebhookEvent& event, const std::string& time);

class WebhookSender {
 public:
  struct Options {
    std::chrono::seconds timeout{5};               // per try
    int tries = 3;
    std::chrono::milliseconds pause{1000};         // between two tries
    std::size_t queue_limit = 100;                 // events waiting to be sent
    std::function<void(const std::string&)> log;   // a failed send, a dropped event
  };

  explicit WebhookSender(std::string url) : WebhookSender(std::move(url), Options{}) {}
  WebhookSender(std::string url, Options options);
  // Stops at once: the events still waiting are not sent, a send under way is broken off.
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Queues `event`, stamped with the time now, and returns at once.
  void send(const WebhookEvent& event);
  // Waits until every event queued has been sent (or has failed its tries), at most `limit`: the
  // events of a watch that ends (its recordings' endings) still go out before the program does.
  // True when nothing was left.
  bool finish(std::chrono::milliseconds limit);

 private:
  struct Queued {
    std::string what;  // "live 房间" for the log lines
    std::string body;
  };
  void run(std::stop_token stop);
  bool post(const Queued& queued, std::stop_token stop);

  std::string url_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable_any changed_;  // its waits also end on the sender's stop
  std::deque<Queued> queue_;
  bool sending_ = false;  // an event has been taken from the queue and is under way
  std::jthread thread_;   // last: started once everything it uses is ready, stopped and joined first
};

}  // namespace qz::net
