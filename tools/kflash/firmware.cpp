/*
 * Decides how a firmware file will be read and refuses it early when it would be misread.
 * FW_Classify picks the type from --format, then the name, then the first non-blank character, and
 * returns at once for binary. For record files it checks, in order, that the first character fits
 * the type, that nothing stands before the first record, and that an end record follows
 * (EndRecordProblem). The hash helpers check and compare --expect-sha256 values without regard to
 * case.
 */
#include "firmware.h"

#include <algorithm>
#include <cctype>

#include "shell/app_data.h"
#include "shell/data_commands.h"

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, which are negative in
// a signed char.
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test comes first so that text.size() - end.size() cannot wrap around for a name
    // shorter than its ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A line for a message: printable, not too long.
std::string Shown(const std::string& line)
{
    // A 41-character line comes back as its first 40 characters plus "...", while a line of
    // exactly 40 comes back whole; control bytes show as '?'.
    std::string out;
    for (char c : line) {
        if (out.size() == 40) return out + "...";
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return out;
}

// Whether `line` is an end record of the format.
bool IsEnd(int type, const std::string& line)
{
    // An Intel HEX record is ":LLAAAATT...", so the record type sits at offset 7; the end record
    // ":00000001FF" has "01" there.
    if (type == APP_FILE_HEX) return line.size() >= 9 && line[0] == ':' && line.compare(7, 2, "01") == 0;
    return line.size() >= 2 && line[0] == 'S' && (line[1] == '7' || line[1] == '8' || line[1] == '9');
}

// "" when a record file ends as it should; the loader's readers stop at the
// end record, so a file without one was cut short somewhere.
std::string EndRecordProblem(const std::string& path, const std::string& text, int type)
{
    int number = 0, lastNumber = 0;
    std::string last;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        while (!line.empty() && Blank(line.back())) line.pop_back();
        // Trailing blanks, '\r' of CRLF files included, are cut first, so an all-blank line is
        // skipped but keeps its number.
        if (line.empty()) continue;
        if (IsEnd(type, line)) return "";
        last = line;
        lastNumber = number;
    }
    const char* which = type == APP_FILE_HEX ? "(type 01)" : "(S7, S8 or S9)";
    std::string text2 = path + " is cut short: it has no end record " + which;
    if (lastNumber > 0)
        text2 += "; the last line read is line " + std::to_string(lastNumber) + ": " + Shown(last);
    return text2;
}

}   // namespace

bool FW_KnownFormat(const std::string& format)
{
    return format == "hex" || format == "srec" || format == "bin";
}

FirmwareFormat FW_Classify(const std::string& path, const std::string& text, const std::string& format)
{
    FirmwareFormat f;
    // A binary file gets no checks at all: any bytes can be flashed as they are.
    if (format == "bin" || (format.empty() && EndsWith(Lower(path), ".bin"))) {
        f.type = APP_FILE_BIN;
        return f;
    }
    size_t first = 0;
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom) first = 3;
    while (first < text.size() && Blank(text[first])) ++first;
    // '\0' stands for an empty or all-blank file, which then matches neither ':' nor 'S'.
    const char mark = first < text.size() ? text[first] : '\0';
    if (format == "hex")
        f.type = APP_FILE_HEX;
    else if (format == "srec")
        f.type = APP_FILE_MOT;
    else if (APP_FileTypeFromName(path.c_str()) > 0)
        f.type = APP_FileTypeFromName(path.c_str());
    else
        f.type = mark == ':' ? APP_FILE_HEX : mark == 'S' ? APP_FILE_MOT : APP_FILE_BIN;
    if (f.type == APP_FILE_BIN) return f;
    const char expected = f.type == APP_FILE_HEX ? ':' : 'S';
    // When the first character decided the type, it always fits, so a mismatch can only come from
    // --format or the name; the wording "named as" or "given as" follows that.
    if (mark != expected) {
        const size_t end = text.find_first_of("\r\n", first);
        const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(first), '\n');
        f.problem = path + (format.empty() ? " is named as " : " is given as ") +
                    (f.type == APP_FILE_HEX ? "an Intel HEX" : "an S-record") + " file but line " +
                    std::to_string(line) + " is no record: " +
                    Shown(text.substr(first, end == std::string::npos ? std::string::npos : end - first)) +
                    " (--format bin flashes it as it is)";
        return f;
    }
    // Reached only when the first record is well formed, so the leading blanks or mark are the
    // sole problem.
    if (first > 0) {
        // The loader's readers would take it for binary data: text flashed.
        f.problem =
            path + " begins with " + (bom ? "a byte order mark" : "blank lines") +
            " before its first record: remove what stands before it, or give --format bin to flash the "
            "file as it is";
        return f;
    }
    f.problem = EndRecordProblem(path, text, f.type);
    return f;
}

bool FW_IsSha256(const std::string& text)
{
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string FW_CheckSha256(const std::string& expected, const std::string& actual)
{
    // Both sides are lowered, so "AB..." matches "ab..."; the message shows `actual` as given.
    if (Lower(expected) == Lower(actual)) return "";
    return "its SHA-256 is " + actual + ", not the " + Lower(expected) + " expected";
}
