// Command dispatch, the enabling rules of the menu bar and the status-bar
// help while the user moves through the menus.
#include <windows.h>

#include "link/link.h"
#include "link/win32/status_bar_win.h"
#include "shell/app_data.h"
#include "shell/app_title.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "shell/jobs.h"
#include "shell/recent.h"
#include "shell/unattended.h"
#include "shell/win32/about_win32.h"
#include "shell/win32/app_state.h"
#include "shell/win32/close_win32.h"
#include "shell/win32/commands_win32.h"
#include "shell/win32/data_win32.h"
#include "shell/win32/options_win32.h"
#include "shell/win32/project_win32.h"
#include "shell/win32/views_win32.h"
#include "support/resource_ids.h"
#include "support/texts.h"

namespace {

const char kLegalNotice[] = "\r\n\r\n"
                            "Copyright (C) 2009-2026\r\n"
                            "DRAVIK measuring instruments\r\n"
                            "www.dravik.example\r\n";

struct HelpRow {
    int id;
    const char* text;
};
const HelpRow kMenuHelp[] = {
    {IDM_EXIT, TXT_END_THE_APPLICATION},
    {IDM_FILE_OPEN, TXT_OPEN_FILE_SELECT_DIALOG},
    {IDM_ABOUT, TXT_SHOW_THE_ABOUT_BOX},
};

void Enable(HMENU menu, UINT id, bool on)
{
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// The commands that start a target job (the menu's and the command list's).
bool IsTargetCommand(int id)
{
    return (id >= IDM_TARGET_CHECK_BLANK && id <= IDM_TARGET_READ_BACK) || id == IDM_CMD_READ_BACK;
}

// The user's commands that would free, replace or change the current data,
// or change the port or the password; what the refusal calls them. The
// command list never sends these.
const char* ChangesWhatJobsUse(int id)
{
    switch (id) {
    case IDM_FILE_OPEN:
    case IDM_VIEW_HEX:
        return "Opening a file";
    case IDM_FILE_SAVE:
    case IDM_FILE_SAVE_AS:
        return "Saving";   // a save takes the typed bytes into the data
    case IDM_PROJECT_OPEN:
        return "Opening a project";
    case IDM_EDIT_RELOCATE:
        return "Relocating";
    case IDM_EDIT_DELETE_RANGE:
        return "Deleting a range";
    case IDM_TARGET_READ_BACK:
        return "Reading back";
    case IDM_OPTIONS:
        return "Changing the options";
    default:
        break;
    }
    if (id >= IDM_RECENT_FILE_FIRST && id <= IDM_RECENT_FILE_LAST) return "Opening a file";
    if (id >= IDM_RECENT_PROJECT_FIRST && id <= IDM_RECENT_PROJECT_LAST) return "Opening a project";
    return nullptr;
}

void RunTargetCommand(int id)
{
    // Read back's range dialog is this program's; the rest is the body the
    // command list runs in every program.
    if (id == IDM_TARGET_READ_BACK) {
        APP_CmdReadBack();
        return;
    }
    APP_RunTargetCommand(id);
}

}   // namespace

void APP_OnCommand(HWND frame, int id)
{
    if (const char* what = ChangesWhatJobsUse(id)) {
        if (APP_RefuseIfBusy(what)) return;
    }
    if (IsTargetCommand(id)) {
        // The frame is closing: nothing new starts.
        if (APP_StopRequested()) return;
        // One job at a time; the menus grey these while one runs.
        if (APP_JobRunning()) {
            StatusBar_SetText(APP_BusyText("Starting a job").c_str(), 0, 0);
            return;
        }
        {
            AppJobScope scope;
            RunTargetCommand(id);
        }
        // A close asked for while the command ran comes now; after the end of
        // the session the system ends the program.
        if (APP_StopRequested() && !APP_JobRunning() && !APP_SessionEnded())
            PostMessageA(frame, WM_CLOSE, 0, 0);
        return;
    }
    switch (id) {
    case IDM_WINDOW_CASCADE:
        SendMessageA(g_appState.mdiClient, WM_MDICASCADE, 0, 0);
        return;
    case IDM_WINDOW_TILE_HORZ:
        SendMessageA(g_appState.mdiClient, WM_MDITILE, MDITILE_HORIZONTAL, 0);
        return;
    case IDM_WINDOW_TILE_VERT:
        SendMessageA(g_appState.mdiClient, WM_MDITILE, MDITILE_VERTICAL, 0);
        return;
    case IDM_EXIT:
        // Sent, not posted: the exit of a command list ends the frame before
        // the list goes on, as the list expects.
        SendMessageA(frame, APP_WM_EXIT, 0, 0);
        return;
    case IDM_FILE_OPEN:
        APP_CmdOpen();
        return;
    case IDM_FILE_SAVE:
        APP_CmdSave();
        return;
    case IDM_FILE_SAVE_AS:
        APP_CmdSaveAs();
        return;
    case IDM_PROJECT_OPEN:
        APP_CmdOpenProject();
        return;
    case IDM_PROJECT_SAVE:
        APP_CmdSaveProject();
        return;
    case IDM_PROJECT_SAVE_AS:
        APP_CmdSaveProjectAs();
        return;
    case IDM_EDIT_RELOCATE:
        APP_CmdRelocate();
        return;
    case IDM_EDIT_DELETE_RANGE:
        APP_CmdDeleteRange();
        return;
    case IDM_VIEW_HEX:
        // Reloads the file from disk: edits, relocations and deletions are dropped.
        if (g_appData.dataFileName[0]) {
            char path[APP_PATH_SIZE];
            lstrcpynA(path, g_appData.dataFileName, sizeof path);
            APP_OpenDataFile(path);
        }
        return;
    case IDM_VIEW_PROJECT:
        APP_ShowProjectView();
        return;
    case IDM_VIEW_TARGET:
        APP_ShowTargetView();
        return;
    case IDM_VIEW_LOG:
        APP_ShowLogView();
        return;
    case IDM_OPTIONS:
        APP_ShowOptions(frame);
        return;
    case IDM_ABOUT:
        APP_ShowAbout(frame, APP_GetTitle(), "", kLegalNotice);
        return;
    case IDM_CMD_RELOCATE:
        APP_CmdLineRelocate();
        return;
    case IDM_CMD_SAVE_AS:
        APP_CmdLineSaveAs();
        return;
    default:
        break;
    }
    if (id >= IDM_RECENT_FILE_FIRST && id <= IDM_RECENT_FILE_LAST) {
        const int index = APP_RecentLookup(g_recent[RECENT_FILES], id);
        if (index >= 0) {
            char path[RECENT_PATH_SIZE];
            lstrcpynA(path, APP_RecentGetName(g_recent[RECENT_FILES], index), sizeof path);
            APP_OpenDataFile(path);
        }
    } else if (id >= IDM_RECENT_PROJECT_FIRST && id <= IDM_RECENT_PROJECT_LAST) {
        const int index = APP_RecentLookup(g_recent[RECENT_PROJECTS], id);
        if (index >= 0) {
            char path[RECENT_PATH_SIZE];
            lstrcpynA(path, APP_RecentGetName(g_recent[RECENT_PROJECTS], index), sizeof path);
            APP_OpenProject(path);
        }
    }
}

void APP_OnInitMenu(HMENU menu)
{
    const bool idle = LINK_IsIdle() != 0;
    const bool connected = LINK_IsConnected() != 0;
    MemImage* image = APP_CurrentImage();
    const bool data = image != nullptr;
    bool fits = false;
    if (data && idle && connected) {
        TargetInfo t;
        LINK_GetTargetInfo(&t);
        fits = APP_DataFits(t, image);
    }
    Enable(menu, IDM_EDIT_RELOCATE, data);
    Enable(menu, IDM_EDIT_DELETE_RANGE, data);
    for (UINT id : {IDM_TARGET_CHECK_BLANK, IDM_TARGET_GET_CRC, IDM_TARGET_CLEAR, IDM_TARGET_MAKE_VALID,
                    IDM_TARGET_START_APP, IDM_TARGET_READ_BACK})
        Enable(menu, id, idle && connected);
    for (UINT id : {IDM_TARGET_VERIFY_LOADED, IDM_TARGET_VERIFY_ALL, IDM_TARGET_VERIFY_CRC})
        Enable(menu, id, idle && connected && data);
    Enable(menu, IDM_TARGET_PROGRAM, idle && connected && data && fits);
    Enable(menu, IDM_TARGET_AUTO, idle && connected && data && fits);
    // Not between the jobs of Auto or of a command list either: the sheet
    // restarts the link worker.
    Enable(menu, IDM_OPTIONS, idle && !APP_Busy());
}

void APP_OnMenuSelect(WPARAM itemAndFlags, HMENU menu)
{
    const UINT id = LOWORD(itemAndFlags);
    const UINT flags = HIWORD(itemAndFlags);
    const char* text = "Ready";
    const bool closing = flags == 0xFFFF && !menu;
    if (!closing && !(flags & MF_SYSMENU) && !(flags & MF_POPUP) && id != 0) {
        for (const HelpRow& row : kMenuHelp)
            if (static_cast<UINT>(row.id) == id) text = row.text;
    }
    StatusBar_SetText(text, 0, 0);
}
