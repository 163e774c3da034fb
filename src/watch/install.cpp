/*
 * Adds the watch part to the application: one object is both the application's subsystem (startup,
 * stop, join) and the WatchPart the window calls. Room edits go through update_rooms() on the
 * rooms file and then tell a running Watcher to read it again; rooms() reads the file too, so the
 * list shows whether or not watching runs. start_watching() holds an instance lock on
 * data/watch.lock, marks the file as watching and starts a Watcher built by setup(); stop() moves
 * the Watcher to retiring_, waits for it, lets the webhook finish and only then gives the lock up.
 * mutex_ guards watcher_, retiring_ and shard_, and sinks_mutex_ guards the sinks the Watcher's
 * callbacks call.
 */
#include "watch/install.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/browser_part.h"
#include "app/control_names.h"
#include "app/logs.h"
#include "app/recorder_part.h"
#include "app/watch_part.h"
#include "net/webhook.h"
#include "platform/fs.h"
#include "platform/instance_lock.h"
#include "watch/room_identity.h"
#include "watch/rooms_file.h"
#include "watch/watcher.h"

namespace qz::watch {
namespace {

using Outcome = app::RoomEdit::Outcome;

class WatchSubsystem final : public app::Subsystem, public app::WatchPart {
 public:
  explicit WatchSubsystem(app::Application& app)
      : app_(app), ctx_(app.context()), rooms_file_(rooms_path(ctx_.program_folder)) {}
  // Joining here stops a Watcher still running before the `this` its callbacks hold is gone.
  ~WatchSubsystem() override { join(); }

  std::string_view name() const override { return "watch"; }

  // The window's start: watching comes back by itself when it was on when the program ended.
  void startup_work() override {
    // Only the saved watching flag decides; a start that fails is written to the run log and
    // nothing more.
    if (!load_rooms(rooms_file_).list.watching) return;
    const app::WatchStart started = start_watching({});
    if (started.outcome != app::WatchStart::Outcome::kWatching) app::write_run_log(ctx_.program_folder, started.message);
  }

  void request_stop() override {
    std::lock_guard lock(mutex_);
    // Only asks; join() does the waiting.
    if (watcher_) watcher_->request_stop();
    if (retiring_) retiring_->request_stop();
  }
  void join() override { stop(); }

  app::WatchStart start_watching(std::string_view shard_text) override {
    std::lock_guard lock(mutex_);
    // Already watching: the same default WatchStart as a start that succeeds.
    if (watcher_) return {};
    // Two watchers at once would record a room twice into one folder.
    if (retiring_) return {app::WatchStart::Outcome::kStillStopping, "上一次的自动录制还在结束录制，请稍后再打开"};
    // Empty text means the configured watch_shard, and the error message names whichever source
    // was parsed.
    const bool from_setting = shard_text.empty();
    std::string error;
    const auto shard = parse_shard(from_setting ? std::string_view(ctx_.config.watch_shard) : shard_text, error);
    if (!shard) return {app::WatchStart::Outcome::kBadShard, (from_setting ? "watch_shard：" : "--shard：") + error};
    // Held before the file is marked, and released again when the file cannot be saved, so a
    // failed start leaves the lock free.
    instance_ = platform::InstanceLock::try_hold(ctx_.path(platform::join_path("data", "watch.lock")));
    if (!instance_.held()) return {app::WatchStart::Outcome::kOtherCopy, other_copy_message(instance_.holder())};
    // The lambda returns true only when the flag was off, i.e. when it changes.
    const bool saved = update_rooms(rooms_file_, [](RoomList& list) { return !std::exchange(list.watching, true); });
    if (!saved) {
      instance_.release();
      return {app::WatchStart::Outcome::kCannotSave, "无法写入直播间列表：" + rooms_file_};
    }
    shard_ = *shard;
    // The sender is made once and kept across stops and starts; a webhook URL is read only while
    // none was made yet.
    if (!ctx_.config.webhook_url.empty() && !webhook_) {
      net::WebhookSender::Options options;
      options.log = [folder = ctx_.program_folder](const std::string& line) { app::write_run_log(folder, line); };
      webhook_ = std::make_unique<net::WebhookSender>(ctx_.config.webhook_url, std::move(options));
    }
    watcher_ = std::make_unique<Watcher>(setup(*shard));
    watcher_->start();
    return {};
  }

