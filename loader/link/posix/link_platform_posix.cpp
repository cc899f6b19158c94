// Native wait for the end of a job: a condition variable the worker signals.
// The worker sets the code to 0 before it takes the lock to signal, and the
// waiter looks at the code under that lock, so no signal is missed; the
// re-check is only a guard. A tighter one would wake the waiting thread a
// thousand times a second through every job, for nothing: a flasher that
// serves many instruments at once pays that many times over.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "link/link_platform.h"

namespace {
std::mutex g_lock;
std::condition_variable g_ended;
}   // namespace

void LINK_PlatformWaitJob(const std::atomic<uint8_t>& code)
{
    std::unique_lock<std::mutex> hold(g_lock);
    while (code.load(std::memory_order_acquire) != 0) g_ended.wait_for(hold, std::chrono::milliseconds(100));
}

void LINK_PlatformJobEnded()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_ended.notify_all();
}
