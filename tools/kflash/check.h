#pragma once
// What kflash checks of its command line and its settings file before any
// device is opened: every option known, every value one the run can use, a
// job to do, a settings file that reads. A problem is a usage error (status
// 2), and its message names the option or the file and line, and the value.
#include <string>

#include "args.h"

// The first of the loader's words of `a` that no option row knows, as the
// message says it; empty when every one is known.
std::string FLASH_UnknownOption(const FlashArguments& a);
// Empty when the values of the loader's words of `a` can be used and there is
// a job to do; else the first problem.
std::string FLASH_CheckWords(const FlashArguments& a);

// Empty when the settings file `path` reads whole and holds values the run
// can use (a baud rate the loader offers, a parity and stop bits a port
// takes, time-outs not below 0); else "FILE, line N: what is wrong".
std::string FLASH_CheckSettingsFile(const std::string& path);
