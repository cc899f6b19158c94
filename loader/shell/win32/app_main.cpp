// Process entry, the frame window, start-up, the arguments and the
// unattended run, and shutdown of the loader.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexview/win32/view_mem_win.h"
#include "link/link.h"
#include "link/win32/job_wait_win.h"
#include "link/win32/progress_win.h"
#include "link/view_log.h"
#include "link/win32/view_log_win.h"
#include "link/win32/status_bar_win.h"
#include "shell/app_data.h"
#include "shell/app_title.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "shell/recent.h"
#include "shell/com_settings.h"
#include "shell/session.h"
#include "shell/unattended.h"
#include "shell/win32/app_main.h"
#include "shell/win32/app_state.h"
#include "shell/win32/close_win32.h"
#include "shell/win32/commands_win32.h"
#include "shell/win32/data_win32.h"
#include "shell/win32/project_win32.h"
#include "shell/win32/recent_win32.h"
#include "shell/win32/views_win32.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/run_ledger.h"
#include "support/settings.h"
#include "support/win32/report_win32.h"
#include "support/win32/util_dpi_win.h"
#include "support/texts.h"

namespace {

// One part of width 0: part 0 spans the whole bar.
const int kStatusWidths[1] = {0};

// At 96 DPI; the frame grows them with the DPI.
constexpr int kFrameWidth = 700;
constexpr int kFrameHeight = 640;
constexpr int kMinWidth = 240;
constexpr int kMinHeight = 180;
constexpr int kRecentCapacity = 6;

// The image of the hex dump view, which owns it; none without the view.
MemImage* FindImage()
{
    HWND view = APP_FindHexView();
    return view ? static_cast<MemImage*>(ViewMem_GetContext(view)) : nullptr;
}

void FitChildren(HWND frame)
{
    StatusBar_Resize();
    if (!g_appState.mdiClient) return;
    RECT client{};
    GetClientRect(frame, &client);
    int bottom = client.bottom;
    if (HWND bar = StatusBar_Window()) {
        RECT r{};
        GetWindowRect(bar, &r);
        POINT top{r.left, r.top};
        ScreenToClient(frame, &top);
        bottom = top.y;
    }
    MoveWindow(g_appState.mdiClient, 0, 0, client.right, bottom > 0 ? bottom : 0, TRUE);
}

// The frame holds the views' area at the DPI, with its bars and borders as
// this system draws them (measured on the frame just made), but never more
// than the work area.
void SizeFrame(HWND frame, UINT dpi)
{
    FitChildren(frame);   // the frame is not shown yet: nothing has laid it out
    RECT outer{}, inner{};
    if (!g_appState.mdiClient || !GetWindowRect(frame, &outer) ||
        !GetClientRect(g_appState.mdiClient, &inner))
        return;
    const SIZE area = APP_ViewsArea(dpi);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int width =
        std::min<int>(area.cx + (outer.right - outer.left) - inner.right, work.right - work.left);
    const int height =
        std::min<int>(area.cy + (outer.bottom - outer.top) - inner.bottom, work.bottom - work.top);
    SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The frame moved to a monitor of another DPI: it takes the size the system
// suggests, and the views keep their places and sizes in proportion. Each view
// lays out its inside itself (WM_DPICHANGED_AFTERPARENT).
void OnDpiChanged(HWND frame, UINT dpi, const RECT* suggested)
{
    static UINT shown = 0;
    const UINT before = shown ? shown : UTIL_SystemDpi();
    shown = dpi;
    if (suggested)
        SetWindowPos(frame, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (before != dpi) {
        StatusBar_SetDpi(dpi);
        FitChildren(frame);   // the bar's height follows its new font
    }
    if (!g_appState.mdiClient || before == dpi) return;
    for (HWND v = GetWindow(g_appState.mdiClient, GW_CHILD); v; v = GetWindow(v, GW_HWNDNEXT)) {
        if (IsIconic(v) || IsZoomed(v)) continue;
        RECT r{};
        GetWindowRect(v, &r);
        MapWindowPoints(HWND_DESKTOP, g_appState.mdiClient, reinterpret_cast<POINT*>(&r), 2);
        auto at = [dpi, before](LONG n) {
            return MulDiv(n, static_cast<int>(dpi), static_cast<int>(before));
        };
        MoveWindow(v, at(r.left), at(r.top), at(r.right) - at(r.left), at(r.bottom) - at(r.top), TRUE);
    }
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        g_appState.mainWindow = hwnd;
        APP_SetMainWindow(hwnd);
        g_appState.statusBar = StatusBar_CreateStd(hwnd, kStatusWidths, 1, 0);
        g_appState.mdiClient = APP_CreateMdiClient(hwnd);
        return 0;
    case WM_DESTROY:
        APP_Shutdown();
        g_appState.mainWindow = nullptr;
        APP_SetMainWindow(nullptr);
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        FitChildren(hwnd);
        return 0;
    case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY) {
            FitChildren(hwnd);
            return 0;
        }
        break;
    case WM_SIZING: {
        RECT* r = reinterpret_cast<RECT*>(lParam);
        const UINT dpi = UTIL_WindowDpi(hwnd);
        const int minWidth = UTIL_Scale(kMinWidth, dpi), minHeight = UTIL_Scale(kMinHeight, dpi);
        if (r->right - r->left + 1 < minWidth) r->right = r->left + minWidth - 1;
        if (r->bottom - r->top + 1 < minHeight) r->bottom = r->top + minHeight - 1;
        return TRUE;
    }
    case WM_DPICHANGED:
        OnDpiChanged(hwnd, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_COMMAND:
        APP_OnCommand(hwnd, LOWORD(wParam));
        break;   // the default frame procedure activates views picked from the window menu
    case WM_INITMENU:
        APP_OnInitMenu(reinterpret_cast<HMENU>(wParam));
        break;
    case WM_MENUSELECT:
        APP_OnMenuSelect(wParam, reinterpret_cast<HMENU>(lParam));
        break;
    case APP_WM_SHOW_REPORTS:
        APP_ShowQueuedErrors();
        return 0;
    case APP_WM_FILE_CRC:
        if (static_cast<uint32_t>(wParam) == APP_DataGeneration()) APP_FileCrc();
        return 0;
    case WM_DROPFILES:
        APP_OnDropFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_CLOSE:
        APP_RequestClose(hwnd, "the window was closed");
        return 0;
    case APP_WM_EXIT:
        APP_RequestClose(hwnd, "Exit was chosen");
        return 0;
    case WM_QUERYENDSESSION:
        return APP_OnQueryEndSession(hwnd, lParam);
    case WM_ENDSESSION:
        APP_OnEndSession(hwnd, wParam != FALSE);
        return 0;
    default:
        break;
    }
    return DefFrameProcA(hwnd, g_appState.mdiClient, msg, wParam, lParam);
}

// The link worker has just connected: the CRC of the loaded data is logged by
// the GUI thread, which owns the data.
void OnConnected()
{
    if (HWND main = static_cast<HWND>(APP_GetMainWindow()))
        PostMessageA(main, APP_WM_FILE_CRC, APP_DataGeneration(), 0);
}

// Runs one queued command as a menu command. A command whose nested loop is
// still running keeps the next one out: the list tries it again next tick.
void ExecuteCommand(int id, int /*parameter*/)
{
    static bool running = false;
    if (running || !g_appState.mainWindow) return;
    running = true;
    SendMessageA(g_appState.mainWindow, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    CMDLINE_CommandDone();
    running = false;
}

void CALLBACK CommandTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (!APP_CommandTick() && g_appState.commandTimer) {
        KillTimer(nullptr, g_appState.commandTimer);
        g_appState.commandTimer = 0;
    }
}

// Serves the thread's messages for up to `ms`; false once the program ends
// (the frame is gone, or a quit request came, which is passed on to the main
// loop).
bool Serve(uint32_t ms)
{
    const DWORD until = GetTickCount() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            if (g_appState.mdiClient && TranslateMDISysAccel(g_appState.mdiClient, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (g_appData.exiting || !g_appState.mainWindow) return false;
        const DWORD now = GetTickCount();
        if (static_cast<int32_t>(until - now) <= 0) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, until - now, QS_ALLINPUT);
    }
}

}   // namespace

// -- life of the process -------------------------------------------------------------

int APP_Startup()
{
    // The command-line module first: a run that ends by itself must not wait
    // for a click at any report of the start-up, and a port it names is the
    // one the start-up opens.
    CMDLINE_Init(APP_ProductName, "Tamrin.err", IDM_EXIT, ExecuteCommand);
    const int port = __argc > 1 ? CMDLINE_Prescan(__argc - 1, __argv + 1, CMDLINE_MainOptions) : 0;
    char portName[16] = {};
    if (port > 0 && CMDLINE_NobodyAtScreen()) std::snprintf(portName, sizeof portName, "COM%d", port);
    APP_SetStartPort(portName);

    APP_GetSettingString("PrjFile", "Filename", g_appData.projectFileName, sizeof g_appData.projectFileName);
    APP_ShowLogView();
    APP_ShowProjectView();

    g_appData.quietOpen = true;
    APP_OpenProject(g_appData.projectFileName);
    g_appData.quietOpen = false;
    APP_SetStartPort("");

    char prefix[200];
    std::snprintf(prefix, sizeof prefix, "Software\\DRAVIK\\%s\\", APP_GetTitle());
    APP_RecentInit(RECENT_FILES, prefix, kRecentCapacity, IDM_RECENT_FILE_FIRST, RECENT_OWNS_MENU);
    APP_RecentInit(RECENT_PROJECTS, prefix, kRecentCapacity, IDM_RECENT_PROJECT_FIRST, RECENT_OWNS_MENU);

    APP_ShowTargetView();
    APP_ProcessArguments();
    DragAcceptFiles(g_appState.mainWindow, TRUE);
    return 0;
}

void APP_ProcessArguments()
{
    const int argc = __argc;
    char** argv = __argv;
    if (argc <= 1) {
        if (g_appData.openFailed) APP_Error(TXT_FILE_COULD_NOT_BE_OPENED);
        LINK_Start();
        return;
    }
    const char* dataFile = nullptr;
    const CmdLineWalk walk = CMDLINE_Walk(argc - 1, argv + 1, CMDLINE_MainOptions, &dataFile);
    // Once the exit has run the frame is gone: nothing may start after it,
    // least of all a link worker that nobody would stop.
    if (walk.ended || !g_appState.mainWindow || g_appData.exiting) return;
    LINK_Start();
    if (dataFile) {
        if (APP_OpenDataFile(dataFile) != 0) return;
        if (argc == 2) return;
    } else if (g_appData.openFailed) {
        APP_Error(TXT_FILE_COULD_NOT_BE_OPENED);
    }
    if (!g_appState.mainWindow) return;
    if (!walk.known) {
        // The list never starts: the loader stays open for the user.
        CMDLINE_Drop();
        CMDLINE_ShowHelp(CMDLINE_MainOptions);
        return;
    }
    if (APP_WaitForTarget(Serve) && g_appState.mainWindow) {
        g_appState.commandTimer = SetTimer(nullptr, 0, APP_COMMAND_TICK_MS, CommandTimer);
        APP_StartCommandList();   // it holds its data and port before its first tick
    } else {
        // Also when the frame was closed meanwhile: the run did not do its work.
        APP_Error(TXT_COULD_NOT_CONNECT_TO_TARGET);
        CMDLINE_Stop();
    }
}

void APP_Shutdown()
{
    // The link worker ends before the settings are written.
    LINK_Stop();
    APP_SaveSession();
    g_appData.exiting = true;
}

namespace {

// What the lower layers leave to the program: its boxes, its log view, its
// progress dialog and the message loop that serves them during a job.
void InstallWin32Backends()
{
    APP_InstallReportBackend(APP_Win32Reports);
    ViewLog_Install(ViewLog_Win32Print);
    PROGRESS_Install(PROGRESS_Win32Dialog);
    LINK_InstallJobWait(LINK_MessageLoopJobWait);
}

}   // namespace

int APP_Main(HINSTANCE instance, const char* /*commandLine*/, int showCommand)
{
    InstallWin32Backends();
    g_appState.instance = instance;
    APP_SetGuiThread();
    APP_SetImageFinder(FindImage);
    APP_UseHexViewForData();
    APP_SetBusyStatusHook([](const char* text) { StatusBar_SetText(text, 0, 0); });
    LINK_SetConnectHook(OnConnected);

    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_TAMRIN));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDM_MAINMENU);
    wc.lpszClassName = "MainWindow";
    RegisterClassA(&wc);

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    const UINT dpi = UTIL_SystemDpi();
    HWND main = CreateWindowExA(0, "MainWindow", APP_GetTitle(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                UTIL_Scale(kFrameWidth, dpi), UTIL_Scale(kFrameHeight, dpi), nullptr, nullptr,
                                instance, nullptr);
    if (!main) return 1;
    SizeFrame(main, dpi);
    g_appState.mainWindow = main;
    APP_SetMainWindow(main);
    ShowWindow(main, showCommand);
    HACCEL accel = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDA_MAINACCEL));

    APP_Startup();

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (g_appState.mdiClient && TranslateMDISysAccel(g_appState.mdiClient, &msg)) continue;
        if (g_appState.mainWindow && accel && TranslateAcceleratorA(g_appState.mainWindow, accel, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return RUN_ExitStatus();
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand)
{
    return APP_Main(instance, commandLine, showCommand);
}
