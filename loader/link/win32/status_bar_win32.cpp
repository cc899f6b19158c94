/*
 * Keeps the process's single status bar in g_status, used on the GUI thread only. Create records
 * the parent and the caller's widths array, which is kept by pointer and read again on every
 * layout, then makes the control showing "Ready" and lays out its parts. SetParts and Resize turn
 * the parent's client width into part edges and size the bar. SetText sends text only when the
 * kept copies report a change. SetDpi swaps in a status font built for a new DPI and relayouts.
 */
#include "link/win32/status_bar_win.h"

#include <commctrl.h>

#include <cstdlib>

#include "link/status_bar.h"
#include "support/report.h"
#include "support/texts.h"
#include "support/win32/util_dpi_win.h"

namespace {
struct {
    HWND window = nullptr;
    HWND parent = nullptr;
    const int* widths = nullptr;
    int count = 0;
    StatusBarCopies copies;
    HFONT font = nullptr;   // made for a DPI the bar was moved to; none: the bar's own
} g_status;                 // GUI thread only
}   // namespace

HWND StatusBar_Create(HWND parent, const int* widths, int count, int id, DWORD style)
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    g_status.parent = parent;
    g_status.widths = widths;
    // The count is clamped to 0..STATUSBAR_MAX_PARTS so that the fixed edges array in SetParts
    // cannot overflow; a count of -3 becomes 0, and SetParts then does nothing.
    g_status.count = count < 0 ? 0 : (count > STATUSBAR_MAX_PARTS ? STATUSBAR_MAX_PARTS : count);
    g_status.window = CreateWindowExA(
        0, STATUSCLASSNAMEA, "Ready",
        style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    if (!g_status.window) {
        APP_Error(TXT_FAILED_TO_CREATED_STATUS_BAR);
        return nullptr;
    }
    // The kept copies restart empty, with part 0 set to the text the control was created with.
    g_status.copies = StatusBarCopies{};
    g_status.copies.text[0] = "Ready";
    StatusBar_SetParts();
    return g_status.window;
}

HWND StatusBar_CreateStd(HWND parent, const int* widths, int count, int id)
{
    return StatusBar_Create(parent, widths, count, id, SBARS_SIZEGRIP);
}

void StatusBar_SetParts()
{
    if (!g_status.window || g_status.count == 0) return;
    RECT r{};
    GetClientRect(g_status.parent, &r);
    int edges[STATUSBAR_MAX_PARTS] = {};
    // Edges come from the parent's client width, not the bar's own, so they are right before the
    // bar itself is resized.
    StatusBar_PartEdges(r.right - r.left, g_status.widths, g_status.count, edges);
    SendMessageA(g_status.window, SB_SETPARTS, static_cast<WPARAM>(g_status.count),
                 reinterpret_cast<LPARAM>(edges));
}

void StatusBar_Resize()
{
    if (!g_status.window) return;
    // Parts are laid out before the bar is sized, from the same parent client rectangle.
    StatusBar_SetParts();
    RECT r{};
    GetClientRect(g_status.parent, &r);
    SetWindowPos(g_status.window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void StatusBar_SetText(const char* text, int part, unsigned flags)
{
    if (!g_status.window) return;
    // Unchanged text is not sent again. The control gets the kept copy's buffer, not the caller's
    // pointer; the part index sits in the low bits of the WPARAM, with the drawing flags ORed in.
    if (!StatusBar_KeepIfChanged(g_status.copies, part, text)) return;
    SendMessageA(g_status.window, SB_SETTEXTA, static_cast<WPARAM>(part) | flags,
                 reinterpret_cast<LPARAM>(g_status.copies.text[static_cast<size_t>(part)].c_str()));
}

HWND StatusBar_Window() { return g_status.window; }

namespace {
// SystemParametersInfoForDpi: Windows 10 1607 and later.
bool StatusFontForDpi(UINT dpi, LOGFONTA* font)
{
    using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    // Looked up once, on the first call; it stays null where user32 lacks the export, and the
    // scaling fallback below is used instead.
    static const Fn forDpi = [] {
        HMODULE user = GetModuleHandleA("user32.dll");
        return user ? reinterpret_cast<Fn>(
                          reinterpret_cast<void (*)()>(GetProcAddress(user, "SystemParametersInfoForDpi")))
                    : nullptr;
    }();
    NONCLIENTMETRICSW wide{};
    wide.cbSize = sizeof wide;
    // The sizes come from the wide metrics at `dpi`, while the face and other fields come from the
    // ANSI metrics.
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof wide, &wide, 0, dpi)) {
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return false;
        *font = metrics.lfStatusFont;   // the face as the system names it in this code page
        font->lfHeight = wide.lfStatusFont.lfHeight;
        font->lfWidth = wide.lfStatusFont.lfWidth;
        return true;
    }
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return false;
    *font = metrics.lfStatusFont;
    // Scales from the system DPI: a height of -12 at 96 DPI becomes MulDiv(-12, 144, 96) = -18 at
    // 144 DPI.
    font->lfHeight = MulDiv(font->lfHeight, static_cast<int>(dpi), static_cast<int>(UTIL_SystemDpi()));
    font->lfWidth = MulDiv(font->lfWidth, static_cast<int>(dpi), static_cast<int>(UTIL_SystemDpi()));
    return true;
}

void FreeFont()
{
    if (g_status.font) DeleteObject(g_status.font);
    g_status.font = nullptr;
}
}   // namespace

void StatusBar_SetDpi(UINT dpi)
{
    if (!g_status.window) return;
    LOGFONTA lf{};
    if (!StatusFontForDpi(dpi, &lf)) return;
    HFONT font = CreateFontIndirectA(&lf);
    if (!font) return;
    SendMessageA(g_status.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The bar is given the new font before the old one is deleted, so it never holds a deleted
    // font. FreeFont is registered with atexit only for the first font made, and later fonts
    // replace it in g_status.font.
    if (!g_status.font)
        std::atexit(FreeFont);
    else
        DeleteObject(g_status.font);
    g_status.font = font;
    // The bar's height follows the new font, so the parts and size are laid out again.
    StatusBar_Resize();
}
