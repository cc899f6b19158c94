// The platform part of the reports for the fuzz targets: counted, never shown.
#include "report_count.h"

#include "support/report_platform.h"

FuzzReports g_fuzzReports;

void APP_PlatformShowError(const char* text, unsigned)
{
    ++g_fuzzReports.errors;
    g_fuzzReports.lastError = text ? text : "";
}

int APP_PlatformMessageBox(AppWindow, const char*, const char*, unsigned)
{
    ++g_fuzzReports.boxes;
    return APP_IDOK;
}

void APP_PlatformWakeGui() {}
