/*
 * Reads the local clock and time zone, converts a system_clock moment to local calendar time, and
 * wraps environment lookup, the administrator check, immediate exit and thread priority for the
 * rest of the program.
 */
#include "platform/system.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/wide.h"

namespace qz::platform {

LocalTime local_time_now() {
  SYSTEMTIME t {};
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// Bias counts minutes UTC is ahead of local time, so it is negated: a zone at UTC+1 has Bias -60,
// giving +60 plus any seasonal bias; a failed query gives 0.
int local_utc_offset_minutes() {
  TIME_ZONE_INFORMATION zone {};
  // The bias is what UTC is ahead of the local time, with the part of the season in force.
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_DAYLIGHT:
      return -static_cast<int>(zone.Bias + zone.DaylightBias);
    case TIME_ZONE_ID_STANDARD:
      return -static_cast<int>(zone.Bias + zone.StandardBias);
    case TIME_ZONE_ID_UNKNOWN:
      return -static_cast<int>(zone.Bias);
    default:
      return 0;
  }
}

LocalTime local_time_of(std::chrono::system_clock::time_point moment) {
  // FILETIME counts 100 ns steps from 1601-01-01 UTC, 11644473600 s before the Unix epoch.
  const auto steps = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(
                         moment.time_since_epoch()).count() + 116'444'736'000'000'000LL;
  // The 64-bit step count is split into FILETIME's low and high 32-bit halves.
  FILETIME file {static_cast<DWORD>(steps & 0xFFFFFFFF), static_cast<DWORD>(steps >> 32)};
  SYSTEMTIME utc {}, t {};
  // Either conversion failing falls back to the current local time rather than an empty result.
  if (!FileTimeToSystemTime(&file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t)) return local_time_now();
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring w = to_wide(name);
  // The size query counts the terminator; the second call returns the length without it, which the
  // resize keeps.
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(got);
  return from_wide(value);
}

bool running_as_admin() { return IsUserAnAdmin() != FALSE; }

void exit_process_now(int code) {
  // Ending itself does not return, so ExitProcess runs only if terminating fails.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

void lower_this_thread_priority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace qz::platform
