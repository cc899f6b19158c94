#pragma once
// The frame's MDI client and its views.
#include <windows.h>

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
// The area the views' start rectangles cover (inside the MDI client) at `dpi`.
SIZE APP_ViewsArea(UINT dpi);
// Where a view designed at `designed` (96 DPI) starts in the MDI client: grown
// with its DPI, and in proportion inside it when the client is smaller than
// the views' area (a small screen at a high DPI), but never smaller than
// designed.
RECT APP_ViewStartRect(const RECT& designed);
