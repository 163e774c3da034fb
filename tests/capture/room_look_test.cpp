// The rules of a room check that need no browser: when a crashed browser may start again, what
// counts as a verification page, and the streamer's name a page shows.
#include "capture/room_look.h"

#include <gtest/gtest.h>

namespace qz::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RoomLookRules, ACrashedBrowserStartsAgainOnlyOnceTheSpacingHasPassed) {
  const Clock::time_point crash = Clock::now();
  struct Case {
    std::optional<Clock::time_point> lost;
    Clock::duration since_crash;
    bool restart;
  } cases[] = {
      {std::nullopt, 0s, true},  // never lost: a look starts it as needed
      {crash, 0s, false},        // just crashed
      {crash, 59s, false},
      {crash, 60s, true},
      {crash, 10min, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(may_restart_browser(c.lost, crash + c.since_crash, 1min), c.restart)
        << std::chrono::duration_cast<std::chrono::seconds>(c.since_crash).count() << " s after";
}

TEST(RoomLookRules, VerificationPagesAreToldByAddressOrTitle) {
  struct Case {
    const char* address;
    const char* title;
    bool verification;
  } cases[] = {
      {"https://live.example/room/123", "主播的直播间", false},
      {"https://verify.example/check?from=room", "", true},
      {"https://live.example/Captcha/slide", "", true},
      {"https://live.example/room/123", "安全验证", true},
      {"https://live.example/room/123", "Please VERIFY you are human", true},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(looks_like_verification(c.address, c.title), c.verification) << c.address << " | " << c.title;
}

TEST(RoomLookRules, TheNameIsTheTrimmedOgTitleElseTheTitle) {
  struct Case {
    const char* og;
    const char* title;
    const char* name;
  } cases[] = {
      {"琼枝🌸主播", "直播间", "琼枝🌸主播"},
      {" \t琼枝 主播\u3000\n", "直播间", "琼枝 主播"},  // blanks inside stay
      {"", "  直播间 ", "直播间"},
      {"\u3000 ", "直播间", "直播间"},  // an og:title of blanks says nothing
      {"", "", ""},
      {" ", "\u3000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.og, c.title), c.name) << "og: [" << c.og << "]";
}

}  // namespace
}  // namespace qz::capture
