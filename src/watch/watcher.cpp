/*
 * Runs the watch. One scheduler thread rereads the room list, asks the pacer which rooms are due,
 * and starts one worker thread per check or recording. Workers report back under mutex_, moving
 * each room through idle, checking, waiting for a place, rechecking and recording; reap_workers
 * joins the finished ones. mutex_ guards the rooms, workers, waiting queue and pacer, while
 * jobs_mutex_ guards the job and status maps read by job_of and status_of, and is taken inside
 * mutex_ where both are held. Stop sources are fired outside mutex_, because a recording's stop
 * handler may call back into the watcher.
 */
#include "watch/watcher.h"

#include <algorithm>

#include "app/text_util.h"
#include "platform/fs.h"
#include "watch/room_identity.h"
#include "watch/rooms_file.h"

namespace qz::watch {
namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr Ms kShortestWait{10};  // never spins, whatever the pacer says

std::string file_name_of(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string shown_name(const Room& room) { return room.name.empty() ? room.link : room.name; }

std::string label(const Room& room) { return "【" + shown_name(room) + "】"; }

CheckOutcome outcome_of(const app::RoomLook& look) {
  switch (look.outcome) {
    case app::RoomLook::Outcome::kLive: return CheckOutcome::kLive;
    case app::RoomLook::Outcome::kNotLive: return CheckOutcome::kNotLive;
    case app::RoomLook::Outcome::kFailed: break;
  }
  return CheckOutcome::kFailed;
}

}  // namespace

std::string parts_text(const std::vector<app::JobPart>& parts) {
  std::string text = "共 " + std::to_string(parts.size()) + " 段";
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "，" : "、") + file_name_of(parts[i].file) + "（时长 " + app::clock_text(parts[i].seconds) + "）";
  return text;
}

// The default random source draws from generator_, which is seeded once from random_device.
// setup_.random, when given, replaces it.
Watcher::Watcher(WatcherSetup setup)
    : setup_(std::move(setup)),
      generator_(std::random_device{}()),
      pacer_(setup_.rules, setup_.random ? setup_.random : std::function<double()>([this] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(generator_);  // under mutex_, as every pacer call
      })) {}

// Stops and joins before any member is destroyed, because worker threads use this object until
// they return.
Watcher::~Watcher() {
  request_stop();
  join();
}

Ms Watcher::now() const {
  // Times are milliseconds since epoch_ on the steady clock, so changes to the wall clock do not
  // move checks.
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - epoch_);
}

void Watcher::start() {
  std::lock_guard lock(mutex_);
  // Starting works once only: a second start, or a start after request_stop, does nothing.
  if (started_ || stopping()) return;
  started_ = true;
  scheduler_ = std::jthread([this] { run(); });
}

void Watcher::request_stop() {
  // Stop sources are gathered under the lock and fired only after it is released.
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(mutex_);
    stopping_.request_stop();  // under the lock: a look at the rooms sees all of it or none
    for (Worker& worker : workers_) stops.push_back(worker.thread.get_stop_source());
    // Each room says so until its recording has finished its files and its job has ended.
    std::lock_guard jobs_lock(jobs_mutex_);
    for (auto& [id, status] : statuses_) status.kind = app::RoomStatus::Kind::kStopping;
  }
  wake_.notify_all();
  // Outside the lock: a recording's stop callback may wait for a line it is telling us.
  for (std::stop_source& stop : stops) stop.request_stop();
}

void Watcher::join() {
  // The scheduler is joined first, so it starts no new worker while workers_ is emptied below.
  if (scheduler_.joinable()) scheduler_.join();
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.splice(workers.end(), workers_);
  }
  // The workers finish with the lock taken (their outcome told): joined without it.
  for (Worker& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
  std::lock_guard lock(mutex_);
  // Every room left, listed or not, has its board job ended as Stopped and its status removed.
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    const auto next = std::next(it);
    forget(it);
    it = next;
  }
  waiting_.clear();
}

void Watcher::list_changed() {
  // reload_now_ is atomic and is cleared with exchange in run(), so a call from any thread is
  // acted on once, at the next pass.
  reload_now_ = true;
  wake_.notify_all();  // a wake-up lost here waits for the next poll only
}

