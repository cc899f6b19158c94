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
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/recent.h"
#include "shell/win32/app_win.h"
#include "support/report.h"
#include "support/util.h"
#include "support/win32/util_win.h"

namespace {

const RECT kHexRect{0, 110, 688, 460};
constexpr int kDialogPath = 500;   // the file dialogs' path buffers

const char kOpenFilters[] = "Target program files (*.h*;*.s*;*.hex;*.mot;)\0*.h*;*.s*;*.hex;*.mot;\0"
                            "Binary files (*.bin)\0*.bin\0"
                            "All files (*.*)\0*.*\0";
const char kSaveFilters[] = "Intel Hex file (*.hex)\0*.hex\0"
                            "Motorola S file (*.mot)\0*.mot\0"
                            "Binary file (*.bin)\0*.bin\0";

// The value dialogs' limits.
constexpr int64_t kValueMin = -2147483647;
constexpr int64_t kValueMax = 4294967295;

// Remembered between commands for the dialogs' initial values.
struct {
    int64_t lastOffset = 0;
    int64_t deleteStart = 0, deleteEnd = 0;
    int64_t readStart = -1, readEnd = -1;   // all bits 1: nothing read back yet
} g_remember;

// Shows `image` in a new hex dump view "Current data"; the view owns it.
void ShowImage(MemImage* image)
{
    HWND view = ViewMem_Create(g_appState.mdiClient, &kHexRect, "Current data");
    if (!view) {
        MEM_Free(image);
        return;
    }
    ViewMem_SetSource(view, image, MEM_GetViewSource());
    APP_NoteNewData();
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

}   // namespace

void APP_CloseHexView()
{
    // The view frees its image when it closes.
    if (HWND view = APP_FindHexView()) SendMessageA(view, WM_CLOSE, 0, 0);
}

int APP_OpenDataFile(const char* path)
{
    const int type = APP_DetectFileType(path);
    if (type < 0) return 1;
    MemImage* image = nullptr;
    UTIL_BeginBusy();
    const int rc = APP_ReadDataFile(path, type, &image);
    UTIL_EndBusy();
    if (rc != 0) return 1;   // the data loaded before, if any, stays with its view
    g_appData.dataFileType = type;
    APP_CloseHexView();
    ShowImage(image);
    if (!APP_CurrentImage()) return 1;
    UTIL_CopyText(g_appData.dataFileName, sizeof g_appData.dataFileName, path);
    ViewMem_SetFileName(APP_FindHexView(), path);
    APP_RecentAdd(RECENT_FILES, path);
    char line[400];
    std::snprintf(line, sizeof line, "File opened: %s\r\n", path);
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, "Number of bytes: %d\r\n", static_cast<int>(MEM_GetByteCount(image)));
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, "Range of file: %X - %X\r\n", MEM_GetLowestAddress(image),
                  MEM_GetHighestAddress(image));
    ViewLog_Print(line);
    APP_RefreshProjectView();
    if (LINK_IsConnected()) APP_FileCrc();
    return 0;
}

void APP_CmdOpen()
{
    char path[kDialogPath] = {};
    if (UTIL_OpenFileDialog(path, kOpenFilters, g_appState.mainWindow)) APP_OpenDataFile(path);
}

void APP_CmdSave()
{
    if (g_appData.dataFileName[0] == '\0') {
        APP_CmdSaveAs();
        return;
    }
    if (!HaveData("Nothing to save")) return;
    char error[200] = {};
    Save(g_appData.dataFileName, g_appData.dataFileType, error, sizeof error);
    RefreshView();
    if (error[0]) APP_Notify(g_appState.mainWindow, error, "File save", APP_MB_OK);
}

void APP_CmdSaveAs()
{
    if (!HaveData("Nothing to save")) return;
    char path[kDialogPath] = {};
    UTIL_CopyText(path, sizeof path, g_appData.dataFileName);
    if (!UTIL_SaveFileDialog(path, kSaveFilters, g_appState.mainWindow)) return;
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
    APP_RecentAdd(RECENT_FILES, path);
    ViewMem_SetFileName(view, path);
    APP_RefreshProjectView();
}

int APP_Relocate(int64_t offset)
{
    if (MEM_Relocate(APP_CurrentImage(), static_cast<uint32_t>(offset)) != 0) return 1;
    g_remember.lastOffset = offset;
    RefreshView();
    return 0;
}

