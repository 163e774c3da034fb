#pragma once
// The room watcher: every room of the list that is on (and in this copy's shard) is checked at the
// pacer's pace, and a room found live is recorded at once into its own folder, on a thread of its
// own, until its stream is gone for good; then the room is watched again.
//
// One scheduler thread drives the CheckPacer with a clock that never jumps; each check runs on a
// worker thread of its own (at most `tabs` at once), each recording too. The browser and the
// recording are reached only through the app's interfaces, so a test gives fakes.
//
// The room list is data/rooms.ini, shared with `qiongzhi rooms ...` and a person's editor: the
// watcher re-reads it when it changes (added rooms watched, removed or switched-off rooms let go)
// and never writes it whole from memory: each thing it learns (a room's name, page, folder) is
// applied to the file as it is read just before the save.
//
// Every watched room is a WatchedRoom job on the board, whose latest line says where it is.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_part.h"
#include "app/job_board.h"
#include "app/recorder_part.h"
#include "app/watch_part.h"
#include "watch/check_pacer.h"
#include "watch/room_list.h"
#include "watch/shard.h"

namespace qz::watch {

struct WatcherSetup {
  std::string rooms_file;  // data/rooms.ini
  app::JobBoard* board = nullptr;
  app::BrowserPart* browser = nullptr;    // null: every check fails, saying so
  app::RecorderPart* recorder = nullptr;  // null: a live room cannot be recorded, saying so
  std::function<std::string()> download_folder;  // asked at each recording's start
  // Bytes free in a folder (platform::free_bytes); nothing when unknown (no gate then).
  std::function<std::optional<std::uint64_t>(const std::string&)> free_bytes;
  // Every line said (the rooms' event lines, the pace line), in order, one at a time. Called with
  // the watcher's lock held: it must return at once and must not stop the watcher.
  std::function<void(const std::string&)> on_line;
  std::function<void(const app::WatchEvent&)> on_event;  // the same rules as on_line

  PacingRules rules;
  Ms page_limit{20'000};     // watch_page_seconds
  int max_recordings = 8;
  std::uint64_t min_free_mb = 2048;
  Shard shard;
  Ms list_poll{3'000};       // how often the room list is looked at for changes
  int failing_after = 3;     // failed checks in a row that make a "checks_failing" event
  std::function<double()> random;  // [0, 1) for the pacer's jitter; a seeded generator when empty
};

class Watcher {
 public:
  explicit Watcher(WatcherSetup setup);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();  // stops and joins

  // Loads the list and starts the scheduler thread. Once.
  void start();
  // Asks the scheduler, every check and every recording to stop; returns at once.
  void request_stop();
  // After request_stop: returns when every thread has ended (each recording's files finished) and
  // every room's job has ended.
  void join();

  // The list changed (an edit through the watch part): it is read again now, not at the next poll.
  void list_changed();

  // The user asks for the room of this identity to be looked at now: it goes before every room
  // merely due, at the pace (gap, tabs, a pause after many failures) all checks keep.
  app::CheckNow check_now(const std::string& identity);

  // The WatchedRoom job of the room of this identity while it is watched, else 0. Takes no lock
  // the watcher holds while it tells, so an observer or a sink may ask.
  app::JobId job_of(const std::string& identity) const;
  // Where the room of this identity is now; kNotWatched when it is not watched. The same lock
  // rule as job_of.
  app::RoomStatus status_of(const std::string& identity) const;

 private:
  enum class Phase { kIdle, kChecking, kWaiting, kRechecking, kRecording };

  struct Watched {
    Room room;             // as the list holds it
    app::JobId job = 0;
    Phase phase = Phase::kIdle;
    bool listed = true;    // false: gone from the list (or off) while its work still ran
    int failures = 0;      // checks failed in a row
    bool disk_told = false;
  };

  struct Worker {
    std::string room;  // identity
    bool recording = false;
    bool done = false;
    std::jthread thread;
  };

  Ms now() const;
  void run();
  void reload_list(bool force);
  void apply_list(const RoomList& list);
  void announce_pace();
  void start_worker(const std::string& room, bool recording, std::function<void(std::stop_token)> body);
  void reap_workers();
  void worker_ended(const std::string& room);
  void forget(std::map<std::string, Watched>::iterator it);
  void stop_recordings_of(const std::string& room);
  void fire_pending_stops(std::unique_lock<std::mutex>& lock);

  void launch_check(const std::string& room);
  app::RoomLook look_at(const std::string& link, std::stop_token stop) const;
  void check_finished(const std::string& room, const app::RoomLook& look);
  void learn_from_page(const std::string& room, Watched& watched, const app::RoomLook& look);
  void check_failed(const std::string& room, Watched& watched, const std::string& why);
  void found_live(const std::string& room, Watched& watched, const std::string& address);
  bool disk_low(Watched& watched);
  int places_taken(const std::string& except) const;
  void start_waiting_rooms();

  void start_recording(const std::string& room, Watched& watched, const std::string& address);
  void recording_started(const std::string& room, const std::string& file);
  void recording_dropped(const std::string& room);
  void recording_finished(const std::string& room, const app::RoomRecordingResult& result);

  void say(const Watched& watched, const std::string& line);
  void show_state(const Watched& watched, const std::string& state);
  std::string next_check_text(const std::string& room) const;
  void tell(app::WatchEvent event);
  void set_status(const std::string& room, const std::function<void(app::RoomStatus&)>& change);
  void set_status_not_live(const std::string& room);
  bool stopping() const { return stopping_.stop_requested(); }

  WatcherSetup setup_;
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
  std::mt19937 generator_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  std::stop_source stopping_;
  std::atomic<bool> reload_now_{false};
  CheckPacer pacer_;
  std::map<std::string, Watched> rooms_;  // by identity
  std::list<std::string> waiting_;        // live rooms waiting for a place, first come first
  std::list<Worker> workers_;
  std::vector<std::stop_source> pending_stops_;  // fired outside the lock
  std::optional<std::string> last_text_;  // the list file as last read
  std::set<std::string> announced_;       // the rooms the last pace line counted
  Ms next_poll_{0};
  std::jthread scheduler_;

  mutable std::mutex jobs_mutex_;
  std::map<std::string, app::JobId> jobs_;  // identity -> job, for job_of()
  std::map<std::string, app::RoomStatus> statuses_;  // identity -> status, for status_of()
};

// "共 2 段，zhibo_1.mp4（时长 00:10:02）、zhibo_1_2.mp4（时长 00:00:31）": the files by their
// names (without their folder) with their lengths.
std::string parts_text(const std::vector<app::JobPart>& parts);

}  // namespace qz::watch
