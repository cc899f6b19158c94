// The flasher's console: the program's side of the report, log and progress
// seams, and the one thread that writes to stdout and stderr.
#include "console.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "console_text.h"
#include "link/link.h"
#include "link/progress.h"
#include "link/view_log.h"
#include "messages.h"
#include "platform.h"
#include "support/report.h"
#include "support/report_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(50);   // redraw, and look for a signal
constexpr auto kChildBeat = std::chrono::seconds(1);    // a child repeats an unchanged bar this often

struct Output {
    int fd;             // 1 or 2
    std::string text;   // whole lines
};

// The progress dialog's record: open from PROGRESS_Open to PROGRESS_Close.
struct Job {
    bool open = false;
    std::string title;
    Clock::time_point opened{};
    int plainTenth = 0;   // plain mode: the last tenth written
    bool ended = false;   // the link told how the job ended (CONSOLE_JobEnded)
    LinkJobEnd end;
};

// Everything is guarded by `lock`, which is never held while writing: the
// link worker (log, SetRange, SetPos) must not wait for the terminal.
struct {
    std::mutex lock;
    ConsoleMode mode = CONSOLE_PLAIN;
    bool quiet = false;
    bool started = false;
    bool logMuted = false;
    ProgressBarState bar;   // its own lock, always taken inside `lock`
    int openCount = 0;
    Job job;
    std::deque<Output> queue;
    std::string partialLog;   // a log text not ended by a line end yet
    std::string firstError;
    std::string lastFailure;   // how the last job that did not succeed ended
    std::string lastLog;
    std::vector<ConsoleJob> finished;
    bool jobPending = false;   // the last finished job may still hear why it failed
    bool stop = false;
    std::condition_variable wake;
    std::thread thread;
    std::atomic<int> signal{0};
} g;

void WriteAll(int fd, const std::string& text) { KF_Write(fd == 2 ? KF_STDERR : KF_STDOUT, text); }

// Caller holds the lock.
void Queue(int fd, std::string text)
{
    g.queue.push_back({fd, std::move(text)});
    g.wake.notify_one();
}

std::string Message(const std::string& message) { return message + "\n"; }

// Caller holds the lock.
ConsoleBar BarNow()
{
    ConsoleBar b;
    b.title = g.job.title;
    std::lock_guard<std::mutex> hold(g.bar.lock);
    b.minimum = g.bar.minimum;
    b.maximum = g.bar.maximum;
    b.position = g.bar.position;
    b.seconds = std::chrono::duration<double>(Clock::now() - g.job.opened).count();
    return b;
}

int TerminalWidth() { return KF_TerminalWidth(); }

// Takes a pending stop request without waiting. Every wait on the line ends
// at once then: a run ends within moments, wherever it was.
void TakeSignal()
{
    const int stop = KF_TakeStop();
    if (!stop) return;
    if (g.signal.load() == 0) g.signal.store(stop);
    LINK_Interrupt();
}

// The console thread: one pass every tick or when something was queued.
void ConsoleThread()
{
    bool barShown = false;           // terminal: the progress line stands on the screen
    std::string childBar;            // child: the bar last sent
    Clock::time_point childSent{};   // ... and when
    for (;;) {
        std::deque<Output> out;
        bool open = false, stopping = false;
        ConsoleBar bar;
        std::string plain;
        {
            std::unique_lock<std::mutex> hold(g.lock);
            g.wake.wait_for(hold, kTick, [] { return g.stop || !g.queue.empty(); });
            TakeSignal();
            // Cancel is pressed at every tick while a job runs: a job started
            // just after the signal must see it too.
            if (g.signal.load() && g.job.open) PROGRESS_ApplyCancel(g.bar);
            out.swap(g.queue);
            stopping = g.stop;
            open = g.job.open && !g.quiet;
            if (open) {
                bar = BarNow();
                if (g.mode == CONSOLE_PLAIN && CONSOLE_CountsBytes(bar)) {
                    const int tenth = CONSOLE_Percent(bar) / 10;
                    if (tenth > g.job.plainTenth) {
                        g.job.plainTenth = tenth;
                        plain = CONSOLE_PlainLine(bar) + "\n";
                    }
                }
            }
        }
        if (g.mode == CONSOLE_TERMINAL && barShown && (!out.empty() || !open)) {
            WriteAll(1, "\r\x1b[K");
            barShown = false;
        }
        for (const Output& o : out) WriteAll(o.fd, o.text);
        if (g.mode == CONSOLE_TERMINAL && open && !stopping) {
            WriteAll(1, std::string(1, '\r').append(CONSOLE_BarLine(bar, TerminalWidth())).append("\x1b[K"));
            barShown = true;
        } else if (g.mode == CONSOLE_PLAIN && !plain.empty()) {
            WriteAll(1, plain);
        } else if (g.mode == CONSOLE_CHILD) {
            // The bar goes to the parent when it moved, and once a second
            // while it stands (the parent counts its time on).
            std::string now;
            if (open)
                now = bar.title + "\t" + std::to_string(bar.minimum) + "\t" + std::to_string(bar.maximum) +
                      "\t" + std::to_string(bar.position);
            const bool changed = now != childBar;
            if (changed || (open && Clock::now() - childSent >= kChildBeat)) {
                WriteAll(1, Message(FLASH_ProgressMessage(open ? &bar : nullptr)));
                childBar = now;
                childSent = Clock::now();
            }
        }
        if (stopping) {
            std::lock_guard<std::mutex> hold(g.lock);
            if (g.queue.empty()) break;
        }
    }
}

