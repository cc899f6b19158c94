#pragma once
// The DPI a window is shown at, sizes scaled to it, and the stock fonts made
// for it. The programs declare per-monitor DPI awareness in their manifest:
// every size drawn for 96 DPI goes through UTIL_Scale, so that at 96 DPI the
// windows stay exactly as designed.
#include <windows.h>

// Not in the headers of every SDK we build with (Windows 8.1 and 10).
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
#ifndef WM_DPICHANGED_AFTERPARENT
#define WM_DPICHANGED_AFTERPARENT 0x02E3
#endif

// The system's DPI (LOGPIXELSY of the screen), for systems without per-monitor DPI.
UINT UTIL_SystemDpi();
// The window's DPI where the system knows one per window (Windows 10 1607
// and later), the system's DPI elsewhere or without a window.
UINT UTIL_WindowDpi(HWND w);
// A length designed at 96 DPI, at `dpi`.
inline int UTIL_Scale(int designed, UINT dpi) { return MulDiv(designed, static_cast<int>(dpi), 96); }
// A stock font (ANSI_VAR_FONT, DEFAULT_GUI_FONT, OEM_FIXED_FONT, SYSTEM_FONT)
// for `dpi`: the stock object itself at the DPI it is made for, else a font
// of the same face scaled from it. The fonts are the module's and live until
// the program ends. GUI thread only.
HFONT UTIL_StockFont(int stock, UINT dpi);
// A window system metric (SM_CXVSCROLL, ...) at `dpi`.
int UTIL_MetricForDpi(int index, UINT dpi);
// A rectangle designed at 96 DPI, at `dpi`.
inline RECT UTIL_ScaleRect(const RECT& designed, UINT dpi)
{
    return {UTIL_Scale(designed.left, dpi), UTIL_Scale(designed.top, dpi), UTIL_Scale(designed.right, dpi),
            UTIL_Scale(designed.bottom, dpi)};
}
