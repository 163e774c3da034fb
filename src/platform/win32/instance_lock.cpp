#include "platform/instance_lock.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace qz::platform {
namespace {

// The holder shares its file for reading only: a second copy can read the process id in it but
// cannot open it for writing.
int read_holder(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[32] = {};
  DWORD read = 0;
  const BOOL ok = ::ReadFile(file, text, sizeof text - 1, &read, nullptr);
  ::CloseHandle(file);
  int pid = 0;
  for (DWORD i = 0; ok && i < read && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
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
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos && sep > 0) make_directories(path.substr(0, sep));
  const std::wstring wide = to_wide(path);
  // No write sharing: while this handle is open no other open for writing succeeds, and Windows
  // closes it when the process ends, however it ends.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION) lock.holder_ = read_holder(wide);
    return lock;
  }
  const std::string pid = std::to_string(current_process_id()) + "\r\n";
  DWORD written = 0;
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ::SetEndOfFile(file);
  ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::FlushFileBuffers(file);
  lock.handle_ = reinterpret_cast<std::intptr_t>(file);
  return lock;
}

void InstanceLock::release() {
  if (handle_ == kNone) return;
  ::CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

}  // namespace qz::platform
