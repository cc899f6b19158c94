#pragma once
// The flasher's command line: its own options taken out, the long options
// that stand for the loader's turned into the loader's words, and those left
// in their order for the command-line module.
#include <string>
#include <vector>

#include "platform.h"
#include "shell/cmdline.h"

// Exit statuses: as the loader's, and 2 for a command line that cannot be run.
constexpr int FLASH_OK = 0;
constexpr int FLASH_FAILED = 1;
constexpr int FLASH_USAGE = 2;

// What a device option may name besides a path: every device that answers.
constexpr const char* FLASH_AUTO_DEVICE = "auto";

struct FlashArguments {
    bool none = false;                  // no argument at all
    std::string file;                   // the data file: the one word that is no option
    std::vector<std::string> devices;   // -device PATH (or -com N), in the order given (not "auto")
    bool autoDevice = false;            // -device auto
    bool hasSettings = false;           // -settings FILE
    std::string settings;
    bool quiet = false;               // -quiet
    bool help = false;                // --help, -h, -?
    bool version = false;             // --version
    bool watch = false;               // --watch: the station
    bool list = false;                // --list: tell what answers, flash nothing
    std::vector<std::string> ports;   // --ports PATTERN (empty: FLASH_DefaultPorts)
    bool verifyRead = false;          // --verify-read: Verify loaded program after each Auto and Program
    bool hasReport = false;           // --report FILE
    std::string report;
    bool hasStation = false;   // --station NAME: the station the report names
    std::string station;
    std::string operatorName;   // --operator NAME: who ran it, for the report
    std::string format;         // --format hex|srec|bin: the firmware's format, not guessed
    std::string expectSha256;   // --expect-sha256 HEX: the firmware's hash, checked before any port opens
    int jobs = 0;               // --jobs N: at most N instruments flash at once; 0 no limit
    std::string log;            // --log FILE: every device's log with times and names; "" none
    std::string unitId;         // --unit-id ADDR:LEN as given; "" none
    uint32_t unitAddress = 0;   // ... where the instrument keeps its serial number (hexadecimal)
    uint32_t unitLength = 0;    // ... and how many bytes (hexadecimal, 1 to 100)
    bool child = false;         // --child: one run of several, started by the flasher itself
    bool probe = false;         // --probe: one connect request, the identity as a record
    // The loader's words (its options, long ones turned into them), in the order given;
    // those of --wait last.
    std::vector<std::string> words;
    std::vector<std::string> waits;   // while the words are split: those of --wait
    std::string error;                // the first thing wrong with the command line; usage status
};

// `comNumbers`: -com N names the port COMN, as the loader's -com does.
FlashArguments FLASH_SplitArguments(int argc, const char* const* argv, bool comNumbers = KF_COM_NUMBERS);

// The patterns of --ports when none is given.
const std::vector<std::string>& FLASH_DefaultPorts();
const std::vector<std::string>& FLASH_Ports(const FlashArguments& a);

// The words of the child that flashes `device` (`probe`: that asks it who it is).
std::vector<std::string> FLASH_ChildArguments(const FlashArguments& a, const std::string& device, bool probe);

// The loader's option table without -com (-device takes its place) and -?
// (--help): the rows keep their handlers and command ids.
const CmdLineOption* FLASH_OptionTable();

std::string FLASH_HelpText();
// The lines of a usage error after its message.
std::string FLASH_UsageHint();
std::string FLASH_VersionText();
