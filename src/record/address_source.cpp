#include "record/address_source.h"

#include "record/media_tools.h"

namespace qz::record {

AddressSource AddressSource::fixed(std::string address, Loader fresh) {
  return AddressSource([address = std::move(address)] { return address; }, std::move(fresh));
}

std::string AddressSource::for_try(int failed_tries) {
  const std::string had = had_ ? had_() : std::string();
  // A renewed address in the box is newer than one loaded before it changed.
  if (had != last_had_) {
    last_had_ = had;
    loaded_.clear();
  }
  // A new drop counts its tries from zero again.
  if (failed_tries < asked_after_) asked_after_ = -1;
  const bool time_to_ask = failed_tries >= 2 && failed_tries % 2 == 0 && failed_tries != asked_after_;
  if (fresh_ && time_to_ask) {
    asked_after_ = failed_tries;
    // A page's answer is handed to ffmpeg only when it is a stream address at all.
    if (std::string fresh = fresh_(); !fresh.empty() && check_stream_address(fresh).empty())
      loaded_ = std::move(fresh);
  }
  return loaded_.empty() ? had : loaded_;
}

}  // namespace qz::record