app::CheckNow Watcher::check_now(const std::string& identity) {
  {
    std::lock_guard lock(mutex_);
    // A request is refused, in this order, when: the watch is stopping; the room is unknown or no
    // longer listed; or the room is not idle or the pacer has no due time for it. Only then is its
    // check brought forward.
    if (stopping()) return app::CheckNow::kNotWatching;
    const auto it = rooms_.find(identity);
    if (it == rooms_.end() || !it->second.listed) return app::CheckNow::kNotWatched;
    if (it->second.phase != Phase::kIdle || !pacer_.due(identity)) return app::CheckNow::kBusy;
    pacer_.check_soon(identity, now());
    show_state(it->second, "等待检查");
    // A not-live status shows its next check as now; statuses of other kinds are left as they are.
    set_status(identity, [](app::RoomStatus& s) {
      if (s.kind == app::RoomStatus::Kind::kNotLive) s.next_check = std::chrono::system_clock::now();
    });
  }
  wake_.notify_all();
  return app::CheckNow::kQueued;
}

app::JobId Watcher::job_of(const std::string& identity) const {
  std::lock_guard lock(jobs_mutex_);
  const auto it = jobs_.find(identity);
  // 0 stands for no job.
  return it == jobs_.end() ? 0 : it->second;
}

app::RoomStatus Watcher::status_of(const std::string& identity) const {
  std::lock_guard lock(jobs_mutex_);
  const auto it = statuses_.find(identity);
  // A room with no status gives a default RoomStatus.
  return it == statuses_.end() ? app::RoomStatus{} : it->second;
}

void Watcher::run() {
  std::unique_lock lock(mutex_);
  // The first read is forced, so a missing or unchanged file is still applied once.
  reload_list(true);
  while (!stopping()) {
    reap_workers();
    const Ms at = now();
    // The list is reread when list_changed asked for it or each list_poll interval. reload_list
    // then skips applying it when the text has not changed.
    if (reload_now_.exchange(false) || at >= next_poll_) {
      reload_list(false);
      next_poll_ = at + setup_.list_poll;
    }
    // Rooms waiting for a place move to rechecking first, when places are free.
    start_waiting_rooms();
    while (!stopping()) {
      // Every check the pacer has due at `at` is launched in this pass.
      const auto room = pacer_.next_check(at);
      if (!room) break;
      launch_check(*room);
    }
    // Stops queued by apply_list are fired with the lock released.
    fire_pending_stops(lock);
    if (stopping()) break;
    // Sleeps until the next poll or the pacer's next due check, whichever is sooner, but for at
    // least kShortestWait. For example, a check due 3 ms ago still gives a 10 ms wait.
    Ms wake = next_poll_;
    if (const auto due = pacer_.wake_at()) wake = std::min(wake, *due);
    wake = std::max(wake, now() + kShortestWait);
    wake_.wait_until(lock, epoch_ + wake);  // a stop wakes it too
  }
}

void Watcher::fire_pending_stops(std::unique_lock<std::mutex>& lock) {
  if (pending_stops_.empty()) return;
  // The vector is moved out and cleared, so stops queued while the lock is released go to the next
  // pass.
  std::vector<std::stop_source> stops = std::move(pending_stops_);
  pending_stops_.clear();
  lock.unlock();
  for (std::stop_source& stop : stops) stop.request_stop();
  lock.lock();
}

// --- The room list -----------------------------------------------------------------------------

void Watcher::reload_list(bool force) {
  // Called with mutex_ held. The file is read at every poll, but parsed and applied only when its
  // text differs from the last read or when force is set.
  const auto text = platform::read_file(setup_.rooms_file);
  if (!force && text == last_text_) return;
  // first holds only on the first forced read. With no rooms then, apply_list compares an empty
  // set with an empty announced_ and says nothing, so the pace is announced here.
  const bool first = !last_text_.has_value() && force;
  last_text_ = text;
  const RoomsRead read = parse_rooms(text.value_or(""));
  // Said once per change of the file, so a hand edit that went wrong is seen.
  for (const std::string& problem : read.problems)
    if (setup_.on_line) setup_.on_line("直播间列表 " + setup_.rooms_file + "：" + problem);
  apply_list(read.list);
  if (first && rooms_.empty()) announce_pace();
}

