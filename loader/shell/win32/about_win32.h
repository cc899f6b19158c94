#pragma once
// The About box.
#include <windows.h>

// Missing texts count as empty.
void APP_ShowAbout(HWND owner, const char* titleLine, const char* secondLine, const char* notice);
