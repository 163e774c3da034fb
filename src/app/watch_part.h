#pragma once
// What a front end may ask of the watch part: watching the rooms of the room list (data/rooms.ini)
// and recording each the moment it goes live, and changing that list. The command line's
// `qiongzhi watch` and the window's rooms list both use it.
//
// A watched room is a WatchedRoom job on the board whose latest line tells where it is (检查中,
// 未开播, 录制中, 等待空位, 检查失败（why）, and when it is checked next); each of its recordings is a
// LiveRecording job of its own. The front ends read the board for those; this interface is for
// what the board does not hold.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_board.h"

namespace qz::app {

// Something worth telling beyond the room's line: a plain value, so that a webhook sender, a
// notification or a test can take it without knowing the watcher.
struct WatchEvent {
  enum class Kind { kLive, kRecordingEnded, kChecksFailing };
  Kind kind = Kind::kLive;
  std::string event;  // kLive "live", kRecordingEnded "recording_ended", kChecksFailing "checks_failing"
  std::string room;   // the room's name, or its link while it has none
  std::string link;   // the room's share link
  // kLive: the first file; kRecordingEnded: the files that play, with their lengths.
  std::vector<JobPart> files;
  double seconds = 0;  // kRecordingEnded: the length of all its files together
  std::string why;     // kChecksFailing: why the last check failed
  std::chrono::system_clock::time_point time;  // when it happened
};

// Where a watched room is now, kept by the watcher as values, so a front end shows it without
// reading the room's lines. Whether a recording runs is the board's to say (its job's state).
struct RoomStatus {
  enum class Kind {
    kNotWatched,       // not watched now (watching off, the room off, or not yet taken up)
    kChecking,         // its page is being looked at
    kNotLive,          // looked at and not live (or not yet looked at): checked at next_check
    kRecording,        // found live and handed to the recorder
    kWaitingForPlace,  // live, waiting until fewer than max_recordings record
    kDiskLow,          // live, not recorded: too little free space
    kCheckFailed,      // the last check failed: why, checked again in retry_minutes
    kStopping,         // watching is being turned off: its check or recording is ending
  };
  Kind kind = Kind::kNotWatched;
  std::chrono::system_clock::time_point next_check;  // kNotLive
  std::string why;                                    // kCheckFailed
  int retry_minutes = 0;                              // kCheckFailed
  JobId recording = 0;  // kRecording: its LiveRecording job, once the recorder has made it
  std::chrono::system_clock::time_point recording_since;  // kRecording: when it started
  std::optional<std::chrono::system_clock::time_point> last_ended;  // its last recording's end
};

// A room of the list as the watch part sees it.
struct WatchedRoom {
  std::string link;
  std::string name;    // empty until the user or the room's page names it
  bool on = true;
  std::string folder;  // its folder under the download folder; empty until first recorded
  bool in_shard = true;  // false: another copy of the program watches it (--shard)
  JobId job = 0;       // its WatchedRoom job while watched, else 0
  RoomStatus status;   // while watched
};

struct WatchStart {
  enum class Outcome {
    kWatching,    // watching now (or was already)
    kOtherCopy,   // another copy of the program watches the rooms of this folder
    kBadShard,    // the shard given (or the setting watch_shard) is not "K/N"
    kCannotSave,  // the room list could not be written
    kStillStopping,  // the last watching is still ending its recordings: asked again once it has
  };
  Outcome outcome = Outcome::kWatching;
  std::string message;  // for the user, when not kWatching
};

struct RoomEdit {
  enum class Outcome { kDone, kAlreadyListed, kNotALink, kNoSuchRoom, kCannotSave, kNoName };
  Outcome outcome = Outcome::kDone;
  std::size_t index = 0;  // kDone, kAlreadyListed: the room's place on the list
};

// What came of asking for a room to be checked now.
enum class CheckNow {
  kQueued,       // checked as soon as the pace allows, before every room merely due
  kNotWatching,  // watching ("自动录制") is off
  kNotWatched,   // the room is off, or another copy of the program watches it
  kBusy,         // it is being checked or recorded already (or waits for a place)
  kNoSuchRoom,
};

// Implemented by the part named "watch".
class WatchPart {
 public:
  virtual ~WatchPart() = default;

  // Turns "自动录制" on in the room list (so the next start watches again by itself) and watches
  // every room that is on and in this copy's shard: `shard` ("K/N") when given, else the setting
  // watch_shard. Returns at once; the watching runs on threads of the part's own.
  virtual WatchStart start_watching(std::string_view shard = {}) = 0;
  // Turns "自动录制" off and stops watching: every check ends, and every recording of a watched
  // room ends cleanly (its files play). Returns when all have ended. Closing the program stops
  // watching too, but leaves "自动录制" on.
  virtual void stop_watching() = 0;
  virtual bool watching() const = 0;

  // The room list as data/rooms.ini holds it now.
  virtual std::vector<WatchedRoom> rooms() const = 0;
  // Changes to the list, written back at once and picked up by the watching. A room is named by
  // any link that leads to it (its share link, or the room page it redirects to).
  virtual RoomEdit add_room(std::string_view link) = 0;
  virtual RoomEdit remove_room(std::string_view link) = 0;
  virtual RoomEdit set_room_on(std::string_view link, bool on) = 0;
  // The user's name for the room (kNoName when `name` has nothing but blanks). Its folder follows
  // the new name from its next recording on; what it recorded stays where it is. The new folder
  // is never one that another room of the list uses.
  virtual RoomEdit rename_room(std::string_view link, std::string_view name) = 0;

  // Moves the room to the front of the checks: it is looked at as soon as the pacer's gap and
  // tabs allow, never sooner.
  virtual CheckNow check_room_now(std::string_view link) = 0;

  // Told from the watching's threads, one call at a time: every line the watching says (the
  // rooms' event lines "【<room>】……" and the pace line), in order; and every event, to each
  // taker added (the desktop's notices, a test), in the order they were added. Set them before
  // watching starts.
  virtual void set_line_sink(std::function<void(const std::string&)> sink) = 0;
  virtual void add_event_sink(std::function<void(const WatchEvent&)> sink) = 0;
};

}  // namespace qz::app
