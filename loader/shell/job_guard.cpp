// The scopes of the running target commands and the stop request of a
// closing frame.
#include "shell/job_guard.h"

#include <atomic>

#include "link/link.h"
#include "shell/cmdline.h"

namespace {

int g_scopes = 0;   // GUI thread
std::atomic<bool> g_stopRequested{false};

}   // namespace

AppJobScope::AppJobScope() { ++g_scopes; }

AppJobScope::~AppJobScope() { --g_scopes; }

bool APP_JobRunning() { return g_scopes > 0 || !LINK_IsIdle(); }

bool APP_Busy() { return APP_JobRunning() || CMDLINE_IsActive(); }

std::string APP_BusyText(const char* what)
{
    return std::string(what ? what : "This") + " is not possible while a job runs";
}

void APP_RequestStop()
{
    g_stopRequested.store(true);
    LINK_CancelCallback();
}

bool APP_StopRequested() { return g_stopRequested.load(); }

void APP_ResetJobGuard()
{
    g_scopes = 0;
    g_stopRequested.store(false);
}
