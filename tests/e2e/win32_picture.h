#pragma once
// The Windows end-to-end tests' pictures (the README's) and paths: what a window shows, saved as
// a BMP, and a path of the Linux side as Wine names it.
#include <windows.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace qz::test {

// Writes what the window shows as a 24-bit BMP (the README's pictures).
inline void save_window_picture(HWND window, const std::string& path) {
  RECT r {};
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // What the screen shows of the window: Wine's PrintWindow leaves the child controls out.
  SetForegroundWindow(window);
  BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  const DWORD row = ((w * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER file {0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + row * h), 0, 0,
                         sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  std::ofstream out(from_u8(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(row * h));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// A path of the Linux side, as the Windows program under Wine reaches it.
inline std::string windows_path(std::string unix_path) {
  for (char& c : unix_path)
    if (c == '/') c = '\\';
  return "Z:" + unix_path;
}

}  // namespace qz::test