void Watcher::apply_list(const RoomList& list) {
  std::vector<std::string> order;
  std::vector<std::string> fresh_rooms;
  for (const Room& room : list.rooms) {
    const std::string id = room.identity();
    // Skips rooms switched off, rooms outside this copy's shard, and any second entry with an
    // identity already taken; the first entry for an identity wins.
    if (!room.on || !in_shard(id, setup_.shard) || std::find(order.begin(), order.end(), id) != order.end())
      continue;
    order.push_back(id);
    Watched& watched = rooms_[id];
    // A room seen for the first time has job 0, because operator[] has just made it. A room still
    // known, including one kept while its worker ran after it left the list, keeps its job and
    // only takes the new room data.
    const bool fresh = watched.job == 0;
    watched.room = room;
    watched.listed = true;
    if (!fresh) continue;
    // A fresh room gets a board job, shown as running for as long as it is watched.
    watched.job = setup_.board->add(app::JobKind::WatchedRoom, shown_name(room));
    setup_.board->set_state(watched.job, app::JobState::Running);
    show_state(watched, "等待检查");
    fresh_rooms.push_back(id);
    std::lock_guard jobs_lock(jobs_mutex_);
    jobs_[id] = watched.job;
  }
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    const auto next = std::next(it);
    if (std::find(order.begin(), order.end(), it->first) == order.end()) {
      // Rooms missing from this pass's order are unlisted. They stay in rooms_ while a worker for
      // them runs, and worker_ended forgets them when the last such worker ends.
      it->second.listed = false;
      // A room switched off or removed while it records: its recording ends cleanly.
      stop_recordings_of(it->first);
      const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                    [&](const Worker& w) { return w.room == it->first && !w.done; });
      if (!busy) forget(it);
    }
    it = next;
  }
  // The pacer gets the file's order, limited to the rooms this copy watches.
  pacer_.set_rooms(order, now());
  // Statuses of fresh rooms are set after set_rooms, so next_check uses the due time the pacer has
  // just given them.
  for (const std::string& id : fresh_rooms) set_status_not_live(id);
  // The pace is announced again only when the set of watched rooms changes, not when a name or the
  // order changes.
  if (std::set<std::string>(order.begin(), order.end()) != announced_) announce_pace();
}

void Watcher::announce_pace() {
  announced_.clear();
  for (const auto& [id, watched] : rooms_)
    if (watched.listed) announced_.insert(id);
  if (setup_.on_line) setup_.on_line(pace_line(pacer_.room_count(), pacer_.round()));
}

void Watcher::forget(std::map<std::string, Watched>::iterator it) {
  // Must be called with mutex_ held. It erases the iterator, so callers take the next one first.
  setup_.board->end(it->second.job, app::JobEnding::Stopped);
  {
    std::lock_guard jobs_lock(jobs_mutex_);
    jobs_.erase(it->first);
    statuses_.erase(it->first);
  }
  waiting_.remove(it->first);
  rooms_.erase(it);
}

// --- Workers -----------------------------------------------------------------------------------

void Watcher::start_worker(const std::string& room, bool recording, std::function<void(std::stop_token)> body) {
  Worker& worker = workers_.emplace_back();
  worker.room = room;
  worker.recording = recording;
  Worker* self = &worker;  // a list's element stays where it is
  // The thread runs body without the lock. It then, under mutex_, marks itself done and lets
  // worker_ended forget an unlisted room.
  worker.thread = std::jthread([this, self, body = std::move(body)](std::stop_token stop) {
    body(stop);
    std::lock_guard lock(mutex_);
    self->done = true;
    worker_ended(self->room);
    wake_.notify_all();
  });
  // A worker started after a stop request is told to stop at once.
  if (stopping()) worker.thread.request_stop();
}

void Watcher::reap_workers() {
  // A worker marks itself done as the last thing it does with the lock: joining it is quick.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

void Watcher::worker_ended(const std::string& room) {
  const auto it = rooms_.find(room);
  // Only a room already unlisted is forgotten, and only when no other worker for it is still
  // running; the calling worker is already marked done.
  if (it == rooms_.end() || it->second.listed) return;
  const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                [&](const Worker& w) { return w.room == room && !w.done; });
  if (!busy) forget(it);
}

