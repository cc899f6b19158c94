#pragma once
// What the reports of report.h need from the platform: a table of functions
// that the program installs at start-up, before any report can be made.
// Implementations: APP_Win32Reports (win32/report_win32.h, the loader's
// boxes), kflash's console, the recorder of the native tests
// (tests/doubles) and APP_StderrReports below, which holds until another is
// installed (the native tools datafile and btlsim keep it).
#include "support/report.h"

struct AppReportBackend {
    // GUI thread. Shows an error titled "Error": for `timed_ms` milliseconds
    // in a box that closes itself (an unattended run), or until the user
    // closes it when `timed_ms` is 0.
    void (*showError)(const char* text, unsigned timed_ms);
    // GUI thread. A message box; returns the answer (APP_IDOK ...). A null
    // caption leaves the system's default title.
    int (*messageBox)(AppWindow owner, const char* text, const char* caption, unsigned style);
    // Any thread: a report waits in the queue; make the GUI thread call
    // APP_ShowQueuedErrors soon.
    void (*wakeGui)();
};

// Start-up, before other threads run. `backend` must outlive every report.
void APP_InstallReportBackend(const AppReportBackend& backend);

// Errors and notices on stderr, one line each; every box counts as answered
// with OK, and a report waits in no queue (a tool reports on its own thread).
extern const AppReportBackend APP_StderrReports;
