/*
 * Parses INI text in one pass into a vector of sections, each holding its entries in file order,
 * and answers lookups by searching that vector from the end. Lines are cut at CR, LF or CR LF and
 * trimmed of every byte up to ' '. Lines that fit no rule are dropped, apart from a line without
 * '=', which is kept as an entry that no lookup can match.
 */
#include "ini_file.h"

#include "ignis_text.h"

namespace {

// Blanks and control characters, as 8-bit values (bytes from 0x80 up are text).
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

}   // namespace

TAppIniFile::TAppIniFile(std::string_view text)
{
    TSection* current = nullptr;
    std::string_view::size_type pos = 0;
    while (pos < text.size()) {
        std::string_view::size_type end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        // The line is trimmed before it is checked, so leading blanks do not hide a ';' or a '['.
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end;
        // CR LF is consumed as one break and a lone CR or LF as one, so "\n\r" yields an empty
        // line, which is skipped.
        if (pos < text.size())
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

        if (line.empty() || line.front() == ';') continue;
        // The size check means a lone "[" opens no section, while "[]" opens one with an empty
        // name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            FSections.push_back(TSection{std::string(Trim(line.substr(1, line.size() - 2))), {}});
            // `current` is set again right after each push into FSections, so a reallocation of
            // the vector never leaves it pointing at a freed section.
            current = &FSections.back();
            continue;
        }
        if (!current) continue;
        const std::string_view::size_type eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->Entries.push_back(TEntry{std::string(line), std::string(), false});
        } else {
            // The line is split at its first '=', so "a=b=c" gives the key "a" and the value
            // "b=c".
            current->Entries.push_back(
                TEntry{std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), true});
        }
    }
}

std::string TAppIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const
{
    for (auto s = FSections.rbegin(); s != FSections.rend(); ++s) {
        if (!SameTextAscii(s->Name, section)) continue;
        // Only the last section of this name counts.
        for (auto e = s->Entries.rbegin(); e != s->Entries.rend(); ++e)
            if (e->HasEquals && SameTextAscii(e->Key, key)) return e->Value;
        // The search stops at the last section of that name even when the key is missing there, so
        // earlier sections of the same name are never consulted.
        break;
    }
    return std::string(def);
}
