#pragma once
#include <windows.h>

namespace qz::ui {

// The system's message font: a Chinese UI font on Chinese Windows; Wine's test prefix maps it to
// an installed CJK font, so the Chinese captions never show as boxes. The caller deletes it.
inline HFONT message_font() {
  NONCLIENTMETRICSW metrics {};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    return CreateFontIndirectW(&metrics.lfMessageFont);
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace qz::ui
