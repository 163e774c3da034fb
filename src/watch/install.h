#pragma once
#include "app/application.h"

namespace qz::watch {

// Adds the watch part (app::WatchPart): watching the rooms of data/rooms.ini, one copy of the
// program per folder. When "自动录制" is on, the window's start-up step starts watching by itself;
// closing the program stops it, every recording ending cleanly. Installed after the browser and
// recording parts, which it reaches through their app interfaces.
void install(app::Application& app);

}  // namespace qz::watch
