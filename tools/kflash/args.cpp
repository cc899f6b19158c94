/*
 * Splits kflash's command line into a FlashArguments: its own options, the loader's option words
 * to pass on, the serial devices and the one data file, then checks that the options go together.
 * Long forms of the loader's options are turned into the loader's glued words through
 * kLongOptions, and --wait words are held apart and appended after every other word. Only the
 * first error is kept, through SetError or TakeValue's empty check, so the message names the first
 * problem on the line. FLASH_ChildArguments rebuilds from the result the command line of one
 * device's child or probe process. The help text lists the loader's option table without its "com"
 * and "?" rows.
 */
#include "args.h"

#include <cstdlib>
#include <cstring>

#include "firmware.h"
#include "shell/app_title.h"
#include "win_text.h"

#ifndef KFLASH_VERSION
// The version printed by --version when the build defines none.
#define KFLASH_VERSION "0.0.0"
#endif

namespace {

// The long options that stand for one of the loader's: --baud 57600 is
// -baudrate57600, --auto is -auto.
struct LongOption {
    // Matched by prefix: "--baudrate 57600" starts with "--baud", but the next character is
    // neither the end nor '=', so that row is skipped and the "baudrate" row takes the word.
    const char* name;
    // Appended directly to "-" and the value: --baud 57600 becomes -baudrate57600, and --wait 2000
    // becomes -exit,2000 through the "exit," word.
    const char* loader;   // the loader's option word, without "-"
    bool value;           // takes a value: --name VALUE or --name=VALUE
};
// Rows are tried in this order and the first whose name fits the word wins.
constexpr LongOption kLongOptions[] = {
    {"auto", "auto", false},         {"baud", "baudrate", true},
    {"baudrate", "baudrate", true},  {"check-blank", "checkblank", false},
    {"clear", "clear", false},       {"make-valid", "makevalid", false},
    {"password", "password", true},  {"program", "program", false},
    {"read-back", "readback", true}, {"relocate", "relocate", true},
    {"save-as", "saveas", true},     {"verify", "verify", false},
    {"wait", "exit,", true},
};

// "-device PATH", "--device PATH", "--device=PATH", or the loader's way with
// the value glued on: "-device/dev/ttyS0". False when `word` is not `name`.
bool TakeValue(const char* name, int argc, const char* const* argv, int* i, std::string* value,
               std::string* error)
{
    // The value comes from the rest of the word or from the next argument; in the second case *i
    // moves past the value so the caller's loop skips it.
    const std::string word = argv[*i];
    // With one dash anything after the name is the glued value, so "-deviceCOM5" gives "COM5";
    // with two dashes only '=' may follow.
    const bool gnu = word.compare(0, 2, "--") == 0;
    const std::string option = (gnu ? "--" : "-") + std::string(name);
    if (word.compare(0, option.size(), option) != 0) return false;
    if (word.size() > option.size()) {
        if (gnu && word[option.size()] != '=') return false;   // --devices is not --device
        *value = word.substr(option.size() + (word[option.size()] == '=' ? 1 : 0));
        // "--device=" gives an empty value and the error, and still returns true so the word is
        // taken as this option rather than reported as unknown.
        if (value->empty() && error->empty()) *error = option + " needs a value";
    } else if (*i + 1 < argc) {
        *value = argv[++*i];
    } else {
        // The option as the last word: error, empty value, and true, so the caller's branch runs
        // with nothing to add.
        if (error->empty()) *error = option + " needs a value";
        value->clear();
    }
    return true;
}

// Exact and two dashes only: "-version" or "--versions" are not this flag.
bool Flag(const std::string& word, const char* name) { return word == std::string("--") + name; }

std::vector<CmdLineOption> BuildTable()
{
    // Copies the loader's own table up to its row with a null name, leaving out "com" and "?",
    // which kflash handles itself.
    std::vector<CmdLineOption> rows;
    for (const CmdLineOption* r = CMDLINE_MainOptions; r->name; ++r)
        if (std::strcmp(r->name, "com") != 0 && std::strcmp(r->name, "?") != 0) rows.push_back(*r);
    // The terminating row that FLASH_HelpText's loop stops at.
    rows.push_back({nullptr, 0, nullptr, nullptr});
    return rows;
}

// First error wins: a later one on the same command line is dropped.
void SetError(FlashArguments& a, const std::string& text)
{
    if (a.error.empty()) a.error = text;
}

// A long option of the loader's: true when `word` is one, the loader's word
// then appended (or the error noted).
bool TakeLoaderOption(FlashArguments& a, int argc, const char* const* argv, int* i)
{
    // Flags and value options share the prefix test; a flag must match the whole word, so
    // "--verify-read" never becomes -verify here.
    const std::string word = argv[*i];
    for (const LongOption& o : kLongOptions) {
        const std::string option = std::string("--") + o.name;
        if (word.compare(0, option.size(), option) != 0) continue;
        if (!o.value) {
            if (word.size() != option.size()) continue;
            a.words.push_back(std::string("-") + o.loader);
            return true;
        }
        // Refuses a longer word whose next character is not '=' and lets a later row try it.
        if (word.size() > option.size() && word[option.size()] != '=') continue;
        std::string value;
        if (word.size() > option.size()) {
            // "--baud=57600" gives "57600"; after '=' an empty value is kept as the value, unlike
            // TakeValue.
            value = word.substr(option.size() + 1);   // --password= is the empty password
        } else if (*i + 1 < argc) {
            value = argv[++*i];
        } else {
            // True although nothing is appended, so the word is not also reported as an unknown
            // option.
            SetError(a, option + " needs a value");
            return true;
        }
        // "--password abc" becomes "-passwordabc".
        const std::string loaderWord = std::string("-") + o.loader + value;
        // The loader's -exit,MS ends the list where it stands: --wait only
        // sets the wait, and its word goes after every job (FLASH_SplitArguments).
        if (std::strcmp(o.name, "wait") == 0)
            a.waits.push_back(loaderWord);
        else
            a.words.push_back(loaderWord);
        // Each word of the loader's, taken here or passed through below, keeps its place in
        // a.words, which sets the order of the jobs.
        return true;
    }
    return false;
}

}   // namespace

