// Window of the target view. The texts and their places come from
// ViewTarget_Layout; this file only paints them.
#include <windows.h>

#include <cstring>

#include "link/link.h"
#include "link/target_view.h"
#include "link/win32/target_view_win.h"
#include "support/resource_ids.h"
#include "support/win32/util_dpi_win.h"
#include "support/win32/util_win.h"

namespace {

// Registered on the first ViewTarget_Create; g_registered keeps later calls from registering it
// again.
const char kClassName[] = "ViewTarget_FrameClass";
bool g_registered = false;
// The snapshot last shown; one for the module (the frame opens one view).
TargetInfo g_cache;
bool g_cache_ready = false;

// The cache is zero-filled once before any comparison or paint, so Draw shows a zeroed snapshot
// until the first timer tick finds different data.
void EnsureCache()
{
    if (!g_cache_ready) {
        std::memset(&g_cache, 0, sizeof g_cache);
        g_cache_ready = true;
    }
}

// Compares the whole snapshot byte by byte and invalidates the window only when something changed,
// so an idle target causes no repaints.
void Refresh(HWND w)
{
    TargetInfo now;
    LINK_GetTargetInfo(&now);
    EnsureCache();
    if (std::memcmp(&now, &g_cache, sizeof now) != 0) {
        std::memcpy(&g_cache, &now, sizeof now);
        InvalidateRect(w, nullptr, TRUE);
    }
}

void Draw(HWND w)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    EnsureCache();
    // The columns are placed for 96 DPI; the rows follow the font.
    const UINT dpi = UTIL_WindowDpi(w);
    HGDIOBJ oldFont = SelectObject(dc, UTIL_StockFont(SYSTEM_FONT, dpi));
    SIZE ext{};
    // The height of "X" in the chosen font is the row pitch: with a 16-pixel height, row 2 is
    // drawn at y = 32.
    GetTextExtentPoint32A(dc, "X", 1, &ext);
    ViewTargetItem items[VIEWTARGET_MAX_ITEMS];
    int n = ViewTarget_Layout(g_cache, items);
    for (int i = 0; i < n; ++i) {
        uint32_t c = items[i].rgb;
        // Colours are packed as 0xRRGGBB; 0x00FF00 gives RGB(0, 255, 0).
        SetTextColor(dc, RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
        TextOutA(dc, UTIL_Scale(items[i].x, dpi), items[i].row * ext.cy, items[i].text,
                 static_cast<int>(std::strlen(items[i].text)));
    }
    SelectObject(dc, oldFont);
    EndPaint(w, &ps);
}

LRESULT CALLBACK ViewTargetProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        // Timer 0 polls the target every 50 ms, about twenty times a second; it is killed on
        // WM_DESTROY.
        SetTimer(w, 0, 50, nullptr);
        break;
    case WM_TIMER:
        Refresh(w);
        break;
    case WM_PAINT:
        Draw(w);
        return 0;
    case WM_DESTROY:
        KillTimer(w, 0);
        break;
    }
    // Windows created with WS_EX_MDICHILD, as ViewTarget_CreateMdi makes them, must fall through
    // to DefMDIChildProcA; others use DefWindowProcA.
    if (GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_MDICHILD) return DefMDIChildProcA(w, msg, wParam, lParam);
    return DefWindowProcA(w, msg, wParam, lParam);
}

}   // namespace

const char* ViewTarget_GetClassName() { return kClassName; }

HWND ViewTarget_Create(HWND parent, const RECT* rect, const char* title, DWORD style, DWORD exStyle)
{
    HINSTANCE inst = GetModuleHandleA(nullptr);
    if (!g_registered) {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = ViewTargetProc;
        wc.cbWndExtra = 20;
        wc.hInstance = inst;
        wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(IDI_TAMRIN));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kClassName;
        if (!RegisterClassA(&wc)) return nullptr;
        g_registered = true;
    }
    const UtilPlacement p = UTIL_PlaceChild(parent, rect, 750, 100, 450, 100);
    return CreateWindowExA(exStyle, kClassName, title,
                           style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, p.x, p.y,
                           p.width, p.height, parent, nullptr, inst, nullptr);
}

HWND ViewTarget_CreateMdi(HWND mdiClient, const RECT* rect, const char* title)
{
    return ViewTarget_Create(mdiClient, rect, title, WS_OVERLAPPEDWINDOW, WS_EX_MDICHILD);
}
