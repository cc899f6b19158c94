/*
 * Scans the loader's INI-like texts by position. Each reader takes a string_view and a start
 * index, and returns either the index behind what it read or UTIL_INI_NPOS with a message in
 * error, so a caller passes the returned position into the next call. Quoted values go into caller
 * buffers that are cleared first. Numbers build up a magnitude capped at kSaturated before the
 * sign and any range check apply.
 */
#include "support/ini_reader.h"

#include <cstdio>
#include <cstring>

namespace {

// Magnitudes stop growing here: far beyond every limit the formats check,
// far below anything that could overflow.
constexpr uint64_t kSaturated = 1ull << 40;

// The character at pos, for the "got" part of an error message, or an empty string at the end of
// the text.
std::string Shown(std::string_view text, size_t pos)
{
    if (pos >= text.size()) return "";
    return std::string(1, text[pos]);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(std::string_view text, size_t pos)
{
    return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

}   // namespace

bool UTIL_IniIsBlank(char c) { return c == ' ' || c == '\t'; }

size_t UTIL_IniSkipBlanks(std::string_view text, size_t pos)
{
    while (pos < text.size() && UTIL_IniIsBlank(text[pos])) ++pos;
    return pos;
}

size_t UTIL_IniNextLine(std::string_view text, size_t pos)
{
    if (pos >= text.size()) return text.size();
    const size_t nl = text.find('\n', pos);
    // For "a\nb", position 0 gives 2, the start of "b"; a last line with no line feed gives the
    // text's size.
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

size_t UTIL_IniExpect(std::string_view text, size_t pos, char c, std::string& error)
{
    if (pos < text.size() && text[pos] == c) return pos + 1;
    error = std::string("Expected '") + c + "', got '" + Shown(text, pos) + "'";
    return UTIL_INI_NPOS;
}

size_t UTIL_IniReadQuoted(std::string_view text, size_t pos, char* dest, int size, std::string& error)
{
    if (!dest || size <= 0) return UTIL_INI_NPOS;
    std::memset(dest, 0, static_cast<size_t>(size));
    pos = UTIL_IniExpect(text, pos, '"', error);
    if (pos == UTIL_INI_NPOS) return UTIL_INI_NPOS;
    int n = 0;
    // Copying stops at a double quote, a line break, the end of the text, or after size - 1
    // characters, so the last byte stays zero. With size 4 and "abcd" in quotes, "abc" is copied,
    // pos then points at 'd', and the error reads Expected '"', got 'd'.
    while (pos < text.size() && text[pos] != '"' && text[pos] != '\r' && text[pos] != '\n' && n < size - 1)
        dest[n++] = text[pos++];
    if (pos >= text.size() || text[pos] != '"') {
        // Not closed on its line, or longer than the caller's room: no partial value.
        std::memset(dest, 0, static_cast<size_t>(size));
        // Called again only to build the error message from the character that stopped the copy.
        UTIL_IniExpect(text, pos, '"', error);
        return UTIL_INI_NPOS;
    }
    return pos + 1;
}

bool UTIL_IniStorableText(std::string_view text)
{
    return text.find_first_of("\"\r\n") == std::string_view::npos;
}

size_t UTIL_IniReadNumber(std::string_view text, size_t pos, bool hex, int64_t* value, std::string& error)
{
    uint64_t magnitude = 0;
    bool negative = false;
    // Only a lowercase "0x" prefix selects hexadecimal, and that form takes no sign; with hex set
    // but no prefix, the text is read as decimal.
    if (hex && pos + 1 < text.size() && text[pos] == '0' && text[pos + 1] == 'x') {
        size_t p = pos + 2;
        if (p >= text.size() || HexDigit(text[p]) < 0) {
            error = "Expecting a number";
            return UTIL_INI_NPOS;
        }
        for (; p < text.size() && HexDigit(text[p]) >= 0; ++p) {
            magnitude = magnitude * 16 + static_cast<uint64_t>(HexDigit(text[p]));
            // Once the magnitude passes 2^40 it is held there, so the next step multiplies at most
            // 2^40 by 16 and cannot overflow 64 bits.
            if (magnitude > kSaturated) magnitude = kSaturated;
        }
        pos = p;
    } else {
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
        if (!IsDigit(text, pos)) {
            error = "Expecting a number";
            return UTIL_INI_NPOS;
        }
        for (; IsDigit(text, pos); ++pos) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
            if (magnitude > kSaturated) magnitude = kSaturated;
        }
    }
    // The cast is exact because the magnitude never exceeds 2^40; value may be null when a caller
    // only wants the position.
    const int64_t m = static_cast<int64_t>(magnitude);
    if (value) *value = negative ? -m : m;
    return pos;
}

size_t UTIL_IniReadDecimal(std::string_view text, size_t pos, int32_t* out, std::string& error)
{
    int64_t value = 0;
    pos = UTIL_IniReadNumber(text, pos, false, &value, error);
    if (pos == UTIL_INI_NPOS) return UTIL_INI_NPOS;
    // The magnitude must fit 31 bits; larger ones are refused rather than
    // wrapped into some unrelated value.
    if (value > 0x7FFFFFFF || value < -0x7FFFFFFF) {
        char message[64];
        std::snprintf(message, sizeof message, "Expected a value >= %ld", 0L);
        error = message;
        return UTIL_INI_NPOS;
    }
    // Only magnitudes up to 0x7FFFFFFF get here, so 2147483648 and -2147483648 are both refused,
    // and so is any saturated number.
    if (out) *out = static_cast<int32_t>(value);
    return pos;
}
