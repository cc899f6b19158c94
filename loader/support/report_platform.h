#pragma once
// What the reports of report.h need from the platform. One implementation per
// build, chosen at link time: win32/report_win32.cpp in the program, a
// recorder in the native tests (tests/doubles), stderr in the native tools.
#include "support/report.h"

// GUI thread. Shows an error titled "Error": for `timed_ms` milliseconds in a
// box that closes itself (an unattended run), or until the user closes it
// when `timed_ms` is 0.
void APP_PlatformShowError(const char* text, unsigned timed_ms);

// GUI thread. A message box; returns the answer (APP_IDOK ...). A null
// caption leaves the system's default title.
int APP_PlatformMessageBox(AppWindow owner, const char* text, const char* caption, unsigned style);

// Any thread: a report waits in the queue; make the GUI thread call
// APP_ShowQueuedErrors soon.
void APP_PlatformWakeGui();
