#pragma once
// Where a live recording's reconnect tries get their address. A stream address carries a token
// that expires, and a streamer who starts again gets a new one: the old address is then refused
// for good. So the reconnect tries the address it had, and after every second failed try asks
// for a fresh one (a new load of the room's page, which costs, so never on every try) and keeps
// trying the fresh one from then on.
#include <functional>
#include <string>

namespace qz::record {

class AddressSource {
 public:
  using Loader = std::function<std::string()>;
  // `had`: the address the recording has, asked before every try (the window's address box, which
  // the room page's capture may renew). `fresh`: a fresh address, "" when none came; none when
  // empty. Neither is asked on the recording's first try.
  explicit AddressSource(Loader had, Loader fresh = {}) : had_(std::move(had)), fresh_(std::move(fresh)) {}
  // A fixed address.
  static AddressSource fixed(std::string address, Loader fresh = {});

  // The address of the next try of a reconnect that has failed `failed_tries` times so far.
  std::string for_try(int failed_tries);

 private:
  Loader had_;
  Loader fresh_;
  std::string last_had_;
  std::string loaded_;      // the fresh address in use, until the one it had changes
  int asked_after_ = -1;    // the failed tries after which a fresh one was last asked for
};

}  // namespace qz::record
