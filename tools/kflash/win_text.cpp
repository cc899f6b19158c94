/*
 * Implements the port-name, pattern and console-text rules declared in win_text.h as pure
 * functions of their string arguments, with no shared state. Port names lose a device prefix and
 * are parsed or built from their COM number. Pattern matching runs through a recursive Match that
 * reads bracket expressions with InBracket and upper-cases both sides, so letter case is ignored.
 * KF_SplitConsoleText walks the text from one ESC to the next and turns it into text, erase-line
 * and cursor-up pieces.
 */
#include "win_text.h"

#include <cctype>

namespace {

// The cast through unsigned char keeps toupper in its defined range for bytes above 127.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool AllDigits(const std::string& text)
{
    // An empty value holds no digits, so "" gives no port number.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A bracket expression at `p` (just after the "["): whether `c` is in it,
// and where the pattern goes on. False in *matched with *next = npos when
// the bracket is not closed (then "[" stands for itself).
bool InBracket(const std::string& p, size_t at, char c, size_t* next)
{
    size_t i = at;
    const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool found = false;
    bool first = true;
    // The first member may be ']' itself: "[]a]" holds ']' and 'A'.
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        char low = Upper(p[i]), high = low;
        // A '-' before ']' is taken as itself: "[a-]" holds 'A' and '-'.
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            high = Upper(p[i + 2]);
            i += 3;
        } else {
            ++i;
        }
        if (c >= low && c <= high) found = true;
    }
    if (i >= p.size()) {
        *next = std::string::npos;
        return false;
    }
    *next = i + 1;
    // With '!' or '^' first, the result is turned around.
    return found != negate;
}

bool Match(const std::string& p, size_t pi, const std::string& n, size_t ni)
{
    while (pi < p.size()) {
        const char c = p[pi];
        if (c == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            // k goes up to n.size(), so the star may take nothing or all that is left.
            for (size_t k = ni; k <= n.size(); ++k)
                if (Match(p, pi, n, k)) return true;
            return false;
        }
        if (ni == n.size()) return false;
        if (c == '?') {
            ++pi;
            ++ni;
            continue;
        }
        if (c == '[') {
            size_t next = 0;
            const bool in = InBracket(p, pi + 1, Upper(n[ni]), &next);
            // When the bracket is not closed, the code falls through and '[' is compared as a
            // plain letter.
            if (next != std::string::npos) {
                if (!in) return false;
                pi = next;
                ++ni;
                continue;
            }
        }
        if (Upper(c) != Upper(n[ni])) return false;
        ++pi;
        ++ni;
    }
    // The whole name must be used up: "COM1" does not match "COM12".
    return ni == n.size();
}

}   // namespace

std::string KF_StripDevicePrefix(const std::string& name)
{
    // The name must be longer than 4, so a bare prefix stays as it is.
    if (name.size() > 4 && (name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "//./") == 0))
        return name.substr(4);
    return name;
}

std::string KF_ComPortOfNumber(const std::string& value)
{
    // Leading zeros pass: "007" gives "COM7".
    if (!AllDigits(value) || value.size() > 3) return "";
    const int n = std::stoi(value);
    if (n < 1 || n > 256) return "";
    return "COM" + std::to_string(n);
}

int KF_ComPortNumber(const std::string& name)
{
    // "COM" alone gives 0, and "com12" gives 12.
    if (name.size() < 4 || Upper(name[0]) != 'C' || Upper(name[1]) != 'O' || Upper(name[2]) != 'M') return 0;
    const std::string digits = name.substr(3);
    if (!AllDigits(digits) || digits.size() > 6) return 0;
    return std::stoi(digits);
}

bool KF_MatchPortName(const std::string& pattern, const std::string& name)
{
    return Match(pattern, 0, name, 0);
}

std::vector<KfConsolePiece> KF_SplitConsoleText(const std::string& text)
{
    std::vector<KfConsolePiece> pieces;
    // Text next to text is joined, so there are never two TEXT pieces in a row.
    auto addText = [&](const std::string& t) {
        if (t.empty()) return;
        if (!pieces.empty() && pieces.back().kind == KfConsolePiece::TEXT)
            pieces.back().text += t;
        else
            pieces.push_back({KfConsolePiece::TEXT, t, 0});
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t esc = text.find('\x1b', at);
        addText(text.substr(at, esc == std::string::npos ? std::string::npos : esc - at));
        if (esc == std::string::npos) break;
        if (esc + 1 >= text.size() || text[esc + 1] != '[') {
            at = esc + 1;   // a lone escape: dropped
            continue;
        }
        // ESC [ parameters final: the parameters are digits and semicolons.
        size_t end = esc + 2;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
        // "ab\x1b[2" gives only "ab".
        if (end >= text.size()) break;   // cut off: nothing of it is shown
        const std::string number = text.substr(esc + 2, end - esc - 2);
        const char final = text[end];
        // "ESC [ 1 K" and other erase forms are dropped.
        if (final == 'K' && (number.empty() || number == "0")) {
            pieces.push_back({KfConsolePiece::ERASE_LINE, "", 0});
        } else if (final == 'A') {
            // "ESC [ A" and "ESC [ 0 A" give 1, and "ESC [ 3 A" gives 3.
            const int lines = AllDigits(number) && number.size() < 6 ? std::stoi(number) : 1;
            pieces.push_back({KfConsolePiece::CURSOR_UP, "", lines < 1 ? 1 : lines});
        }
        at = end + 1;
    }
    return pieces;
}
