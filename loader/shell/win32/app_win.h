#pragma once
// The shell's Win32 state and the operations its window code shares.
#include <windows.h>
#include <shellapi.h>

#include "data/mem_image.h"

// The link worker connected: the frame logs the CRC of the loaded data.
constexpr UINT APP_WM_FILE_CRC = WM_APP + 2;

// The window half of the shell's process-wide state (the rest is g_appData).
// GUI thread only.
struct AppState {
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;
    HWND mdiClient = nullptr;
    HWND statusBar = nullptr;
    UINT_PTR commandTimer = 0;
};
extern AppState g_appState;

// -- life of the process (app_main.cpp) ------------------------------------------
int APP_Main(HINSTANCE instance, const char* commandLine, int showCommand);
int APP_Startup();
void APP_ProcessArguments();
void APP_Shutdown();
// Closes the frame (the Exit command, the window's close). While a target
// command runs, its job is cancelled and the frame closes once the command
// has ended. A close of the window itself (`byUser`) in the middle of an
// unattended command list fails the run: its list was not done.
void APP_RequestClose(HWND frame, bool byUser);

// -- frame and views (views_win32.cpp) ----------------------------------------------
HWND APP_CreateMdiClient(HWND frame);
void APP_ShowLogView();
void APP_ShowTargetView();
void APP_ShowProjectView();
HWND APP_FindHexView();
HWND APP_FindProjectView();
HWND ViewProject_Create(HWND mdiClient, const RECT* rect, const char* caption);
void ViewProject_SetTitle(HWND view, const char* projectPath);
// Sets the project view's title from the current project and redraws it.
void APP_RefreshProjectView();

// -- recent lists (recent_win32.cpp) -------------------------------------------------
void APP_RecentInit(int list, const char* prefix, int capacity, int firstId, int flags);
void APP_RecentAdd(int list, const char* path);
HMENU APP_FindMenuItem(HMENU menu, UINT id, int* position);

// -- data commands (data_win32.cpp; the logic is in data_commands.cpp) ----------------
// The hex dump view and the recent list become the home of the current data.
void APP_UseHexViewForData();
void APP_CloseHexView();
void APP_CmdOpen();
void APP_CmdSave();
void APP_CmdSaveAs();
void APP_CmdRelocate();
void APP_CmdDeleteRange();
void APP_CmdReadBack();
void APP_OnDropFiles(HDROP drop);

// -- projects (project_win32.cpp) ------------------------------------------------------
void APP_OpenProject(const char* path);
void APP_CmdOpenProject();
void APP_CmdSaveProject();
void APP_CmdSaveProjectAs();

// -- options (options_win32.cpp) ------------------------------------------------------
void APP_ShowOptions(HWND owner);

// -- commands (commands_win32.cpp) ---------------------------------------------------
void APP_OnCommand(HWND frame, int id);
// While busy (job_guard.h) the user's `what` ("Opening a file") is refused:
// the status bar and the log say so, and the result is true.
bool APP_RefuseIfBusy(const char* what);
void APP_OnInitMenu(HMENU menu);
void APP_OnMenuSelect(WPARAM itemAndFlags, HMENU menu);

// The About box; missing texts count as empty.
void APP_ShowAbout(HWND owner, const char* titleLine, const char* secondLine, const char* notice);
