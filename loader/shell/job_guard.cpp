// The scopes of the running target commands and the stop request of a
// closing frame.
#include "shell/job_guard.h"

#include <atomic>

#include "link/link.h"
#include "link/view_log.h"
#include "shell/cmdline.h"
#include "support/report.h"

namespace {

// Counts the scopes of running target commands in plain GUI-thread globals. It combines that count
// with the link worker's state and the command-list flags to answer whether the program is busy.
// The stop request is the only atomic flag: it can be set from any thread and is cleared only by a
// reset.
int g_scopes = 0;             // GUI thread
bool g_listStarted = false;   // GUI thread
bool g_waiting = false;       // GUI thread
std::atomic<bool> g_stopRequested{false};
void (*g_busyStatus)(const char* text) = nullptr;   // GUI thread

}   // namespace

// Nested scopes only add to the count, so the guard holds until the outermost scope ends.
AppJobScope::AppJobScope() { ++g_scopes; }

AppJobScope::~AppJobScope() { --g_scopes; }

bool APP_JobRunning() { return g_scopes > 0 || !LINK_IsIdle(); }

void APP_NoteCommandListStarted() { g_listStarted = true; }

void APP_NoteWaitingForTarget(bool waiting) { g_waiting = waiting; }

bool APP_CommandListRunning()
{
    // Both paths need the command line to be active. Waiting counts only once the target has
    // connected.
    return (g_listStarted || (g_waiting && LINK_IsConnected())) && CMDLINE_IsActive();
}

bool APP_Busy() { return APP_JobRunning() || APP_CommandListRunning(); }

std::string APP_BusyText(const char* what)
{
    return std::string(what ? what : "This") + " is not possible while a job runs";
}

bool APP_RefuseIfBusy(const char* what)
{
    if (!APP_Busy()) return false;
    const std::string text = APP_BusyText(what);
    if (g_busyStatus) g_busyStatus(text.c_str());
    ViewLog_Print((text + "\r\n").c_str());
    return true;
}

void APP_SetBusyStatusHook(void (*show)(const char* text)) { g_busyStatus = show; }

void APP_RequestStop()
{
    // The flag is set before the cancel, so a composed command that checks it after its cancelled
    // step sees it.
    g_stopRequested.store(true);
    APP_SetClosing(true);
    LINK_CancelCallback();
}

bool APP_StopRequested() { return g_stopRequested.load(); }

void APP_ResetJobGuard()
{
    // Clears every flag, including the closing state.
    g_scopes = 0;
    g_listStarted = false;
    g_waiting = false;
    g_stopRequested.store(false);
    APP_SetClosing(false);
}
