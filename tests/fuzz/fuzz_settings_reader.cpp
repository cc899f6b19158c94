// The settings file's readers and line writer on arbitrary text: no crash,
// no read outside the text, results and messages that agree, a text that
// never grows beyond its limit, a refused write that changes nothing, and
// every key written reads back as written.
#include <cstring>
#include <string>

#include "support/settings_text.h"

namespace {

void Require(bool ok)
{
    if (!ok) __builtin_trap();
}

void ReadText(std::string& text, const std::string& section, const std::string& key, int size)
{
    char dest[1000];
    std::memset(dest, 'x', sizeof dest);
    std::string error;
    const SettingsRead r = APP_SettingsReadString(text, section.c_str(), key.c_str(), dest, size, error);
    Require(r == SETTINGS_FOUND || r == SETTINGS_MISSING || r == SETTINGS_BAD);
    Require((r == SETTINGS_BAD) == !error.empty());
    Require(strnlen(dest, sizeof dest) < static_cast<size_t>(size));
    if (r != SETTINGS_FOUND) Require(dest[0] == '\0');
    Require(text.size() <= SETTINGS_TEXT_MAX);
}

void ReadNumber(std::string& text, const std::string& section, const std::string& key)
{
    int32_t out = 12345;
    std::string error;
    const SettingsRead r = APP_SettingsReadInt(text, section.c_str(), key.c_str(), &out, error);
    Require(r == SETTINGS_FOUND || r == SETTINGS_MISSING || r == SETTINGS_BAD);
    Require((r == SETTINGS_BAD) == !error.empty());
    if (r != SETTINGS_FOUND) Require(out == 12345);
    Require(text.size() <= SETTINGS_TEXT_MAX);
}

std::string NameFrom(const std::string& text, size_t from)
{
    std::string name;
    for (size_t i = from; i < text.size() && name.size() < 12; ++i) name += text[i];
    return name;
}

// Writes the line and checks the outcome: refused with the text unchanged,
// or within the limit with the value readable. True when written.
bool WriteNumber(std::string& text, const char* section, const char* key, int32_t value)
{
    const std::string before = text;
    if (!APP_SettingsWriteLine(text, section, key, APP_SettingsIntLine(key, value))) {
        Require(text == before);
        return false;
    }
    Require(text.size() <= SETTINGS_TEXT_MAX);
    int32_t out = 0;
    std::string error;
    const SettingsRead r = APP_SettingsReadInt(text, section, key, &out, error);
    // The store writes -2147483648 but reads no magnitude beyond 31 bits.
    if (value == INT32_MIN) {
        Require(r == SETTINGS_BAD);
    } else {
        Require(r == SETTINGS_FOUND && out == value);
    }
    return true;
}

void WriteText(std::string& text, const char* section, const char* key, const std::string& value)
{
    const std::string before = text;
    if (!APP_SettingsWriteLine(text, section, key, APP_SettingsStringLine(key, value.c_str()))) {
        Require(text == before);
        return;
    }
    Require(text.size() <= SETTINGS_TEXT_MAX);
    char out[1000];
    std::string error;
    Require(APP_SettingsReadString(text, section, key, out, sizeof out, error) == SETTINGS_FOUND &&
            value == out);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The store holds the file up to its first zero byte and never more than its limit.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (text.size() > SETTINGS_TEXT_MAX) text.resize(SETTINGS_TEXT_MAX);

    const char* sections[] = {"PrjFile", "HexFile", "Password", "COM", ""};
    const char* texts[] = {"Filename", "Contents", "VPort"};
    const char* numbers[] = {"Baudrate", "Port", "Parity", "StopBits", "Timeout", "TimeoutConnect", ""};
    for (const char* section : sections) {
        for (const char* key : texts)
            for (int room : {1000, 260, 100, 5, 1}) ReadText(text, section, key, room);
        for (const char* key : numbers) ReadNumber(text, section, key);
    }
    const std::string a = NameFrom(text, 0), b = NameFrom(text, text.size() / 2);
    ReadText(text, a, b, 1000);
    ReadText(text, b, a, 100);
    ReadNumber(text, a, b);
    ReadNumber(text, b, a);

    int32_t number = 0;
    if (size >= 4) std::memcpy(&number, data + size - 4, 4);
    std::string value;
    for (size_t i = 0; i < size && value.size() < 300; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '"' && c != '\r' && c != '\n' && c != '\0') value += c;
    }
    const bool baudrate = WriteNumber(text, "COM", "Baudrate", number);
    WriteText(text, "HexFile", "Filename", value);
    WriteNumber(text, "COM", "Timeout", 30000);
    WriteNumber(text, "New", "Key", number);
    WriteText(text, "COM", "VPort", "COM3");
    // Baudrate is still there after the others were written.
    if (baudrate && number != INT32_MIN) {
        int32_t out = 0;
        std::string error;
        Require(APP_SettingsReadInt(text, "COM", "Baudrate", &out, error) == SETTINGS_FOUND && out == number);
    }
    // Keys named by the input: no crash, and the limit holds.
    APP_SettingsWriteLine(text, a.c_str(), b.c_str(), APP_SettingsStringLine(b.c_str(), value.c_str()));
    Require(text.size() <= SETTINGS_TEXT_MAX);
    return 0;
}