void Watcher::stop_recordings_of(const std::string& room) {
  // Only recording workers are stopped. A running check is left to finish, and check_finished
  // drops its result for an unlisted room.
  for (Worker& worker : workers_)
    if (worker.room == room && worker.recording && !worker.done) pending_stops_.push_back(worker.thread.get_stop_source());
}

// --- Checks ------------------------------------------------------------------------------------

void Watcher::launch_check(const std::string& room) {
  const auto it = rooms_.find(room);
  // For a room no longer known, the pacer's open check is closed as not live.
  if (it == rooms_.end()) {
    pacer_.check_done(room, CheckOutcome::kNotLive, now());
    return;
  }
  Watched& watched = it->second;
  if (watched.phase != Phase::kIdle && watched.phase != Phase::kRechecking) {
    // Recording, or waiting for a place (a room that left the list and came back meanwhile):
    // never looked at, let alone recorded, twice. Held until its recording ends.
    pacer_.check_done(room, CheckOutcome::kLive, now());
    return;
  }
  // A recheck keeps its phase, so places_taken still counts its place while the room is looked at.
  if (watched.phase == Phase::kIdle) watched.phase = Phase::kChecking;
  show_state(watched, "检查中");
  set_status(room, [](app::RoomStatus& s) { s.kind = app::RoomStatus::Kind::kChecking; });
  const std::string link = watched.room.link;
  // The check runs on a worker with a copy of the link, so later list changes do not affect it;
  // its result is handled under mutex_.
  start_worker(room, false, [this, room, link](std::stop_token stop) {
    const app::RoomLook look = look_at(link, stop);
    std::lock_guard lock(mutex_);
    check_finished(room, look);
  });
}

app::RoomLook Watcher::look_at(const std::string& link, std::stop_token stop) const {
  // why is filled, so that, unlike a called-off look, the failure has a reason to show.
  if (!setup_.browser) {
    app::RoomLook none;
    none.why = "没有浏览器";
    return none;
  }
  return setup_.browser->look_at_room(link, setup_.page_limit, stop);
}

void Watcher::check_finished(const std::string& room, const app::RoomLook& look) {
  const auto it = rooms_.find(room);
  // A look called off (the program closing its browser before the watcher hears of the stop) is
  // no check at all: no failure is said, and nothing backs off.
  const bool called_off = look.outcome == app::RoomLook::Outcome::kFailed && look.why.empty();
  if (stopping() || called_off || it == rooms_.end() || !it->second.listed) {
    // Let go meanwhile: the pacer forgets the open check, nothing is recorded.
    pacer_.check_done(room, CheckOutcome::kNotLive, now());
    // A room still in rooms_ goes back to idle, even from rechecking.
    if (it != rooms_.end()) it->second.phase = Phase::kIdle;
    return;
  }
  Watched& watched = it->second;
  // Name and page are learned from every look that counts, whether the room is live or not.
  learn_from_page(room, watched, look);
  const CheckOutcome outcome = outcome_of(look);
  if (outcome == CheckOutcome::kLive) {
    watched.failures = 0;
    // A live room keeps its phase here; found_live chooses between recording, waiting, and
    // skipping for lack of disk space.
    found_live(room, watched, look.address);
  } else {
    // Read before the phase is reset: a recheck that found the room not live frees the place it
    // held.
    const bool rechecking = watched.phase == Phase::kRechecking;
    watched.phase = Phase::kIdle;
    pacer_.check_done(room, outcome, now());
    if (outcome == CheckOutcome::kFailed) {
      check_failed(room, watched, look.why);
    } else {
      watched.failures = 0;
      show_state(watched, "未开播，" + next_check_text(room));
      set_status_not_live(room);
    }
    if (rechecking) start_waiting_rooms();  // the place it kept is free again
  }
  wake_.notify_all();
}

