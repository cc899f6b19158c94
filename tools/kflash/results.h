#pragma once
// The parent's side of the results of several runs: the outcome of a run
// as the table and the report have it (from what it told, told.h), the table
// at the end, the report file and the log file.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "console_text.h"
#include "platform.h"
#include "record.h"
#include "run.h"
#include "summary.h"
#include "told.h"

// Whether the run succeeded: status 0 and its summary said so.
bool FLASH_Succeeded(const FlashChild& c);
// Its outcome as the table has it, also for a child that ended without one.
FlashSummary FLASH_Outcome(const FlashChild& c);
// "done, CRC ED3B, 27 s", "FAILED, CRC -, 5 s - Could not connect to target".
std::string FLASH_ResultText(const FlashChild& c);
// device, result, CRC, bytes, time and why for `runs`; the count line
// ("3 of 4 devices done", or "3 of 4 runs done on 2 devices" when a device
// ran more than once).
std::string FLASH_Table(const std::vector<const FlashChild*>& runs);
// The end of several runs: the table on stdout, and the status: 0 when every
// run succeeded and every record was kept.
int FLASH_EndOfRuns(const std::vector<const FlashChild*>& runs, bool recordsKept);

// The report of several runs (--report): one record per run, written by
// the parent as each child ends.
class FlashResults {
public:
    explicit FlashResults(const FlashArguments& a);
    ~FlashResults();
    FlashResults(const FlashResults&) = delete;
    FlashResults& operator=(const FlashResults&) = delete;

    // FLASH_OK, or FLASH_FAILED after the error was shown.
    int OpenReport();
    // Writes the record of a run that ended: "" when written (or no report
    // is kept), else why not, naming the device.
    std::string Record(const FlashChild& c);
    // False once a record could not be written: the runs may have worked, the
    // record of them has not.
    bool RecordsKept() const { return recordsKept_; }

    // --log FILE: FLASH_OK, or FLASH_FAILED after the error was shown.
    int OpenLog();
    // A line of a device's log, with the time and the device's name in front.
    void Log(const std::string& device, const std::string& text);

private:
    std::FILE* log_ = nullptr;
    FlashArguments args_;
    FlashRecordBase base_;   // what every record shares
    KfRecordFile* report_ = nullptr;
    bool recordsKept_ = true;
};
