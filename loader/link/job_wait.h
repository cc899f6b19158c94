#pragma once
// How the GUI thread waits for the end of a job and how the worker wakes it:
// a pair that the program installs at start-up. LINK_ThreadJobWait (a
// condition variable, any platform) holds until another is installed; the
// loader installs LINK_MessageLoopJobWait (win32/job_wait_win.h), which also
// serves its windows while it waits.
#include <atomic>
#include <cstdint>

struct LinkJobWait {
    // GUI thread: returns once `code` reads 0.
    void (*wait)(const std::atomic<uint8_t>& code);
    // Worker: the job code has just gone to 0.
    void (*ended)();
};

// Start-up, before the link worker runs. `wait` must outlive the program.
void LINK_InstallJobWait(const LinkJobWait& wait);

extern const LinkJobWait LINK_ThreadJobWait;

// What the link's jobs call: the installed pair.
void LINK_WaitJob(const std::atomic<uint8_t>& code);
void LINK_JobEnded();
