// Verify checksum and Auto.
#include "shell/jobs.h"

#include <string>

#include "link/link.h"
#include "link/view_log.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "support/report.h"
#include "support/run_ledger.h"
#include "support/texts.h"

int APP_VerifyChecksum(int show)
{
    // The data whose CRC is taken stays until the target's CRC is compared.
    AppJobScope scope;
    const uint32_t fileCrc = APP_FileCrc();
    const uint32_t targetCrc = LINK_GetCrc(0);
    // Without loaded data there is nothing to compare: a target CRC that
    // happens to be 0 must not pass for the CRC of no file. Any 16-bit
    // value the target delivers is a CRC, 0 and 1 included.
    const bool ok = APP_CurrentImage() && targetCrc != LINK_CRC_UNKNOWN && targetCrc == (fileCrc & 0xFFFFu);
    if (show && !ok && CMDLINE_IsActive() && CMDLINE_NobodyAtScreen()) {
        // The notice is silent in a run that ends by itself; its exit status
        // must not tell that the target holds the data, and its record says why.
        APP_Error("Verify CRC: Failed");
    }
    if (show) APP_Notify(APP_GetMainWindow(), ok ? "Success" : "Failed", TXT_VERIFY_CRC, APP_MB_OK);
    return ok ? 0 : 1;
}

int APP_Auto()
{
    // One image from Clear to the checksum: nothing the user does meanwhile
    // replaces or changes it.
    AppJobScope scope;
    // Taken now: a cancel in a step stops the list before Auto ends.
    const bool fromList = CMDLINE_IsActive();
    MemImage* image = APP_CurrentImage();
    struct Step {
        const char* name;
        int (*run)(MemImage* image);
    };
    static const Step steps[] = {
        {"Clear", [](MemImage*) { return LINK_Clear(0); }},
        {"Program", [](MemImage* i) { return LINK_Program(0, i); }},
        {TXT_MAKE_VALID, [](MemImage*) { return LINK_MakeValid(0); }},
        {"Verify checksum", [](MemImage*) { return APP_VerifyChecksum(0); }},
    };
    std::string stopped;   // why Auto ended early; empty when every step ran
    // Auto's success rests on the target's checksum over its ranges: an
    // image that the program step cannot send whole (none, or bytes between
    // the ranges, which it skips), or with bytes outside the ranges, which
    // the checksum cannot cover, is refused before Clear: the instrument
    // must not be erased for data that cannot be proven.
    uint32_t first = 0;
    std::string why;
    const LinkFit fit = LINK_CheckImageFit(image, &first, &why);
    const uint32_t connection = LINK_ConnectionCount();
    if (fit != LINK_FIT_OK) {
        ViewLog_Print(("Auto refused: " + why + "\r\n").c_str());
        APP_Error(why.c_str());
        stopped = "refused";
    }
    for (const Step& step : steps) {
        if (!stopped.empty()) break;
        if (APP_StopRequested()) {
            // The frame is closing: a step that has no Cancel button ran to
            // its end, but the next one must not start.
            ViewLog_Print(TXT_JOB_HAS_BEEN_CANCELLED_LINE);
            APP_StopCommandList();
            stopped = "cancelled";
            break;
        }
        const int result = step.run(image);
        if (result != 0) {
            // A cancelled step was not a failure of the target's.
            stopped = std::string(step.name) + (result == LINK_RESULT_CANCELLED ? " cancelled" : " failed");
            break;
        }
    }
    if (stopped.empty() && LINK_ConnectionCount() != connection) {
        // The target was lost on the way and connected anew (another
        // instrument, or one that now tells other ranges): the checksum
        // proves nothing about what the earlier steps sent.
        ViewLog_Print(TXT_TARGET_LOST_DURING_AUTO_LINE);
        APP_Error(TXT_TARGET_LOST_DURING_AUTO);
        stopped = "target lost";
    }
    const bool failed = !stopped.empty();
    // Unattended, or with the frame closing, nobody sees the notice: the log
    // says where Auto ended.
    if (failed && (fromList || APP_StopRequested()))
        ViewLog_Print(("Auto stopped: " + stopped + "\r\n").c_str());
    // Whatever made Auto of a command list stop, the exit status must not
    // tell the launcher that the target was flashed.
    if (failed && fromList) RUN_Fail(("Auto stopped: " + stopped).c_str());
    // Silent while the frame closes (APP_RequestStop): a close ends without
    // a click.
    APP_Notify(APP_GetMainWindow(), failed ? TXT_JOB_FAILED : TXT_JOB_SUCCEED, "Auto", APP_MB_OK);
    return failed ? 1 : 0;
}
