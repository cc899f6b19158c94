#pragma once
// The record of one device and run (--report): one JSON object on one line,
// written with a JSON library, appended whole to the report file.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "summary.h"

struct FlashRecord {
    std::chrono::system_clock::time_point started{};
    std::string device;       // the path the run used
    std::string stableName;   // its /dev/serial/by-id link; "" when none
    FlashTarget target;
    std::string firmware;            // the data file as given; "" when none
    int64_t firmwareFileSize = -1;   // its size on the disk
    FlashSummary summary;
    std::vector<ConsoleJob> jobs;
};

// The JSON object and its line end.
std::string FLASH_RecordLine(const FlashRecord& r);

// "ok", "failed", "error", "cancelled" for LINK_RESULT_*.
const char* FLASH_JobResultName(int result);
