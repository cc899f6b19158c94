// The frame's MDI client with its background picture, the four views found
// by their window class, and the project view.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "hexview/win32/view_mem_win.h"
#include "link/com.h"
#include "link/view_log.h"
#include "link/win32/target_view_win.h"
#include "link/win32/view_log_win.h"
#include "shell/app_data.h"
#include "shell/project_view.h"
#include "shell/win32/app_state.h"
#include "shell/win32/views_win32.h"
#include "support/resource_ids.h"
#include "support/win32/util_dpi_win.h"
#include "support/win32/util_win.h"
#include "support/texts.h"

namespace {

// Start rectangles in the MDI client at 96 DPI: project and target side by
// side on top, the log at the bottom (the hex dump view's is in
// data_win32.cpp). They grow with the DPI of the client.
const RECT kProjectRect{0, 0, 344, 110};
const RECT kTargetRect{344, 0, 688, 110};
const RECT kLogRect{0, 460, 688, 570};
constexpr SIZE kViewsArea{688, 570};

const char kProjectClass[] = "ViewProject_FrameClass";
constexpr int kBackgroundWidth = 209;
constexpr int kBackgroundHeight = 98;

// -- MDI client with its background picture -------------------------------------

struct {
    WNDPROC oldProc = nullptr;
    HBITMAP picture = nullptr;
    // Set on the first paint even when loading fails, so the bitmap is loaded at most once.
    bool triedLoad = false;
} g_mdi;

void FreePicture()
{
    if (g_mdi.picture) DeleteObject(g_mdi.picture);
    g_mdi.picture = nullptr;
}

LRESULT CALLBACK MdiClientProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SIZE) {
        // The whole client is invalidated because the centered picture moves and must be redrawn
        // outside the newly exposed strip too.
        InvalidateRect(w, nullptr, TRUE);
    } else if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (!g_mdi.triedLoad) {
            g_mdi.triedLoad = true;
            g_mdi.picture = LoadBitmapA(g_appState.instance, MAKEINTRESOURCEA(IDB_BACKGROUND));
            if (g_mdi.picture) std::atexit(FreePicture);
        }
        if (g_mdi.picture) {
            RECT r{};
            GetClientRect(w, &r);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, g_mdi.picture);
            // The picture is centered: in a 609 x 298 client its top left corner lands at (200,
            // 100). In a client smaller than the picture the offsets go negative and the picture
            // is clipped.
            BitBlt(dc, (r.right - kBackgroundWidth) / 2, (r.bottom - kBackgroundHeight) / 2, kBackgroundWidth,
                   kBackgroundHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        EndPaint(w, &ps);
        // WM_PAINT is finished here; only the other messages reach the original MDICLIENT
        // procedure.
        return 0;
    }
    return CallWindowProcA(g_mdi.oldProc, w, msg, wParam, lParam);
}

HWND FindView(const char* cls)
{
    // The first child of the MDI client with that window class, or nullptr before the client
    // exists.
    if (!g_appState.mdiClient) return nullptr;
    return FindWindowExA(g_appState.mdiClient, nullptr, cls, nullptr);
}

// -- project view --------------------------------------------------------------------

// The base title, kept with the window: a string the window owns.
std::string* BaseTitleOf(HWND w)
{
    return reinterpret_cast<std::string*>(GetWindowLongPtrA(w, GWLP_USERDATA));
}

// The file name and port settings are read at paint time, so invalidating the view is enough to
// show new values. Rows are spaced by the height of "X" in the DPI-scaled system font, with labels
// in black at the left and values in blue.
void PaintProject(HWND w)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    COM_Settings port{};
    COM_GetSettings(&port);
    const ProjectViewTexts t = ViewProject_Texts(g_appData.dataFileName, port);
    const UINT dpi = UTIL_WindowDpi(w);
    HGDIOBJ oldFont = SelectObject(dc, UTIL_StockFont(SYSTEM_FONT, dpi));
    SIZE ext{};
    GetTextExtentPoint32A(dc, "X", 1, &ext);
    const char* labels[3] = {"Hexfile:", "COM Port:", "Baudrate:"};
    const std::string* values[3] = {&t.file, &t.port, &t.baud};
    SetBkMode(dc, TRANSPARENT);
    for (int line = 0; line < 3; ++line) {
        SetTextColor(dc, RGB(0, 0, 0));
        TextOutA(dc, 0, line * ext.cy, labels[line], lstrlenA(labels[line]));
        SetTextColor(dc, RGB(0, 0, 255));
        TextOutA(dc, UTIL_Scale(100, dpi), line * ext.cy, values[line]->c_str(),
                 static_cast<int>(values[line]->size()));
    }
    SelectObject(dc, oldFont);
    EndPaint(w, &ps);
}

LRESULT CALLBACK ProjectViewProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT:
        PaintProject(w);
        return 0;
    case WM_NCDESTROY:
        // WM_NCDESTROY is the window's last message. The title string made by ViewProject_Create
        // is freed here, and the slot is cleared so later reads get null; the break still lets the
        // default procedure run.
        delete BaseTitleOf(w);
        SetWindowLongPtrA(w, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    // MDI children must pass unhandled messages to DefMDIChildProcA, while a window of this class
    // made without WS_EX_MDICHILD uses DefWindowProcA.
    if (GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_MDICHILD) return DefMDIChildProcA(w, msg, wParam, lParam);
    return DefWindowProcA(w, msg, wParam, lParam);
}

