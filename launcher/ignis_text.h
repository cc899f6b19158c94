#pragma once
// Text helpers of the launcher: the replace-all of the command-line template,
// paths, port names and file-name extensions. 8-bit text; letter case is
// folded for ASCII letters only, as the names involved are ASCII.
#include <cstdint>
#include <string>
#include <string_view>

// Replaces, left to right, every occurrence of `find` that the text holds when
// the call begins. Text brought in by a replacement is not searched again, so a
// replacement that contains `find` (a password holding "%PWD%") cannot loop.
// An empty `find` is never found.
void ReplaceAllText(std::string& text, std::string_view find, std::string_view replacement);

// The path with '\' appended when it is not empty and does not end in one.
std::string AddTrailingBackslash(const std::string& path);

// Only the characters '-' and '0' to '9' of the text, in their order; "0" when
// none is left ("COM12" gives "12").
std::string DigitsOnly(std::string_view text);

// A decimal integer: an optional '-' and at least one digit, nothing else, in
// the signed 32-bit range. False for "-", "3-1", "" or an overflow.
bool TextToInt32(std::string_view text, int32_t* value);

std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// The name's extension (from its last '.' on) in upper case equals `upperExt`
// (".INI", ".RTF", ".MOT"). Folder searches use it because the system's pattern
// match also tries 8.3 aliases: "*.ini" reports flash.init as FLASH~1.INI.
bool HasExactExtension(std::string_view name, std::string_view upperExt);
