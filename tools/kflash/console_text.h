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

// A job that ran: its title, bytes moved (the range reached), duration and
// result (LINK_RESULT_*), what its line saw, and what it reported when it did
// not succeed.
struct ConsoleJob {
    std::string title;
    int64_t bytes = 0;
    double seconds = 0;
    int result = 0;
    bool countsBytes = false;
    int retries = 0;           // requests sent again for want of a good answer
    int64_t requests = 0;      // requests written, copies and sync reads included
    int64_t syncReads = 0;     // reads that brought the line back in step
    int64_t inDoubt = 0;       // exchanges the line put in doubt
    int64_t provenBytes = 0;   // bytes read back to prove them
    bool placed = false;       // the target named an address and a value (below)
    uint32_t address = 0;      // where it failed, as the target said
    int64_t value = 0;         // what the target said there: its code, or the byte found
    std::string message;
};

// How a job that did not succeed ended, by its result (LINK_RESULT_*):
// "Programming target failed", "Error during job", "Job has been cancelled".
std::string CONSOLE_JobEndText(const std::string& title, int result);

// Removes tabs and line ends, so that a text fits one line.
std::string CONSOLE_Field(const std::string& text);
