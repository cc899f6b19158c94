#pragma once
// The Win32 side of the reports: the loader's boxes, and the message the main
// window receives when another thread has queued an error report for it.
#include <windows.h>

#include "support/report_platform.h"

// Task-modal message boxes; an unattended run's error in the info box that
// closes itself. Installed by the program at start-up.
extern const AppReportBackend APP_Win32Reports;

// The frame window answers it with APP_ShowQueuedErrors.
constexpr UINT APP_WM_SHOW_REPORTS = WM_APP + 1;
