#pragma once
// How many connections a replay download fetches with. A near CDN gives all it has to two
// connections, and more only take the processor from ffmpeg's remux; a far one answers each
// request late, and it takes sixteen or more to fill the line. So the download starts with two
// (sixteen when the playlist itself answered late: a far line needs that many, and a first window
// spent with fewer is time lost) and adds more only while the remux waits for the download:
// doubled, or fourfold when the remux waited most of the time or the last doubling nearly doubled
// the rate, up to the number the settings allow. A step that did not raise the rate by a
// quarter is taken back, and tried again a while later: the line may have changed, or the machine
// was busy for that moment.
//
// The rule only decides; the download measures each window (its rate, and the share of it the
// remux waited) and applies the count it returns.
#include <chrono>
#include <cstddef>

namespace qz::record {

class ConnectionGrowth {
 public:
  static constexpr std::size_t kFirst = 2;
  // A CDN whose playlist took this long to answer is far: each segment's request will wait as
  // long, and two connections would leave the line idle for the first windows.
  static constexpr std::chrono::milliseconds kFarAnswer{20};
  static constexpr std::size_t kFirstFar = 16;
  static constexpr double kGain = 1.25;
  static constexpr double kNearlyTwice = 1.6;
  // Shares of a window the remux waited for the download: below the first it kept up, and more
  // connections would not make the file sooner; from the second on the line is far from full.
  static constexpr double kStarved = 0.1, kMostlyStarved = 0.5;
  static constexpr int kWindowsBeforeRetry = 10;

  // `most`: the connections there are (at least one).
  ConnectionGrowth(std::size_t most, std::chrono::steady_clock::duration playlist_answered_after);

  std::size_t allowed() const { return allowed_; }
  std::size_t most() const { return most_; }

  // One window's figures: bytes per second that arrived, and the share of the window (0 to 1)
  // the remux waited for the download. Returns the count for the next window.
  std::size_t judge(double rate, double starved);

 private:
  const std::size_t most_;
  std::size_t allowed_;
  std::size_t allowed_before_;
  double rate_before_ = 0;  // of the window before the last step
  bool grew_ = false;       // the last window's count grew: is it paying?
  int quiet_ = 0;           // windows left before the next try after a step that did not pay
};

}  // namespace qz::record
