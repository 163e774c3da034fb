#pragma once
// The user's close of the main window while rooms are watched ("自动录制" on): the recordings of
// live rooms would end with the program, so the user is asked once whether to watch on from the
// notification area or to quit. Not watching, closing is what it always was: no question.
#include <string>

#include "app/application.h"

namespace qz::app {

enum class CloseChoice {
  kQuit,          // close as ever: every recording ends cleanly, the program ends
  kKeepWatching,  // the window goes to the notification area; watching and recordings go on
  kStay,          // the user thought better of it: the window stays
};

inline constexpr const char* kCloseWhileWatchingCaption = "正在自动录制";
inline constexpr const char* kCloseWhileWatchingQuestion =
    "正在监视直播间，开播的直播间会自动录制。\n"
    "\n"
    "“是”：隐藏窗口，在通知区域继续监视和录制（点通知区域的图标回到窗口）\n"
    "“否”：退出程序，正在进行的录制结束并保存\n"
    "“取消”：不关闭";

class CloseWhileWatching {
 public:
  explicit CloseWhileWatching(Application& app) : app_(app) {}

  // On the UI thread, when the user closes the window. Once the user chose to watch on, a later
  // close while watching hides the window again without asking: the answer stands for this run.
  CloseChoice choose();

 private:
  bool watching();

  Application& app_;
  bool keep_watching_ = false;
};

}  // namespace qz::app
