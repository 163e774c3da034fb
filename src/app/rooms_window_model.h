#pragma once
// The rooms window ("直播间列表") as both front ends show it: its rows, its buttons' texts, and what
// a click does. A front end draws it and nothing else: it calls refresh() from a timer at most
// four times a second and redraws only the rows refresh() names, so a list of hundreds of rooms
// costs the UI thread only the rows whose text changed. Every call is made on the UI thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop.h"
#include "app/job_board.h"
#include "app/recorder_part.h"
#include "app/room_row.h"
#include "app/watch_part.h"

namespace qz::app {

inline constexpr char kRoomsWindowTitle[] = "直播间列表";
inline constexpr std::array<std::string_view, 4> kRoomColumns{"直播间", "状态", "本次录制", "文件夹"};
inline constexpr char kAddRoomText[] = "添加";
inline constexpr char kRemoveRoomText[] = "删除";
inline constexpr char kRoomOnText[] = "启用";
inline constexpr char kRoomOffText[] = "停用";
inline constexpr char kOpenFolderText[] = "打开文件夹";
inline constexpr char kAutoRecordText[] = "自动录制";
inline constexpr char kCheckNowText[] = "立即检查";
inline constexpr char kRenameRoomText[] = "重命名";
inline constexpr char kAddRoomPrompt[] = "粘贴直播间的分享链接，再点“添加”";
inline constexpr int kRoomsRefreshMs = 250;  // at most four updates a second

class RoomsWindowModel {
 public:
  // `download_folder` gives the download folder as the main window holds it now; `recorder`
  // shows a recording room's preview (none: a preview is refused, saying so).
  RoomsWindowModel(WatchPart& part, JobBoard& board, Desktop& desktop, std::function<std::string()> download_folder,
                   RecorderPart* recorder = nullptr);
  RoomsWindowModel(const RoomsWindowModel&) = delete;
  RoomsWindowModel& operator=(const RoomsWindowModel&) = delete;
  ~RoomsWindowModel();  // waits for a stop of watching that still runs

  struct Update {
    bool count_changed = false;  // rows came or went: redraw them all
    std::vector<std::size_t> rows;  // else the rows whose text changed
  };
  // Reads the room list and the board again.
  Update refresh();
  Update refresh(const RowClock& clock);

  std::size_t size() const { return rows_.size(); }
  const RoomRow& row(std::size_t index) const { return rows_[index]; }
  bool room_on(std::size_t index) const { return rooms_[index].on; }
  // Watching is on, and not being turned off.
  bool watching() const;
  // Watching is being turned off: its recordings are finishing their files. "自动录制" cannot be
  // ticked again until they have.
  bool stopping() const { return stopping_; }

  // Each returns what to tell the user, empty when there is nothing to tell. A room is named by
  // its row as the last refresh() left it; the front end refreshes after each.
  std::string add(std::string_view link);
  std::string remove_question(std::size_t index) const;  // asked before remove(): files stay
  std::string remove(std::size_t index);
  std::string set_on(std::size_t index, bool on);
  // Turning watching off returns at once: the stop, which waits for every recording to finish its
  // files, runs on a thread of the model's own, and `stopped` is called on that thread when it has
  // ended, for the front end to post to its UI thread (and refresh). Turning it on while that
  // stop runs is refused, saying so.
  std::string set_watching(bool on, std::function<void()> stopped = {});
  std::string open_folder(std::size_t index);
  // "立即检查": the room goes to the front of the checks, at the pace every check keeps.
  std::string check_now(std::size_t index);
  // The user's name for the room: what the name box starts with (empty while it has none), and
  // the name given. Its folder follows the new name from its next recording on.
  std::string name_to_edit(std::size_t index) const;
  std::string rename(std::size_t index, std::string_view name);
  // A double click: the recording room's preview, as "边下边播" shows the window's recording.
  std::string preview(std::size_t index);

 private:
  std::string room_label(std::size_t index) const;

  WatchPart& part_;
  JobBoard& board_;
  Desktop& desktop_;
  std::function<std::string()> download_folder_;
  RecorderPart* recorder_;
  std::vector<WatchedRoom> rooms_;
  std::vector<RoomRow> rows_;
  std::vector<JobId> recordings_;  // each row's recording job while its tool runs, else 0
  std::atomic<bool> stopping_{false};
  std::jthread stopper_;
};

}  // namespace qz::app
