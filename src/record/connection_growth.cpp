#include "record/connection_growth.h"

#include <algorithm>

namespace qz::record {

ConnectionGrowth::ConnectionGrowth(std::size_t most, std::chrono::steady_clock::duration playlist_answered_after)
    : most_(std::max<std::size_t>(most, 1)),
      allowed_(std::min(playlist_answered_after >= kFarAnswer ? kFirstFar : kFirst, most_)),
      allowed_before_(allowed_) {}

std::size_t ConnectionGrowth::judge(double rate, double starved) {
  if (rate <= 0) return allowed_;  // nothing arrived in the window: no figure to judge by
  if (grew_ && rate < rate_before_ * kGain) {
    allowed_ = allowed_before_;
    grew_ = false;
    quiet_ = kWindowsBeforeRetry;
    return allowed_;
  }
  // A step that nearly doubled the rate says the line is far from full: the next one is larger,
  // so a far CDN has its connections within a second.
  const bool nearly_twice = grew_ && rate >= rate_before_ * kNearlyTwice;
  rate_before_ = rate;
  grew_ = false;
  if (quiet_ > 0 && --quiet_ > 0) return allowed_;
  if (allowed_ >= most_ || starved < kStarved) return allowed_;
  allowed_before_ = allowed_;
  allowed_ = std::min(allowed_ * (nearly_twice || starved >= kMostlyStarved ? 4 : 2), most_);
  grew_ = true;
  return allowed_;
}

}  // namespace qz::record
