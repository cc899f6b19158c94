// The error report and the notice box: the part that is the same on every
// platform. The boxes themselves are the installed backend's (report_platform.h).
#include "support/report.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "support/report_platform.h"
#include "support/run_ledger.h"

namespace {

// An unattended run shows an error this long before it goes on.
constexpr unsigned kUnattendedErrorMs = 2000;

// Installed once at start-up, read from any thread after.
const AppReportBackend* g_backend = &APP_StderrReports;

struct {
    std::atomic<AppWindow> mainWindow{nullptr};
    std::atomic<bool> ending{false};    // the main window existed and is gone
    std::atomic<bool> closing{false};   // the program is on its way out (APP_SetClosing)

    std::mutex lock;   // guards the fields below
    bool guiNamed = false;
    std::thread::id gui;
    std::deque<std::string> queued;   // reports made on other threads
    AppCommandListHooks list{};

    int nesting = 0;   // GUI thread only: reports showing now
} g_report;

AppCommandListHooks ListHooks()
{
    std::lock_guard<std::mutex> hold(g_report.lock);
    return g_report.list;
}

// Runs on the GUI thread.
void Show(const char* text)
{
    // A run that nobody watches keeps every report, also those that no box
    // shows: the self-closing box is gone with the program.
    const AppCommandListHooks hooks = ListHooks();
    if (hooks.record && hooks.active && hooks.active()) hooks.record(text);
    if (g_report.nesting > 0) return;     // an earlier report is still on screen
    if (g_report.ending.load()) return;   // nobody is left to tell; the run has failed
    ++g_report.nesting;
    if (g_report.closing.load()) {
        // Nobody is to click it; the run has failed, and the list ends as always.
        if (APP_CommandListActive()) APP_StopCommandList();
    } else if (APP_CommandListActive()) {
        // Ending the list may run the queued exit command, which destroys
        // the main window; the platform then shows nothing.
        APP_StopCommandList();
        g_backend->showError(text, kUnattendedErrorMs);
    } else {
        g_backend->showError(text, 0);
    }
    --g_report.nesting;
}

}   // namespace

void APP_Error(const char* text)
{
    if (!text) text = "";
    RUN_Fail(text);
    if (!APP_OnGuiThread()) {
        {
            std::lock_guard<std::mutex> hold(g_report.lock);
            g_report.queued.emplace_back(text);
        }
        g_backend->wakeGui();
        return;
    }
    Show(text);
}

void APP_ShowQueuedErrors()
{
    if (!APP_OnGuiThread()) return;
    for (;;) {
        std::string text;
        {
            std::lock_guard<std::mutex> hold(g_report.lock);
            if (g_report.queued.empty()) return;
            text = std::move(g_report.queued.front());
            g_report.queued.pop_front();
        }
        Show(text.c_str());
    }
}

int APP_Notify(AppWindow owner, const char* text, const char* caption, unsigned style)
{
    if (APP_CommandListActive() || g_report.closing.load()) return 0;
    return APP_MessageBox(owner, text, caption, style);
}

void APP_InstallReportBackend(const AppReportBackend& backend) { g_backend = &backend; }

int APP_MessageBox(AppWindow owner, const char* text, const char* caption, unsigned style)
{
    // A box without a caption keeps the system's default title.
    return g_backend->messageBox(owner, text ? text : "", caption, style);
}

int APP_GetRunFailed() { return RUN_Failed() ? 1 : 0; }

void APP_SetRunFailed() { RUN_Fail("A target job ended with a fault the target reported"); }

void APP_SetMainWindow(AppWindow window)
{
    if (!window && g_report.mainWindow.load()) g_report.ending.store(true);
    g_report.mainWindow.store(window);
}

AppWindow APP_GetMainWindow() { return g_report.mainWindow.load(); }

void APP_SetClosing(bool on) { g_report.closing.store(on); }

void APP_SetGuiThread()
{
    std::lock_guard<std::mutex> hold(g_report.lock);
    g_report.guiNamed = true;
    g_report.gui = std::this_thread::get_id();
}

bool APP_OnGuiThread()
{
    std::lock_guard<std::mutex> hold(g_report.lock);
    return !g_report.guiNamed || g_report.gui == std::this_thread::get_id();
}

void APP_SetCommandListHooks(const AppCommandListHooks& hooks)
{
    std::lock_guard<std::mutex> hold(g_report.lock);
    g_report.list = hooks;
}

bool APP_CommandListActive()
{
    const AppCommandListHooks h = ListHooks();
    return h.active && h.active();
}

void APP_StopCommandList()
{
    const AppCommandListHooks h = ListHooks();
    if (h.stop) h.stop();
}

void APP_ResetReportState()
{
    RUN_Reset();
    std::lock_guard<std::mutex> hold(g_report.lock);
    g_report.mainWindow.store(nullptr);
    g_report.ending.store(false);
    g_report.closing.store(false);
    g_report.guiNamed = false;
    g_report.queued.clear();
    g_report.list = {};
}
