// The commands of one run: the loader's command-list bodies, with the
// firmware's fit checked before the first job that changes the target, and
// the steps known by their command ids.

#include <string>

#include "link/link.h"
#include "link/view_log.h"
#include "run_state.h"
#include "shell/unattended.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/texts.h"

namespace {

// Why a command that failed without a failed job failed (a job that failed
// names its own reason: FLASH_JobReason).
const char* CauseOf(int id)
{
    switch (id) {
    case IDM_TARGET_VERIFY_CRC:
    case IDM_TARGET_AUTO:
        return "crc";
    case IDM_TARGET_CHECK_BLANK:
        return "verify";
    case IDM_CMD_READ_BACK:
        return "read";
    case IDM_CMD_RELOCATE:
    case IDM_CMD_SAVE_AS:
        return "data";
    default:
        return "write";
    }
}

const char* StepOf(int id)
{
    switch (id) {
    case IDM_TARGET_CHECK_BLANK:
        return "Check blank";
    case IDM_TARGET_VERIFY_CRC:
        return "Verify checksum";
    case IDM_TARGET_CLEAR:
        return "Clear target";
    case IDM_TARGET_PROGRAM:
        return "Programming target";
    case IDM_TARGET_MAKE_VALID:
        return "Make valid";
    case IDM_TARGET_AUTO:
        // A step of Auto whose job failed names itself; a failure without
        // one is the comparison of the checksums.
        return "Verify checksum";
    case IDM_CMD_READ_BACK:
        return "Read back";
    case IDM_CMD_RELOCATE:
        return "Relocate";
    case IDM_CMD_SAVE_AS:
        return "Save as";
    default:
        return "";
    }
}

bool ChangesTarget(int id)
{
    return id == IDM_TARGET_CLEAR || id == IDM_TARGET_PROGRAM || id == IDM_TARGET_MAKE_VALID ||
           id == IDM_TARGET_AUTO;
}

// Before a run that is to put the image in changes the target at all, and
// again before each job that sends it (a relocation may lie between): an
// image that the target cannot take whole is refused while the instrument
// still holds what it had. Unlike the loader, data outside the ranges is
// refused too: nobody is there to decide about a half-flashed instrument.
bool ImageFits(int id)
{
    if (!ChangesTarget(id) || !(RUN_SendsImage(id) || (g_run.sendsImage && !g_run.fitChecked))) return true;
    uint32_t first = 0;
    std::string why;
    if (LINK_CheckImageFit(g_run.image, &first, &why) == LINK_FIT_OK) {
        g_run.fitChecked = true;
        return true;
    }
    ViewLog_Print(("Firmware refused: " + why + "\r\n").c_str());
    APP_Error(("Firmware refused: " + why).c_str());
    RUN_NoteStep("Firmware check", "firmware");
    CMDLINE_Stop();
    return false;
}

// The loader's body of the command (the list's), and the exit as this run has it.
void Dispatch(int id)
{
    if (id == IDM_EXIT)
        g_run.exitRequested = true;
    else if (ImageFits(id))
        APP_RunListCommand(id);
    RUN_NoteStep(StepOf(id), CauseOf(id), id);
    // Byte-for-byte proof of what was just written, when asked for: the
    // checksum misses some corruptions and everything outside the ranges.
    if (g_run.verifyRead && RUN_SendsImage(id) && !APP_GetRunFailed() && CMDLINE_IsActive()) {
        APP_RunListCommand(IDM_TARGET_VERIFY_LOADED);
        RUN_NoteStep(TXT_VERIFY_LOADED_PROGRAM, "verify", IDM_TARGET_VERIFY_LOADED);
    }
}

}   // namespace

bool RUN_SendsImage(int id) { return id == IDM_TARGET_PROGRAM || id == IDM_TARGET_AUTO; }

// The loader's executor: one command at a time, nothing while one runs.
void RUN_Execute(int id, int)
{
    if (g_run.executing) return;
    g_run.executing = true;
    Dispatch(id);
    CMDLINE_CommandDone();
    g_run.executing = false;
}

// The module's warning box, which an unattended run leaves out.
void RUN_EchoCommandLineError(const char* text, const char* caption)
{
    // A report without a caption (an option no row knows) is the loader's
    // box without one.
    APP_MessageBox(nullptr, text, caption ? (*caption ? caption : "kflash") : nullptr,
                   APP_MB_ICONEXCLAMATION);
}