void Watcher::learn_from_page(const std::string& room, Watched& watched, const app::RoomLook& look) {
  const bool new_name = !look.name.empty() && watched.room.name.empty();
  const std::string page = look.page.empty() ? std::string() : room_identity(look.page);
  // A page equal to the room's own identity, or already stored, is nothing new, and no file write
  // is made.
  const bool new_page = !page.empty() && page != room && page != watched.room.page;
  if (!new_name && !new_page) return;
  RoomList after;
  // Applied to the file as it is now: a room added by hand meanwhile stays. A save that failed
  // (the file held by another program a moment) is tried again at the room's next check.
  const bool saved = update_rooms(
      setup_.rooms_file,
      [&](RoomList& list) {
        // The room is looked up by identity in the file as it is now; when it is gone, nothing is
        // written.
        const auto index = list.find_identity(room);
        if (!index) return false;
        if (new_name) name_room_from_page(list, *index, look.name);
        if (new_page) {
          // A second listing of this room, found through the page, is removed from the file.
          if (const auto twice = learn_room_page(list, *index, look.page))
            list.rooms.erase(list.rooms.begin() + static_cast<std::ptrdiff_t>(*twice));
        }
        return true;
      },
      &after);
  if (!saved) return;
  // watched.room is refreshed from the written list only when the save succeeded.
  if (const auto index = after.find_identity(room)) watched.room = after.rooms[*index];
}

