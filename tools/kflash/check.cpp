// kflash's checks before a device is touched, with the command-line module's
// own readers and the settings store's own reader of values.
#include "check.h"

#include <cctype>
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

// The row of the option table a loader's word falls to (the first whose
// name it begins with, as the command-line module matches); null for none.
const CmdLineOption* RowOf(const std::string& word)
{
    for (const CmdLineOption* r = FLASH_OptionTable(); r->name; ++r)
        if (word.compare(1, std::strlen(r->name), r->name) == 0) return r;
    return nullptr;
}

bool SameText(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The sections and keys of the loader's settings file that kflash reads or
// that the loader keeps there: anything else is a typing mistake that would
// otherwise leave a default in place ([Pasword], Baudrat=).
struct KnownKey {
    const char* section;
    const char* key;
};
constexpr KnownKey kKnownKeys[] = {
    {"COM", "Baudrate"},       {"COM", "Parity"},
    {"COM", "StopBits"},       {"COM", "Port"},
    {"COM", "VPort"},          {"COM", "Timeout"},
    {"COM", "TimeoutGetCRC"},  {"COM", "TimeoutCheckBlank"},
    {"COM", "TimeoutConnect"}, {"Password", "Contents"},
    {"HexFile", "Filename"},   {"PrjFile", "Filename"},
};

// "" when every line of the text is a known section, a known key of its
// section, a comment or blank; else where and what is not.
std::string UnknownSetting(const std::string& path, const std::string& text)
{
    std::istringstream in(text);
    std::string line, section;
    bool known = false;   // the current section is one of ours
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        const std::string t = Trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            const size_t end = t.find(']');
            section = t.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            known = false;
            for (const KnownKey& k : kKnownKeys) known = known || SameText(section, k.section);
            if (!known) return At(path, n, "unknown section [" + section + "]");
            continue;
        }
        const size_t equals = t.find('=');
        if (equals == std::string::npos) return At(path, n, "not a line KEY = VALUE");
        const std::string key = Trimmed(t.substr(0, equals));
        if (section.empty()) return At(path, n, "key " + key + " before any section");
        bool keyKnown = false;
        for (const KnownKey& k : kKnownKeys)
            keyKnown = keyKnown || (SameText(section, k.section) && SameText(key, k.key));
        if (!keyKnown) return At(path, n, "unknown key " + key + " in [" + section + "]");
    }
    return "";
}

}   // namespace

std::string FLASH_UnknownOption(const FlashArguments& a)
{
    for (const std::string& w : a.words)
        if (!RowOf(w)) return "unknown option " + w;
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
            const CmdLineOption* row = RowOf(w);
            if (!row) return "unknown option " + w;
            // The row's name, then the value as given; a password is never shown.
            const size_t name = 1 + std::strlen(row->name);
            if (std::strcmp(row->name, "password") == 0)
                return "option " + w.substr(0, name) + ": " + problem;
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
    const std::string unknown = UnknownSetting(path, text);
    if (!unknown.empty()) return unknown;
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
        // Not the reader's words: they quote the value, which is the password.
        return At(path, LineOf(text, "Password", "Contents"),
                  "Contents: the password stands in quotes: Contents=\"...\"");
    return "";
}
