#pragma once
// Several instruments at once: one child process of the flasher per device,
// each a whole run of its own (the loader's modules keep their one-port,
// one-worker state), watched through a pipe of records (console.h). Shows
// one progress line per device and a summary table at the end.
#include "args.h"

// 0 when every device succeeded, else 1. Signals are blocked in the calling
// thread; SIGINT and SIGTERM are passed on to the children.
int FLEET_Run(const FlashArguments& a);