void Watcher::check_failed(const std::string& room, Watched& watched, const std::string& why) {
  ++watched.failures;
  const auto due = pacer_.due(room);
  // Minutes are rounded up, with a minimum of 1. For example, a retry due in 61000 ms gives (61000
  // + 59999) / 60000 = 2 minutes; with no due time, one pacer round is used.
  const Ms wait = due ? std::max(*due - now(), Ms(0)) : pacer_.round();
  const auto minutes = std::max<Ms::rep>(1, (wait.count() + 59'999) / 60'000);
  say(watched, label(watched.room) + "检查失败（" + why + "），" + std::to_string(minutes) + " 分钟后再试");
  set_status(room, [&](app::RoomStatus& s) {
    s.kind = app::RoomStatus::Kind::kCheckFailed;
    s.why = why;
    s.retry_minutes = static_cast<int>(minutes);
  });
  // The failing event fires once, on the failure that reaches failing_after. Later failures do not
  // repeat it, and a good check resets the count.
  if (watched.failures == setup_.failing_after) {
    app::WatchEvent event;
    event.kind = app::WatchEvent::Kind::kChecksFailing;
    event.event = "checks_failing";
    event.room = shown_name(watched.room);
    event.link = watched.room.link;
    event.why = why;
    tell(std::move(event));
  }
}

void Watcher::found_live(const std::string& room, Watched& watched, const std::string& address) {
  // Disk space is checked before the pacer hears that the room is live, so a low disk counts as
  // not live and the room keeps its usual pace.
  if (disk_low(watched)) {
    set_status(room, [](app::RoomStatus& s) { s.kind = app::RoomStatus::Kind::kDiskLow; });
    // Not recorded now; looked at again at its pace, when space may have been made.
    watched.phase = Phase::kIdle;
    pacer_.check_done(room, CheckOutcome::kNotLive, now());
    return;
  }
  pacer_.check_done(room, CheckOutcome::kLive, now());  // held until its recording ends
  // places_taken leaves this room out, so a rechecking room can use the place it already holds.
  if (places_taken(room) >= setup_.max_recordings) {
    const bool told = watched.phase == Phase::kWaiting;
    watched.phase = Phase::kWaiting;
    waiting_.push_back(room);
    if (!told) say(watched, label(watched.room) + "等待空位");
    set_status(room, [](app::RoomStatus& s) { s.kind = app::RoomStatus::Kind::kWaitingForPlace; });
    return;
  }
  start_recording(room, watched, address);
}

bool Watcher::disk_low(Watched& watched) {
  const std::string folder = setup_.download_folder ? setup_.download_folder() : std::string();
  const auto free = setup_.free_bytes ? setup_.free_bytes(folder) : std::nullopt;
  // When no free-space reading is available, the disk counts as fine. The limit is min_free_mb
  // times 1 MiB; for example, 500 means 524288000 bytes.
  if (!free || *free >= setup_.min_free_mb * kMegabyte) {
    watched.disk_told = false;
    return false;
  }
  const std::string line =
      label(watched.room) + "磁盘剩余空间不足 " + std::to_string(setup_.min_free_mb) + " MB，暂不录制";
  if (!watched.disk_told) say(watched, line);  // once, not at every check while it lasts
  else show_state(watched, line);
  watched.disk_told = true;
  return true;
}

int Watcher::places_taken(const std::string& except) const {
  int taken = 0;
  // Counts rooms recording or rechecking other than `except`, plus recording workers whose room
  // was forgotten. The {} passed from start_waiting_rooms leaves no watched room out, since
  // parse_rooms drops rooms with an empty identity.
  for (const auto& [id, watched] : rooms_)
    if (id != except && (watched.phase == Phase::kRecording || watched.phase == Phase::kRechecking)) ++taken;
  // A recording of a room let go still runs until it has finished its files.
  for (const Worker& worker : workers_)
    if (worker.recording && !worker.done && !rooms_.contains(worker.room)) ++taken;
  return taken;
}

void Watcher::start_waiting_rooms() {
  // Each waiting room moved to rechecking takes a place at once, so the loop stops when the places
  // are full.
  while (!waiting_.empty() && places_taken({}) < setup_.max_recordings) {
    const std::string room = waiting_.front();
    waiting_.pop_front();
    const auto it = rooms_.find(room);
    // Entries for rooms that are gone, unlisted or no longer waiting are dropped.
    if (it == rooms_.end() || !it->second.listed || it->second.phase != Phase::kWaiting) continue;
    // Its address may be stale by now: the room is looked at again, keeping the place meanwhile.
    it->second.phase = Phase::kRechecking;
    pacer_.check_soon(room, now());
    show_state(it->second, "有空位了，重新检查");
    set_status(room, [](app::RoomStatus& s) { s.kind = app::RoomStatus::Kind::kChecking; });
  }
  wake_.notify_all();
}

// --- Recordings --------------------------------------------------------------------------------

void Watcher::start_recording(const std::string& room, Watched& watched, const std::string& address) {
  watched.phase = Phase::kRecording;
  // A room's folder is fixed at its first recording and written to the file first, so later reads
  // and renames see it.
  if (watched.room.folder.empty()) {
    RoomList after;
    // after gets the changed list even when the write fails, so the recording still gets its
    // folder.
    update_rooms(
        setup_.rooms_file,
        [&](RoomList& list) {
          const auto index = list.find_identity(room);
          // Another writer may have given the room a folder meanwhile; that folder is then the one
          // used.
          if (!index || !list.rooms[*index].folder.empty()) return false;
          ensure_room_folder(list, *index);
          return true;
        },
        &after);
    if (const auto index = after.find_identity(room)) watched.room = after.rooms[*index];
    if (watched.room.folder.empty()) {
      // Gone from the file meanwhile: a folder of its own all the same.
      RoomList alone;
      alone.rooms.push_back(watched.room);
      // In a one-room list, the folder is checked against no other room.
      watched.room.folder = ensure_room_folder(alone, 0);
    }
  }
  show_state(watched, "录制中");
  set_status(room, [](app::RoomStatus& s) {
    s.kind = app::RoomStatus::Kind::kRecording;
    s.recording = 0;
    s.recording_since = std::chrono::system_clock::now();
  });
  app::RoomRecordingRequest request;
  request.room = shown_name(watched.room);
  const std::string base = setup_.download_folder ? setup_.download_folder() : std::string();
  // With no download folder, the room's folder is used as a relative path.
  request.folder = base.empty() ? watched.room.folder : platform::join_path(base, watched.room.folder);
  request.address = address;
  // on_started and on_dropped take mutex_ themselves and on_job takes only jobs_mutex_, so the
  // recorder must call them while the watcher does not hold mutex_.
  request.on_started = [this, room](const std::string& file) { recording_started(room, file); };
  request.on_dropped = [this, room] { recording_dropped(room); };
  request.on_job = [this, room](app::JobId job) {
    set_status(room, [job](app::RoomStatus& s) { s.recording = job; });
  };
  const std::string link = watched.room.link;
  start_worker(room, true, [this, room, link, request](std::stop_token stop) mutable {
    // fresh_address lets the recorder look the room up again with the same stop token; it returns
    // an empty address when the room is not live.
    request.fresh_address = [this, link, stop] {
      const app::RoomLook look = look_at(link, stop);
      return look.outcome == app::RoomLook::Outcome::kLive ? look.address : std::string();
    };
    app::RoomRecordingResult result;
    if (setup_.recorder) {
      // record_room runs on this worker until the recording ends or a stop is requested.
      result = setup_.recorder->record_room(request, stop);
    } else {
      result.ending = app::JobEnding::Failed;
      result.reason = "没有录制部件";
    }
    std::lock_guard lock(mutex_);
    recording_finished(room, result);
  });
}

void Watcher::recording_started(const std::string& room, const std::string& file) {
  std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  say(it->second, label(it->second.room) + "开播，开始录制：" + file);
  app::WatchEvent event;
  event.kind = app::WatchEvent::Kind::kLive;
  event.event = "live";
  event.room = shown_name(it->second.room);
  event.link = it->second.room.link;
  event.files.push_back({file, 0});
  tell(std::move(event));
}

void Watcher::recording_dropped(const std::string& room) {
  std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  if (it != rooms_.end()) say(it->second, label(it->second.room) + "直播中断……");
}

void Watcher::recording_finished(const std::string& room, const app::RoomRecordingResult& result) {
  const auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  Watched& watched = it->second;
  std::string line = label(watched.room) + (result.ended_by_itself ? "下播，录制结束：" : "录制结束：");
  if (!result.parts.empty()) line += parts_text(result.parts);
  else line += "没有录到可以播放的文件" + (result.reason.empty() ? std::string() : "（" + result.reason + "）");
  say(watched, line);

  app::WatchEvent event;
  event.kind = app::WatchEvent::Kind::kRecordingEnded;
  event.event = "recording_ended";
  event.room = shown_name(watched.room);
  event.link = watched.room.link;
  event.files = result.parts;
  // event.seconds is the sum of the parts; for example, parts of 600 s and 1200 s give 1800.
  for (const app::JobPart& part : result.parts) event.seconds += part.seconds;
  tell(std::move(event));
  set_status(room, [](app::RoomStatus& s) { s.last_ended = std::chrono::system_clock::now(); });

  watched.phase = Phase::kIdle;
  // While stopping, the pacer and the status are left alone; join forgets the room.
  if (stopping()) return;
  // Ended by itself: looked at again shortly (a streamer who restarts); else at its pace.
  pacer_.recording_ended(room, result.ended_by_itself, now());
  show_state(watched, "录制结束，" + next_check_text(room));
  set_status_not_live(room);
  // The place this recording held is now free.
  start_waiting_rooms();
}

// --- What is said ------------------------------------------------------------------------------

void Watcher::say(const Watched& watched, const std::string& line) {
  // A line goes to the room's board job and, when on_line is set, to on_line too; show_state only
  // replaces the job's progress text.
  setup_.board->show_line(watched.job, line);
  if (setup_.on_line) setup_.on_line(line);
}

void Watcher::show_state(const Watched& watched, const std::string& state) {
  setup_.board->show_progress(watched.job, state);
}

std::string Watcher::next_check_text(const std::string& room) const {
  const auto due = pacer_.due(room);
  if (!due) return "等待检查";
  // Seconds are rounded up: 1001 ms left gives 2, and a due time already passed gives 0.
  const auto seconds = std::max<Ms::rep>(0, (*due - now()).count() + 999) / 1000;
  return "约 " + std::to_string(seconds) + " 秒后再次检查";
}

void Watcher::set_status(const std::string& room, const std::function<void(app::RoomStatus&)>& change) {
  std::lock_guard lock(jobs_mutex_);
  if (jobs_.contains(room)) change(statuses_[room]);  // a room let go keeps no status
}

void Watcher::set_status_not_live(const std::string& room) {
  const auto due = pacer_.due(room);
  // The wait is measured on the steady clock and added to the current wall-clock time to give the
  // time shown; with no due time, one round from now is used.
  const Ms wait = due ? std::max(*due - now(), Ms(0)) : pacer_.round();
  const auto next = std::chrono::system_clock::now() + wait;
  set_status(room, [next](app::RoomStatus& s) {
    s.kind = app::RoomStatus::Kind::kNotLive;
    s.next_check = std::chrono::time_point_cast<std::chrono::system_clock::duration>(next);
  });
}

void Watcher::tell(app::WatchEvent event) {
  // Each event is stamped here with the time it was told.
  event.time = std::chrono::system_clock::now();
  if (setup_.on_event) setup_.on_event(event);
}

}  // namespace qz::watch
