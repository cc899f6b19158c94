#pragma once
// The recent-file lists in the registry and in the frame's menu (the list
// logic is in shell/recent.cpp).
#include <windows.h>

void APP_RecentInit(int list, const char* prefix, int capacity, int firstId, int flags);
void APP_RecentAdd(int list, const char* path);
HMENU APP_FindMenuItem(HMENU menu, UINT id, int* position);
