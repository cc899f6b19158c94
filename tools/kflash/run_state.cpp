// What the parts of one run share: its state and the small helpers over it.
#include "run_state.h"

#include <cstdio>

#include "support/report.h"

RunState g_run;

MemImage* RUN_CurrentImage() { return g_run.image; }

// The data commands' home for the current data: this run holds it.
void RUN_ReplaceImage(MemImage* image)
{
    if (g_run.image) MEM_Free(g_run.image);
    g_run.image = image;
}

std::string RUN_Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

FlashTarget RUN_TargetFrom(const BtlIdentity& id, bool passwordRefused)
{
    FlashTarget f;
    f.known = true;
    f.passwordRefused = passwordRefused;
    if (f.passwordRefused) return f;
    f.version = id.version;
    f.cpu = id.cpu_name;
    f.app = id.app_name;
    for (int r = 0; r < 2; ++r) {
        f.rangeStart[r] = id.range_start[r];
        f.rangeLength[r] = id.range_length[r];
    }
    return f;
}

FlashTarget RUN_TargetOf(const TargetInfo& t)
{
    return RUN_TargetFrom(t, t.connected == 0 && t.password_refused != 0);
}

// The step after which the run has failed, the first one only, and why.
void RUN_NoteStep(const char* step, const char* cause, int id)
{
    if (!APP_GetRunFailed() || !g_run.failedStep.empty()) return;
    g_run.failedStep = step;
    g_run.failedCause = cause;
    g_run.failedId = id;
}
