// The report boxes of the program: a task-modal message box, or the info box
// that closes itself during an unattended run.
#include "support/win32/report_win32.h"

#include "support/report.h"
#include "support/win32/util_win.h"

static_assert(APP_MB_ICONSTOP == MB_ICONSTOP && APP_MB_ICONEXCLAMATION == MB_ICONEXCLAMATION &&
                  APP_MB_ICONINFORMATION == MB_ICONINFORMATION && APP_MB_TASKMODAL == MB_TASKMODAL &&
                  APP_MB_OK == MB_OK && APP_IDOK == IDOK,
              "the portable box styles are the Windows values");

namespace {

void ShowError(const char* text, unsigned timed_ms)
{
    HWND main = static_cast<HWND>(APP_GetMainWindow());
    if (timed_ms != 0) {
        // Once the exit command has destroyed the frame there is no one to tell.
        if (main && IsWindow(main)) {
            HWND box = UTIL_ShowInfo(main, text, "Error");
            UTIL_WaitInfo(box, timed_ms);
        }
        return;
    }
    MessageBoxA(main, text, "Error", MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

int ShowBox(AppWindow owner, const char* text, const char* caption, unsigned style)
{
    return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

void WakeGui()
{
    HWND main = static_cast<HWND>(APP_GetMainWindow());
    if (main) PostMessageA(main, APP_WM_SHOW_REPORTS, 0, 0);
}

}   // namespace

const AppReportBackend APP_Win32Reports = {ShowError, ShowBox, WakeGui};
