// memhost: a small MDI frame that shows one data file in the loader's hex
// dump view, for the Wine tests of the view before the loader opens files.
//
//   memhost FILE [--type TEXT]
//
// Reads FILE by its first character as the loader does (':' Intel HEX, 'S'
// S-record, anything else binary at 0) into a memory image, shows it in the
// view "Current data" at 0,110-688,460 with the file name in the title, and
// saves it back to FILE in its format on File > Save (command 521, Ctrl+S),
// then refreshes the view. --type posts each character of TEXT to the view's
// panel as a typed character once the view shows (for screenshots).
// Problems are printed on stderr; the exit status is 2 when the file cannot
// be read, else 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_file.h"
#include "hexview/win32/view_mem_win.h"
#include "support/report.h"
#include "support/win32/report_win32.h"

namespace {

constexpr int kSave = 521;
constexpr int kExit = 526;
constexpr int kFirstChild = 53;

struct {
    HWND frame = nullptr;
    HWND client = nullptr;
    HWND view = nullptr;
    std::string path;
    char kind = 0;   // ':' HEX, 'S' S-record, 'B' binary
    uint32_t binLow = 0, binHigh = 0;
} g_host;

char Kind(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    const int c = std::fgetc(f);
    std::fclose(f);
    return c == ':' ? ':' : c == 'S' ? 'S' : 'B';
}

int Load(MemImage* image)
{
    char error[512] = "";
    g_host.kind = Kind(g_host.path);
    int r = -1;
    if (g_host.kind == ':')
        r = HEX_LoadFile(image, g_host.path.c_str(), error, sizeof error);
    else if (g_host.kind == 'S')
        r = MOT_LoadFile(image, g_host.path.c_str(), error, sizeof error);
    else if (g_host.kind == 'B')
        r = BIN_LoadFile(image, g_host.path.c_str(), error, sizeof error, 0);
    if (r != 0)
        std::fprintf(stderr, "memhost: %s: %s\n", g_host.path.c_str(), error[0] ? error : "unreadable");
    return r;
}

// The view owns the image; the host asks it for the image to save.
void Save()
{
    auto* image = static_cast<MemImage*>(ViewMem_GetContext(g_host.view));
    if (!image) return;
    char error[512] = "";
    int r = 0;
    if (g_host.kind == ':')
        r = HEX_SaveFile(image, g_host.path.c_str(), error, sizeof error);
    else if (g_host.kind == 'S')
        r = MOT_SaveFile(image, g_host.path.c_str(), error, sizeof error);
    else
        r = BIN_SaveFile(image, g_host.path.c_str(), error, sizeof error, MEM_GetLowestAddress(image),
                         MEM_GetHighestAddress(image));
    if (r != 0) std::fprintf(stderr, "memhost: saving %s: %s\n", g_host.path.c_str(), error);
    ViewMem_Refresh(g_host.view);
}

LRESULT CALLBACK FrameProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE: {
        CLIENTCREATESTRUCT ccs{};
        ccs.hWindowMenu = GetSubMenu(GetMenu(w), 1);
        ccs.idFirstChild = kFirstChild;
        g_host.client =
            CreateWindowExA(WS_EX_CLIENTEDGE, "MDICLIENT", nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                            0, 0, 0, 0, w, nullptr, GetModuleHandleA(nullptr), &ccs);
        return g_host.client ? 0 : -1;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kSave) {
            Save();
            return 0;
        }
        if (LOWORD(wParam) == kExit) {
            DestroyWindow(w);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefFrameProcA(w, g_host.client, msg, wParam, lParam);
}

HMENU MakeMenu()
{
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, kSave, "&Save\tCtrl+S");
    AppendMenuA(file, MF_STRING, kExit, "E&xit");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&Window");
    return bar;
}

}   // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // The view's reports in the loader's boxes, as the tests expect them.
    APP_InstallReportBackend(APP_Win32Reports);
    if (__argc < 2) {
        std::fprintf(stderr, "usage: memhost FILE [--type TEXT]\n");
        return 2;
    }
    char full[MAX_PATH] = "";
    if (!GetFullPathNameA(__argv[1], sizeof full, full, nullptr))
        std::strncpy(full, __argv[1], sizeof full - 1);
    g_host.path = full;
    std::string typed;
    for (int i = 2; i + 1 < __argc; ++i)
        if (std::strcmp(__argv[i], "--type") == 0) typed = __argv[i + 1];

    APP_SetGuiThread();
    MemImage* image = MEM_Create();
    if (!image || Load(image) != 0) {
        MEM_Free(image);
        return 2;
    }

    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = "MemHostFrame";
    RegisterClassA(&wc);
    g_host.frame = CreateWindowExA(0, "MemHostFrame", "MemHost", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                   700, 640, nullptr, MakeMenu(), instance, nullptr);
    if (!g_host.frame) {
        MEM_Free(image);
        return 1;
    }
    APP_SetMainWindow(g_host.frame);
    ShowWindow(g_host.frame, show);

    const RECT start{0, 110, 688, 460};
    g_host.view = ViewMem_Create(g_host.client, &start, "Current data");
    if (ViewMem_SetSource(g_host.view, image, MEM_GetViewSource()) != 0) {
        MEM_Free(image);
        return 1;
    }
    ViewMem_SetFileName(g_host.view, g_host.path.c_str());
    if (!typed.empty()) {
        HWND panel = GetDlgItem(g_host.view, 200);
        for (char c : typed) PostMessageA(panel, WM_CHAR, static_cast<unsigned char>(c), 1);
    }

    ACCEL keys[1] = {{FVIRTKEY | FCONTROL, 'S', kSave}};
    HACCEL accel = CreateAcceleratorTableA(keys, 1);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (TranslateMDISysAccel(g_host.client, &msg)) continue;
        if (TranslateAcceleratorA(g_host.frame, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DestroyAcceleratorTable(accel);
    return 0;
}
