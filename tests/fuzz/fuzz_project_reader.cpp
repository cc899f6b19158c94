// The project module on arbitrary files: no crash, no read outside the text,
// a text whose capacity is a multiple of 8192 with zeros behind it, reports
// that match the results, every key written reads back as written, and a
// saved project reopens with the same text.
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "report_count.h"
#include "shell/project.h"
#include "shell/project_ops.h"
#include "shell/project_store.h"

namespace {

void Require(bool ok)
{
    if (!ok) __builtin_trap();
}

void CheckText()
{
    const PrjSnapshot s = PRJ_Snapshot();
    Require(s.opened);
    Require(s.capacity % 8192 == 0 && s.capacity > s.text.size());
    Require(s.tailClear);
}

// Reads a text both ways and checks that they agree and that a syntax error
// is reported once, with the message the check gives.
void ReadText(const char* section, const char* key, int size)
{
    char peeked[1000], got[1000];
    std::string error;
    const PrjRead r = PRJ_PeekString(section, key, peeked, size, error);
    const int errors = g_fuzzReports.errors;
    const int result = PRJ_GetString(section, key, got, size);
    Require(result == (r == PRJ_READ_OK ? 0 : 1));
    Require(std::strlen(got) < static_cast<size_t>(size) && std::strcmp(got, peeked) == 0);
    Require(g_fuzzReports.errors == errors + (r == PRJ_READ_BAD ? 1 : 0));
    if (r == PRJ_READ_BAD) Require(!error.empty() && g_fuzzReports.lastError == error);
    if (r != PRJ_READ_OK) Require(got[0] == '\0');
}

void ReadNumber(const char* section, const char* key)
{
    int32_t peeked = 7, got = 7;
    std::string error;
    const PrjRead r = PRJ_PeekInt(section, key, &peeked, error);
    const int errors = g_fuzzReports.errors;
    const int result = PRJ_GetInt(section, key, &got);
    Require(result == (r == PRJ_READ_OK ? 0 : 1) && got == peeked);
    Require(g_fuzzReports.errors == errors + (r == PRJ_READ_BAD ? 1 : 0));
    if (r == PRJ_READ_BAD) Require(!error.empty() && g_fuzzReports.lastError == error);
    if (r != PRJ_READ_OK) Require(got == 0);
}

// A name taken from the input: up to 12 bytes behind `from`, without a zero.
std::string NameFrom(const uint8_t* data, size_t size, size_t from)
{
    std::string name;
    for (size_t i = from; i < size && name.size() < 12 && data[i] != 0; ++i)
        name += static_cast<char>(data[i]);
    return name;
}

// A text the format can hold: no quote, no line break, no zero.
std::string ValueFrom(const uint8_t* data, size_t size)
{
    std::string value;
    for (size_t i = 0; i < size && value.size() < 200; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '"' && c != '\r' && c != '\n' && c != '\0') value += c;
    }
    return value;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzWriteInput(data, size);
    const std::string saved = path + ".tamrin";
    g_fuzzReports = {};

    if (!PRJ_Open(path.c_str())) {
        Require(!PRJ_Snapshot().opened && g_fuzzReports.errors == 1);
        return 0;
    }
    Require(g_fuzzReports.errors == 0);
    CheckText();
    Require(PRJ_Snapshot().text == std::string(reinterpret_cast<const char*>(data), size));

    // Every key of a project, at full room and at small ones.
    for (const PrjSetting& row : APP_ProjectSettings) {
        if (row.type == PRJ_TYPE_TEXT) {
            for (int room : {1000, 100, 5, 1}) ReadText(row.section, row.key, room);
        } else {
            ReadNumber(row.section, row.key);
        }
    }
    // Names from the input, and a few that the format treats specially.
    const std::string a = NameFrom(data, size, 0), b = NameFrom(data, size, size / 2);
    const char* odd[] = {"", "[", "]", "=", " ", "com", "COM "};
    for (const std::string& section : {a, b, std::string("COM")}) {
        for (const std::string& key : {a, b}) {
            ReadText(section.c_str(), key.c_str(), 1000);
            ReadNumber(section.c_str(), key.c_str());
        }
        for (const char* key : odd) ReadNumber(section.c_str(), key);
    }
    for (const char* section : odd) ReadText(section, "Filename", 1000);
    CheckText();

    // Keys written read back as written, whatever the text around them.
    int32_t number = 0;
    if (size >= 4) std::memcpy(&number, data + size - 4, 4);
    const int32_t negated = static_cast<int32_t>(0u - static_cast<uint32_t>(number));
    const std::string value = ValueFrom(data, size);
    const int boxes = g_fuzzReports.boxes;
    PRJ_SetInt("COM", "Baudrate", number);
    PRJ_SetString("HexFile", "Filename", value.c_str());
    PRJ_SetInt("COM", "Timeout", negated);
    PRJ_SetString("COM", "VPort", "COM3");
    PRJ_SetInt("New", "Key", 1);
    Require(g_fuzzReports.boxes == boxes);
    CheckText();
    int32_t n = 0;
    char text[1000];
    Require(PRJ_GetInt("COM", "Baudrate", &n) == 0 && n == number);
    Require(PRJ_GetInt("COM", "Timeout", &n) == 0 && n == negated);
    Require(PRJ_GetString("HexFile", "Filename", text, sizeof text) == 0 && value == text);
    Require(PRJ_GetString("COM", "VPort", text, sizeof text) == 0 && std::strcmp(text, "COM3") == 0);
    Require(PRJ_GetInt("New", "Key", &n) == 0 && n == 1);
    // Keys named by the input: no crash, whatever they do to the text.
    PRJ_SetString(a.c_str(), b.c_str(), value.c_str());
    PRJ_SetInt(b.c_str(), a.c_str(), number);
    CheckText();

    // Saved and opened again: the same text.
    const std::string before = PRJ_Snapshot().text;
    const bool fits = before.size() <= PRJ_TEXT_MAX;
    Require(PRJ_Save(saved.c_str()) == fits);
    PRJ_Close();
    if (fits) {
        Require(PRJ_Open(saved.c_str()));
        Require(PRJ_Snapshot().text == before);
        CheckText();
        PRJ_Close();
    }
    Require(!PRJ_Snapshot().opened);
    return 0;
}
