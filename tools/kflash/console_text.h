#pragma once
// The texts the flasher shows for a running job and at the end of a run:
// the progress line of a terminal, the plain lines of a log, the line of a
// finished job. Shared by the single run and the parent of several runs.
#include <cstdint>
#include <string>
#include <vector>

// What the progress dialog holds at one moment, and since when.
struct ConsoleBar {
    std::string title;
    int64_t minimum = 0;
    int64_t maximum = 100;
    int64_t position = 0;
    double seconds = 0;   // since the job started
};

// A job whose range counts bytes; the short jobs (clear, checksum) move the
// bar from 0 to 2 and show only their title and time.
bool CONSOLE_CountsBytes(const ConsoleBar& bar);

// The dialog's percentage: 64-bit integer arithmetic, truncated, 0 for an
// empty range.
int CONSOLE_Percent(const ConsoleBar& bar);

// "10.5 KiB/s", "950 B/s"; "-" when nothing can be said yet.
std::string CONSOLE_Rate(double bytesPerSecond);

// "14 s", "2:05", "1:02:07".
std::string CONSOLE_Duration(double seconds);

// The terminal's line, at most `width` characters:
// "Programming target [#######.......]  37%  97920/262144 B  10.5 KiB/s  15 s left".
std::string CONSOLE_BarLine(const ConsoleBar& bar, int width);

// The plain line written at each tenth of a job when the output is no terminal:
// "Programming target: 30% 78643/262144 bytes, 10.5 KiB/s, 17 s left".
std::string CONSOLE_PlainLine(const ConsoleBar& bar);

// The line of a finished job that counts bytes:
// "Programming target: 262144 bytes in 24.31 s (10.53 KiB/s)".
std::string CONSOLE_JobLine(const std::string& title, int64_t bytes, double seconds);

// What the target said where a job failed (the link's LinkSaid).
constexpr int CONSOLE_SAID_NOTHING = 0;   // nothing: no answer, or the flasher's own refusal
constexpr int CONSOLE_SAID_REFUSED = 1;   // it refused the request at the address, with an error code
constexpr int CONSOLE_SAID_HOLDS = 2;     // it holds the value at the address

// A job that ran: its title, bytes moved (the range reached), duration and
// result (LINK_RESULT_*), what its line saw, and what it reported when it did
// not succeed.
struct ConsoleJob {
    std::string title;
    int code = 0;   // the link's job code (LINK_JOB_*), 0 when the link did not tell
    int64_t bytes = 0;
    double seconds = 0;
    int result = 0;
    bool countsBytes = false;
    int retries = 0;                   // requests sent again for want of a good answer
    int64_t requests = 0;              // requests written, copies and sync reads included
    int64_t syncReads = 0;             // reads that brought the line back in step
    int64_t inDoubt = 0;               // exchanges the line put in doubt
    int64_t provenBytes = 0;           // bytes read back to prove them
    int said = CONSOLE_SAID_NOTHING;   // what the target said where the job failed:
    uint32_t address = 0;              // ... the address
    int64_t value = 0;                 // ... and its error code, or what it holds there
    std::string message;
};

// How a job that did not succeed ended, by its result (LINK_RESULT_*), and
// where and what the target said: "Programming target failed at address
// 10EC: the target refused it with code 5A", "Clear target failed: the target
// holds 0 at address 1000", "Error during job: no valid answer from the
// target (9 requests)", "Job has been cancelled".
std::string CONSOLE_JobEndText(const ConsoleJob& job);

// Removes tabs and line ends, so that a text fits one line.
std::string CONSOLE_Field(const std::string& text);
