#pragma once
// One run of the flasher: the loader's unattended command line against one
// device, with the loader's own modules (command line, data commands, link
// worker, jobs) and the console in place of its windows.
#include "args.h"

// The exit status: 0 when nothing failed, else 1. Signals are blocked in
// the calling thread; the console is started and stopped here.
int FLASH_Run(const FlashArguments& a);
