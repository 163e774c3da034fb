#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/process.h"

namespace qz::platform {
namespace {

int read_holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  int pid = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
  return pid;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), holder_(other.holder_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
    holder_ = other.holder_;
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock InstanceLock::try_hold(const std::string& path) {
  InstanceLock lock;
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!folder.empty() && folder != path) make_directories(folder);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return lock;
  // flock locks belong to the open file description: a second open, in this process or another,
  // is refused, and the lock goes when the process does.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    lock.holder_ = read_holder(fd);
    ::close(fd);
    return lock;
  }
  const std::string pid = std::to_string(current_process_id()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  lock.handle_ = fd;
  return lock;
}

void InstanceLock::release() {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  // The file stays: removing it would race a copy that has just opened it.
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace qz::platform
