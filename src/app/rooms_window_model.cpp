/*
 * Keeps a copy of the watch part's room list and the row texts from the last refresh. Every
 * index-taking call names a room by that copy, so indexes stay valid between refreshes even if the
 * part's list changes. Each button becomes one call on the watch part, and its outcome is turned
 * into a message, empty for nothing to say. Turning watching off runs on stopper_. Meanwhile
 * stopping_ holds watching() false and refuses a restart until the stop has ended.
 */
#include "app/rooms_window_model.h"

#include <map>

#include "platform/fs.h"

namespace qz::app {

namespace {

// Shared by remove, set_on and rename when the part could not write the list.
constexpr char kCannotSaveText[] = "无法写入直播间列表，列表没有改变";

// The kind is checked as well, so a job id that now names another kind of job never counts as a
// running recording.
bool tool_runs(const Job* job) {
  return job && job->kind == JobKind::LiveRecording &&
         (job->state == JobState::Running || job->state == JobState::Reconnecting);
}

}  // namespace

RoomsWindowModel::RoomsWindowModel(WatchPart& part, JobBoard& board, Desktop& desktop,
                                   std::function<std::string()> download_folder, RecorderPart* recorder)
    : part_(part), board_(board), desktop_(desktop), download_folder_(std::move(download_folder)),
      recorder_(recorder) {}

RoomsWindowModel::~RoomsWindowModel() {
  // The stop thread's lambda uses this object, so the thread is joined before the members it
  // touches go away.
  if (stopper_.joinable()) stopper_.join();
}

RoomsWindowModel::Update RoomsWindowModel::refresh() {
  return refresh({std::chrono::system_clock::now(), platform::local_time_of});
}

RoomsWindowModel::Update RoomsWindowModel::refresh(const RowClock& clock) {
  rooms_ = part_.rooms();
  std::map<JobId, Job> jobs;
  // The jobs are taken into a map once per refresh, so each room's two lookups cost a search
  // rather than a scan of the board.
  for (Job& job : board_.jobs()) jobs.emplace(job.id, std::move(job));
  const auto find = [&](JobId id) -> const Job* {
    const auto it = jobs.find(id);
    // Id 0 means no job, even if the board held one under that id.
    return id == 0 || it == jobs.end() ? nullptr : &it->second;
  };
  Update update;
  // When the count changes, rows stays empty: the front end redraws every row.
  update.count_changed = rooms_.size() != rows_.size();
  rows_.resize(rooms_.size());
  // Reset on every refresh. A row gets its job id only while the tool runs and the room's watch
  // job is still on the board.
  recordings_.assign(rooms_.size(), 0);
  for (std::size_t i = 0; i < rooms_.size(); ++i) {
    const Job* recording = find(rooms_[i].status.recording);
    if (tool_runs(recording) && find(rooms_[i].job)) recordings_[i] = recording->id;
    RoomRow row = room_row(rooms_[i], find(rooms_[i].job), recording, clock);
    // Unchanged rows are skipped, so a list of hundreds of rooms with one recording names only
    // that row each second as its length ticks.
    if (row == rows_[i]) continue;
    rows_[i] = std::move(row);
    if (!update.count_changed) update.rows.push_back(i);
  }
  return update;
}

// This stays false while the stop thread runs, even though the part may still report watching
// until stop_watching returns.
bool RoomsWindowModel::watching() const { return !stopping_ && part_.watching(); }

std::string RoomsWindowModel::room_label(std::size_t index) const {
  return "第 " + std::to_string(index + 1) + " 个直播间（" + rows_[index].name + "）";
}

std::string RoomsWindowModel::add(std::string_view link) {
  const RoomEdit edit = part_.add_room(link);
  switch (edit.outcome) {
    case RoomEdit::Outcome::kDone: return {};
    case RoomEdit::Outcome::kAlreadyListed:
      // The index may lie beyond the rows of the last refresh; then the room cannot be named, and
      // the shorter text is used.
      return edit.index < rows_.size() ? "已在列表中，没有重复加入：" + room_label(edit.index) : "已在列表中";
    case RoomEdit::Outcome::kNotALink: return "不是有效的链接（需要 http:// 或 https:// 开头）";
    case RoomEdit::Outcome::kNoSuchRoom: break;
    case RoomEdit::Outcome::kCannotSave: return "无法写入直播间列表，列表没有改变";
  }
  return {};
}

std::string RoomsWindowModel::remove_question(std::size_t index) const {
  if (index >= rows_.size()) return {};
  return "从列表中删除" + room_label(index) + "？\n已录制的文件会保留。";
}

std::string RoomsWindowModel::remove(std::size_t index) {
  if (index >= rooms_.size()) return {};
  const RoomEdit edit = part_.remove_room(rooms_[index].link);
  return edit.outcome == RoomEdit::Outcome::kCannotSave ? kCannotSaveText : std::string();
}

std::string RoomsWindowModel::set_on(std::size_t index, bool on) {
  if (index >= rooms_.size()) return {};
  const RoomEdit edit = part_.set_room_on(rooms_[index].link, on);
  return edit.outcome == RoomEdit::Outcome::kCannotSave ? kCannotSaveText : std::string();
}

std::string RoomsWindowModel::set_watching(bool on, std::function<void()> stopped) {
  // stopping_ is true from the click until the stop thread has finished stop_watching.
  if (stopping_) return "自动录制正在停止，正在录制的文件还在收尾，请稍后再打开";
  // A thread still joinable here has already cleared stopping_, so this join returns as soon as it
  // finishes its callback.
  if (stopper_.joinable()) stopper_.join();  // the last stop has ended: its thread is done
  if (!on) {
    stopping_ = true;
    // stopping_ is cleared before stopped() runs, so a refresh the front end posts from that
    // callback already finds watching free to turn on.
    stopper_ = std::jthread([this, stopped = std::move(stopped)] {
      part_.stop_watching();
      stopping_ = false;
      if (stopped) stopped();
    });
    return {};
  }
  const WatchStart started = part_.start_watching();
  return started.outcome == WatchStart::Outcome::kWatching ? std::string() : started.message;
}

std::string RoomsWindowModel::open_folder(std::size_t index) {
  if (index >= rooms_.size()) return {};
  // A room's folder stays empty until its first recording.
  if (rooms_[index].folder.empty()) return room_label(index) + "还没有录制过，没有文件夹";
  const std::string base = download_folder_ ? download_folder_() : std::string();
  // The folder is relative to the download folder; with no download folder given, it is used as it
  // stands.
  const std::string folder = base.empty() ? rooms_[index].folder : platform::join_path(base, rooms_[index].folder);
  if (!platform::is_directory(folder)) return "文件夹不存在：" + folder;
  desktop_.open_with_default_handler(folder);
  return {};
}

std::string RoomsWindowModel::check_now(std::size_t index) {
  if (index >= rooms_.size()) return {};
  // This runs before asking the part, so during a stop the user gets this message rather than the
  // part's answer.
  if (!watching()) return "“自动录制”没有打开：打开后才会检查直播间";
  switch (part_.check_room_now(rooms_[index].link)) {
    case CheckNow::kQueued: return {};
    case CheckNow::kNotWatching: return "“自动录制”没有打开：打开后才会检查直播间";
    case CheckNow::kNotWatched:
      // The room is on the list but out of this copy's shard, so it is not off and enabling it
      // would not help.
      if (!rooms_[index].in_shard) return room_label(index) + "由另一个程序监视，这里不检查";
      return room_label(index) + "已停用，不检查；先点“启用”";
    case CheckNow::kBusy: return room_label(index) + "正在检查或录制，不用再检查";
    case CheckNow::kNoSuchRoom: break;
  }
  // Also reached when the part no longer knows the link the last refresh held.
  return room_label(index) + "已不在列表中";
}

std::string RoomsWindowModel::name_to_edit(std::size_t index) const {
  return index < rooms_.size() ? rooms_[index].name : std::string();
}

std::string RoomsWindowModel::rename(std::size_t index, std::string_view name) {
  if (index >= rooms_.size()) return {};
  // An unnamed room left without a name (or with the link its cell shows) stays as it was.
  const bool blank = name.find_first_not_of(" \t") == std::string_view::npos;
  // An unnamed room whose box was accepted as it was shown (empty, or holding its link) makes no
  // call, so it does not fail with kNoName.
  if (rooms_[index].name.empty() && (blank || name == rooms_[index].link)) return {};
  switch (part_.rename_room(rooms_[index].link, name).outcome) {
    case RoomEdit::Outcome::kNoName: return "名称不能为空，没有改名";
    case RoomEdit::Outcome::kCannotSave: return kCannotSaveText;
    default: return {};
  }
}

std::string RoomsWindowModel::preview(std::size_t index) {
  if (index >= rooms_.size()) return {};
  // The id comes from the last refresh, so a preview is offered only for a tool that was running
  // then.
  if (recordings_[index] == 0) return room_label(index) + "没有在录制，没有可以预览的画面";
  return recorder_ ? recorder_->preview_room(recordings_[index]) : "无法预览";
}

}  // namespace qz::app
