#pragma once
// One run of the flasher: the loader's unattended command line against one
// device, with the loader's own modules (command line, data commands, link
// worker, jobs) and the console in place of its windows.
#include <cstdint>
#include <string>

#include "args.h"

// The exit status (FLASH_OK, FLASH_FAILED, FLASH_USAGE). Stop requests are
// blocked in the calling thread; the console is started and stopped here.
int FLASH_Run(const FlashArguments& a);

// --probe: one connect request to the device and nothing else; the identity
// frame, when one came, as a target record. 0 when the device answered with
// one, 1 when it did not (or could not be opened).
int FLASH_Probe(const FlashArguments& a);

// What the parent of several runs learns of the data file and the options
// before it starts any: everything a run checks before it touches a port.
struct FlashPlan {
    std::string firmware;   // the data file as given
    int64_t firmwareFileSize = -1;
    // The longest one run may take: its waits and time-outs and the line
    // time of its data, over and over. A run that takes longer is stuck.
    int64_t runLimitSeconds = 0;
};
// That limit: the connect wait (a minute for an endless one), the clear,
// check blank and CRC time-outs, four times the line time of the data at
// `baud` (program, prove, verify, read) and a minute to spare.
int64_t FLASH_RunLimitSeconds(int64_t dataBytes, uint32_t baud, int32_t connectMs, int32_t clearMs,
                              int32_t blankMs, int32_t crcMs);
// The exit status: FLASH_OK when the runs may start. Errors are on stderr.
int FLASH_CheckPlan(const FlashArguments& a, FlashPlan* plan);
