#pragma once
// The in-memory INI file through which the launcher reads its launch
// configuration. The whole text is parsed once; reading never changes it and
// nothing is ever written back.
//
// Reading rules: a line ends at CR LF, CR or LF; each line is trimmed of
// blanks and control characters; empty lines and lines starting with ';' are
// ignored; "[name]" opens a section (name trimmed); lines before the first
// section are ignored; other lines split at their first '=' into key and value,
// both trimmed (a line without '=' is never found as a key); section and key
// names compare without letter case; where a section or a key within one occurs
// more than once the last counts, and the keys of an earlier section of the same
// name are not seen; values are literal (quotes and ';' stay part of them).
#include <string>
#include <string_view>
#include <vector>

class TAppIniFile {
public:
    TAppIniFile() = default;
    // `text` is the file's content as 8-bit text.
    explicit TAppIniFile(std::string_view text);

    // The value of `key` in `section`, or `def` when either is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

private:
    struct TEntry {
        std::string Key;
        std::string Value;
        bool HasEquals;
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
    };
    std::vector<TSection> FSections;   // in file order; duplicates kept, lookups search from the end
};