  void stop_watching() override {
    // The flag is cleared first, so the next program start does not resume; the program's own
    // close goes through join() and leaves it set, so watching comes back then.
    update_rooms(rooms_file_, [](RoomList& list) { return std::exchange(list.watching, false); });
    stop();
  }

  bool watching() const override {
    std::lock_guard lock(mutex_);
    return watcher_ != nullptr;
  }

  std::vector<app::WatchedRoom> rooms() const override {
    // Read before mutex_ is taken, so reading the file never holds up the Watcher's calls.
    const std::shared_ptr<const ListedRooms> listed = listed_rooms();
    std::lock_guard lock(mutex_);
    std::string error;
    // When not watching, the configured shard (or a default Shard when it does not parse) only
    // marks which rooms would be in it.
    const Shard shard = watcher_ ? shard_ : parse_shard(ctx_.config.watch_shard, error).value_or(Shard{});
    std::vector<app::WatchedRoom> out;
    // While watching ends, its rooms are shown ending until their jobs have.
    const Watcher* watcher = watcher_ ? watcher_.get() : retiring_.get();
    out.reserve(listed->rooms.size());
    for (const auto& [room, identity] : listed->rooms) {
      out.push_back({room.link, room.name, room.on, room.folder, in_shard(identity, shard),
                     watcher ? watcher->job_of(identity) : 0,
                     watcher ? watcher->status_of(identity) : app::RoomStatus{}});
    }
    return out;
  }

  app::RoomEdit add_room(std::string_view link) override {
    // Refused before the file is touched when no room identity can be read from the link.
    if (room_identity(link_in_text(link)).empty()) return {Outcome::kNotALink};
    app::RoomEdit edit;
    // The lambda's return tells update_rooms() whether the list changed; `edit` carries outcome
    // and index out by reference.
    return edit_list(edit, [&](RoomList& list) {
      const AddOutcome added = watch::add_room(list, link, app::format_timestamp(platform::local_time_now()));
      edit.index = added.index;
      edit.outcome = added.what == AddOutcome::What::kAdded ? Outcome::kDone : Outcome::kAlreadyListed;
      // Only an added room is a change; one already listed reports its index with kAlreadyListed.
      return added.what == AddOutcome::What::kAdded;
    });
  }

  app::RoomEdit remove_room(std::string_view link) override {
    app::RoomEdit edit;
    return edit_list(edit, [&](RoomList& list) {
      const auto index = list.find(link);
      // A comma expression: sets the outcome and returns false, so nothing is saved.
      if (!index) return (edit.outcome = Outcome::kNoSuchRoom, false);
      edit.index = *index;
      list.rooms.erase(list.rooms.begin() + static_cast<std::ptrdiff_t>(*index));
      return true;
    });
  }

  app::RoomEdit set_room_on(std::string_view link, bool on) override {
    app::RoomEdit edit;
    return edit_list(edit, [&](RoomList& list) {
      const auto index = list.find(link);
      if (!index) return (edit.outcome = Outcome::kNoSuchRoom, false);
      edit.index = *index;
      // A change only when the flag really flips.
      return std::exchange(list.rooms[*index].on, on) != on;
    });
  }

  app::RoomEdit rename_room(std::string_view link, std::string_view name) override {
    app::RoomEdit edit;
    return edit_list(edit, [&](RoomList& list) {
      const auto index = list.find(link);
      if (!index) return (edit.outcome = Outcome::kNoSuchRoom, false);
      edit.index = *index;
      const Room before = list.rooms[*index];
      if (!rename_room_and_folder(list, *index, name)) return (edit.outcome = Outcome::kNoName, false);
      // Renaming may move the room's folder too, so either differing counts as a change.
      return list.rooms[*index].name != before.name || list.rooms[*index].folder != before.folder;
    });
  }

