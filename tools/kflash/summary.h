#pragma once
// The outcome of one run as its last line tells it, and as a child hands it
// to the parent of several runs.
#include <cstdint>
#include <string>

struct FlashSummary {
    int status = 1;       // the exit status
    std::string result;   // "done", "FAILED", "cancelled"
    int64_t bytes = 0;    // programmed, or else read back
    std::string ranges;   // the data's address ranges, "10000-4FFFF"; "-" without data
    std::string crc;      // the data's CRC over the target's application ranges; "-" when unknown
    double seconds = 0;   // the whole run
    std::string reason;   // why it failed
};

// "kflash: done: 262144 bytes, 10000-4FFFF, CRC 3A5F, 27.31 s, 9.4 KiB/s"
// with " - <reason>" after a failure.
std::string FLASH_SummaryLine(const FlashSummary& s);

// The tab-separated fields of a child's summary record, and back; false
// when the fields do not read.
std::string FLASH_SummaryRecord(const FlashSummary& s);
bool FLASH_ParseSummary(const std::string& fields, FlashSummary* out);
