/*
 * ASCII text utilities on 8-bit strings: a single-pass replace-all, a trailing-backslash helper,
 * digit filtering, range-checked decimal parsing, case folding and extension matching. All case
 * folding goes through UpperAscii and LowerAscii, so every byte outside a–z and A–Z passes through
 * unchanged.
 */
#include "ignis_text.h"

#include <limits>

void ReplaceAllText(std::string& text, std::string_view find, std::string_view replacement)
{
    // Replacing `find` with an equal string would leave the text unchanged, so the call returns at
    // once.
    if (find.empty() || text.empty() || find == replacement) return;
    std::string::size_type at = text.find(find);
    if (at == std::string::npos) return;
    // The output is built in a new string and swapped in, so the search only ever runs over the
    // original text. Example: "x%PWD%y" with "a%PWD%b" gives "xa%PWD%by" after one pass.
    std::string out;
    out.reserve(text.size());
    std::string::size_type from = 0;
    while (at != std::string::npos) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + find.size();
        at = text.find(find, from);
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

std::string AddTrailingBackslash(const std::string& path)
{
    std::string out = path;
    if (!out.empty() && out.back() != '\\') out.push_back('\\');
    return out;
}

std::string DigitsOnly(std::string_view text)
{
    std::string out;
    // A '-' is kept wherever it stands, so "a-1-2" gives "-1-2", which TextToInt32 then rejects.
    for (char c : text)
        if (c == '-' || (c >= '0' && c <= '9')) out += c;
    if (out.empty()) out.push_back('0');
    return out;
}

bool TextToInt32(std::string_view text, int32_t* value)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    // Accumulate the magnitude in 64 bits; the limit of a negative value is one larger.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // The check runs after every digit, so the magnitude never exceeds 10 * limit + 9 and
        // cannot overflow int64.
        if (magnitude > limit) return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

namespace {
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}   // namespace

std::string UpperCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

std::string LowerCaseAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::string_view::size_type i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool HasExactExtension(std::string_view name, std::string_view upperExt)
{
    const std::string_view::size_type dot = name.rfind('.');
    if (dot == std::string_view::npos) return upperExt.empty();
    // The substring keeps the dot, so "flash.init" gives ".INIT", which does not equal ".INI".
    return UpperCaseAscii(name.substr(dot)) == upperExt;
}