void APP_CmdRelocate()
{
    int64_t offset = g_remember.lastOffset;
    ValueField field{16, kValueMin, kValueMax, "Offset (hex)", &offset};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter offset", &field, 1) == 0) APP_Relocate(offset);
}

void APP_CmdDeleteRange()
{
    int64_t start = g_remember.deleteStart, end = g_remember.deleteEnd;
    ValueField fields[2] = {{16, kValueMin, kValueMax, "Start Address (hex)", &start},
                            {16, kValueMin, kValueMax, "End Address (hex)", &end}};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter range", fields, 2) != 0) return;
    g_remember.deleteStart = start;
    g_remember.deleteEnd = end;
    MEM_DeleteRange(APP_CurrentImage(), static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    RefreshView();
}

int APP_ReadBack(int64_t start, int64_t end)
{
    uint32_t count = 0;
    switch (APP_CheckReadBack(start, end, &count)) {
    case APP_READBACK_EMPTY:
        APP_Notify(g_appState.mainWindow, "End address must be > start address!", "Error", APP_MB_OK);
        return 1;
    case APP_READBACK_TOO_LARGE:
        APP_Error("Range too large to read back!");
        return 1;
    case APP_READBACK_OK:
        break;
    }
    g_remember.readStart = start;
    g_remember.readEnd = end;
    APP_CloseHexView();
    auto* image = static_cast<MemImage*>(LINK_ReadBack(1, static_cast<uint32_t>(start), count));
    // What was read stays, also after a failure or a cancel.
    if (image) ShowImage(image);
    return 0;
}

void APP_CmdReadBack()
{
    TargetInfo t;
    LINK_GetTargetInfo(&t);
    int64_t start = g_remember.readStart, end = g_remember.readEnd;
    if (start == -1) start = t.range_start[0];
    if (end == -1) end = static_cast<int64_t>(t.range_start[0]) + t.range_length[0] - 1;
    ValueField fields[2] = {{16, kValueMin, kValueMax, "Start Address (hex)", &start},
                            {16, kValueMin, kValueMax, "End Address (hex)", &end}};
    if (UTIL_EnterValues(g_appState.mainWindow, "Enter range", fields, 2) == 0) APP_ReadBack(start, end);
}

void APP_CmdLineReadBack()
{
    const uint32_t start = static_cast<uint32_t>(CMDLINE_GetHexValue());
    if (CMDLINE_ValueError()) return;
    if (CMDLINE_GetChar() != '-') {
        APP_Error("Separator has to be -");
        return;
    }
    const uint32_t end = static_cast<uint32_t>(CMDLINE_GetHexValue());
    if (CMDLINE_ValueError()) return;
    if (end < start) {
        APP_Error("End Address < Start Address!");
        return;
    }
    if (APP_ReadBack(start, end) != 0) CMDLINE_Stop();
}

void APP_CmdLineRelocate()
{
    if (!APP_CurrentImage()) {
        APP_Error("Nothing to relocate");
        CMDLINE_Stop();
        return;
    }
    const int32_t offset = CMDLINE_GetHexValue();
    if (CMDLINE_ValueError()) {
        CMDLINE_Stop();
        return;
    }
    APP_Relocate(offset);
}

void APP_CmdLineSaveAs()
{
    if (!APP_CurrentImage()) {
        APP_Error("Nothing to save");
        CMDLINE_Stop();
        return;
    }
    char name[kDialogPath] = {};
    CMDLINE_GetString(name, sizeof name);
    const int type = APP_FileTypeFromName(name);
    if (type < 0) {
        APP_Error("Unknown filetype. Use *.HEX or *.MOT");
        CMDLINE_Stop();
        return;
    }
    char error[200] = {};
    if (Save(name, type, error, sizeof error) == 0) {
        SetDataFile(name, type);
        APP_RecentAdd(RECENT_FILES, name);
        ViewMem_SetFileName(APP_FindHexView(), name);
        RefreshView();
    }
    if (error[0]) {
        APP_Error(error);
        CMDLINE_Stop();
    }
}

void APP_OnDropFiles(HDROP drop)
{
    char path[kDialogPath] = {};
    const UINT n = DragQueryFileA(drop, 0, path, sizeof path);
    DragFinish(drop);
    if (n > 0) APP_OpenDataFile(path);
}
