#pragma once
// One run of several as the parent sees it: its device, its process and what
// it has told through its messages (messages.h). The children start and
// watch the runs, the board shows them and the results judge and record
// them: all three read this, none of them includes another's header for it.
#include <chrono>
#include <string>
#include <vector>

#include "console_text.h"
#include "platform.h"
#include "summary.h"

// What a child has told of its run so far.
struct FlashTold {
    std::string activity;   // the last log line
    std::string error;      // the first error it reported
    bool barOpen = false;   // a job runs: `bar` shows it
    ConsoleBar bar;
    std::chrono::steady_clock::time_point barAt{};   // when `bar.seconds` was true
    int plainTenth = 0;                              // the last tenth shown as a plain line
    FlashTarget target;
    std::vector<ConsoleJob> jobs;
    bool summarised = false;   // its last message came
    FlashSummary summary;
};

// A line for the user that a child's message gives.
struct FlashShown {
    std::string text;
    bool error = false;
};
// Takes one line of a child's output into `told`. False when the line is no
// message (a crash report, a sanitizer): it is to be shown as it is.
// `plain`: the log and the progress show as lines (no board, not quiet);
// `shown` gets what to show, if anything.
bool FLASH_TakeLine(FlashTold& told, const std::string& line, bool plain, std::vector<FlashShown>* shown);

// One child: its device, its process and what it told.
struct FlashChild {
    std::string device;
    std::string key;
    std::string stableName;
    bool probe = false;
    KfProcess process;
    bool running = false;   // started and not reaped yet
    std::string pending;    // a message not ended by a line end yet
    int status = -1;        // exit status, or 128 + signal
    std::chrono::system_clock::time_point startedAt{}, endedAt{};
    std::chrono::steady_clock::time_point started{};
    bool overran = false;                               // ended for taking longer than its limit
    bool unplugged = false;                             // its device went away while it ran
    std::string recordLost;                             // why its record could not be written; "" when it was
    std::chrono::steady_clock::time_point stopSent{};   // when it was told to end
    FlashTold told;
};