  app::CheckNow check_room_now(std::string_view link) override {
    // Found in the file outside mutex_, then asked of the watcher by identity under it.
    const RoomList list = load_rooms(rooms_file_).list;
    const auto index = list.find(link);
    if (!index) return app::CheckNow::kNoSuchRoom;
    std::lock_guard lock(mutex_);
    if (!watcher_) return app::CheckNow::kNotWatching;
    return watcher_->check_now(list.rooms[*index].identity());
  }

  void set_line_sink(std::function<void(const std::string&)> sink) override {
    std::lock_guard lock(sinks_mutex_);
    line_sink_ = std::move(sink);
  }
  void add_event_sink(std::function<void(const app::WatchEvent&)> sink) override {
    std::lock_guard lock(sinks_mutex_);
    // Empty sinks are dropped, so the event loop never calls an empty function.
    if (sink) event_sinks_.push_back(std::move(sink));
  }

 private:
  // A download folder not made yet (its first recording makes it) is on the disk of its nearest
  // folder that exists.
  static std::optional<std::uint64_t> free_bytes_for(const std::string& folder) {
    // Walks up one separator at a time; with '/' as separator, a/b/c tries a/b/c, a/b, then a. A
    // path whose only separator is its first character is the last one tried.
    for (std::string probe = folder; !probe.empty();) {
      if (const auto free = platform::free_bytes(probe)) return free;
      const std::size_t sep = probe.find_last_of(platform::kSep);
      if (sep == std::string::npos || sep == 0) break;
      probe.resize(sep);
    }
    return std::nullopt;
  }

  static net::WebhookEvent webhook_event(const app::WatchEvent& event) {
    net::WebhookEvent out{event.event, event.room, event.link, {}, event.seconds};
    for (const app::JobPart& part : event.files) out.files.push_back({part.file, part.seconds});
    return out;
  }

  static std::string other_copy_message(int pid) {
    // A pid of 0 or below means the lock's holder is not known.
    return pid > 0 ? "另一个程序（进程 " + std::to_string(pid) + "）正在监视这些直播间"
                   : std::string("另一个程序正在监视这些直播间");
  }

  WatcherSetup setup(const Shard& shard) {
    const app::Config& config = ctx_.config;
    WatcherSetup s;
    s.rooms_file = rooms_file_;
    s.board = &ctx_.jobs;
    // dynamic_cast gives null when that subsystem is missing or is not that part.
    s.browser = dynamic_cast<app::BrowserPart*>(app_.subsystem("capture"));
    s.recorder = dynamic_cast<app::RecorderPart*>(app_.subsystem("record"));
    // Reads the window's box at each call, so a folder changed while watching applies to later
    // recordings.
    s.download_folder = [&window = ctx_.window] { return window.text(app::kDownloadFolderBox); };
    s.free_bytes = free_bytes_for;
    // These callbacks run from the Watcher; sinks_mutex_ keeps a sink being set from racing a
    // call.
    s.on_line = [this](const std::string& line) {
      app::write_run_log(ctx_.program_folder, line);
      std::lock_guard lock(sinks_mutex_);
      if (line_sink_) line_sink_(line);
    };
    s.on_event = [this](const app::WatchEvent& event) {
      // Read without a lock: webhook_ is set only in start_watching() before any Watcher exists
      // and is never reset.
      if (webhook_) webhook_->send(webhook_event(event));
      std::lock_guard lock(sinks_mutex_);
      for (const auto& sink : event_sinks_) sink(event);
    };
    // The configured seconds become the pacer's milliseconds.
    s.rules.every = std::chrono::seconds(config.watch_every);
    s.rules.tabs = config.watch_tabs;
    s.rules.gap = std::chrono::seconds(config.watch_gap);
    s.page_limit = std::chrono::seconds(config.watch_page_seconds);
    s.max_recordings = config.max_recordings;
    s.min_free_mb = static_cast<std::uint64_t>(config.min_free_mb);
    s.shard = shard;
    return s;
  }

