// The outcome of one run: its data, what the target reported, the step that
// failed and why, as the last line, the parent and the record have it.

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "run_state.h"
#include "shell/data_commands.h"
#include "support/report.h"
#include "support/resource_ids.h"

namespace {

// Lists at most four areas as inclusive start-end hex pairs, the end being start + length - 1; a
// fifth area adds "..., (N ranges)" with the total and stops. "-" when there is no image, the lock
// fails or there are no areas.
std::string Ranges(MemImage* image)
{
    if (!image || MEM_Lock(image) != 0) return "-";
    std::string text;
    int shown = 0;
    for (const MemArea* a = image->first; a; a = a->next, ++shown) {
        // shown counts the areas already listed, so this is reached on the fifth area.
        if (shown == 4) {
            text += ", ... (" + std::to_string(image->areaCount) + " ranges)";
            break;
        }
        text += (text.empty() ? "" : ", ") + RUN_Hex(a->start) + "-" + RUN_Hex(a->start + a->length - 1);
    }
    MEM_Unlock(image);
    return text.empty() ? "-" : text;
}

// Every area with no cap; empty when there is no image or the lock fails.
std::vector<FlashArea> Areas(MemImage* image)
{
    std::vector<FlashArea> areas;
    if (!image || MEM_Lock(image) != 0) return areas;
    for (const MemArea* a = image->first; a; a = a->next) areas.push_back({a->start, a->length});
    MEM_Unlock(image);
    return areas;
}

}   // namespace

FlashSummary RUN_Summarise(double seconds)
{
    FlashSummary s;
    // The status comes only from the run-failed flag; the jobs below only name the step and cause.
    s.status = APP_GetRunFailed() ? 1 : 0;
    // A stop signal makes the result "cancelled", even when the run had also failed.
    s.result = CONSOLE_Signal() ? "cancelled" : s.status ? "FAILED" : "done";
    int64_t programmed = 0, read = 0;
    bool programmedAny = false;
    const std::vector<ConsoleJob> jobs = CONSOLE_FinishedJobs();
    const ConsoleJob* failedJob = nullptr;
    for (const ConsoleJob& j : jobs) {
        // The first job that did not end ok is the one the failure is laid at.
        if (j.result != LINK_RESULT_OK && !failedJob) failedJob = &j;
        if (!j.countsBytes) continue;
        if (j.code == LINK_JOB_PROGRAM) {
            programmed += j.bytes;
            programmedAny = true;
        } else if (j.code == LINK_JOB_READ_BACK) {
            read += j.bytes;
        }
    }
    // Programmed bytes when any counting program job ran, else the bytes read back; e.g. 4096
    // programmed and 4096 read give 4096, not 8192.
    s.bytes = programmedAny ? programmed : read;
    s.ranges = Ranges(g_run.image);
    // -1 marks "no data loaded", kept apart from an empty image.
    s.dataBytes = g_run.image ? static_cast<int64_t>(MEM_GetByteCount(g_run.image)) : -1;
    s.crc.assign(1, '-');
    // The image's CRC needs the target's description, so it stays "-" until a target was seen.
    if (g_run.image && g_run.targetKnown) s.crc = RUN_Hex(APP_ImageCrc(g_run.image, g_run.target));
    s.areas = Areas(g_run.image);
    // targetCrc stays at its default unless the target reported a real CRC.
    if (g_run.targetKnown && g_run.target.target_crc != LINK_CRC_UNKNOWN)
        s.targetCrc = g_run.target.target_crc;
    s.baud = g_run.baud;
    // Connect attempts are only reported once a port was configured, which set the baud rate.
    if (g_run.baud != 0) {
        // Never connected: every request written was a connect request.
        const int64_t connects = g_run.connectRequests.load();
        // A negative counter falls back to the line's count of requests.
        s.connectAttempts = connects >= 0 ? connects : static_cast<int64_t>(BTL_LineRecord().requests);
    }
    s.seconds = seconds;
    if (s.status) {
        s.reason = CONSOLE_FirstError();
        // The first error shown, else the last log line, so a failure that only logged still has a
        // reason.
        if (s.reason.empty()) s.reason = CONSOLE_LastLog();
        s.step = failedJob ? failedJob->title : g_run.failedStep;
        // Cancellation first, then the failed job's own reason, then the step noted by the run,
        // with "write" when none gave one.
        s.cause = CONSOLE_Signal() ? "cancelled"
                  : failedJob      ? FLASH_JobReason(*failedJob)
                                   : g_run.failedCause;
        if (s.cause.empty()) s.cause = "write";
        // The comparison of Auto or Verify checksum names both checksums.
        const bool compared = g_run.failedId == IDM_TARGET_AUTO || g_run.failedId == IDM_TARGET_VERIFY_CRC;
        // Only for a failure without a failed job, in Auto or Verify checksum, with both checksums
        // known, is the reason replaced by the two values.
        if (!failedJob && compared && s.targetCrc >= 0 && s.crc != "-")
            s.reason = "Verify checksum failed: the target reports CRC " +
                       RUN_Hex(static_cast<uint32_t>(s.targetCrc)) + ", the data's is " + s.crc;
    }
    return s;
}

int64_t RUN_FileSize(const std::string& path)
{
    // -1 for an empty path or a file that cannot be opened; a failing ftell also yields -1.
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    int64_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
    return size;
}