// The branches are tried in order and the first that takes the word wins; comNumbers alone decides
// whether -com is known at all.
FlashArguments FLASH_SplitArguments(int argc, const char* const* argv, bool comNumbers)
{
    FlashArguments a;
    // No arguments at all: spares the "No device given" error below.
    a.none = argc <= 1;
    // The loader's options whose value is glued to them: given bare and
    // followed by a word, the word was meant as the value.
    static const char* const kGlued[] = {"-password", "-baudrate", "-readback", "-relocate", "-saveas"};
    // Holds its value for one word only: copied to `before`, then cleared at the top of each pass.
    std::string bare;   // the word before, when it was one of them alone
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const std::string before = bare;
        bare.clear();
        std::string value;
        // -h and -? are taken here before they can reach the loader's words.
        if (word == "--help" || word == "-h" || word == "-?") {
            a.help = true;
        } else if (Flag(word, "version")) {
            a.version = true;
        } else if (Flag(word, "child")) {
            a.child = true;
        } else if (Flag(word, "probe")) {
            a.probe = true;
        } else if (word == "-quiet" || Flag(word, "quiet")) {
            a.quiet = true;
        } else if (Flag(word, "watch")) {
            a.watch = true;
        } else if (Flag(word, "list")) {
            a.list = true;
        } else if (Flag(word, "verify-read")) {
            a.verifyRead = true;
        } else if (comNumbers && TakeValue("com", argc, argv, &i, &value, &a.error)) {
            // The loader's -com5, and -com 5 as -device takes its value.
            const std::string port = KF_ComPortOfNumber(value);
            if (!port.empty())
                a.devices.push_back(port);
            else if (!value.empty())
                SetError(a, "not a COM port number (1 to 256): " + value);
        } else if (TakeValue("device", argc, argv, &i, &value, &a.error)) {
            // "-device auto" chooses devices from --ports instead of naming one.
            if (value == FLASH_AUTO_DEVICE)
                a.autoDevice = true;
            else if (!value.empty())
                a.devices.push_back(value);
        } else if (TakeValue("settings", argc, argv, &i, &value, &a.error)) {
            // Kept apart from the path so FLASH_ChildArguments passes -settings on exactly when it
            // was given.
            a.hasSettings = true;
            a.settings = value;
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("ports", argc, argv, &i, &value, &a.error)) {
            if (!value.empty()) a.ports.push_back(value);
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("report", argc, argv, &i, &value, &a.error)) {
            a.hasReport = true;
            a.report = value;
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("station", argc, argv, &i, &value, &a.error)) {
            a.hasStation = true;
            a.station = value;
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("operator", argc, argv, &i, &value, &a.error)) {
            a.operatorName = value;
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("format", argc, argv, &i, &value, &a.error)) {
            a.format = value;
            if (!value.empty() && !FW_KnownFormat(value))
                SetError(a, "--format " + value + ": not a format (hex, srec or bin)");
        } else if (word.compare(0, 2, "--") == 0 &&
                   TakeValue("expect-sha256", argc, argv, &i, &value, &a.error)) {
            a.expectSha256 = value;
            if (!value.empty() && !FW_IsSha256(value))
                SetError(a, "--expect-sha256 " + value + ": not a SHA-256 (64 hex digits)");
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("unit-id", argc, argv, &i, &value, &a.error)) {
            a.unitId = value;
            // "1F00:10" gives address 1F00 and length 10, both hexadecimal; without a colon the
            // length is empty and refused.
            const size_t colon = value.find(':');
            char *endAddress = nullptr, *endLength = nullptr;
            const std::string address = value.substr(0, colon);
            const std::string length = colon == std::string::npos ? "" : value.substr(colon + 1);
            a.unitAddress = static_cast<uint32_t>(std::strtoul(address.c_str(), &endAddress, 16));
            a.unitLength = static_cast<uint32_t>(std::strtoul(length.c_str(), &endLength, 16));
            // strtoul must have used every character of both parts; the length must be 1 to 100
            // hexadecimal (256).
            if (!value.empty() && (address.empty() || length.empty() || *endAddress != '\0' ||
                                   *endLength != '\0' || a.unitLength == 0 || a.unitLength > 0x100))
                SetError(a, "--unit-id " + value + ": not ADDR:LEN (hexadecimal, LEN 1 to 100)");
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("log", argc, argv, &i, &value, &a.error)) {
            a.log = value;
        } else if (word.compare(0, 2, "--") == 0 && TakeValue("jobs", argc, argv, &i, &value, &a.error)) {
            char* end = nullptr;
            // Decimal: "0", "1001" and "4x" are refused, and a.jobs keeps its earlier value then.
            const long n = std::strtol(value.c_str(), &end, 10);
            if (!value.empty() && (*end != '\0' || n < 1 || n > 1000))
                SetError(a, "--jobs " + value + ": not a number of instruments (1 to 1000)");
            else
                a.jobs = static_cast<int>(n);
        } else if (TakeLoaderOption(a, argc, argv, &i)) {
        } else if (word.compare(0, 2, "--") == 0) {
            // Only two-dash words that no branch above took reach this.
            SetError(a, "unknown option " + word);
        } else if (word[0] == '-') {
            // The loader's own option words; its command-line module judges them.
            a.words.push_back(word);
            // Only the bare option name counts: "-baudrate57600" already carries its value.
            for (const char* g : kGlued)
                if (word == g) bare = word;
        } else if (!before.empty()) {
            // Never the word itself: after -password it is the password.
            SetError(a, before + " is followed by a word of its own: values are glued to their option (" +
                            before + "VALUE, as in -baudrate115200)");
        } else if (a.file.empty()) {
            // The first word without a dash; an empty argument also lands here.
            a.file = word;
        } else {
            SetError(a, "one data file only: " + word);
        }
    }
    // "--wait 500 -program" yields -program then -exit,500, so the wait never cuts off jobs given
    // after it.
    a.words.insert(a.words.end(), a.waits.begin(), a.waits.end());
    a.waits.clear();
    // The combination checks below run only when parsing succeeded and a run is wanted; help,
    // version, child and probe return as parsed.
    if (!a.error.empty() || a.help || a.version || a.child || a.probe) return a;
    // These three take their devices from the --ports patterns rather than from -device PATH.
    const bool portsUsed = a.watch || a.list || a.autoDevice;
    // One chain of else-ifs: only the first combination that fails is reported, e.g. --watch with
    // --list and a -device reports the -device.
    if (a.watch && (!a.devices.empty() || a.autoDevice))
        SetError(a, "--watch takes the devices as they come: no -device with it");
    else if (a.list && !a.devices.empty())
        SetError(a, "--list looks at the devices of --ports: no -device PATH with it");
    else if (a.watch && a.list)
        SetError(a, "--watch and --list do not go together");
    else if (!a.ports.empty() && !portsUsed)
        SetError(a, "--ports needs --watch, --list or -device auto");
    else if (a.devices.empty() && !portsUsed && !a.none)
        SetError(a, "No device given: -device PATH");
    else if (a.watch && a.file.empty())
        SetError(a, "--watch needs the data file to flash");
    return a;
}

