// The parts of the system wrappers that are the same on every platform.
#include "support/util_sys.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {
// Per thread: the link worker opens the port while the GUI thread opens files.
thread_local UtilOpenError t_lastOpenError = UTIL_OPEN_ERR_NONE;
}   // namespace

UtilOpenError UTIL_LastOpenError() { return t_lastOpenError; }

void UTIL_NoteOpenError(UtilOpenError reason) { t_lastOpenError = reason; }

bool UTIL_FileExists(const char* path)
{
    // A test for existence must not change the reason a caller is about to report.
    const UtilOpenError saved = t_lastOpenError;
    const UtilFile f = UTIL_OpenFile(path, UTIL_OPEN_READ);
    t_lastOpenError = saved;
    if (f == UTIL_INVALID_FILE) return false;
    UTIL_CloseFile(f);
    return true;
}

namespace {
// A re-entrant mutex with a timed wait, built from a plain mutex and a
// condition variable: it knows its owner, so a release by a thread that does
// not hold it fails instead of being undefined, and every step is visible to
// ThreadSanitizer (the library's timed lock is not).
struct ReentrantMutex {
    std::mutex guard;   // protects owner and depth
    std::condition_variable freed;
    std::thread::id owner;
    uint32_t depth = 0;
};
}   // namespace

UtilMutex UTIL_CreateMutex() { return new (std::nothrow) ReentrantMutex; }

int UTIL_WaitMutex(UtilMutex mutex, uint32_t ms)
{
    if (!mutex) {
        return 0;
    }
    auto* m = static_cast<ReentrantMutex*>(mutex);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(m->guard);
    auto available = [&] { return m->depth == 0 || m->owner == self; };
    if (ms == 0xFFFFFFFFu) {
        m->freed.wait(g, available);
    } else if (!m->freed.wait_for(g, std::chrono::milliseconds(ms), available)) {
        return 0x102;   // the Win32 time-out value
    }
    m->owner = self;
    ++m->depth;
    return 0;
}

bool UTIL_ReleaseMutex(UtilMutex mutex)
{
    if (!mutex) {
        return true;
    }
    auto* m = static_cast<ReentrantMutex*>(mutex);
    {
        std::lock_guard<std::mutex> g(m->guard);
        if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
            return false;
        }
        if (--m->depth != 0) {
            return true;
        }
        m->owner = std::thread::id();
    }
    m->freed.notify_one();
    return true;
}

void UTIL_CloseMutex(UtilMutex* holder)
{
    if (!holder || !*holder) {
        return;
    }
    delete static_cast<ReentrantMutex*>(*holder);
    *holder = nullptr;
}
