#pragma once
// The text rules of kflash on Windows: the names of COM ports and the
// patterns that pick them, the words of a child's command line, and the few
// escape sequences of the board for a console that does not take them.
// Plain text work, so that the native tests check it as well.
#include <string>
#include <vector>

// "\\.\COM12" -> "COM12": the name without the device prefix; any other
// name as it is.
std::string KF_StripDevicePrefix(const std::string& name);

// The port of -com N: "COM5" for "5"; "" when the value is no port number
// (1 to 256, decimal digits only).
std::string KF_ComPortOfNumber(const std::string& value);

// The number of a port name such as "COM12" (letter case ignored); 0 when
// the name is no COM port name.
int KF_ComPortNumber(const std::string& name);

// Whether a port name matches a pattern: `*`, `?` and `[...]` (ranges, `!`
// or `^` first for the others) as in the shell, letter case ignored, as
// Windows ignores it in port names.
bool KF_MatchPortName(const std::string& pattern, const std::string& name);

// One word of a Windows command line, quoted where it must be so that the C
// runtime of the program started gives it back exactly: blanks and tabs
// inside quotes, quotes and the backslashes before them escaped, "" for an
// empty word. For the narrow and the wide text alike.
template <class Text> Text KF_QuoteWord(const Text& word)
{
    using Char = typename Text::value_type;
    const Char quote = static_cast<Char>('"'), backslash = static_cast<Char>('\\');
    bool plain = !word.empty();
    for (Char c : word)
        if (c == static_cast<Char>(' ') || c == static_cast<Char>('\t') || c == static_cast<Char>('\n') ||
            c == static_cast<Char>('\v') || c == quote)
            plain = false;
    if (plain) return word;
    Text out(1, quote);
    size_t backslashes = 0;
    for (Char c : word) {
        if (c == backslash) {
            ++backslashes;
            continue;
        }
        // Backslashes count as such only before a quote: there they double,
        // and one more escapes the quote itself.
        out.append(c == quote ? backslashes * 2 + 1 : backslashes, backslash);
        backslashes = 0;
        out.push_back(c);
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, backslash);
    out.push_back(quote);
    return out;
}

// The board's text cut into what a console without escape sequences must be
// told one by one: text (line ends and carriage returns included), "erase
// to the end of the line" (ESC [ K) and "cursor up N lines" (ESC [ N A).
// Other escape sequences are dropped.
struct KfConsolePiece {
    enum Kind { TEXT, ERASE_LINE, CURSOR_UP } kind = TEXT;
    std::string text;   // TEXT
    int lines = 0;      // CURSOR_UP
};
std::vector<KfConsolePiece> KF_SplitConsoleText(const std::string& text);
