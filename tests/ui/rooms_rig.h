#pragma once
// The program's watch part over a temporary program folder, for the rooms window's tests: a room
// page faked per link, and a recorder that puts a running LiveRecording job on the board and
// writes a file into the room's folder, as the real one does, until it is stopped (and, while the
// test holds the endings, until they are let go: a recording finishing a long file); it keeps the
// recordings whose preview was asked for.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/recorder_part.h"
#include "app/rooms_window_model.h"
#include "app/watch_part.h"
#include "platform/fs.h"
#include "support/temp_folder.h"
#include "ui/headless/headless_desktop.h"
#include "watch/install.h"
#include "watch/rooms_file.h"
#include "watch/watch_fakes.h"

namespace qz::test {

struct FakeCapture final : app::Subsystem, watch::fakes::FakeBrowser {
  std::string_view name() const override { return "capture"; }
};

struct BoardRecorder final : app::Subsystem, app::RecorderPart {
  explicit BoardRecorder(app::JobBoard& board) : board_(board) {}
  std::string_view name() const override { return "record"; }

  app::RoomRecordingResult record_room(const app::RoomRecordingRequest& request, std::stop_token stop) override {
    app::RoomRecordingResult result;
    result.job = board_.add(app::JobKind::LiveRecording, request.room);
    if (request.on_job) request.on_job(result.job);
    board_.set_state(result.job, app::JobState::Running);
    platform::make_directories(request.folder);
    const std::string file = platform::join_path(request.folder, "zhibo_1.mp4");
    platform::write_file(file, "mp4");
    request.on_started(file);
    {
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      stopped.wait(lock, stop, [] { return false; });
    }
    {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return !holding_; });
    }
    board_.end(result.job, app::JobEnding::Stopped);
    result.ending = app::JobEnding::Stopped;
    result.parts = {{file, 1}};
    return result;
  }

  std::string preview_room(app::JobId recording) override {
    std::lock_guard lock(mutex_);
    previewed_.push_back(recording);
    return {};
  }
  std::vector<app::JobId> previewed() const {
    std::lock_guard lock(mutex_);
    return previewed_;
  }
  void hold_endings(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    released_.notify_all();
  }

 private:
  app::JobBoard& board_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::vector<app::JobId> previewed_;
};

// One run of the program over a temporary folder whose room list holds `rooms` (as
// `qiongzhi rooms add` leaves it), with the download folder set in the window.
struct RoomsRig {
  TempFolder program;
  std::string downloads = u8(program / "下载");
  app::WindowModel window;
  ui::HeadlessDesktop desktop;
  std::unique_ptr<app::Application> app;
  FakeCapture* browser = nullptr;
  BoardRecorder* recorder = nullptr;

  explicit RoomsRig(const std::vector<watch::Room>& rooms) {
    watch::RoomList list;
    list.rooms = rooms;
    watch::save_rooms(watch::rooms_path(program.str()), list, false);
    platform::make_directories(downloads);
    window.set_text(app::kDownloadFolderBox, downloads);
    app = std::make_unique<app::Application>(window, desktop, program.str());
    auto capture = std::make_unique<FakeCapture>();
    browser = capture.get();
    auto board_recorder = std::make_unique<BoardRecorder>(app->context().jobs);
    recorder = board_recorder.get();
    app->add(std::move(board_recorder));
    app->add(std::move(capture));
    watch::install(*app);
    app->start();
    desktop.run_on_ui([&] { app->window_created(); });
  }
  ~RoomsRig() { app->stop_subsystems(); }

  app::WatchPart& part() { return *dynamic_cast<app::WatchPart*>(app->subsystem("watch")); }
  std::unique_ptr<app::RoomsWindowModel> model() {
    return std::make_unique<app::RoomsWindowModel>(part(), app->context().jobs, desktop,
                                                   [this] { return window.text(app::kDownloadFolderBox); }, recorder);
  }
  std::vector<watch::Room> listed() const { return watch::load_rooms(watch::rooms_path(program.str())).list.rooms; }
};

inline watch::Room listed_room(std::string link, std::string name, bool on = true) {
  watch::Room room;
  room.link = std::move(link);
  room.name = std::move(name);
  room.on = on;
  return room;
}

}  // namespace qz::test
