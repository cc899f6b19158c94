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
};
// The exit status: FLASH_OK when the runs may start. Errors are on stderr.
int FLASH_CheckPlan(const FlashArguments& a, FlashPlan* plan);