bool RegisterProjectClass()
{
    // Registration is tried again on each call until it succeeds once.
    static bool registered = false;
    if (registered) return true;
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProjectViewProc;
    wc.cbWndExtra = 20;
    wc.hInstance = g_appState.instance;
    wc.hIcon = LoadIconA(g_appState.instance, MAKEINTRESOURCEA(IDI_TAMRIN));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kProjectClass;
    registered = RegisterClassA(&wc) != 0;
    return registered;
}

}   // namespace

SIZE APP_ViewsArea(UINT dpi) { return {UTIL_Scale(kViewsArea.cx, dpi), UTIL_Scale(kViewsArea.cy, dpi)}; }

RECT APP_ViewStartRect(const RECT& designed)
{
    const UINT dpi = UTIL_WindowDpi(g_appState.mdiClient);
    RECT r = UTIL_ScaleRect(designed, dpi);
    RECT client{};
    // Without an MDI client or its size, the rectangle is only scaled.
    if (!g_appState.mdiClient || !GetClientRect(g_appState.mdiClient, &client)) return r;
    // Never smaller than designed: at 96 DPI the rectangles are the designed ones.
    const SIZE area = APP_ViewsArea(dpi);
    // Width and height are clamped between the designed area and the scaled one, and the rectangle
    // shrinks only below the scaled area. If the scaled area were 1376 x 1140, a client 1000 wide
    // moves the target view's left edge of 688 to MulDiv(688, 1000, 1376) = 500. A client 600 wide
    // clamps to 688 and gives 344, the designed value.
    const LONG width = std::clamp<LONG>(client.right, kViewsArea.cx, std::max<LONG>(area.cx, kViewsArea.cx));
    const LONG height =
        std::clamp<LONG>(client.bottom, kViewsArea.cy, std::max<LONG>(area.cy, kViewsArea.cy));
    if (width < area.cx) {
        r.left = MulDiv(r.left, width, area.cx);
        r.right = MulDiv(r.right, width, area.cx);
    }
    if (height < area.cy) {
        r.top = MulDiv(r.top, height, area.cy);
        r.bottom = MulDiv(r.bottom, height, area.cy);
    }
    return r;
}

HWND APP_CreateMdiClient(HWND frame)
{
    CLIENTCREATESTRUCT ccs{};
    HMENU bar = GetMenu(frame);
    const int n = bar ? GetMenuItemCount(bar) : 0;
    // The second-to-last menu on the bar gets the MDI window list, and entries for children there
    // take ids starting at IDM_FIRST_MDI_CHILD.
    ccs.hWindowMenu = n >= 2 ? GetSubMenu(bar, n - 2) : nullptr;   // "&Window"
    ccs.idFirstChild = IDM_FIRST_MDI_CHILD;
    HWND client = CreateWindowExA(WS_EX_CLIENTEDGE, "MDICLIENT", nullptr,
                                  WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                  frame, nullptr, g_appState.instance, &ccs);
    // The client is subclassed after creation, so messages sent during CreateWindowExA go straight
    // to the original procedure; oldProc is set only when the client was created.
    if (client)
        g_mdi.oldProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(client, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MdiClientProc)));
    return client;
}

void APP_ShowLogView()
{
    // Only one log view exists at a time, and the start line is printed only into a newly created
    // one.
    if (FindView("ViewLog_FrameClass")) return;
    const RECT r = APP_ViewStartRect(kLogRect);
    if (ViewLog_CreateMdi(g_appState.mdiClient, &r, "Log")) ViewLog_Print(TXT_APPLICATION_LOG_STARTED_LINE);
}

void APP_ShowTargetView()
{
    if (FindView(ViewTarget_GetClassName())) return;
    const RECT r = APP_ViewStartRect(kTargetRect);
    ViewTarget_CreateMdi(g_appState.mdiClient, &r, "Target");
}

void APP_ShowProjectView()
{
    if (FindView(kProjectClass)) return;
    const RECT r = APP_ViewStartRect(kProjectRect);
    if (HWND w = ViewProject_Create(g_appState.mdiClient, &r, "Project"))
        ViewProject_SetTitle(w, g_appData.projectFileName);
}

HWND APP_FindHexView() { return FindView(VIEWMEM_CLASS_NAME); }

HWND APP_FindProjectView() { return FindView(kProjectClass); }

HWND ViewProject_Create(HWND mdiClient, const RECT* rect, const char* caption)
{
    if (!RegisterProjectClass()) return nullptr;
    const UtilPlacement p = UTIL_PlaceChild(mdiClient, rect, 750, 100, 450, 100);
    HWND w = CreateWindowExA(WS_EX_MDICHILD, kProjectClass, caption ? caption : "",
                             WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                             p.x, p.y, p.width, p.height, mdiClient, nullptr, g_appState.instance, nullptr);
    // The caption is copied into a string that the window owns through GWLP_USERDATA and frees at
    // WM_NCDESTROY; a null caption counts as empty.
    if (w)
        SetWindowLongPtrA(w, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(new std::string(caption ? caption : "")));
    return w;
}

void ViewProject_SetTitle(HWND view, const char* projectPath)
{
    if (!view) return;
    const std::string* base = BaseTitleOf(view);
    // The title is built from the base caption kept at creation, not from the current window text,
    // so each call starts from the same base.
    SetWindowTextA(view, ViewProject_Title(base ? base->c_str() : "", projectPath).c_str());
}

void APP_RefreshProjectView()
{
    if (HWND w = APP_FindProjectView()) {
        ViewProject_SetTitle(w, g_appData.projectFileName);
        InvalidateRect(w, nullptr, TRUE);
    }
}