// Caller holds the lock. A job's report comes after its dialog closed: the
// last finished job takes the first failure told until the next one opens.
void NoteJobFailure(const std::string& text)
{
    if (!g.jobPending || g.finished.empty() || !g.finished.back().message.empty()) return;
    g.finished.back().message = text;
    if (g.mode == CONSOLE_CHILD)
        Queue(1, Message(FLASH_TextMessage(FlashMessageKind::jobMessage, CONSOLE_Field(text))));
}

// Caller holds the lock. One line of the loader's log.
void LogLine(const std::string& line)
{
    if (line.empty() || g.logMuted) return;
    g.lastLog = line;
    if (g.quiet && g.mode != CONSOLE_CHILD) return;
    Queue(1, g.mode == CONSOLE_CHILD ? Message(FLASH_TextMessage(FlashMessageKind::log, CONSOLE_Field(line)))
                                     : line + "\n");
}

// Caller holds the lock.
void ErrorLine(FlashMessageKind kind, const std::string& text)
{
    if (g.mode == CONSOLE_CHILD) {
        Queue(1, Message(FLASH_TextMessage(kind, CONSOLE_Field(text))));
        return;
    }
    std::string lines = text;
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.pop_back();
    std::string clean;
    for (char c : lines)
        if (c != '\r') clean += c;
    Queue(2, clean + "\n");
}

}   // namespace

void CONSOLE_Start(ConsoleMode mode, bool quiet)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.started) return;
    g.mode = mode;
    g.quiet = quiet;
    g.stop = false;
    g.started = true;
    g.thread = std::thread(ConsoleThread);
}

void CONSOLE_Stop()
{
    {
        std::lock_guard<std::mutex> hold(g.lock);
        if (!g.started) return;
        g.stop = true;
        g.wake.notify_one();
    }
    g.thread.join();
    std::lock_guard<std::mutex> hold(g.lock);
    g.started = false;
}

int CONSOLE_Signal() { return g.signal.load(); }

void CONSOLE_Line(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.mode == CONSOLE_CHILD)
        Queue(1, Message(FLASH_TextMessage(FlashMessageKind::log, CONSOLE_Field(text))));
    else if (!g.quiet)
        Queue(1, text + "\n");
}

void CONSOLE_Stderr(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.mode != CONSOLE_CHILD) Queue(2, text);
}

void CONSOLE_MuteLog()
{
    std::lock_guard<std::mutex> hold(g.lock);
    g.logMuted = true;
}

void CONSOLE_Message(const std::string& message)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.mode == CONSOLE_CHILD) Queue(1, Message(message));
}

void CONSOLE_Final(const std::string& line, const std::string& message)
{
    std::lock_guard<std::mutex> hold(g.lock);
    Queue(1, g.mode == CONSOLE_CHILD ? Message(message) : line + "\n");
}

std::string CONSOLE_FirstError()
{
    std::lock_guard<std::mutex> hold(g.lock);
    return g.firstError;
}

std::string CONSOLE_LastLog()
{
    std::lock_guard<std::mutex> hold(g.lock);
    return g.lastFailure.empty() ? g.lastLog : g.lastFailure;
}

std::vector<ConsoleJob> CONSOLE_FinishedJobs()
{
    std::lock_guard<std::mutex> hold(g.lock);
    return g.finished;
}

void CONSOLE_JobEnded(const LinkJobEnd& end)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (!g.job.open) return;
    g.job.ended = true;
    g.job.end = end;
}

namespace {

// -- the application log -----------------------------------------------------

void PrintLog(const char* text)
{
    if (!text) return;
    std::lock_guard<std::mutex> hold(g.lock);
    g.partialLog += text;
    size_t end;
    while ((end = g.partialLog.find('\n')) != std::string::npos) {
        std::string line = g.partialLog.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        g.partialLog.erase(0, end + 1);
        LogLine(line);
    }
}

// -- the report boxes ----------------------------------------------------------

void ShowError(const char* text, unsigned)
{
    const std::string t = text ? text : "";
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.firstError.empty()) g.firstError = CONSOLE_Field(t);
    NoteJobFailure(CONSOLE_Field(t));
    ErrorLine(FlashMessageKind::error, g.mode == CONSOLE_CHILD ? t : "Error: " + t);
}

