// The native application log: the same buffer the log view shows, without a
// window, so that native tests and tools can read what would be logged.
#include "link/log_buffer.h"
#include "doubles/view_log_record.h"
#include "link/view_log.h"

namespace {

LogBuffer g_log;

void Record(const char* text) { ViewLog_BufferAppend(g_log, text); }

// Installed before any test runs: this object library always reaches the link.
[[maybe_unused]] const bool g_installed = (ViewLog_Install(Record), true);

}   // namespace

std::string ViewLog_RecordedText()
{
    std::lock_guard<std::mutex> hold(g_log.lock);
    return std::string(g_log.text.data(), g_log.length);
}

void ViewLog_RecordClear() { ViewLog_BufferClear(g_log); }
