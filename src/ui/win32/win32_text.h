#pragma once
#include <windows.h>

#include <string>

namespace qz::ui {

// What a control shows, whole, however long it is.
inline std::wstring window_text(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace qz::ui
