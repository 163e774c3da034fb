#pragma once
// A browser part and a recording part faked for the watcher's tests: the test sets what each
// room's page shows and ends each recording; both count what they were asked.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_part.h"
#include "app/recorder_part.h"
#include "platform/fs.h"

namespace qz::watch::fakes {

using namespace std::chrono_literals;
using app::RoomLook;

// Two rooms the tests watch.
inline constexpr const char* kA = "https://live.example.com/room/a";
inline constexpr const char* kB = "https://live.example.com/room/b";

inline constexpr auto kPatience = 30s;  // only for a watcher that never does what it should

// Waits until `done` holds; false when it never does.
inline bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline RoomLook live(std::string address, std::string name = {}) {
  RoomLook look;
  look.outcome = RoomLook::Outcome::kLive;
  look.address = std::move(address);
  look.name = std::move(name);
  return look;
}

inline RoomLook not_live(std::string name = {}) {
  RoomLook look;
  look.outcome = RoomLook::Outcome::kNotLive;
  look.name = std::move(name);
  return look;
}

inline RoomLook failed(std::string why) {
  RoomLook look;
  look.why = std::move(why);
  return look;
}

// What each room's page shows now, set by the test; counts the looks.
class FakeBrowser : public app::BrowserPart {
 public:
  void open_replay_page(const std::string&) override {}

  RoomLook look_at_room(const std::string& link, std::chrono::milliseconds, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++looks_[link];
    if (hang_.contains(link)) {
      std::condition_variable_any released;
      released.wait(lock, stop, [] { return false; });  // until the watcher stops
      return failed("stopped");
    }
    const auto it = pages_.find(link);
    return it == pages_.end() ? not_live() : it->second;
  }

  void show(const std::string& link, RoomLook look) {
    std::lock_guard lock(mutex_);
    pages_[link] = std::move(look);
  }
  void hang(const std::string& link) {
    std::lock_guard lock(mutex_);
    hang_.insert(link);
  }
  int looks(const std::string& link) const {
    std::lock_guard lock(mutex_);
    const auto it = looks_.find(link);
    return it == looks_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RoomLook> pages_;
  std::set<std::string> hang_;
  std::map<std::string, int> looks_;
};

// Records until the test ends the recording (or the watcher stops it), keeping every request.
class FakeRecorder : public app::RecorderPart {
 public:
  app::RoomRecordingResult record_room(const app::RoomRecordingRequest& request, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    running_[request.room] = false;
    most_at_once_ = std::max(most_at_once_, running_.size());
    const std::string file = platform::join_path(request.folder, "zhibo_1.mp4");
    lock.unlock();
    request.on_started(file);
    lock.lock();
    changed_.wait(lock, stop, [&] { return ends_.contains(request.room); });
    app::RoomRecordingResult result;
    result.ended_by_itself = ends_.contains(request.room) && ends_[request.room];
    result.ending = result.ended_by_itself ? app::JobEnding::GaveUp : app::JobEnding::Stopped;
    result.parts = {{file, 12.5}};
    ends_.erase(request.room);
    running_.erase(request.room);
    return result;
  }

  void end(const std::string& room, bool by_itself) {
    std::lock_guard lock(mutex_);
    ends_[room] = by_itself;
    changed_.notify_all();
  }
  bool recording(const std::string& room) const {
    std::lock_guard lock(mutex_);
    return running_.contains(room);
  }
  std::vector<app::RoomRecordingRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<app::RoomRecordingRequest> requests_;
  std::map<std::string, bool> running_;
  std::map<std::string, bool> ends_;  // room -> by itself
  std::size_t most_at_once_ = 0;
};

}  // namespace qz::watch::fakes
