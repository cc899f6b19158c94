#pragma once
// The options property sheet (applying it is shell/options.cpp).
#include <windows.h>

// Runs the sheet modally, then redraws the project view.
void APP_ShowOptions(HWND owner);
