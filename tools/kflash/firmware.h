#pragma once
// What kflash makes of its firmware file before the loader's readers see it:
// the format, by --format, by the name or by the first character, and the
// checks the loader leaves out: text before the first record, a file cut
// short before its end record, a hash that is not the one expected.
#include <string>

// --format values: "hex", "srec", "bin"; "" when the file decides.
bool FW_KnownFormat(const std::string& format);

struct FirmwareFormat {
    int type = 0;          // APP_FILE_HEX, APP_FILE_MOT or APP_FILE_BIN
    std::string problem;   // why the file is refused; "" when it can be read as `type`
};

// `text`: the file's bytes; `path` names it in a problem. The type is the
// one of `format` when given, else .bin, .hex or .mot by the name, else the
// first character (':' HEX, 'S' S-record, anything else binary). A record
// file must begin with its first record (no byte order mark, no blank
// line: the loader would read it as binary at address 0) and hold its end
// record (HEX type 01; S7, S8 or S9).
FirmwareFormat FW_Classify(const std::string& path, const std::string& text, const std::string& format);

// "" when `actual` is the hash `expected` (hex digits, any case); else why not.
std::string FW_CheckSha256(const std::string& expected, const std::string& actual);
// Whether `text` is a SHA-256 as --expect-sha256 takes it: 64 hex digits.
bool FW_IsSha256(const std::string& text);
