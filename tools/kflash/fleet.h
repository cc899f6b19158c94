#pragma once
// Several instruments at once (-device given more than once, or -device
// auto), the list of the instruments that answer (--list), and the station
// that flashes every instrument plugged in (--watch); all through the
// children of several runs (children.h), their board and results.
#include "args.h"

// 0 when every device succeeded, else 1 (2 for a command line that cannot
// run). Stop requests are blocked in the calling thread; Ctrl+C and SIGTERM
// are passed on to the children.
int FLEET_Run(const FlashArguments& a);

// --list: one line per device of --ports whose bootloader answers the
// connect request. 0 when one did at least.
int FLEET_List(const FlashArguments& a);

// --watch. The first Ctrl+C takes no new devices and lets the running runs
// end, a second one (or SIGTERM) cancels them. 0 when every run succeeded.
int STATION_Run(const FlashArguments& a);
