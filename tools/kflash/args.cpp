#include "args.h"

#include <cstring>

namespace {

// "-device PATH", or the loader's way with the value glued on: "-device/dev/ttyS0".
bool TakeValue(const char* name, int argc, char** argv, int* i, std::string* value, std::string* error)
{
    const std::string word = argv[*i];
    const std::string option = std::string("-") + name;
    if (word.compare(0, option.size(), option) != 0) return false;
    if (word.size() > option.size()) {
        *value = word.substr(option.size() + (word[option.size()] == '=' ? 1 : 0));
    } else if (*i + 1 < argc) {
        *value = argv[++*i];
    } else {
        *error = option + " needs a value";
        value->clear();
    }
    return true;
}

std::vector<CmdLineOption> BuildTable()
{
    std::vector<CmdLineOption> rows;
    for (const CmdLineOption* r = CMDLINE_MainOptions; r->name; ++r)
        if (std::strcmp(r->name, "com") != 0 && std::strcmp(r->name, "?") != 0) rows.push_back(*r);
    rows.push_back({nullptr, 0, nullptr, nullptr});
    return rows;
}

}   // namespace

FlashArguments FLASH_SplitArguments(int argc, char** argv)
{
    FlashArguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::string value;
        if (word == "--help" || word == "-h" || word == "-?") {
            a.help = true;
        } else if (word == "--child") {
            a.child = true;
        } else if (word == "-quiet") {
            a.quiet = true;
        } else if (TakeValue("device", argc, argv, &i, &value, &a.error)) {
            if (!value.empty()) a.devices.push_back(value);
        } else if (TakeValue("settings", argc, argv, &i, &value, &a.error)) {
            a.hasSettings = true;
            a.settings = value;
        } else {
            a.words.push_back(word);
        }
    }
    return a;
}

std::vector<std::string> FLASH_ChildArguments(const FlashArguments& a, const std::string& device)
{
    std::vector<std::string> w{"--child"};
    if (a.hasSettings) {
        w.push_back("-settings");
        w.push_back(a.settings);
    }
    w.insert(w.end(), a.words.begin(), a.words.end());
    w.push_back("-device");
    w.push_back(device);
    return w;
}

const CmdLineOption* FLASH_OptionTable()
{
    static const std::vector<CmdLineOption> table = BuildTable();
    return table.data();
}

std::string FLASH_HelpText()
{
    std::string text =
        std::string("usage: kflash [FILE] -device PATH [-device PATH ...] [options]\n"
                    "\n"
                    "Loads FILE (Intel HEX, Motorola S-record or binary, told by its first character)\n"
                    "and runs the options' jobs on the instrument's bootloader on each serial device,\n"
                    "in the order given, as the loader Tamrin does when started with them and -exit.\n"
                    "Several devices are flashed at once, one process each. Exit status 0 when every\n"
                    "device succeeded, else 1.\n"
                    "\n"
                    "Options of the loader (values glued to the option, as in -baudrate57600):\n");
    for (const CmdLineOption* r = FLASH_OptionTable(); r->name; ++r) {
        std::string line = std::string("  -") + r->name;
        const char* help = r->help ? r->help : "";
        while (*help == '\t') ++help;
        line.resize(line.size() < 18 ? 18 : line.size() + 1, ' ');
        for (const char* c = help; *c; ++c) {
            if (*c == '\n') {
                line += "\n";
                line += std::string(18, ' ');
                while (c[1] == '\t') ++c;
            } else {
                line += *c;
            }
        }
        text += line + "\n";
    }
    text += "\n"
            "Options of kflash:\n"
            "  -device PATH    the instrument's serial device: a tty, a pty or a link such as\n"
            "                  /dev/serial/by-id/...; give it more than once to flash several\n"
            "  -settings FILE  take the port settings, time-outs and password from a settings\n"
            "                  file of the loader (Tamrin.ini); the file is not changed\n"
            "  -quiet          no log and no progress, only errors and the last line\n"
            "  --help          this text\n"
            "\n"
            "Without -settings: 9600 baud, odd parity, one stop bit, the loader's time-outs\n"
            "(TimeoutConnect 5000 ms) and the empty password. Ctrl+C cancels the running job\n"
            "at a frame boundary and ends with status 1.\n";
    return text;
}
