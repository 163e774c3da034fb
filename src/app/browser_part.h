#pragma once
// What a front end may ask of the browser part beyond the window's buttons, and how that part
// tells of a browser that failed: a line in the display box, and the end of every wait for an
// address on the job board (the command line's), since none will come.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/context.h"

namespace qz::app {

inline constexpr std::string_view kBrowserStartFailed = "浏览器启动失败：";
inline constexpr std::string_view kBrowserGone = "浏览器已退出";
inline constexpr std::string_view kAttachFailed = "连接已打开浏览器失败：";

// The display box says `line` (starting with one of the texts above); the waits end BrowserFailed.
void report_browser_failure(Context& ctx, const std::string& line);
// No browser to start: the waits end BrowserMissing, saying `message` (the user's message box).
void report_browser_missing(Context& ctx, const std::string& message);

// What one look at a watched room's page found.
struct RoomLook {
  enum class Outcome { kLive, kNotLive, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::string address;  // kLive: the stream address the page's liveplay request gave
  std::string page;     // the address the page ended on (the room page a share link led to)
  std::string name;     // the streamer's name as the page shows it; empty when it shows none
  // kFailed: why, for the user ("HTTP 403", "页面没有打开", "浏览器已退出", ...); empty when the
  // look was called off (its stop, or the program closing), which is no failed check.
  std::string why;
};

// Implemented by the part named "capture".
class BrowserPart {
 public:
  virtual ~BrowserPart() = default;
  // Opens `address` in a new browser window with the replay list's desktop profile, as the
  // window's replay list does (the command line's replay link). Returns at once.
  virtual void open_replay_page(const std::string& address) = 0;

  // Loads a room's link in the program's browser where the user does not see it (a headless
  // browser, or a background page), with the live room's phone profile and the kept login, and
  // waits at most `limit` for the page's liveplay request. The page is closed before this returns,
  // as soon as the outcome is known. Several may run at once, from any thread; `stop` ends the
  // wait at once (kFailed). The browser is started, or started again after a crash, as needed.
  virtual RoomLook look_at_room(const std::string& link, std::chrono::milliseconds limit,
                                std::stop_token stop) = 0;
};

}  // namespace qz::app
