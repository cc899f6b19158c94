// The reports of a program without windows: one line each on stderr.
#include <cstdio>

#include "support/report_platform.h"

namespace {

void ShowError(const char* text, unsigned) { std::fprintf(stderr, "Error: %s\n", text ? text : ""); }

int ShowNote(AppWindow, const char* text, const char* caption, unsigned)
{
    std::fprintf(stderr, "%s: %s\n", caption && *caption ? caption : "Note", text ? text : "");
    return APP_IDOK;
}

void WakeGui() {}

}   // namespace

const AppReportBackend APP_StderrReports = {ShowError, ShowNote, WakeGui};
