#pragma once
// The flasher's console: what the loader shows in windows, the flasher
// writes to its standard output and error. CONSOLE_Install gives the lower
// layers its backends: the report boxes (errors and notices on stderr), the
// application log (lines on stdout) and the progress dialog (a progress line
// on a terminal, plain lines otherwise). The jobs wait on the link's own
// condition variable (LINK_ThreadJobWait).
//
// One console thread does all the writing, so the link worker never waits
// for a slow terminal or pipe, and it takes SIGINT and SIGTERM (blocked in
// every thread by main) with sigtimedwait: no signal handler runs at all.
// A signal presses the progress dialog's Cancel, again every tick while a
// job runs, and CONSOLE_Signal tells the run.
#include <cstdint>
#include <string>
#include <vector>

#include "console_text.h"

enum ConsoleMode {
    CONSOLE_TERMINAL,   // stdout is a terminal: a progress line redrawn in place
    CONSOLE_PLAIN,      // stdout is a file or a pipe: a line at each tenth of a job
    CONSOLE_CHILD,      // one run of several: messages for the parent (messages.h)
};

// First thing in main: the console becomes the reports, log and progress.
void CONSOLE_Install();
// Signals must be blocked in the calling thread before any thread starts.
void CONSOLE_Start(ConsoleMode mode, bool quiet);
// Writes what is still queued and ends the console thread.
void CONSOLE_Stop();

// The signal that asked the run to stop (SIGINT, SIGTERM), or 0.
int CONSOLE_Signal();

// A line of the flasher's own on stdout (target, summary), not the loader's log.
void CONSOLE_Line(const std::string& text);
// A message for the parent (messages.h; a child's only, others leave it out).
void CONSOLE_Message(const std::string& message);
// Text for stderr, in order with the reports (a child leaves it out).
void CONSOLE_Stderr(const std::string& text);
// From now on the loader's log is not shown: the run closes the port itself,
// and "Connnection to target lost" would tell of a loss that is none.
void CONSOLE_MuteLog();
// The run's last line: shown even when quiet; in a child the message for the
// parent (FLASH_SummaryMessage) instead.
void CONSOLE_Final(const std::string& line, const std::string& message);

// How the running job ended, from the link worker (LINK_SetJobEndHook):
// what its line saw goes with the job's record.
struct LinkJobEnd;
void CONSOLE_JobEnded(const LinkJobEnd& end);

// For the summary: the first error or warning reported, and how the last job
// that did not succeed ended ("Programming target failed"), or else the last
// log line.
std::string CONSOLE_FirstError();
std::string CONSOLE_LastLog();

// The jobs that ran (console_text.h).
std::vector<ConsoleJob> CONSOLE_FinishedJobs();
