// The report boxes of the native tools: errors and notices go to stderr, one
// line each, and every box counts as answered with OK.
#include <cstdio>

#include "support/report.h"
#include "support/report_platform.h"

void APP_PlatformShowError(const char* text, unsigned)
{
    std::fprintf(stderr, "Error: %s\n", text ? text : "");
}

int APP_PlatformMessageBox(AppWindow, const char* text, const char* caption, unsigned)
{
    std::fprintf(stderr, "%s: %s\n", caption && *caption ? caption : "Note", text ? text : "");
    return APP_IDOK;
}

// A tool reports on the thread it runs on; nothing waits in a queue.
void APP_PlatformWakeGui() {}
