// Test double of the platform's report boxes: records instead of showing, so
// that tests of every subsystem can check what the user would see.
#include "doubles/report_record.h"

#include <mutex>

#include "support/report.h"
#include "support/report_platform.h"

namespace {

struct {
    std::mutex lock;   // reports may come from the link worker as well
    std::vector<AppRecordedError> errors;
    std::vector<AppRecordedNotice> notices;
    int wakes = 0;
    int notifyResult = APP_IDOK;
} g_record;

void ShowError(const char* text, unsigned timed_ms)
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.errors.push_back({text ? text : "", timed_ms, std::this_thread::get_id()});
}

int ShowNote(AppWindow, const char* text, const char* caption, unsigned style)
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.notices.push_back({text ? text : "", caption ? caption : "", style});
    return g_record.notifyResult;
}

void WakeGui()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    ++g_record.wakes;
}

const AppReportBackend kRecordedReports = {ShowError, ShowNote, WakeGui};

// Installed before any test runs: this object library always reaches the link.
[[maybe_unused]] const bool g_installed = (APP_InstallReportBackend(kRecordedReports), true);

}   // namespace

std::vector<std::string> APP_RecordedErrors()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    std::vector<std::string> texts;
    for (const AppRecordedError& e : g_record.errors) texts.push_back(e.text);
    return texts;
}

std::vector<AppRecordedError> APP_RecordedErrorDetails()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    return g_record.errors;
}

std::vector<AppRecordedNotice> APP_RecordedNotices()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    return g_record.notices;
}

int APP_RecordedWakes()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    return g_record.wakes;
}

void APP_RecordClear()
{
    APP_ResetReportState();
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.errors.clear();
    g_record.notices.clear();
    g_record.wakes = 0;
    g_record.notifyResult = APP_IDOK;
}

void APP_RecordSetNotifyResult(int result)
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.notifyResult = result;
}
