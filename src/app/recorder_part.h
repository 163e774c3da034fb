#pragma once
// What the watcher asks of the recording part: record one watched room's live stream into the
// room's own folder, as the window's live recording does (crash-safe parts, reconnects, stall
// watchdog), until the stream is gone for good, the disk runs low, or the watcher stops it.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/job_board.h"

namespace qz::app {

struct RoomRecordingRequest {
  std::string room;     // the room's name, for the job's title and its lines
  std::string folder;   // the room's folder (made when missing); files are zhibo_<n>.mp4 in it
  std::string address;  // the stream address the room's check found
  // Loads the room's page again for a fresh address (a new token, or the new stream of a streamer
  // who restarted); "" when none came. Asked after the second failed reconnect with the old one.
  std::function<std::string()> fresh_address;
  // Told once the recording's first file is known, and each time the stream drops.
  std::function<void(const std::string& file)> on_started;
  std::function<void()> on_dropped;
  // Told the recording's LiveRecording job as soon as it is on the board (before on_started), so
  // the room's state follows that job's.
  std::function<void(JobId job)> on_job;
};

struct RoomRecordingResult {
  JobId job = 0;  // the recording's job on the board
  JobEnding ending = JobEnding::None;
  // The stream ended and did not come back within the reconnect time (not a stop, not the disk).
  bool ended_by_itself = false;
  std::vector<JobPart> parts;  // the files that play, with their lengths
  std::string reason;          // the line that said why it ended
};

// Implemented by the part named "record".
class RecorderPart {
 public:
  virtual ~RecorderPart() = default;
  // Records until the recording ends; returns its result. Runs on the caller's thread. `stop`
  // (or the program closing) ends it cleanly: the files play. Below 512 MB free in the folder the
  // recording ends cleanly by itself, saying so.
  virtual RoomRecordingResult record_room(const RoomRecordingRequest& request, std::stop_token stop) = 0;
  // "边下边播" for a watched room's recording while it runs (`recording`: its LiveRecording job):
  // the preview as the window's recording has it, showing that recording. What to tell the user;
  // empty when the preview started.
  virtual std::string preview_room(JobId recording) {
    (void)recording;
    return "无法预览";
  }
};

}  // namespace qz::app