int ShowNote(AppWindow, const char* text, const char* caption, unsigned style)
{
    std::string t = text ? text : "";
    std::lock_guard<std::mutex> hold(g.lock);
    // A warning box tells why a run ends as well as an error does.
    if ((style & 0x70) == APP_MB_ICONEXCLAMATION && g.firstError.empty()) g.firstError = CONSOLE_Field(t);
    if (caption && *caption) t = std::string(caption) + ": " + t;
    ErrorLine(FlashMessageKind::note, t);
    return APP_IDOK;
}

// The run's loop shows the reports of other threads at each of its ticks.
void WakeGui() {}

// -- the progress dialog ---------------------------------------------------------

int OpenJob(AppWindow, const char* title, const char*, uint32_t flags)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.openCount++ == 0) {
        {
            std::lock_guard<std::mutex> bar(g.bar.lock);
            // The dialog starts at 0 to 100; a console line for a job that
            // sets no range (make valid) would show a count of nothing.
            g.bar.minimum = 0;
            g.bar.maximum = 0;
            g.bar.position = 0;
            g.bar.flags = flags;
            g.bar.cancel = nullptr;
        }
        g.jobPending = false;
        g.job = Job{};
        g.job.open = true;
        g.job.title = title ? title : "";
        g.job.opened = Clock::now();
    }
    return g.job.open ? 1 : 0;
}

void CloseJob()
{
    // The job has ended when its dialog closes: its result is in.
    const int result = LINK_GetJobResult();
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.openCount <= 0) return;
    if (g.job.open) {
        const ConsoleBar bar = BarNow();
        ConsoleJob done;
        done.title = bar.title;
        done.countsBytes = CONSOLE_CountsBytes(bar);
        // The bar lags behind the job by up to a block; a job that succeeded did it all.
        done.bytes = result == LINK_RESULT_OK ? bar.maximum - bar.minimum : bar.position - bar.minimum;
        done.seconds = bar.seconds;
        done.result = result;
        if (g.job.ended) {
            const LinkLineRecord& line = g.job.end.line;
            done.retries = static_cast<int>(line.counts.resends);
            done.requests = line.counts.requests;
            done.syncReads = line.counts.syncs;
            done.inDoubt = line.doubtful;
            done.provenBytes = line.proven_bytes;
            done.code = g.job.end.code;
            // A block never acknowledged: the target said nothing.
            done.said = g.job.end.said == LINK_SAID_UNANSWERED ? CONSOLE_SAID_NOTHING : g.job.end.said;
            done.address = g.job.end.address;
            done.value = g.job.end.value;
        }
        g.finished.push_back(done);
        g.jobPending = true;
        if (g.mode == CONSOLE_CHILD)
            Queue(1, Message(FLASH_JobMessage(done)));
        else if (done.countsBytes && !g.quiet)
            Queue(1, CONSOLE_JobLine(done.title, done.bytes, done.seconds) + "\n");
        if (result != LINK_RESULT_OK) {
            g.lastFailure = CONSOLE_JobEndText(done);
            NoteJobFailure(g.lastFailure);
        }
        g.job.open = false;
        {
            std::lock_guard<std::mutex> bar(g.bar.lock);
            g.bar.cancel = nullptr;
        }
    }
    --g.openCount;
}

int IsJobOpen()
{
    std::lock_guard<std::mutex> hold(g.lock);
    return g.job.open ? 1 : 0;
}

void SetTitle(const char* text)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.job.open && text) g.job.title = text;
}

// The dialog's first line ("Status") tells a user nothing a console line would.
void SetText(const char*) {}

void SetRange(int32_t minimum, int32_t maximum)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (g.job.open) PROGRESS_ApplyRange(g.bar, minimum, maximum);
}

int32_t SetPos(int32_t position)
{
    std::lock_guard<std::mutex> hold(g.lock);
    if (!g.job.open) return 0;
    int percent = 0;
    return PROGRESS_ApplyPos(g.bar, position, &percent);
}

void SetCancelCallback(ProgressCancelFn fn)
{
    std::lock_guard<std::mutex> hold(g.lock);
    {
        std::lock_guard<std::mutex> bar(g.bar.lock);
        g.bar.cancel = fn;
    }
    if (g.signal.load() && g.job.open) PROGRESS_ApplyCancel(g.bar);
}

const AppReportBackend kConsoleReports = {ShowError, ShowNote, WakeGui};
const ProgressBackend kConsoleProgress = {OpenJob, CloseJob, IsJobOpen, SetTitle,
                                          SetText, SetRange, SetPos,    SetCancelCallback};

}   // namespace

void CONSOLE_Install()
{
    APP_InstallReportBackend(kConsoleReports);
    ViewLog_Install(PrintLog);
    PROGRESS_Install(kConsoleProgress);
}
