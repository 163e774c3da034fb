/*
 * Win32 versions of the platform's file calls: plain path checks, folder creation, deletion,
 * whole-file reads and writes, replacing renames, sizes and free space, plus the File class that
 * reads and writes at explicit offsets. Paths arrive as UTF-8 text and go to the wide-character
 * API through to_wide. Every open shares reading, writing and deletion, so another open handle
 * rarely blocks an open. write_file clears hidden and read-only bits through prepare_replacement
 * before truncating, since CREATE_ALWAYS would otherwise fail. File keeps its handle as a number,
 * -1 while closed.
 */
#include "platform/fs.h"

#include <windows.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace qz::platform {

bool file_exists(const std::string& path) {
  // An empty path is never reported as existing, whatever the system makes of it.
  return !path.empty() && GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  const DWORD a = GetFileAttributesW(to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_directory(const std::string& path) {
  // An existing folder counts as success, so callers can ask for one that may already be there.
  return CreateDirectoryW(to_wide(path).c_str(), nullptr) || is_directory(path);
}

bool make_directories(const std::string& path) {
  std::string prefix;
  // Each separator, and the end of the path, closes a prefix to create: for "C:\a\b" the prefix
  // "C:" is skipped, then "C:\a" and "C:\a\b" are created in turn.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const bool at_sep = i == path.size() || path[i] == '\\' || path[i] == '/';
    // "C:" and the "\\server\share" head are not folders to create.
    if (at_sep && !prefix.empty() && prefix.back() != ':' && prefix.find_first_not_of("\\/") != std::string::npos &&
        !is_directory(prefix))
      CreateDirectoryW(to_wide(prefix).c_str(), nullptr);
    if (i < path.size()) prefix += path[i];
  }
  // Failures of single CreateDirectoryW calls are ignored; only whether the full path is now a
  // folder decides the result.
  return is_directory(path);
}

bool remove_empty_directory(const std::string& path) { return RemoveDirectoryW(to_wide(path).c_str()) != 0; }

bool remove_file(const std::string& path) {
  const std::wstring w = to_wide(path);
  // Clearing the attributes lets a read-only file be deleted.
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(w.c_str()) != 0;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  const std::wstring source = to_wide(from), target = to_wide(to);
  // A file open in another handle cannot be replaced, whatever it shares: a reader of ours, an
  // editor or a virus scanner holding it a moment would make the save fail. They let go within
  // moments, so the rename is tried again for a quarter of a second before the save gives up.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    // Eleven attempts with ten 25 ms sleeps between them make the quarter second; any other error
    // fails at once.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 10) return false;
    Sleep(25);
  }
}

std::optional<std::string> read_file(const std::string& path) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(h);
  return out;
}

void prepare_replacement(const std::string& path) {
  // A hidden file cannot be opened with CREATE_ALWAYS and normal attributes, nor a read-only one
  // replaced: clear both first.
  const std::wstring w = to_wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)))
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool write_file(const std::string& path, std::string_view bytes) {
  prepare_replacement(path);
  File f;
  return f.open(path, File::Mode::Truncate) && f.write_at(0, bytes.data(), bytes.size());
}

bool set_hidden(const std::string& path) {
  return SetFileAttributesW(to_wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data {};
  if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  // The two 32-bit halves are joined: high 1 and low 16 make 4294967312 bytes.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::uint64_t> free_bytes(const std::string& folder) {
  // The caller's share, which a disk quota can make smaller than the disk's free space.
  ULARGE_INTEGER available {};
  if (!GetDiskFreeSpaceExW(to_wide(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

bool File::open(const std::string& path, Mode mode) {
  // Reopening closes the handle held before, so one File never leaks a handle.
  close();
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::ReadWriteExisting: disposition = OPEN_EXISTING; break;
    case Mode::ReadWriteCreate: disposition = OPEN_ALWAYS; break;
    case Mode::CreateNewExclusive: disposition = CREATE_NEW; break;
    case Mode::Truncate: disposition = CREATE_ALWAYS; break;
  }
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void File::close() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::optional<std::uint64_t> File::size() const {
  LARGE_INTEGER size {};
  if (handle_ == -1 || !GetFileSizeEx(as_handle(handle_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::read_at(std::uint64_t offset, char* data, std::size_t size) const {
  while (size > 0) {
    OVERLAPPED at {};
    // Each call states its own offset, so reads and writes do not depend on the handle's file
    // position.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    // One call moves at most 1 GiB, which keeps the count inside a DWORD however large size is.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    // A call that moves no bytes ends the loop as a failure: reading past the end of the file
    // returns false rather than a short read.
    if (!ReadFile(as_handle(handle_), data, chunk, &n, &at) || n == 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool File::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(as_handle(handle_), data, chunk, &n, &at) || n == 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool File::flush() { return handle_ != -1 && FlushFileBuffers(as_handle(handle_)) != 0; }

bool File::append(const char* data, std::size_t size) {
  // The end comes from the current size, so a closed File, with no size, makes append fail.
  const auto end = this->size();
  return end && write_at(*end, data, size);
}

}  // namespace qz::platform
