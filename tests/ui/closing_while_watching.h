#pragma once
// Closing the main window while rooms are watched, on both windows, over the program's watch part
// (a room's page and its recording faked, rooms_rig.h): the user is asked once whether to watch on
// from the notification area or to quit, and each answer does what it says; not watching, closing
// asks nothing. Each room going live and each recording ending is told as a notice.
//
// A front end brings what differs between the windows:
//   Front(app::WindowModel&, app::Application&, std::function<void()> end_process)
//       the main window over the run, closing wired as the program wires it, with its tray icon
//       and "直播间列表", shown
//   void close_as_user()                as the title bar's close button does
//   void tray_click()                   a click on the tray icon
//   void tray_quit()                    the tray menu's "退出"
//   void notice_click()                 a click on the icon's notice
//   bool in_front()                     shown, not minimised
//   bool rooms_window_shown()
//   static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/close_while_watching.h"
#include "app/watch_notices.h"
#include "rooms_rig.h"

namespace qz::test {

enum class Answer { kNotWatching, kCancel, kKeepWatching, kQuit };

inline std::string answer_name(const ::testing::TestParamInfo<Answer>& info) {
  switch (info.param) {
    case Answer::kNotWatching: return "NotWatching";
    case Answer::kCancel: return "Cancel";
    case Answer::kKeepWatching: return "KeepWatching";
    case Answer::kQuit: return "Quit";
  }
  return "?";
}

inline constexpr const char* kWatchedRoom = "https://live.example.com/room/a";

// The room's recording job while it records, else 0.
inline app::JobId recording_of(RoomsRig& rig) {
  const auto rooms = rig.part().rooms();
  if (rooms.empty() || rooms[0].status.kind != app::RoomStatus::Kind::kRecording) return 0;
  const auto job = rig.app->context().jobs.job(rooms[0].status.recording);
  return job && job->state == app::JobState::Running ? job->id : 0;
}

inline std::vector<std::string> notice_texts(RoomsRig& rig) {
  std::vector<std::string> texts;
  for (const auto& notice : rig.desktop.shown_notices()) texts.push_back(notice.text);
  return texts;
}

template <class Front>
void closing_while_watching(Answer answer) {
  using namespace std::chrono_literals;
  RoomsRig rig{{listed_room(kWatchedRoom, "主播A")}};
  app::notify_watch_events(*rig.app);
  rig.browser->show(kWatchedRoom, watch::fakes::live("https://cdn.example.com/a.flv"));
  std::atomic<bool> ended{false};
  Front front(rig.window, *rig.app, [&] { ended = true; });
  ASSERT_TRUE(Front::serve_until([&] { return front.in_front(); }, 15s));

  app::JobId recording = 0;
  if (answer != Answer::kNotWatching) {
    ASSERT_EQ(rig.part().start_watching().outcome, app::WatchStart::Outcome::kWatching);
    ASSERT_TRUE(Front::serve_until([&] { return (recording = recording_of(rig)) != 0; }, 30s));
    // The notice is shown through the window's queue, a moment after the recording runs.
    Front::serve_until([&] { return !notice_texts(rig).empty(); }, 15s);
    EXPECT_EQ(notice_texts(rig), std::vector<std::string>{"【主播A】开播了，开始录制"});
  }
  const auto reply = answer == Answer::kKeepWatching ? app::MessageReply::Yes
                     : answer == Answer::kQuit       ? app::MessageReply::No
                                                     : app::MessageReply::Cancel;
  rig.desktop.script_replies({reply});
  front.close_as_user();
  const auto recording_ended = [&] {
    const auto job = rig.app->context().jobs.job(recording);
    return job && job->state == app::JobState::Ended && job->ending == app::JobEnding::Stopped;
  };

  if (answer == Answer::kNotWatching || answer == Answer::kQuit) {
    // Closing as ever: off the screen, every recording ended cleanly, then the program ends.
    ASSERT_TRUE(Front::serve_until([&] { return ended.load(); }, 20s));
    EXPECT_FALSE(front.in_front());
    EXPECT_EQ(rig.desktop.shown_boxes().size(), answer == Answer::kQuit ? 1u : 0u);
    if (answer == Answer::kQuit) {
      EXPECT_TRUE(recording_ended());
      EXPECT_EQ(notice_texts(rig), (std::vector<std::string>{"【主播A】开播了，开始录制", "【主播A】录制结束：zhibo_1.mp4"}));
    }
    return;
  }

  ASSERT_TRUE(Front::serve_until([&] { return !rig.desktop.shown_boxes().empty(); }, 15s));
  const auto boxes = rig.desktop.shown_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "正在自动录制");
  EXPECT_EQ(boxes[0].text, app::kCloseWhileWatchingQuestion);
  EXPECT_EQ(boxes[0].buttons, app::MessageButtons::YesNoCancel);
  // Whatever the answer, the recording goes on and the program with it.
  Front::serve_until([] { return false; }, 500ms);
  EXPECT_FALSE(ended.load());
  EXPECT_TRUE(rig.part().watching());
  EXPECT_EQ(recording_of(rig), recording);
  if (answer == Answer::kCancel) {
    EXPECT_TRUE(front.in_front());
    return;
  }

  // Watching on: the window went to the tray (or the taskbar when there is no tray).
  EXPECT_FALSE(front.in_front());
  front.tray_click();
  ASSERT_TRUE(Front::serve_until([&] { return front.in_front(); }, 15s));
  front.notice_click();
  ASSERT_TRUE(Front::serve_until([&] { return front.rooms_window_shown(); }, 15s));
  // Asked once: closing again watches on without a question.
  front.close_as_user();
  ASSERT_TRUE(Front::serve_until([&] { return !front.in_front(); }, 15s));
  EXPECT_EQ(rig.desktop.shown_boxes().size(), 1u);
  EXPECT_TRUE(rig.part().watching());

  // "退出" closes as the program does: no question, the recording ended cleanly.
  front.tray_quit();
  ASSERT_TRUE(Front::serve_until([&] { return ended.load(); }, 20s));
  EXPECT_EQ(rig.desktop.shown_boxes().size(), 1u);
  EXPECT_TRUE(recording_ended());
  EXPECT_EQ(notice_texts(rig), (std::vector<std::string>{"【主播A】开播了，开始录制", "【主播A】录制结束：zhibo_1.mp4"}));
}

}  // namespace qz::test
