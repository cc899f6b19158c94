// The report operations of the target jobs: start the job, wait for it, and
// tell the user how it ended. GUI thread only.
#include <cstdio>

#include "link/link_jobs.h"
#include "link/job_wait.h"
#include "link/link_state.h"
#include "link/progress.h"
#include "link/view_log.h"
#include "support/report.h"
#include "support/texts.h"

namespace {

// Passed as the style of the success notices, so each one shows a single OK button.
constexpr unsigned kPlainOkBox = 0;   // MB_OK

// The ranges of the target connected now; none when no target is.
LinkRanges ConnectedRanges()
{
    // Value-initialised, so any field LINK_GetTargetInfo leaves unwritten reads as zero and yields
    // zero-length ranges.
    TargetInfo info{};
    LINK_GetTargetInfo(&info);
    return LINK_RangesOf(info);
}

// Whether the last LINK_RunJob really ran a job.
bool g_ran = false;

// The result of the job just waited for. A job that could not start (no
// target) is reported as an error rather than with a stale earlier result.
int Result()
{
    // g_ran is cleared at the start of every RunJobWith, so this reflects only the most recent
    // start attempt, never a result left behind by an earlier job.
    return g_ran ? static_cast<int>(LINK_State().job_result) : static_cast<int>(LINK_RESULT_ERROR);
}

// The log lines and boxes of one job; failure_fmt is filled with two unsigned 32-bit values, a
// then b.
struct ReportTexts {
    const char* success_log;
    const char* success_box;
    const char* failure_log;
    const char* failure_fmt;   // null: the job has no failure report
};

// Logs and shows success or failure as the texts say; a failed result with no failure_log gets no
// report here, and error or cancel is left to LINK_ReportEnd, which runs for every result.
int Finish(int interactive, const char* title, const ReportTexts& t, uint32_t a, uint32_t b)
{
    // Read once, so the report and the returned value always agree.
    int result = Result();
    if (result == LINK_RESULT_OK) {
        ViewLog_Print(t.success_log);
        if (interactive) APP_Notify(APP_GetMainWindow(), t.success_box, title, kPlainOkBox);
    } else if (result == LINK_RESULT_FAILED && t.failure_log) {
        ViewLog_Print(t.failure_log);
        if (interactive) {
            char text[200];
            // SimpleJob passes the target's value as a and the address as b, so the format's first
            // field is the value.
            std::snprintf(text, sizeof text, t.failure_fmt, a, b);
            APP_Error(text);
        }
    }
    LINK_ReportEnd(interactive);
    return result;
}

// What a report hands the worker with its job. Written only once the job
// can start: a job still running must keep its own parameters.
struct JobParams {
    bool image = false;   // the job image is `job_image`
    void* job_image = nullptr;
    bool range = false;   // job address and count (read back)
    uint32_t address = 0;
    int32_t count = 0;
};

// Starts a job only when a target is connected and the worker is idle; otherwise it returns at
// once with g_ran false, which Result turns into an error.
void RunJobWith(uint8_t code, const char* title, const char* text, uint32_t flags, const JobParams& p)
{
    g_ran = false;
    // A second job would overwrite the parameters of the one the worker runs.
    if (!LINK_IsConnected() || !LINK_IsIdle()) return;
    LinkState& s = LINK_State();
    // Parameters are written only past the idle check, so a running job never sees its inputs
    // change under it.
    if (p.image) s.job_image = p.job_image;
    if (p.range) {
        s.job.address = p.address;
        s.job.count = p.count;
    }
    char line[300];
    std::snprintf(line, sizeof line, "%s started\r\n", title);
    ViewLog_Print(line);
    PROGRESS_Open(APP_GetMainWindow(), title, text, flags);
    PROGRESS_SetCancelCallback(LINK_CancelCallback);
    // The release store makes the parameters written above visible to a worker that reads the code
    // with acquire before it runs the job.
    s.job_code.store(code, std::memory_order_release);
    LINK_WaitJob(s.job_code);
    PROGRESS_Close();
    // Set only after the wait returned, so job state is read only once the worker has finished
    // with it.
    g_ran = true;
}

// value_first_masked keeps only the low 8 bits of job.value: 0x1A5 is reported as A5.
int SimpleJob(int interactive, uint8_t code, const char* title, const char* text, uint32_t flags,
              const ReportTexts& t, bool value_first_masked, const JobParams& params = JobParams{})
{
    RunJobWith(code, title, text, flags, params);
    const LinkJobState& job = LINK_State().job;
    uint32_t value = static_cast<uint32_t>(job.value);
    if (value_first_masked) value &= 0xFF;
    return Finish(interactive, title, t, value, job.address);
}

}   // namespace

