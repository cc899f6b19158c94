#pragma once
// Support routines of the launcher that need Windows: its own folder and the
// start of the loader.
#include <cstdint>
#include <string>

#include "launch_config.h"

// The folder of the running program's file, ending in a backslash.
std::string GetAppDir();

// Starts `cmdLine` (its first token names the program, found by the system's
// usual search) in `currentDir` and, unless `noWait`, waits for its end,
// polling every 2 ms while the GUI thread keeps handling messages. `exitCode`
// is 0 unless the run's code was read.
RunResult RunProcessAndWait(const std::string& cmdLine, const std::string& currentDir, bool noWait,
                            uint32_t* exitCode);
