#pragma once
// The pieces of the loader's two INI-like formats that read alike: the
// settings file and the project files. Each function works on a text of
// known length and never looks behind its end; a position at or behind the
// end reads as the end of the text. Syntax errors come back as the message
// the caller reports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t UTIL_INI_NPOS = std::string_view::npos;

// Blanks are spaces and tabs.
bool UTIL_IniIsBlank(char c);
size_t UTIL_IniSkipBlanks(std::string_view text, size_t pos);
// The start of the next line: behind the line feed of the line at `pos`,
// or the end of the text.
size_t UTIL_IniNextLine(std::string_view text, size_t pos);

// Expects `c` at `pos`: the position behind it, or UTIL_INI_NPOS with the
// message "Expected 'c', got 'x'" (x empty at the end of the text).
size_t UTIL_IniExpect(std::string_view text, size_t pos, char c, std::string& error);

// A text in double quotes at `pos`, without escapes, closed on its own line
// within size - 1 characters. dest (size bytes) is cleared first and stays
// empty on an error. The position behind the closing quote, or UTIL_INI_NPOS.
size_t UTIL_IniReadQuoted(std::string_view text, size_t pos, char* dest, int size, std::string& error);

// Whether a text value can be written so that it reads back the same: a
// quoted value has no escapes, so it may hold no double quote and no line
// break.
bool UTIL_IniStorableText(std::string_view text);

// A number at `pos`: an optional "+" or "-" and decimal digits, or (with
// `hex`) "0x" and hexadecimal digits of either case. The value is exact
// within +/- 2^40 and saturates beyond, so callers can tell every 32-bit
// value from one out of range. The position behind the digits, or
// UTIL_INI_NPOS with "Expecting a number".
size_t UTIL_IniReadNumber(std::string_view text, size_t pos, bool hex, int64_t* value, std::string& error);

// A decimal number as the settings file holds it: its magnitude must fit 31
// bits ("Expected a value >= 0" otherwise, never wrapped), then the sign
// applies. `out` is set only on success.
size_t UTIL_IniReadDecimal(std::string_view text, size_t pos, int32_t* out, std::string& error);
