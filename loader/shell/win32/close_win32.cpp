// How the frame goes: a close of the window, the Exit command, and the end
// of the Windows session.
#include "shell/win32/close_win32.h"

#include <string>

#include "link/link.h"
#include "link/view_log.h"
#include "link/win32/status_bar_win.h"
#include "shell/app_data.h"
#include "shell/job_guard.h"
#include "shell/session.h"
#include "shell/unattended.h"
#include "support/report.h"
#include "support/run_ledger.h"

namespace {

// How long the end of the session waits for a cancelled job to end: Windows
// gives a program about five seconds before it offers to end it anyway. A
// program job stops at the next block; a job without a Cancel button (clear,
// check blank) may run longer, and then the session ends without it.
constexpr DWORD kSessionEndWaitMs = 5000;
// The end of the session cannot be refused (a power failure, an update).
constexpr LPARAM kEndSessionCritical = 0x40000000;   // ENDSESSION_CRITICAL

const wchar_t kBlockReason[] = L"A job on the instrument runs. Ending it now could leave the instrument "
                               L"without a working firmware.";

bool g_sessionEnded = false;
bool g_blockReasonSet = false;

// The reason Windows shows beside the program when the end of the session
// waits for it. The functions exist from Windows Vista on: looked up, so that
// the program still starts without them.
void SetBlockReason(HWND frame, bool on)
{
    if (on == g_blockReasonSet) return;
    HMODULE user = GetModuleHandleA("user32.dll");
    if (!user) return;
    const char* name = on ? "ShutdownBlockReasonCreate" : "ShutdownBlockReasonDestroy";
    // Through a plain function pointer: the compiler then accepts the cast.
    auto entry = reinterpret_cast<void (*)()>(GetProcAddress(user, name));
    if (!entry) return;
    if (on) {
        using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
        g_blockReasonSet = reinterpret_cast<Create>(entry)(frame, kBlockReason) != FALSE;
    } else {
        using Destroy = BOOL(WINAPI*)(HWND);
        reinterpret_cast<Destroy>(entry)(frame);
        g_blockReasonSet = false;
    }
}

// Waits until the link worker has ended its job, at most `ms`. Meanwhile it
// serves only what other threads send (the worker's calls into the progress
// dialog); posted messages wait, so that nothing new starts in here.
bool WaitForIdleWorker(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!LINK_IsIdle()) {
        if (GetTickCount() - start >= ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

}   // namespace

void APP_RequestClose(HWND frame, const char* why)
{
    // The frame goes before its command list is done: the run did not do
    // what it was asked to, whatever the jobs so far reported.
    APP_CloseDuringList(why);
    if (APP_JobRunning()) {
        // The job's own loop is still on the stack and the worker still uses
        // the data and the progress dialog: cancel, and close when the
        // command has ended (the target commands post WM_CLOSE again). What
        // the cancel ends is logged, never put in a box that waits.
        APP_RequestStop();
        StatusBar_SetText("Cancelling the job, then closing", 0, 0);
        return;
    }
    // The program's own end: errors in saving the settings are shown again,
    // to whoever is still at the screen.
    if (!g_sessionEnded) APP_SetClosing(false);
    DestroyWindow(frame);
}

LRESULT APP_OnQueryEndSession(HWND frame, LPARAM flags)
{
    if (!APP_Busy() || (flags & kEndSessionCritical) || g_sessionEnded) {
        SetBlockReason(frame, false);
        return TRUE;
    }
    // Cut off in the middle of programming, the instrument may be left
    // without a working firmware.
    SetBlockReason(frame, true);
    ViewLog_Print("The session may not end while a job runs\r\n");
    return FALSE;
}

void APP_OnEndSession(HWND frame, bool ending)
{
    if (!ending) {
        // The end was called off: nothing waits for this program any more.
        SetBlockReason(frame, false);
        return;
    }
    if (g_sessionEnded) return;
    g_sessionEnded = true;
    const bool job = APP_JobRunning();
    const bool busy = APP_Busy();
    // Nothing new starts, a running job is cancelled at its next block, and
    // no box waits for a click.
    APP_RequestStop();
    if (busy) {
        // The system ends the process after this: the run is not done.
        const char* what = !job ? "The session ends: the command list has been stopped"
                           : WaitForIdleWorker(kSessionEndWaitMs)
                               ? "The session ends: the job has been cancelled"
                               : "The session ends: the job did not end in time";
        RUN_Fail(what);
        ViewLog_Print((std::string(what) + "\r\n").c_str());
    }
    // As the normal exit: the worker ends before the settings are written.
    // One that is still in its job is left to the end of the process.
    if (LINK_IsIdle()) LINK_Stop();
    APP_SaveSession();
    SetBlockReason(frame, false);
    g_appData.exiting = true;   // a wait for the target ends
}

bool APP_SessionEnded() { return g_sessionEnded; }
