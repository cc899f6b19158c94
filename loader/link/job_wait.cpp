// The wait for the end of a job on a condition variable that the worker
// signals, and the installed pair that the jobs call. The worker sets the
// code to 0 before it takes the lock to signal, and the waiter looks at the
// code under that lock, so no signal is missed; the re-check is only a
// guard. A tighter one would wake the waiting thread a thousand times a
// second through every job, for nothing: a flasher that serves many
// instruments at once pays that many times over.
#include "link/job_wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_ended;

void WaitOnCondition(const std::atomic<uint8_t>& code)
{
    std::unique_lock<std::mutex> hold(g_lock);
    while (code.load(std::memory_order_acquire) != 0) g_ended.wait_for(hold, std::chrono::milliseconds(100));
}

void SignalCondition()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_ended.notify_all();
}

const LinkJobWait* g_wait = &LINK_ThreadJobWait;

}   // namespace

const LinkJobWait LINK_ThreadJobWait = {WaitOnCondition, SignalCondition};

void LINK_InstallJobWait(const LinkJobWait& wait) { g_wait = &wait; }
void LINK_WaitJob(const std::atomic<uint8_t>& code) { g_wait->wait(code); }
void LINK_JobEnded() { g_wait->ended(); }
