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

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring w = to_wide(name);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(got);
  return from_wide(value);
}

bool running_as_admin() { return IsUserAnAdmin() != FALSE; }

void exit_process_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace qz::platform
