// The platform part of the reports for the fuzz targets: counted, never shown.
#include "report_count.h"

#include "support/report_platform.h"

FuzzReports g_fuzzReports;

namespace {

void ShowError(const char* text, unsigned)
{
    ++g_fuzzReports.errors;
    g_fuzzReports.lastError = text ? text : "";
}

int ShowNote(AppWindow, const char*, const char*, unsigned)
{
    ++g_fuzzReports.boxes;
    return APP_IDOK;
}

void WakeGui() {}

const AppReportBackend kCountedReports = {ShowError, ShowNote, WakeGui};

// Installed before the fuzzer starts: every target links this file.
[[maybe_unused]] const bool g_installed = (APP_InstallReportBackend(kCountedReports), true);

}   // namespace
