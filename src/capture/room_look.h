#pragma once
// A look at a watched room: its link loaded in a private page of the program's browser (never
// shown, never announced to the window's capture), with the live room's phone profile and the
// kept login. The room is live when the page's liveplay request gives a stream address in time.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/browser_part.h"
#include "capture/automation.h"

namespace qz::capture {

inline constexpr std::string_view kPageNotOpened = "页面没有打开";
inline constexpr std::string_view kVerificationPage = "遇到验证页面";
inline constexpr std::string_view kPageClosedByOthers = "页面被关闭";

// A browser that went away unasked at `lost` is started again by a look only once `spacing` has
// passed since: a browser that keeps crashing is started at most once per spacing, and the looks
// in between fail at once.
bool may_restart_browser(std::optional<std::chrono::steady_clock::time_point> lost,
                         std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration spacing);

// A room page that has loaded and then sent no request for this long has shown all it will: a live
// room's player asks for its stream as it starts. Without this a room that is not live would hold
// its tab for the whole page limit, and two tabs could not keep up with one check every few
// seconds. A page that keeps asking for things is waited for up to the limit, as before.
inline constexpr std::chrono::seconds kQuietAfterLoad{3};

// A verification page the platform puts before the room, told cheaply by its address or title
// holding "verify" or "captcha" (any case) or "验证". A room page that is neither says nothing
// about these, so a false alarm costs one later check.
bool looks_like_verification(std::string_view address, std::string_view title);

// The streamer's name as a page shows it, from the page's og:title and title (trimmed, og:title
// first when it says anything); "" when neither does.
std::string shown_name(std::string_view og_title, std::string_view title);

class RoomLooker {
 public:
  explicit RoomLooker(Automation& automation, std::chrono::milliseconds restart_spacing = std::chrono::minutes(1));

  // See app::BrowserPart::look_at_room. Thread-safe; looks run side by side.
  app::RoomLook look(const std::string& link, std::chrono::milliseconds limit, std::stop_token stop) const;

 private:
  struct News;
  app::RoomLook wait(const std::shared_ptr<News>& news, PageHandle page, std::chrono::milliseconds limit,
                     const std::stop_token& stop) const;

  Automation& automation_;
  const std::chrono::milliseconds restart_spacing_;
};

}  // namespace qz::capture
