// The run a command line drives: the wait for the target, the ticks of the
// command list and the commands it runs.
#include "shell/unattended.h"

#include <chrono>

#include "link/link.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "shell/jobs.h"
#include "support/resource_ids.h"
#include "support/run_ledger.h"
#include "support/settings.h"

bool APP_WaitForTarget(AppServe serve)
{
    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the wall clock neither shortens nor stretches the wait.
    const Clock::time_point start = Clock::now();
    // Read once per wait; 0 or a negative value never passes the check below, so the wait goes on
    // until the target or serve ends it.
    const int32_t timeout = APP_GetTimeout(APP_TIMEOUT_CONNECT);
    // The loop leaves only by break, so the note is cleared on every way out.
    APP_NoteWaitingForTarget(true);
    while (!LINK_IsConnected()) {
        if (timeout > 0 && Clock::now() - start >= std::chrono::milliseconds(timeout)) break;
        // A target that refused the password three times will not take it.
        if (LINK_PasswordGivenUp()) break;
        // Each round serves for at most APP_WAIT_TICK_MS, so the time-out and the password state
        // are looked at about every 20 ms.
        if (!serve(APP_WAIT_TICK_MS)) break;
    }
    APP_NoteWaitingForTarget(false);
    // Read again instead of inferred from which break ended the loop.
    return LINK_IsConnected() != 0;
}

void APP_StartCommandList() { APP_NoteCommandListStarted(); }

bool APP_CommandTick()
{
    // Noted on every tick as well, so a tick that comes first still marks the list as begun.
    APP_NoteCommandListStarted();
    // A tick inside a running job's loop waits for its end; a closing
    // program starts nothing more.
    if (APP_JobRunning() || APP_StopRequested()) return CMDLINE_IsActive();
    // At most one queued command runs per tick.
    CMDLINE_RunNext();
    return CMDLINE_IsActive();
}

bool APP_RunTargetCommand(int id)
{
    // Built before the switch, so every command runs inside a job scope; an unknown id opens and
    // closes one too before returning false.
    AppJobScope scope;
    switch (id) {
    case IDM_TARGET_CHECK_BLANK:
        LINK_CheckBlank(1);
        return true;
    case IDM_TARGET_GET_CRC:
        LINK_GetCrc(1);
        return true;
    case IDM_TARGET_VERIFY_LOADED:
        LINK_VerifyLoaded(1, APP_CurrentImage());
        return true;
    case IDM_TARGET_VERIFY_ALL:
        LINK_VerifyAll(1, APP_CurrentImage());
        return true;
    case IDM_TARGET_VERIFY_CRC:
        APP_VerifyChecksum(1);
        return true;
    case IDM_TARGET_CLEAR:
        LINK_Clear(1);
        return true;
    case IDM_TARGET_PROGRAM:
        LINK_Program(1, APP_CurrentImage());
        return true;
    case IDM_TARGET_MAKE_VALID:
        LINK_MakeValid(1);
        return true;
    case IDM_TARGET_AUTO:
        APP_Auto();
        return true;
    case IDM_TARGET_START_APP:
        LINK_StartApplication(1);
        return true;
    case IDM_CMD_READ_BACK:
        APP_CmdLineReadBack();
        return true;
    default:
        return false;
    }
}

bool APP_RunListCommand(int id)
{
    // Target commands are tried first; only ids it does not know reach relocate and save as.
    if (APP_RunTargetCommand(id)) return true;
    switch (id) {
    case IDM_CMD_RELOCATE:
        APP_CmdLineRelocate();
        return true;
    case IDM_CMD_SAVE_AS:
        APP_CmdLineSaveAs();
        return true;
    default:
        return false;
    }
}

void APP_CloseDuringList(const char* why)
{
    // Without a running list the close is left alone.
    if (!APP_CommandListRunning()) return;
    // The running job is cancelled before the list is abandoned with the reason for the log.
    if (APP_JobRunning()) RUN_CancelRunning();
    CMDLINE_Abandon(why);
}

void APP_RunCommandList(AppServe serve)
{
    APP_StartCommandList();
    while (CMDLINE_IsActive()) {
        // A tick during a running job runs nothing but keeps the loop going; only an inactive list
        // or serve's false ends it.
        if (!APP_CommandTick()) break;
        if (!serve(APP_COMMAND_TICK_MS)) break;
    }
}