  app::RoomEdit edit_list(app::RoomEdit& edit, const std::function<bool(RoomList&)>& change) {
    // A list that cannot be saved reports kCannotSave and the Watcher is not told.
    if (!update_rooms(rooms_file_, change)) return {Outcome::kCannotSave};
    std::lock_guard lock(mutex_);
    if (watcher_) watcher_->list_changed();
    return edit;
  }

  // Stops watching and waits for it; the lock on the folder goes last, once nothing records. A
  // second stop (the program closing while the window's stop runs) waits for the first.
  void stop() {
    // stop_mutex_ makes whole stops take turns; mutex_ is held only to move the watcher, so
    // rooms() and watching() answer meanwhile, rooms() from the retiring watcher.
    std::lock_guard stopping(stop_mutex_);
    Watcher* watcher = nullptr;
    {
      std::lock_guard lock(mutex_);
      // From here watching() is false and start_watching() answers kStillStopping until retiring_
      // is reset.
      retiring_ = std::move(watcher_);
      watcher = retiring_.get();
    }
    if (watcher) {
      watcher->request_stop();
      watcher->join();
      // The recordings' endings just told still go out, within a bound: a server that does not
      // answer never holds the program up for long.
      if (webhook_) webhook_->finish(std::chrono::seconds(5));
    }
    std::lock_guard lock(mutex_);
    retiring_.reset();
    // The lock stays held when a new Watcher runs by now.
    if (!watcher_) instance_.release();
  }

  app::Application& app_;
  app::Context& ctx_;
  // The rooms file as last read, each room with its identity. The rooms window asks for the rooms
  // four times a second: the file is read each time (another program may have changed it), but
  // parsed again only when its text changed, so a list of hundreds of rooms stays cheap to show.
  struct ListedRooms {
    std::optional<std::string> text;
    std::vector<std::pair<Room, std::string>> rooms;
  };
  std::shared_ptr<const ListedRooms> listed_rooms() const {
    std::optional<std::string> text = platform::read_file(rooms_file_);
    std::lock_guard lock(listed_mutex_);
    // Compared with the text last parsed, a missing file included; a change builds a fresh
    // snapshot instead of altering the old one, so a caller still holding the old one keeps a
    // whole list.
    if (!listed_ || listed_->text != text) {
      auto fresh = std::make_shared<ListedRooms>();
      // A missing file is parsed as no text.
      for (Room& room : parse_rooms(text.value_or("")).list.rooms) {
        std::string identity = room.identity();
        fresh->rooms.emplace_back(std::move(room), std::move(identity));
      }
      fresh->text = std::move(text);
      listed_ = std::move(fresh);
    }
    return listed_;
  }

  const std::string rooms_file_;
  mutable std::mutex listed_mutex_;
  mutable std::shared_ptr<const ListedRooms> listed_;
  mutable std::mutex mutex_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<Watcher> retiring_;  // being stopped: its recordings are finishing their files
  std::mutex stop_mutex_;
  platform::InstanceLock instance_;
  Shard shard_;
  // Made when watching first starts with a webhook set; it outlives the watchers, so their
  // events are never sent to one that is gone.
  std::unique_ptr<net::WebhookSender> webhook_;
  std::mutex sinks_mutex_;
  std::function<void(const std::string&)> line_sink_;
  std::vector<std::function<void(const app::WatchEvent&)>> event_sinks_;
};

}  // namespace

// The subsystem holds `app` by reference, so the application must outlive it.
void install(app::Application& app) { app.add(std::make_unique<WatchSubsystem>(app)); }

}  // namespace qz::watch
