#pragma once
// The outcome of one run as its last line tells it, and as a child hands it
// to the parent of several runs.
#include <cstdint>
#include <string>

struct FlashSummary {
    int status = 1;           // the exit status
    std::string result;       // "done", "FAILED", "cancelled"
    int64_t bytes = 0;        // programmed, or else read back
    std::string ranges;       // the data's address ranges, "10000-4FFFF"; "-" without data
    std::string crc;          // the data's CRC over the target's application ranges; "-" when unknown
    double seconds = 0;       // the whole run
    std::string reason;       // why it failed
    int64_t dataBytes = -1;   // bytes of the data at the end; -1 without data
    std::string step;         // the step that failed: a job's title, "Connect", "Verify checksum" ...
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
std::string FLASH_TargetRecord(const FlashTarget& t);
bool FLASH_ParseTarget(const std::string& fields, FlashTarget* out);
// "BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF"; the refusal alone when refused.
std::string FLASH_TargetText(const FlashTarget& t);

// "kflash: done: 262144 bytes, 10000-4FFFF, CRC 3A5F, 27.31 s, 9.4 KiB/s"
// with " - <reason>" after a failure.
std::string FLASH_SummaryLine(const FlashSummary& s);

// The tab-separated fields of a child's summary record, and back; false
// when the fields do not read.
std::string FLASH_SummaryRecord(const FlashSummary& s);
bool FLASH_ParseSummary(const std::string& fields, FlashSummary* out);
