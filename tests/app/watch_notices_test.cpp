// The notices the desktop shows of the watched rooms: one short line a user reads at a glance.
#include <gtest/gtest.h>

#include "app/watch_notices.h"

namespace qz::app {
namespace {

WatchEvent event(WatchEvent::Kind kind, std::vector<std::string> files = {}) {
  WatchEvent e;
  e.kind = kind;
  e.room = "小店🌸";
  e.link = "https://v.example.com/XyZ/";
  for (std::string& file : files) e.files.push_back({std::move(file), 600});
  return e;
}

TEST(WatchNotices, ALiveRoomAndAnEndedRecordingAreToldInOneLine) {
  using Kind = WatchEvent::Kind;
  struct Case {
    WatchEvent event;
    std::optional<std::string> text;
  } cases[] = {
      {event(Kind::kLive, {"/home/me/down/小店🌸/zhibo_1.mp4"}), "【小店🌸】开播了，开始录制"},
      {event(Kind::kRecordingEnded, {"C:\\下载\\小店🌸\\zhibo_1.mp4"}), "【小店🌸】录制结束：zhibo_1.mp4"},
      {event(Kind::kRecordingEnded, {"/d/小店🌸/zhibo_2.mp4", "/d/小店🌸/zhibo_2_2.mp4", "/d/小店🌸/zhibo_2_3.mp4"}),
       "【小店🌸】录制结束：zhibo_2.mp4 等 3 个文件"},
      {event(Kind::kRecordingEnded), "【小店🌸】录制结束，没有可播放的文件"},
      {event(Kind::kChecksFailing), std::nullopt},  // the log and the rooms window tell it
  };
  for (const Case& c : cases) EXPECT_EQ(watch_notice_text(c.event), c.text) << c.event.event;
}

}  // namespace
}  // namespace qz::app
