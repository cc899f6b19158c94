// The wait for the end of a job in kflash on Windows. The loader waits in a
// message loop that also serves its progress dialog; kflash has no windows
// and no message queue, so the waiting thread sleeps on an event that the
// worker sets when the job code goes to 0. The worker sets the code before
// the event and the waiter looks at the code before each wait, so no end is
// missed; the time-out is only a guard.
#include <windows.h>

#include "link/link_platform.h"

namespace {

HANDLE JobEnded()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}   // namespace

void LINK_PlatformWaitJob(const std::atomic<uint8_t>& code)
{
    while (code.load(std::memory_order_acquire) != 0) WaitForSingleObject(JobEnded(), 100);
}

void LINK_PlatformJobEnded() { SetEvent(JobEnded()); }