// Raises the flag the job bodies poll between chunks and bytes; the job then ends as cancelled.
void LINK_CancelCallback() { LINK_State().cancel.store(1); }

// Reads the state directly, without the g_ran check Result applies.
int LINK_GetJobResult() { return LINK_State().job_result; }

void LINK_RunJob(uint8_t code, const char* title, const char* text, uint32_t flags)
{
    RunJobWith(code, title, text, flags, JobParams{});
}

// Reports only error and cancel; OK and failed return without a word here.
int LINK_ReportEnd(int interactive)
{
    int result = Result();
    if (result == LINK_RESULT_ERROR) {
        ViewLog_Print(TXT_ERROR_DURING_JOB_LINE);
        if (interactive) APP_Error(TXT_COULD_NOT_EXECUTE_COMMAND);
    } else if (result == LINK_RESULT_CANCELLED) {
        ViewLog_Print(TXT_JOB_HAS_BEEN_CANCELLED_LINE);
        if (interactive) APP_Error(TXT_JOB_HAS_BEEN_CANCELLED_LINE);
        // A cancel also stops the command list, whether or not the job ran interactively.
        APP_StopCommandList();
    }
    return result;
}

int LINK_CheckBlank(int interactive)
{
    static const ReportTexts t = {TXT_CHECK_BLANK_SUCCEED_LINE, TXT_TARGET_IS_BLANK,
                                  TXT_CHECK_BLANK_FAILED_LINE, TXT_TARGET_NOT_BLANK_AT_ADDRESS};
    return SimpleJob(interactive, LINK_JOB_CHECK_BLANK, TXT_CHECK_BLANK, "Status", 0, t, true);
}

int LINK_Clear(int interactive)
{
    static const ReportTexts t = {TXT_CLEAR_TARGET_SUCCEED_LINE, TXT_TARGET_IS_BLANK,
                                  TXT_CLEAR_TARGET_FAILED_LINE, TXT_TARGET_NOT_BLANK_AT_ADDRESS};
    return SimpleJob(interactive, LINK_JOB_CLEAR, TXT_CLEAR_TARGET, "Status", 0, t, true);
}

// The CRC comes from the target info after the job; LINK_CRC_UNKNOWN when no target is connected,
// whatever the job's result.
uint32_t LINK_GetCrc(int interactive)
{
    LINK_RunJob(LINK_JOB_GET_CRC, TXT_GET_CRC, "Status", 0);
    TargetInfo info;
    LINK_GetTargetInfo(&info);
    uint32_t crc = info.connected ? info.target_crc : LINK_CRC_UNKNOWN;
    if (Result() == LINK_RESULT_OK) {
        char text[64];
        std::snprintf(text, sizeof text, TXT_TARGET_CRC_IS_LINE, crc);
        ViewLog_Print(text);
        if (interactive) APP_Notify(APP_GetMainWindow(), text, TXT_GET_CRC, kPlainOkBox);
    }
    LINK_ReportEnd(interactive);
    return crc;
}

int LINK_Program(int interactive, void* image)
{
    static const ReportTexts t = {TXT_PROGRAMMING_TARGET_SUCCEED_LINE, TXT_TARGET_PROGRAMMED,
                                  TXT_PROGRAMMING_TARGET_FAILED_LINE, TXT_ERROR_OCCURED_ON_ADDRESS};
    JobParams p;
    p.image = true;
    p.job_image = image;
    RunJobWith(LINK_JOB_PROGRAM, TXT_PROGRAMMING_TARGET, "Status", PROGRESS_WITH_CANCEL, p);
    const LinkJobState& job = LINK_State().job;
    // g_ran keeps a refusal recorded by an earlier job from being reported when this one never
    // started.
    if (g_ran && job.refused_fit != LINK_FIT_OK && Result() == LINK_RESULT_FAILED) {
        // Refused before a block went out: the box says why, with the ranges.
        const LinkRanges r = ConnectedRanges();
        ViewLog_Print(t.failure_log);
        if (interactive)
            APP_Error(LINK_FitText(static_cast<LinkFit>(job.refused_fit), job.address, r).c_str());
        LINK_ReportEnd(interactive);
        return Result();
    }
    if (g_ran && Result() == LINK_RESULT_FAILED && job.said == LINK_SAID_UNANSWERED) {
        // The target said nothing about the block: no value to tell.
        static const ReportTexts silent = {TXT_PROGRAMMING_TARGET_SUCCEED_LINE, TXT_TARGET_PROGRAMMED,
                                           TXT_PROGRAMMING_TARGET_FAILED_LINE,
                                           TXT_NO_ACKNOWLEDGE_FOR_BLOCK_AT};
        // The no-acknowledge format gets the block's address first; there is no value to show.
        return Finish(interactive, TXT_PROGRAMMING_TARGET, silent, job.address, 0);
    }
    // Value first and address second, unmasked, for a refused block or a byte the target does not
    // hold.
    return Finish(interactive, TXT_PROGRAMMING_TARGET, t, static_cast<uint32_t>(job.value), job.address);
}

