#pragma once
// The window half of the shell's process-wide state (the rest is g_appData)
// and the frame window's private messages. GUI thread only.
#include <windows.h>

// The link worker connected: the frame logs the CRC of the loaded data.
constexpr UINT APP_WM_FILE_CRC = WM_APP + 2;
// The Exit command: the frame closes as the program's own end, not as a
// close of the window by the user.
constexpr UINT APP_WM_EXIT = WM_APP + 3;

struct AppState {
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;
    HWND mdiClient = nullptr;
    HWND statusBar = nullptr;
    UINT_PTR commandTimer = 0;
};
extern AppState g_appState;
