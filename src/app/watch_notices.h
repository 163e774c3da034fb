#pragma once
// The desktop's notices of the watched rooms: a room going live and its recording ending, each as
// one short line beside the clock, so a user who has the window hidden still learns of them. Off
// with the setting notify=0.
#include <optional>
#include <string>

#include "app/application.h"
#include "app/watch_part.h"

namespace qz::app {

// The notice's text for `event`: "【<room>】开播了，开始录制", "【<room>】录制结束：<file>" (with
// "等 N 个文件" when it made several, or "，没有可播放的文件"); nothing for an event the user is not
// told of beside the clock (checks failing go to the log and the rooms window).
std::optional<std::string> watch_notice_text(const WatchEvent& event);

// Tells the program's desktop of every watched room's event worth a notice, when the program has a
// watch part and notify is on. Call once, before watching starts.
void notify_watch_events(Application& app);

}  // namespace qz::app
