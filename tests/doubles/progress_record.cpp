// Native stand-in of the progress dialog: keeps the bar numbers exactly as the
// dialog does and records every call, so tests see what a user would see.
// Every test program that links it has it installed from the start.
#include <memory>
#include <mutex>

#include "doubles/progress_record.h"
#include "link/progress.h"

namespace {

struct Recorder {
    std::mutex lock;   // guards everything below
    std::vector<ProgressRecordedCall> calls;
    int open_count = 0;
    bool open = false;
    // 0 turns the injected press off; n fires it right after the n-th SetPos of a dialog.
    int cancel_at = 0;
    int pos_calls = 0;
    void (*act)() = nullptr;   // called instead of the Cancel press
};

Recorder& Rec()
{
    static Recorder r;
    return r;
}

// Lives while the stand-in dialog is open, like the dialog's record.
ProgressBarState& Bar()
{
    static ProgressBarState s;
    return s;
}

// Callers must already hold the recorder's lock.
void Add(const char* op, const char* text, int32_t a, int32_t b)
{
    ProgressRecordedCall c;
    c.op = op;
    if (text) c.text = text;
    c.a = a;
    c.b = b;
    Rec().calls.push_back(c);
}

int Open(AppWindow, const char* title, const char* text, uint32_t flags)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    // Only the first of nested opens resets the bar and records the call; later ones only raise
    // the count and report whether the dialog is open.
    if (r.open_count++ == 0) {
        ProgressBarState& s = Bar();
        {
            std::lock_guard<std::mutex> bar(s.lock);
            s.minimum = 0;
            s.maximum = 100;
            s.position = 0;
            s.flags = flags;
            s.cancel = nullptr;
        }
        r.open = true;
        r.pos_calls = 0;
        Add("open", title, static_cast<int32_t>(flags), 0);
        Add("text", text, 0, 0);
    }
    return r.open ? 1 : 0;
}

void Close()
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    // A Close with no Open left is ignored.
    if (r.open_count <= 0) return;
    // The first Close of a nested set records "close" and marks the dialog shut; later ones only
    // lower the count.
    if (r.open) {
        r.open = false;
        Add("close", nullptr, 0, 0);
    }
    --r.open_count;
}

int IsOpen()
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.open ? 1 : 0;
}

void SetTitle(const char* text)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.open) Add("title", text, 0, 0);
}

void SetText(const char* text)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.open) Add("text", text, 0, 0);
}

void SetRange(int32_t minimum, int32_t maximum)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    // A range is recorded only when PROGRESS_ApplyRange accepts it.
    if (r.open && PROGRESS_ApplyRange(Bar(), minimum, maximum)) Add("range", nullptr, minimum, maximum);
}

int32_t SetPos(int32_t position)
{
    Recorder& r = Rec();
    bool press = false;
    int32_t old = 0;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.open) return 0;
        int percent = 0;
        // Returns the previous position; the percentage shown is recorded with the call.
        old = PROGRESS_ApplyPos(Bar(), position, &percent);
        Add("pos", nullptr, position, percent);
        // pos_calls restarts at each first Open, so the count is per dialog.
        press = r.cancel_at > 0 && ++r.pos_calls == r.cancel_at;
    }
    if (press) {
        void (*act)() = nullptr;
        {
            std::lock_guard<std::mutex> hold(r.lock);
            act = r.act;
        }
        if (act)
            act();
        else
            PROGRESS_ApplyCancel(Bar());
    }
    return old;
}

void SetCancelCallback(ProgressCancelFn fn)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.open) return;
    // Lock order is the recorder first, then the bar, as in Open.
    std::lock_guard<std::mutex> bar(Bar().lock);
    Bar().cancel = fn;
    Add("cancelfn", nullptr, fn != nullptr, 0);
}

const ProgressBackend kRecordedProgress = {Open,    Close,    IsOpen, SetTitle,
                                           SetText, SetRange, SetPos, SetCancelCallback};

// Installed before any test runs: this object library always reaches the link.
[[maybe_unused]] const bool g_installed = (PROGRESS_Install(kRecordedProgress), true);

}   // namespace

std::vector<ProgressRecordedCall> PROGRESS_RecordedCalls()
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.calls;
}

void PROGRESS_RecordClear()
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    r.calls.clear();
    r.open_count = 0;
    r.open = false;
    r.cancel_at = 0;
    r.pos_calls = 0;
    r.act = nullptr;
}

void PROGRESS_RecordCancelAtPos(int n)
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    r.cancel_at = n;
    r.act = nullptr;
}

void PROGRESS_RecordCallAtPos(int n, void (*act)())
{
    Recorder& r = Rec();
    std::lock_guard<std::mutex> hold(r.lock);
    r.cancel_at = n;
    r.act = act;
}

// Takes no recorder lock and acts even when no dialog is open.
void PROGRESS_RecordPressCancel() { PROGRESS_ApplyCancel(Bar()); }
