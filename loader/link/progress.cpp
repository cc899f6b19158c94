// The progress calls, passed on to the installed backend, and the bar's
// arithmetic that every backend shares.
#include "link/progress.h"

namespace {

// The do-nothing backend. The open function and the position setter both return 0, and every other
// entry ignores its arguments.
int OpenNone(AppWindow, const char*, const char*, uint32_t) { return 0; }
void CloseNone() {}
int IsOpenNone() { return 0; }
void TextNone(const char*) {}
void RangeNone(int32_t, int32_t) {}
int32_t PosNone(int32_t) { return 0; }
void CancelNone(ProgressCancelFn) {}

// Starts at the no-dialog backend, so the pointer is never null and PROGRESS_ calls made before
// PROGRESS_Install do nothing.
const ProgressBackend* g_backend = &PROGRESS_NoDialog;

}   // namespace

// TextNone fills both the setTitle and setText slots.
const ProgressBackend PROGRESS_NoDialog = {OpenNone, CloseNone, IsOpenNone, TextNone,
                                           TextNone, RangeNone, PosNone,    CancelNone};

void PROGRESS_Install(const ProgressBackend& backend) { g_backend = &backend; }

int PROGRESS_Open(AppWindow parent, const char* title, const char* text, uint32_t flags)
{
    return g_backend->open(parent, title, text, flags);
}
void PROGRESS_Close() { g_backend->close(); }
int PROGRESS_IsOpen() { return g_backend->isOpen(); }
void PROGRESS_SetTitle(const char* text) { g_backend->setTitle(text); }
void PROGRESS_SetText(const char* text) { g_backend->setText(text); }
void PROGRESS_SetRange(int32_t minimum, int32_t maximum) { g_backend->setRange(minimum, maximum); }
int32_t PROGRESS_SetPos(int32_t position) { return g_backend->setPos(position); }
void PROGRESS_SetCancelCallback(ProgressCancelFn fn) { g_backend->setCancelCallback(fn); }

bool PROGRESS_ApplyRange(ProgressBarState& s, int32_t minimum, int32_t maximum)
{
    // Checked before the lock is taken. A rejected range leaves the minimum, maximum and position
    // as they were.
    if (maximum < minimum) return false;
    std::lock_guard<std::mutex> hold(s.lock);
    s.position = minimum;
    s.minimum = minimum;
    s.maximum = maximum;
    return true;
}

int32_t PROGRESS_ApplyPos(ProgressBarState& s, int32_t position, int* percent)
{
    std::lock_guard<std::mutex> hold(s.lock);
    if (position < s.minimum) position = s.minimum;
    if (position > s.maximum) position = s.maximum;
    int32_t old = s.position;
    s.position = position;
    // Equal bounds would divide by zero. The 64-bit arithmetic keeps the product from overflowing
    // on wide ranges. Example: minimum 0, maximum 200, position 50 gives 50*100/200 = 25 percent.
    if (s.maximum == s.minimum)
        *percent = 0;
    else
        *percent = static_cast<int>((static_cast<int64_t>(position) - s.minimum) * 100 /
                                    (static_cast<int64_t>(s.maximum) - s.minimum));
    return old;
}

void PROGRESS_ApplyCancel(ProgressBarState& s)
{
    std::lock_guard<std::mutex> hold(s.lock);
    // While the callback runs, the worker's ApplyPos and ApplyRange wait on the same lock. The
    // callback must not call them on this state, because the mutex is not recursive.
    if (s.cancel) s.cancel();
}