int LINK_VerifyLoaded(int interactive, void* image)
{
    static const ReportTexts t = {TXT_VERIFY_LOADED_PROGRAM_SUCCEED_LINE, TXT_ALL_PROGRAM_BYTES_VERIFIED,
                                  TXT_VERIFY_LOADED_PROGRAM_FAILED_LINE, TXT_VERIFY_ERROR_AT};
    JobParams p;
    p.image = true;
    p.job_image = image;
    return SimpleJob(interactive, LINK_JOB_VERIFY_LOADED, TXT_VERIFY_LOADED_PROGRAM,
                     "Status:", PROGRESS_WITH_CANCEL, t, false, p);
}

int LINK_VerifyAll(int interactive, void* image)
{
    static const ReportTexts t = {TXT_VERIFY_ALL_BYTES_SUCCEED_LINE, TXT_ALL_BYTES_VERIFIED,
                                  TXT_VERIFY_ALL_BYTES_FAILED_LINE, TXT_VERIFY_ERROR_AT};
    JobParams p;
    p.image = true;
    p.job_image = image;
    return SimpleJob(interactive, LINK_JOB_VERIFY_ALL, TXT_VERIFY_ALL_BYTES, "Status:", PROGRESS_WITH_CANCEL,
                     t, false, p);
}

// Setting p.image with a null pointer clears the state's job image before the start; the read back
// job puts the image it builds there.
void* LINK_ReadBack(int interactive, uint32_t start, uint32_t count)
{
    static const ReportTexts t = {TXT_READ_BACK_SUCCEED_LINE, "Success", nullptr, nullptr};
    char title[80];
    std::snprintf(title, sizeof title, TXT_READ_BACK_FROM_TO, start, start + count - 1);
    JobParams p;
    p.image = true;   // the job makes its own
    p.range = true;
    p.address = start;
    p.count = static_cast<int32_t>(count);
    RunJobWith(LINK_JOB_READ_BACK, title, "Status:", PROGRESS_WITH_CANCEL, p);
    // The result is dropped: the caller tells success by a non-null image, and gets null when no
    // job started.
    Finish(interactive, title, t, 0, 0);
    return g_ran ? LINK_State().job_image : nullptr;
}

int LINK_StartApplication(int interactive)
{
    static const ReportTexts t = {TXT_START_APPLICATION_SUCCEED_LINE, TXT_APPLICATION_HAS_BEEN_STARTED,
                                  nullptr, nullptr};
    return SimpleJob(interactive, LINK_JOB_START_APP, TXT_START_APPLICATION, "Status:", 0, t, false);
}

int LINK_MakeValid(int interactive)
{
    static const ReportTexts t = {TXT_MAKE_VALID_SUCCEED_LINE, TXT_TARGET_HAS_BEEN_MADE_VALID, nullptr,
                                  nullptr};
    return SimpleJob(interactive, LINK_JOB_MAKE_VALID, TXT_MAKE_VALID, "Status:", 0, t, false);
}

// Only the three image reads LINK_CheckFit uses are filled in; the other operations stay null, and
// nothing is sent to the target.
LinkFit LINK_CheckImageFit(void* image, uint32_t* first, std::string* text)
{
    const LinkRanges r = ConnectedRanges();
    const LinkImageOps* m = LINK_MemImageOps();
    LinkJobOps ops;
    ops.image = image;
    ops.get_byte = m->get_byte;
    ops.extent = m->extent;
    ops.first_data = m->first_data;
    *first = 0;
    // A null image counts as empty without touching the operations; *first stays 0 unless a gap or
    // outside byte is found.
    const LinkFit fit = image ? LINK_CheckFit(ops, r, first) : LINK_FIT_EMPTY;
    if (text) *text = LINK_FitText(fit, *first, r);
    return fit;
}
