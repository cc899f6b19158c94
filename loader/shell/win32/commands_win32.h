#pragma once
// The frame's menu commands: dispatch, the enabling rules of the menu bar and
// the status-bar help.
#include <windows.h>

void APP_OnCommand(HWND frame, int id);
void APP_OnInitMenu(HMENU menu);
void APP_OnMenuSelect(WPARAM itemAndFlags, HMENU menu);