// The defaults of the platform, from KF_DefaultPorts.
const std::vector<std::string>& FLASH_DefaultPorts() { return KF_DefaultPorts(); }

const std::vector<std::string>& FLASH_Ports(const FlashArguments& a)
{
    // The reference is to a.ports when any were given, so it is valid only as long as `a` is.
    return a.ports.empty() ? FLASH_DefaultPorts() : a.ports;
}

// --probe or --child comes first and -device with its one device last, for example {"--child",
// "app.hex", "-program", "-device", "COM5"}.
std::vector<std::string> FLASH_ChildArguments(const FlashArguments& a, const std::string& device, bool probe)
{
    std::vector<std::string> w{probe ? "--probe" : "--child"};
    // Settings go to probes too, since their port settings and time-outs apply to the probe's
    // connect.
    if (a.hasSettings) {
        w.push_back("-settings");
        w.push_back(a.settings);
    }
    // A probe gets none of the data file's options, only the settings and the loader's words.
    if (!a.file.empty() && !probe) w.push_back(a.file);
    if (a.verifyRead && !probe) w.push_back("--verify-read");
    // Passed with '=' so each value stays one word even when it begins with '-'.
    if (!a.format.empty() && !probe) w.push_back("--format=" + a.format);
    if (!a.unitId.empty() && !probe) w.push_back("--unit-id=" + a.unitId);
    if (!a.expectSha256.empty() && !probe) w.push_back("--expect-sha256=" + a.expectSha256);
    // The loader's words, with the --wait words already moved last, in the order given; --quiet,
    // --log, --report, --station and --operator are not passed on.
    w.insert(w.end(), a.words.begin(), a.words.end());
    w.push_back("-device");
    w.push_back(device);
    return w;
}

