#include "capture/room_look.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "capture/browser_control.h"
#include "capture/request_rules.h"

namespace qz::capture {

using app::RoomLook;
using Clock = std::chrono::steady_clock;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// Blanks at either end, half-width and full-width (U+3000, as CJK pages pad their titles).
std::string_view trimmed(std::string_view text) {
  static constexpr std::string_view kFullWidthSpace = "\u3000";
  for (bool changed = true; changed;) {
    changed = false;
    while (!text.empty() && std::string_view(" \t\r\n\f\v").find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
      changed = true;
    }
    while (!text.empty() && std::string_view(" \t\r\n\f\v").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
      changed = true;
    }
    if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
      changed = true;
    }
    if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
      changed = true;
    }
  }
  return text;
}

// What the page shows, read in one go: its title and the og:title its head may name.
constexpr const char* kShownTexts =
    "(() => { const og = document.querySelector('meta[property=\"og:title\"]');"
    " return JSON.stringify({og: (og && og.getAttribute('content')) || '', title: document.title || ''}); })()";

struct ShownTexts {
  std::string og, title;
};

std::optional<ShownTexts> read_shown_texts(Automation& automation, PageHandle page) {
  const auto text = automation.evaluate_text(page, kShownTexts);
  if (!text) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return ShownTexts{text_field(parsed, "og"), text_field(parsed, "title")};
}

// True once `now` is kQuietAfterLoad past the page's latest load or request.
bool gone_quiet(Clock::time_point last_sign, Clock::time_point now) { return now - last_sign >= kQuietAfterLoad; }

}  // namespace

bool may_restart_browser(std::optional<Clock::time_point> lost, Clock::time_point now, Clock::duration spacing) {
  return !lost || now - *lost >= spacing;
}

bool looks_like_verification(std::string_view address, std::string_view title) {
  for (const std::string& text : {lower_ascii(address), lower_ascii(title)})
    for (const char* word : {"verify", "captcha", "验证"})
      if (text.find(word) != std::string::npos) return true;
  return false;
}

std::string shown_name(std::string_view og_title, std::string_view title) {
  const std::string_view og = trimmed(og_title);
  return std::string(og.empty() ? trimmed(title) : og);
}

// What the page told so far, shared with the component's event thread (which may tell more after
// the look is over: nothing here points back at the look).
struct RoomLooker::News {
  std::mutex mutex;
  std::condition_variable_any changed;
  const RequestExaminer examiner{""};  // the liveplay address only
  std::string address;  // the first liveplay address
  std::string failure;  // the first reason the look failed
  std::string document;  // where the latest top document came from
  bool loaded = false;
  Clock::time_point last_sign = Clock::now();  // the page's latest load or request

  void tell(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  void fail(std::string why) {
    tell([&] {
      if (failure.empty()) failure = std::move(why);
    });
  }
};

RoomLooker::RoomLooker(Automation& automation, std::chrono::milliseconds restart_spacing)
    : automation_(automation), restart_spacing_(restart_spacing) {}

RoomLook RoomLooker::look(const std::string& link, std::chrono::milliseconds limit, std::stop_token stop) const {
  RoomLook look;
  if (stop.stop_requested()) return look;
  if (!may_restart_browser(automation_.own_browser_lost_at(), Clock::now(), restart_spacing_)) {
    look.why = kBrowserGone;
    return look;
  }
  auto news = std::make_shared<News>();
  PrivatePageEvents events;
  events.on_request = [news](PageHandle, std::string text) {
    std::string address = news->examiner.examine(text).live_address;
    news->tell([&] {
      news->last_sign = Clock::now();
      if (news->address.empty()) news->address = std::move(address);
    });
  };
  events.on_document = [news](int status, const std::string& url) {
    news->tell([&] { news->document = url; });
    if (status >= 400)
      news->fail("HTTP " + std::to_string(status));
    else if (looks_like_verification(url, {}))
      news->fail(std::string(kVerificationPage));
  };
  events.on_load = [news] {
    news->tell([&] {
      news->loaded = true;
      news->last_sign = Clock::now();
    });
  };
  events.on_closed = [news](bool browser_gone) {
    news->fail(std::string(browser_gone ? kBrowserGone : kPageClosedByOthers));
  };

  const Automation::PrivatePage opened =
      automation_.open_private_page(link, {kLiveRoomAgent, kLiveRoomWindow}, std::move(events));
  if (opened.handle == 0) {
    if (!automation_.stopping().stop_requested()) {
      look.why = browser_failure_text(opened.failure);
      if (look.why.empty()) look.why = kBrowserGone;
    }
    return look;
  }
  if (!opened.load_error.empty()) news->fail(std::string(kPageNotOpened));
  look = wait(news, opened.handle, limit, stop);
  automation_.close_private_page(opened.handle);
  return look;
}

RoomLook RoomLooker::wait(const std::shared_ptr<News>& news, PageHandle page, std::chrono::milliseconds limit,
                          const std::stop_token& stop) const {
  const auto deadline = Clock::now() + limit;
  const std::stop_token closing = automation_.stopping();
  const auto wake = [news] { news->tell([] {}); };
  std::stop_callback on_stop(stop, wake);
  std::stop_callback on_closing(closing, wake);

  RoomLook look;
  bool checked_load = false;
  std::unique_lock lock(news->mutex);
  for (;;) {
    if (stop.stop_requested() || closing.stop_requested()) return look;  // kFailed, no reason
    if (!news->failure.empty() || !news->address.empty()) break;
    if (news->loaded && !checked_load) {
      // The page has loaded: a verification page shows itself in its title.
      checked_load = true;
      lock.unlock();
      const auto shown = read_shown_texts(automation_, page);
      if (shown && looks_like_verification({}, shown->title)) news->fail(std::string(kVerificationPage));
      lock.lock();
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline || (news->loaded && gone_quiet(news->last_sign, now))) break;
    news->changed.wait_until(lock, news->loaded ? std::min(deadline, news->last_sign + kQuietAfterLoad) : deadline);
  }
  const std::string failure = news->failure, address = news->address, document = news->document;
  const bool loaded = news->loaded;
  lock.unlock();

  if (!failure.empty()) {
    look.why = failure;
  } else if (!address.empty()) {
    look.outcome = RoomLook::Outcome::kLive;
    look.address = address;
  } else if (loaded) {
    look.outcome = RoomLook::Outcome::kNotLive;
  } else {
    look.why = kPageNotOpened;
  }
  // A page whose navigation is still under way has no address yet: its document names it.
  if (failure != kBrowserGone) look.page = automation_.form_get_page_url(page);
  if (look.page.empty()) look.page = document;
  // The name only from a page that showed itself (a live room's player runs in it).
  if (look.outcome != RoomLook::Outcome::kFailed)
    if (const auto shown = read_shown_texts(automation_, page)) look.name = shown_name(shown->og, shown->title);
  return look;
}

}  // namespace qz::capture
