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
