#pragma once
// The outcome of one run as its last line tells it, and as a child hands it
// to the parent of several runs (messages.h).
#include <cstdint>
#include <string>
#include <vector>

// An address range of data: `length` bytes from `start`.
struct FlashArea {
    uint32_t start = 0;
    uint32_t length = 0;
};

struct FlashSummary {
    int status = 1;                 // the exit status
    std::string result;             // "done", "FAILED", "cancelled"
    int64_t bytes = 0;              // programmed, or else read back
    std::string ranges;             // the data's address ranges, "10000-4FFFF"; "-" without data
    std::string crc;                // the data's CRC over the target's application ranges; "-" when unknown
    double seconds = 0;             // the whole run
    std::string reason;             // why it failed
    int64_t dataBytes = -1;         // bytes of the data at the end; -1 without data
    std::string step;               // the step that failed: a job's title, "Connect", "Verify checksum" ...
    std::vector<FlashArea> areas;   // the data's areas at the end, all of them
    int64_t targetCrc = -1;         // the CRC the target reported last; -1 when it reported none
    uint32_t baud = 0;              // the rate the port ran at; 0 when it was never opened
    int64_t connectAttempts = -1;   // connect requests until the target answered (all, when it never
                                    // did); -1 when the port was never opened
};

// What the connect reply told of the target, as a child hands it to the parent.
struct FlashTarget {
    bool known = false;             // an identity frame came
    bool passwordRefused = false;   // ... refusing the password: nothing else in it counts
    uint32_t version = 0;           // times 100
    std::string cpu, app;
    uint32_t rangeStart[2] = {0, 0};
    uint32_t rangeLength[2] = {0, 0};
};
// "BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF"; the refusal alone when refused.
std::string FLASH_TargetText(const FlashTarget& t);

// The CRC a run's line and table show: the data's for a run that succeeded,
// else the one the target reported ("-" when it reported none), never the
// data's CRC for a target that may not hold the data.
std::string FLASH_ShownCrc(const FlashSummary& s);

// "kflash: done: 262144 bytes, 10000-4FFFF, CRC 3A5F, 27.31 s, 9.4 KiB/s"
// with " - <reason>" after a failure.
std::string FLASH_SummaryLine(const FlashSummary& s);
