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
    std::string cause;              // why, as one of FLASH_REASONS; "" when it succeeded
    std::vector<FlashArea> areas;   // the data's areas at the end, all of them
    int64_t targetCrc = -1;         // the CRC the target reported last; -1 when it reported none
    uint32_t baud = 0;              // the rate the port ran at; 0 when it was never opened
    int64_t connectAttempts = -1;   // connect requests until the target answered (all, when it never
                                    // did); -1 when the port was never opened
};

// Why a run failed, as its record's `reason` and the table name it: a
// closed set, documented with the report's schema.
inline constexpr const char* FLASH_REASONS[] = {
    "usage",           // the command line could not run
    "settings",        // the settings file
    "firmware",        // the firmware file: unreadable, cut short, another hash, not for this target
    "port",            // the device could not be opened
    "connect",         // the target did not answer the connect request
    "password",        // the target refused the password
    "refused-block",   // the target refused a request at an address
    "write",           // clearing, programming or making valid failed otherwise
    "verify",          // check blank or the read of the data found a difference or failed
    "crc",             // the target's checksum differs from the data's, or could not be read
    "read",            // reading back failed
    "data",            // a data command failed (relocate, save as)
    "unplugged",       // the device went away during the run
    "cancelled",       // Ctrl+C, SIGTERM, a closing console
    "timeout",         // the run took longer than every wait it has
    "crashed",         // the run ended without telling its outcome
    "record",          // the run's record could not be written whole
};
bool FLASH_IsReason(const std::string& cause);

struct ConsoleJob;
// The reason of a job that did not succeed: by how it ended, what the target
// said and its job code (LINK_JOB_*).
const char* FLASH_JobReason(const ConsoleJob& job);

// What the connect reply told of the target, as a child hands it to the parent.
struct FlashTarget {
    bool known = false;             // an identity frame came
    bool passwordRefused = false;   // ... refusing the password: nothing else in it counts
    uint32_t version = 0;           // times 100
    std::string cpu, app;
    uint32_t rangeStart[2] = {0, 0};
    uint32_t rangeLength[2] = {0, 0};
    std::string unitId;   // the bytes read at --unit-id, two hex digits each; "" when none were read
};
// The unit id as text: its printable bytes, a dot for each other one.
std::string FLASH_UnitText(const std::string& hex);
// "BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF"; the refusal alone when refused.
std::string FLASH_TargetText(const FlashTarget& t);

// The CRC a run's line and table show: the data's for a run that succeeded,
// else the one the target reported ("-" when it reported none), never the
// data's CRC for a target that may not hold the data.
std::string FLASH_ShownCrc(const FlashSummary& s);

// "kflash: done: 262144 bytes, 10000-4FFFF, CRC 3A5F, 27.31 s, 9.4 KiB/s"
// with " - <reason>" after a failure.
std::string FLASH_SummaryLine(const FlashSummary& s);
