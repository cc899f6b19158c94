#pragma once
// The Win32 side of the reports: the message the main window receives when
// another thread has queued an error report for it.
#include <windows.h>

// The frame window answers it with APP_ShowQueuedErrors.
constexpr UINT APP_WM_SHOW_REPORTS = WM_APP + 1;
