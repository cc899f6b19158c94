#pragma once
// The record of one device and run (--report): one JSON object on one line,
// written with a JSON library, appended whole to the report file. Its form
// is docs/kflash-record.schema.json.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "console_text.h"
#include "summary.h"

// What the records of one kflash share: where, by whom, with which file and
// options.
struct FlashRecordBase {
    std::string station;                        // --station NAME, else the host name
    std::string operatorName;                   // --operator NAME; "" when not given
    std::string firmware;                       // the data file as given; "" when none
    int64_t firmwareFileSize = -1;              // its size on the disk; -1 when unknown
    std::string firmwareSha256;                 // its SHA-256; "" when it could not be read
    std::vector<std::string> options;           // the loader's words of the run, a password's value left out
    std::string settings;                       // -settings FILE; "" when none
    uint32_t unitAddress = 0, unitLength = 0;   // --unit-id; length 0 when not asked
};
FlashRecordBase FLASH_RecordBase(const FlashArguments& a);

struct FlashRecord {
    FlashRecordBase base;
    std::chrono::system_clock::time_point started{}, ended{};
    std::string device;       // the path the run used
    std::string stableName;   // its stable name (/dev/serial/by-id); "" when none
    FlashTarget target;
    FlashSummary summary;
    std::vector<ConsoleJob> jobs;
};

// The one builder of a run's record, in the single run and in the parent of several.
FlashRecord FLASH_MakeRecord(const FlashRecordBase& base, const std::string& device,
                             const std::string& stableName, std::chrono::system_clock::time_point started,
                             std::chrono::system_clock::time_point ended, const FlashTarget& target,
                             const FlashSummary& summary, const std::vector<ConsoleJob>& jobs);

// A run whose record could not be written whole is no success: `s` becomes
// a failure for the reason "record", with `text` as its message.
void FLASH_RecordLost(FlashSummary* s, const std::string& text);
// "Could not write the record of DEVICE to the report file FILE: WHY".
std::string FLASH_RecordLostText(const std::string& device, const std::string& report,
                                 const std::string& why);

// The JSON object and its line end.
std::string FLASH_RecordLine(const FlashRecord& r);

// "ok", "failed", "cancelled": the one spelling of a result in the report,
// for LINK_RESULT_* (an exchange that failed is "failed") ...
const char* FLASH_JobResultName(int result);
// ... and for the outcome of a run ("done", "FAILED", "cancelled").
const char* FLASH_RunResultName(const std::string& result);

// A loader's word as the report shows it: a password's value left out.
std::string FLASH_OptionShown(const std::string& word);
