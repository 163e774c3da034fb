#pragma once
// The message loop a Win32 window test runs on its own thread: the window under test answers
// only while its messages are served.
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/win32/wide.h"

namespace qz::test {

// Serves the thread's window messages until `done` holds or the time is up; true when it held.
inline bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  MSG msg;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return true;
}

// The text of a report-mode list view's cell, as the list shows it.
inline std::string list_view_cell(HWND list, int row, int column) {
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return platform::from_wide(buffer);
}

// A shown or hidden top-level window of this process with that class (and that title, unless
// null), or null. Only this process's: Wine test programs run side by side on one desktop, and
// another program's rooms window or message box has the same class and title as ours.
struct WantedTopWindow {
  const wchar_t* kind;
  const wchar_t* title;
  HWND found = nullptr;
};

// EnumWindows calls back with the system's calling convention, which a lambda does not have in a
// 32-bit program: a function of its own.
inline BOOL CALLBACK take_if_wanted(HWND window, LPARAM context) {
  auto& w = *reinterpret_cast<WantedTopWindow*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t text[256] = {};
  if (process != GetCurrentProcessId() || !GetClassNameW(window, text, 256) || std::wstring_view(text) != w.kind)
    return TRUE;
  if (w.title) {
    text[0] = 0;
    GetWindowTextW(window, text, 256);
    if (std::wstring_view(text) != w.title) return TRUE;
  }
  w.found = window;
  return FALSE;
}

inline HWND own_top_window(const wchar_t* kind, const wchar_t* title = nullptr) {
  WantedTopWindow wanted{kind, title};
  EnumWindows(take_if_wanted, reinterpret_cast<LPARAM>(&wanted));
  return wanted.found;
}

// The text of a message box: a box is found as soon as its window is made, its text a moment
// later, so this waits up to two seconds for it.
inline std::string message_box_text(HWND box) {
  wchar_t buffer[1024] = {};
  for (int i = 0; i < 100 && !GetDlgItemTextW(box, 0xFFFF, buffer, 1024); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return platform::from_wide(buffer);
}

}  // namespace qz::test
