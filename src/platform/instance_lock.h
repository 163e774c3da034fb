#pragma once
// One copy of the program at a time does a thing for one folder (watching its rooms): the copy
// that holds the lock file does it, and writes its process id into the file so that a second copy
// can say which process it is. The lock goes with the process: a copy that crashed holds nothing,
// whatever the file still says.
#include <cstdint>
#include <string>

namespace qz::platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();  // releases the lock when held

  // Takes the lock on the file at `path` (made, with its folder, when missing) without waiting.
  // Not held: another process (or another InstanceLock of this one) holds it, and holder() names
  // its process id when the file told it; or the file could not be opened at all (holder() 0).
  static InstanceLock try_hold(const std::string& path);

  bool held() const { return handle_ != kNone; }
  // Not held: the holder's process id as its file says, 0 when unknown.
  int holder() const { return holder_; }

  void release();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a file descriptor, or a HANDLE
  int holder_ = 0;
};

}  // namespace qz::platform
