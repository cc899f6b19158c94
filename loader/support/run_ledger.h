#pragma once
// The ledger of a run: every command the command line asked for with its
// end, and every report that failed the run. The exit status is read here
// and nowhere else: 0 only when every asked command is done and no report
// failed the run.
//
// The commands are the GUI thread's; a report may fail the run from any
// thread (the link worker's target faults).
#include <string>
#include <vector>

enum class RunEnd {
    Asked,       // queued, not begun
    Running,     // handed to the program, not ended yet
    Done,        // ran to its end
    Failed,      // a report failed the run while it ran
    Cancelled,   // the program was closed while it ran
    NotRun,      // the list ended before it
};

struct RunEntry {
    bool command = false;   // an asked command; else a report that failed the run
    int id = 0;             // the command's menu id; 0 for a report
    std::string text;       // the command's option name, or the report's text
    RunEnd end = RunEnd::Failed;
};

// A command the command line asked for; returns its entry's index.
int RUN_Ask(int id, const char* name);
// The asked command `index` is handed to the program; it is the one that
// runs until RUN_Finish, so that a report made meanwhile is its failure.
// false when it had begun already (a tick inside its own loop).
bool RUN_Begin(int index);
// The command `index` has returned: done, unless a report failed it or the
// program was closed while it ran. A command the program did not take
// (another still ran) is asked again.
void RUN_Finish(int index, bool ran);
// Every asked command with the id `id` that has not begun is done (the exit:
// once it runs, the exits queued after it have nothing left to do).
void RUN_DoneAll(int id);
// The list ends for good: the asked commands that have not begun never run.
// Returns their names, "a, b", leaving out those with the id `quiet`.
std::string RUN_EndNotRun(int quiet);
// Whether an asked command has not begun yet.
bool RUN_CommandsPending();
// The program closes while a command runs: that command is cancelled.
void RUN_CancelRunning();

// A report that fails the run: an entry of its own, and the failure of the
// command that runs now. Safe from any thread.
void RUN_Fail(const char* text);

// Whether the run has failed so far: a failing report, or an asked command
// that ended other than done. Safe from any thread.
bool RUN_Failed();
// The exit status at the end of the run: RUN_Failed, and also 1 when an
// asked command never ended.
int RUN_ExitStatus();

// A copy of the entries, oldest first.
std::vector<RunEntry> RUN_Entries();

// A new command list: the asked commands are forgotten, the failing reports
// stay (a report of the start-up fails the run all the same).
void RUN_ForgetCommands();
// Back to the state at process start (tests and tools that run one case
// after another).
void RUN_Reset();
