#pragma once
// The launch configuration (*.init) of a delivery folder and the command line
// the launcher builds from it for one FLASH press.
#include <cstdint>
#include <string>
#include <string_view>

#include "ini_file.h"

inline constexpr char kLaunchSection[] = "RUN";
inline constexpr char kLaunchSignature[] = "{KALUNA-FLASH-UTILITY-E3088CD5-3632-4C25-A21E-C1968BC56C70}";
inline constexpr char kDefaultCmdLine[] = "IniCmdLine";   // holds no placeholder, so never enables FLASH
inline constexpr char kDefaultPassword[] = "QZR";
inline constexpr char kDefaultBaudRate[] = "57600";

struct LaunchConfig {
    std::string CmdTemplate;   // empty: no valid template, FLASH stays disabled
    std::string Password;
    std::string BaudRate;
};

// Reads section "RUN": the template only under the exact signature and when it
// holds all five placeholders (compared in upper case); "PWD" and "BAUD" with
// their defaults either way.
LaunchConfig LCFG_Read(const TAppIniFile& ini);

// Whether the upper-cased template holds %DIR%, %FILE%, %PWD%, %BAUD% and %COM%.
bool LCFG_HasAllPlaceholders(std::string_view cmdTemplate);

struct FlashValues {
    std::string AppDir;         // with its trailing backslash
    std::string FirmwareFile;   // full path
    std::string PortText;       // the port box's text as the user sees it
    std::string Password;
    std::string BaudRate;
};

// The command line for one start: the placeholders, in upper case only, are
// replaced one after the other in the order %DIR%, %FILE%, %COM% (the port text
// in lower case), %PWD%, %BAUD%. Values are inserted as they are, unquoted.
std::string LCFG_FillTemplate(const std::string& cmdTemplate, const FlashValues& values);

// The first value, in the order of the placeholders, that holds a double
// quote: inserted unquoted, it would change how the command line splits into
// words, so the loader would get another password or lose the options behind
// it. kQuoteNone when no value holds one.
enum QuotedValue : int { kQuoteNone = -1, kQuoteDir, kQuoteFile, kQuotePort, kQuotePassword, kQuoteBaudRate };
QuotedValue LCFG_QuotedValue(const FlashValues& values);
// The value's name for the warning, German and English.
const char* LCFG_ValueNameDe(QuotedValue which);
const char* LCFG_ValueNameEn(QuotedValue which);

// How the start of the loader went (RunProcessAndWait).
enum RunResult : int {
    kRunExited = 0,           // started, waited for, exit code read
    kRunNotStarted = 1,       // the program could not be started
    kRunCodeUnreadable = 2,   // started, but its exit code could not be read
};

// What the launcher does after the loader's run.
enum FlashOutcome : int {
    kFlashSucceeded = 0,    // exit code 0: the launcher ends
    kFlashFailed = 1,       // any other code, or one that could not be read
    kFlashNotStarted = 2,   // the loader never ran: nothing was flashed
};

FlashOutcome LCFG_Outcome(RunResult run, uint32_t exitCode);
