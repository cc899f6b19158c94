// kflash's checks before a device is touched, with the command-line module's
// own readers and the settings store's own reader of values.
#include "check.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/cmdline.h"
#include "shell/com_settings.h"
#include "support/resource_ids.h"
#include "support/settings_text.h"

namespace {

// The line (from 1) of `key` in `section` of the settings text, 0 when absent.
int LineOf(const std::string& text, const char* section, const char* key)
{
    std::istringstream in(text);
    std::string line;
    bool inSection = false;
    const std::string header = std::string("[") + section + "]";
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inSection = line.compare(0, header.size(), header) == 0;
            continue;
        }
        const size_t at = line.find_first_not_of(" \t");
        if (inSection && at != std::string::npos && line.compare(at, std::strlen(key), key) == 0) {
            const char next = line.size() > at + std::strlen(key) ? line[at + std::strlen(key)] : '\0';
            if (next == ' ' || next == '=' || next == '\t') return n;
        }
    }
    return 0;
}

std::string At(const std::string& path, int line, const std::string& what)
{
    return line > 0 ? path + ", line " + std::to_string(line) + ": " + what : path + ": " + what;
}

}   // namespace

std::string FLASH_UnknownOption(const FlashArguments& a)
{
    for (const std::string& w : a.words) {
        std::string problem;
        if (!CMDLINE_CheckOption(w.c_str() + 1, FLASH_OptionTable(), &problem, nullptr) &&
            problem == "not a valid command")
            return "unknown option " + w;
    }
    return "";
}

std::string FLASH_CheckWords(const FlashArguments& a)
{
    const CmdLineOption* table = FLASH_OptionTable();
    bool job = false;
    for (const std::string& w : a.words) {
        std::string problem;
        bool isJob = false;
        if (!CMDLINE_CheckOption(w.c_str() + 1, table, &problem, &isJob)) {
            if (problem == "not a valid command") return "unknown option " + w;
            // The row's name (the first the word begins with, as the module
            // matches), then the value as given.
            size_t name = 0;
            for (const CmdLineOption* r = table; r->name && name == 0; ++r)
                if (w.compare(1, std::strlen(r->name), r->name) == 0) name = 1 + std::strlen(r->name);
            return "option " + w.substr(0, name) + ", value \"" + w.substr(name) + "\": " + problem;
        }
        job = job || isJob;
    }
    if (!job && !a.list && !a.probe)
        return "no job given: tell what to do with -auto, -program, -verify, -checkblank, -clear, -makevalid "
               "or "
               "-readback";
    if (a.file.empty() && !a.list && !a.probe) {
        // A job that sends or compares the data needs the data: a file, or a
        // read back before it.
        for (const std::string& w : a.words) {
            const int id = CMDLINE_OptionCommand(w.c_str() + 1, table);
            if (id == IDM_CMD_READ_BACK) break;
            if (id == IDM_TARGET_AUTO || id == IDM_TARGET_PROGRAM || id == IDM_TARGET_VERIFY_CRC)
                return "no firmware FILE given: " + w + " needs the data to send or compare";
        }
    }
    if (a.verifyRead && !a.list && !a.probe) {
        bool writes = false;
        for (const std::string& w : a.words) {
            const int id = CMDLINE_OptionCommand(w.c_str() + 1, table);
            writes = writes || id == IDM_TARGET_AUTO || id == IDM_TARGET_PROGRAM;
        }
        if (!writes) return "--verify-read compares what -auto or -program wrote: give one of them";
    }
    return "";
}

std::string FLASH_CheckSettingsFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";   // the run reports a file it cannot open, with the system's reason
    std::ostringstream read;
    read << f.rdbuf();
    std::string text = read.str();
    struct IntKey {
        const char* section;
        const char* key;
        bool (*usable)(int32_t v);
        const char* what;
    } ints[] = {
        {"COM", "Baudrate", [](int32_t v) { return APP_KnownBaudRate(v); },
         "not a baud rate the loader offers"},
        {"COM", "Parity", [](int32_t v) { return v >= 0 && v <= 4; }, "not a parity (0 none to 4 space)"},
        {"COM", "StopBits", [](int32_t v) { return v >= 0 && v <= 2; }, "not a number of stop bits (0 to 2)"},
        {"COM", "Timeout", [](int32_t v) { return v >= 0; }, "a time-out below 0"},
        {"COM", "TimeoutCheckBlank", [](int32_t v) { return v >= 0; }, "a time-out below 0"},
        {"COM", "TimeoutGetCRC", [](int32_t v) { return v >= 0; }, "a time-out below 0"},
        {"COM", "TimeoutConnect", [](int32_t v) { return v >= 0; }, "a time-out below 0"},
    };
    for (const IntKey& k : ints) {
        int32_t v = 0;
        std::string error;
        const SettingsRead r = APP_SettingsReadInt(text, k.section, k.key, &v, error);
        if (r == SETTINGS_BAD) return At(path, LineOf(text, k.section, k.key), error);
        if (r == SETTINGS_FOUND && !k.usable(v))
            return At(path, LineOf(text, k.section, k.key),
                      std::string(k.key) + " = " + std::to_string(v) + ": " + k.what);
    }
    char password[200];
    std::string error;
    if (APP_SettingsReadString(text, "Password", "Contents", password, sizeof password, error) ==
        SETTINGS_BAD)
        return At(path, LineOf(text, "Password", "Contents"), error);
    return "";
}
