#pragma once
// The flasher's command line: its own options taken out, the loader's words
// left in their order for the command-line module.
#include <string>
#include <vector>

#include "shell/cmdline.h"

struct FlashArguments {
    std::vector<std::string> devices;   // -device PATH, in the order given
    bool hasSettings = false;           // -settings FILE
    std::string settings;
    bool quiet = false;   // -quiet
    bool help = false;    // --help, -h, -?
    bool child = false;   // --child: one run of several, started by the flasher itself
    // The loader's words: the data file (when the first of them does not
    // begin with "-") and its options, in the order given.
    std::vector<std::string> words;
    std::string error;   // an option of the flasher's own without its value
};

FlashArguments FLASH_SplitArguments(int argc, char** argv);

// The words of the child that flashes `device`.
std::vector<std::string> FLASH_ChildArguments(const FlashArguments& a, const std::string& device);

// The loader's option table without -com (-device takes its place) and -?
// (--help): the rows keep their handlers and command ids.
const CmdLineOption* FLASH_OptionTable();

std::string FLASH_HelpText();
