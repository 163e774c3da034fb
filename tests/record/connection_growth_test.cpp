/*
 * Tests how ConnectionGrowth sets the connections a replay download may use, window by window. It
 * starts from a count chosen by how fast the playlist answered. Each judge call takes a window's
 * rate in bytes per second and the share of the window the remux waited, and returns the new
 * count, which stays between 1 and the given maximum.
 */
#include "record/connection_growth.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::record {
namespace {

using namespace std::chrono_literals;

struct Window {
  double rate;     // MB/s
  double starved;  // share of the window the remux waited
};

// The counts a replay download goes through, window after window.
std::vector<std::size_t> counts(ConnectionGrowth growth, const std::vector<Window>& windows) {
  // The first entry is the count before any window, and each later one is what judge returns for
  // the next window, with MB/s turned into bytes per second.
  std::vector<std::size_t> out{growth.allowed()};
  for (const Window& w : windows) out.push_back(growth.judge(w.rate * 1e6, w.starved));
  return out;
}

TEST(ConnectionGrowth, ConnectionsGrowOnlyWhileTheRemuxWaitsAndTheRateFollows) {
  struct Case {
    const char* what;
    std::chrono::milliseconds playlist_answer;
    std::vector<Window> windows;
    std::vector<std::size_t> expected;
  } cases[] = {
      {"a near CDN that keeps the remux fed stays at two", 1ms,
       {{400, 0.05}, {420, 0.0}, {390, 0.02}, {410, 0.0}},
       {2, 2, 2, 2, 2}},
      {"a remux waiting now and then doubles, and keeps the step that paid", 1ms,
       {{100, 0.2}, {150, 0.3}, {200, 0.0}},
       {2, 4, 8, 8}},
      {"a remux waiting most of the time grows fourfold up to the most there are", 1ms,
       {{10, 0.9}, {40, 0.9}, {150, 0.8}, {300, 0.6}},
       {2, 8, 32, 32, 32}},
      {"a step that did not raise the rate by a quarter is taken back", 1ms,
       {{100, 0.3}, {110, 0.3}, {100, 0.3}},
       {2, 4, 2, 2}},
      {"a late playlist starts with sixteen", 50ms,
       {{160, 0.9}, {300, 0.7}},
       {16, 32, 32}},
      {"a window in which nothing arrived changes nothing", 1ms,
       {{0, 1.0}, {0, 1.0}},
       {2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Example: 100 MB/s with 20% waiting lifts 2 to 4; 150 MB/s is a 50% gain, so the step stays
    // and 30% waiting doubles it to 8; 200 MB/s with no waiting holds 8.
    EXPECT_EQ(counts(ConnectionGrowth(32, c.playlist_answer), c.windows), c.expected);
  }
}

TEST(ConnectionGrowth, AStepTakenBackIsTriedAgainTenWindowsLater) {
  ConnectionGrowth growth(32, 1ms);
  EXPECT_EQ(growth.judge(100e6, 0.3), 4u);
  EXPECT_EQ(growth.judge(100e6, 0.3), 2u);  // did not pay
  for (int i = 1; i < ConnectionGrowth::kWindowsBeforeRetry; ++i) EXPECT_EQ(growth.judge(100e6, 0.3), 2u) << i;
  EXPECT_EQ(growth.judge(100e6, 0.3), 4u);
}

TEST(ConnectionGrowth, NeverMoreThanThereAreNorFewerThanOne) {
  EXPECT_EQ(ConnectionGrowth(1, 50ms).allowed(), 1u);
  // A maximum of 0 still allows one connection.
  EXPECT_EQ(ConnectionGrowth(0, 1ms).allowed(), 1u);
  ConnectionGrowth three(3, 1ms);
  EXPECT_EQ(three.judge(10e6, 1.0), 3u);
  EXPECT_EQ(three.judge(30e6, 1.0), 3u);
}

}  // namespace
}  // namespace qz::record
