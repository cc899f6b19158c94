// The data commands: open, save, save as, relocate, delete a range, read
// back, drag and drop, and the command-line bodies of read back, relocate
// and save as. The logic that needs no window is in data_commands.cpp.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "hexview/win32/view_mem_win.h"
#include "link/link.h"
#include "link/view_log.h"
#include "link/win32/status_bar_win.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "shell/recent.h"
#include "shell/win32/app_state.h"
#include "shell/win32/data_win32.h"
#include "shell/win32/recent_win32.h"
#include "shell/win32/views_win32.h"
#include "support/report.h"
#include "support/util.h"
#include "support/win32/util_win.h"
#include "support/texts.h"

namespace {

const RECT kHexRect{0, 110, 688, 460};   // at 96 DPI
constexpr int kDialogPath = 500;         // the file dialogs' path buffers

const char kOpenFilters[] = "Target program files (*.h*;*.s*;*.hex;*.mot;)\0*.h*;*.s*;*.hex;*.mot;\0"
                            "Binary files (*.bin)\0*.bin\0"
                            "All files (*.*)\0*.*\0";
const char kSaveFilters[] = "Intel Hex file (*.hex)\0*.hex\0"
                            "Motorola S file (*.mot)\0*.mot\0"
                            "Binary file (*.bin)\0*.bin\0";

// The value dialogs' limits.
constexpr int64_t kValueMin = -2147483647;
constexpr int64_t kValueMax = 4294967295;

// The current data in a new hex dump view "Current data", which owns it;
// the view before it (and its image) is closed first.
void ReplaceImage(MemImage* image)
{
    APP_CloseHexView();
    if (!image) return;
    const RECT rect = APP_ViewStartRect(kHexRect);
    HWND view = ViewMem_Create(g_appState.mdiClient, &rect, "Current data");
    if (!view) {
        MEM_Free(image);
        return;
    }
    ViewMem_SetSource(view, image, MEM_GetViewSource());
}

void RefreshView()
{
    if (HWND view = APP_FindHexView()) ViewMem_Refresh(view);
}

// Nothing to save: the writers would fail without a word.
bool HaveData(const char* nothing)
{
    if (APP_CurrentImage()) return true;
    APP_Error(nothing);
    return false;
}

// Saves the current image; busy cursor while the file is written.
int Save(const char* path, int type, char* error, uint32_t size)
{
    UTIL_BeginBusy();
    const int rc = APP_SaveDataFile(APP_CurrentImage(), path, type, error, size);
    UTIL_EndBusy();
    return rc;
}

void SetDataFile(const char* path, int type)
{
    UTIL_CopyText(g_appData.dataFileName, sizeof g_appData.dataFileName, path);
    g_appData.dataFileType = type;
}

// The view's title, the recent list and the project view follow the name.
void Named(const char* path)
{
    ViewMem_SetFileName(APP_FindHexView(), path);
    APP_RecentAdd(RECENT_FILES, path);
    APP_RefreshProjectView();
}

}   // namespace

namespace {

// Set while the shell itself closes the view (the data commands replace the
// data); the guard then lets the close pass.
bool g_shellCloses = false;

// The user may not close "Current data" or type into it while a job or a
// command list uses the data.
int GuardCurrentData(HWND, int change)
{
    if (g_shellCloses) return 1;
    if (change == VIEWMEM_CHANGE_CLOSE) return APP_RefuseIfBusy("Closing the data") ? 0 : 1;
    if (!APP_Busy()) return 1;
    // Each key would add a log line; the status bar is enough.
    StatusBar_SetText(APP_BusyText("Changing the data").c_str(), 0, 0);
    return 0;
}

}   // namespace

void APP_CloseHexView()
{
    // The view frees its image when it closes.
    if (HWND view = APP_FindHexView()) {
        g_shellCloses = true;
        SendMessageA(view, WM_CLOSE, 0, 0);
        g_shellCloses = false;
    }
}

void APP_CmdOpen()
{
    char path[kDialogPath] = {};
    if (!UTIL_OpenFileDialog(path, kOpenFilters, g_appState.mainWindow)) return;
    // A job may have begun while the dialog was open.
    if (APP_RefuseIfBusy("Opening a file")) return;
    APP_OpenDataFile(path);
}

void APP_CmdSave()
{
    if (g_appData.dataFileName[0] == '\0') {
        APP_CmdSaveAs();
        return;
    }
    if (!HaveData(TXT_NOTHING_TO_SAVE)) return;
    char error[200] = {};
    Save(g_appData.dataFileName, g_appData.dataFileType, error, sizeof error);
    RefreshView();
    if (error[0]) APP_Notify(g_appState.mainWindow, error, TXT_FILE_SAVE, APP_MB_OK);
}

void APP_CmdSaveAs()
{
    if (!HaveData(TXT_NOTHING_TO_SAVE)) return;
    char path[kDialogPath] = {};
    UTIL_CopyText(path, sizeof path, g_appData.dataFileName);
    if (!UTIL_SaveFileDialog(path, kSaveFilters, g_appState.mainWindow)) return;
    if (APP_RefuseIfBusy("Saving")) return;
    const int type = UTIL_LastFilterIndex();
    HWND view = APP_FindHexView();
    ViewMem_SetFileName(view, path);
    char error[200] = {};
    if (Save(path, type, error, sizeof error) != 0) {
        APP_Error(error);
        return;
    }
    RefreshView();
    SetDataFile(path, type);
    Named(path);
}

void APP_CmdRelocate()
{
    int64_t offset = g_dataMemory.lastOffset;
    ValueField field{16, kValueMin, kValueMax, "Offset (hex)", &offset};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter offset", &field, 1) != 0) return;
    if (APP_RefuseIfBusy("Relocating")) return;
    APP_Relocate(offset);
}

void APP_CmdDeleteRange()
{
    int64_t start = g_dataMemory.deleteStart, end = g_dataMemory.deleteEnd;
    ValueField fields[2] = {{16, kValueMin, kValueMax, "Start Address (hex)", &start},
                            {16, kValueMin, kValueMax, "End Address (hex)", &end}};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter range", fields, 2) != 0) return;
    if (APP_RefuseIfBusy("Deleting a range")) return;
    g_dataMemory.deleteStart = start;
    g_dataMemory.deleteEnd = end;
    MEM_DeleteRange(APP_CurrentImage(), static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    RefreshView();
}

void APP_CmdReadBack()
{
    TargetInfo t;
    LINK_GetTargetInfo(&t);
    int64_t start = g_dataMemory.readStart, end = g_dataMemory.readEnd;
    if (start == -1) start = t.range_start[0];
    if (end == -1) end = static_cast<int64_t>(t.range_start[0]) + t.range_length[0] - 1;
    ValueField fields[2] = {{16, kValueMin, kValueMax, "Start Address (hex)", &start},
                            {16, kValueMin, kValueMax, "End Address (hex)", &end}};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter range", fields, 2) == 0) APP_ReadBack(start, end);
}

void APP_OnDropFiles(HDROP drop)
{
    char path[kDialogPath] = {};
    const UINT n = DragQueryFileA(drop, 0, path, sizeof path);
    DragFinish(drop);
    if (n > 0 && !APP_RefuseIfBusy("Opening a file")) APP_OpenDataFile(path);
}

void APP_UseHexViewForData()
{
    AppDataHost host;
    host.replace = ReplaceImage;
    host.changed = RefreshView;
    host.named = Named;
    APP_SetDataHost(host);
    ViewMem_SetGuard(GuardCurrentData);
}