const CmdLineOption* FLASH_OptionTable()
{
    // Built once, on the first call; the pointer to its rows stays valid for the life of the
    // program.
    static const std::vector<CmdLineOption> table = BuildTable();
    return table.data();
}

std::string FLASH_UsageHint()
{
    // Short text for a command line that cannot run; the full text is FLASH_HelpText.
    return "usage: kflash FILE -device PATH [-device PATH ...] [options]\n"
           "       kflash FILE -device auto [--ports PATTERN ...] [options]\n"
           "       kflash FILE --watch [--ports PATTERN ...] [options]\n"
           "       kflash --list [--ports PATTERN ...] [options]\n"
           "Try 'kflash --help' for more information.\n";
}

std::string FLASH_VersionText()
{
    // The tool's version, then the loader's title from APP_GetTitle.
    return std::string("kflash (Kaluna) ") + KFLASH_VERSION + "\nbuilt on the modules of the loader " +
           APP_GetTitle() + "\n";
}

std::string FLASH_HelpText()
{
    std::string text =
        std::string("usage: kflash FILE -device PATH [-device PATH ...] [options]\n"
                    "       kflash FILE -device auto [--ports PATTERN ...] [options]\n"
                    "       kflash FILE --watch [--ports PATTERN ...] [options]\n"
                    "       kflash --list [--ports PATTERN ...] [options]\n"
                    "\n"
                    "Loads FILE (Intel HEX, Motorola S-record or binary: --format, else its name,\n"
                    "else its first character)\n"
                    "and runs the options' jobs on the instrument's bootloader on each serial device,\n"
                    "in the order given, as the loader Tamrin does when started with them and -exit.\n"
                    "Several devices are flashed at once, one process each. Exit status 0 when every\n"
                    "device succeeded, 1 when anything failed, 2 for a command line that cannot run.\n"
                    "\n"
                    "Options of the loader (values glued to the option, as in -baudrate57600):\n");
    // One entry per row of FLASH_OptionTable, so -com and -? never appear in this list.
    for (const CmdLineOption* r = FLASH_OptionTable(); r->name; ++r) {
        std::string line = std::string("  -") + r->name;
        // Rows without help get just their name; leading tabs in the loader's help are dropped.
        const char* help = r->help ? r->help : "";
        while (*help == '\t') ++help;
        // The name column is 18 wide: "  -auto" (7 characters) is padded to 18, and a longer name
        // gets one space.
        line.resize(line.size() < 18 ? 18 : line.size() + 1, ' ');
        for (const char* c = help; *c; ++c) {
            if (*c == '\n') {
                line += "\n";
                // Each further line of a row's help starts in the same column, under the first.
                line += std::string(18, ' ');
                while (c[1] == '\t') ++c;
            } else {
                line += *c;
            }
        }
        text += line + "\n";
    }
    // The platform's branches below change only the texts for -device, -com, --ports and Ctrl+C.
    text += "\n"
            "The same as long options: --auto, --baud N, --check-blank, --clear, --make-valid,\n"
            "--password TEXT, --program, --read-back START-END, --relocate VALUE,\n"
            "--save-as FILE, --verify, --wait MS (-exit,MS, but only the wait: the jobs\n"
            "after it still run); a value also as --baud=N.\n"
            "\n"
            "Options of kflash:\n"
#ifdef _WIN32
            "  -device PATH    the instrument's serial port: COM5, \\\\.\\COM12; give it more\n"
            "                  than once to flash several (also --device PATH)\n"
            "  -com N          the port COMN, as the loader's -com: -com5 is -device COM5\n"
            "                  (also -com 5, --com N)\n"
#else
            "  -device PATH    the instrument's serial device: a tty, a pty or a link such as\n"
            "                  /dev/serial/by-id/...; give it more than once to flash several\n"
            "                  (also --device PATH)\n"
#endif
            "  -device auto    every device of --ports whose bootloader answers the connect\n"
            "                  request within the connect's wait (TimeoutConnect or --wait);\n"
            "                  nothing else is ever sent to the others\n"
            "  --list          tell which devices of --ports answer (bootloader, CPU,\n"
            "                  application, ranges) and flash nothing\n"
            "  --watch         the production bench: flash every device of --ports as it is\n"
            "                  plugged in, once until it is unplugged; Ctrl+C takes no new\n"
            "                  devices and lets the running ones finish, a second one cancels\n"
#ifdef _WIN32
            "  --ports PATTERN the COM ports to look at (repeatable), such as COM1? or\n"
            "                  COM[3-6]; by default COM*, every COM port of the PC\n"
#else
            "  --ports PATTERN the devices to look at (repeatable); by default\n"
            "                  /dev/serial/by-id/*, /dev/ttyUSB* and /dev/ttyACM*\n"
#endif
            "  --verify-read   after each -auto and -program that succeeded, read the target's\n"
            "                  memory back and compare every byte of the data (the loader's\n"
            "                  Verify loaded program): proof beyond the checksum, at the cost\n"
            "                  of reading the data once more\n"
            "  --format F      the firmware's format: hex, srec or bin (else by the name,\n"
            "                  then by the first character); a record file with text before\n"
            "                  its first record or without its end record is refused\n"
            "  --expect-sha256 HEX  refuse a firmware file whose SHA-256 differs\n"
            "  --unit-id ADDR:LEN  read LEN bytes at ADDR (hexadecimal) before anything\n"
            "                  changes the target: the instrument's serial number, for the\n"
            "                  report and the board\n"
            "  --jobs N        flash at most N instruments at once\n"
            "  --log FILE      append every device's log, with times and device names\n"
            "  --report FILE   append one JSON line per device and run: start and end,\n"
            "                  station, device, target, firmware and its SHA-256, every\n"
            "                  job with its result, the outcome and why\n"
            "  --station NAME  the station the report names (default: the host name)\n"
            "  --operator NAME who runs it, for the report\n"
            "  -settings FILE  take the port settings, time-outs and password from a settings\n"
            "                  file of the loader (Tamrin.ini); the file is not changed\n"
            "                  (also --settings FILE)\n"
            "  -quiet          no log and no progress, only errors and the last line\n"
            "                  (also --quiet)\n"
            "  --help          this text\n"
            "  --version       the version\n"
            "\n"
            "Without -settings: 9600 baud, odd parity, one stop bit, the loader's time-outs\n"
#ifdef _WIN32
            "(TimeoutConnect 5000 ms) and the empty password. Ctrl+C or Ctrl+Break cancels\n"
            "the running job at a frame boundary and ends with status 1.\n";
#else
            "(TimeoutConnect 5000 ms) and the empty password. Ctrl+C cancels the running job\n"
            "at a frame boundary and ends with status 1.\n";
#endif
    // Built anew on each call, from the option table of the moment.
    return text;
}
