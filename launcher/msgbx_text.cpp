/*
 * Turns the dialog's markup into the two strings it needs and reads the caption kind and colours
 * from the flags word. MSGBX_PrepareText normalises line breaks into Marked and strips markers
 * into Display. MSGBX_ParagraphMarks and MSGBX_RichEditPos convert positions between those texts
 * and a rich edit box. MSGBX_Format is a small printf subset over typed arguments that returns
 * false on any mismatch.
 */
#include "msgbx_text.h"

#include <array>
#include <cstdio>

#include "ignis_text.h"

std::string ApplyMarkup(std::string text)
{
    // Shorter texts are returned unchanged, so even a two character "/n" is not replaced.
    if (text.size() < 3) return text;
    static const std::array<std::pair<const char*, const char*>, 9> kMarkup{{
        {"^A|", "\n"},
        {"^M|", "\r"},
        {"^L|", "\x0C"},
        {"^C|", "\x03"},
        {"^O|", "\x0F"},
        {"^R|", "\x12"},
        {"^T|", "\t"},
        {"^N|", "\r\n"},
        {"/n", "\r\n"},
    }};
    for (const auto& [from, to] : kMarkup) ReplaceAllText(text, from, to);
    return text;
}

bool MSGBX_IsMarker(char c)
{
    switch (c) {
    case 2:
    case 3:
    case 9:
    case 12:
    case 14:
    case 15:
    case 16:
    case 18:
        return true;
    default:
        return false;
    }
}

MsgBxText MSGBX_PrepareText(const std::string& text)
{
    std::string t = ApplyMarkup(text);
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    MsgBxText r;
    for (char c : t) {
        // Dropping every LF and adding one after every CR makes each break CR LF. A lone LF is
        // simply lost, so "a\nb" becomes "ab", while "a\rb" becomes "a\r\nb".
        if (c == '\n') continue;
        r.Marked += c;
        if (c == '\r') r.Marked += '\n';
    }
    for (char c : r.Marked)
        if (!MSGBX_IsMarker(c)) r.Display += c;
    return r;
}

std::vector<ParaMark> MSGBX_ParagraphMarks(const std::string& marked)
{
    std::vector<ParaMark> marks;
    // p counts the Display characters passed, starting at 1, because markers are skipped without
    // advancing it. The last character is never examined, so a marker at the very end sets
    // nothing.
    int32_t p = 1;
    for (size_t i = 0; i + 1 < marked.size(); ++i) {
        const char c = marked[i];
        if (!MSGBX_IsMarker(c)) {
            ++p;
            continue;
        }
        switch (c) {
        case 3:
            marks.push_back({p, kParaCenter});
            break;
        case 12:
            marks.push_back({p, kParaLeft});
            break;
        case 18:
            marks.push_back({p, kParaRight});
            break;
        case 15:
            marks.push_back({p, kParaBullet});
            break;
        default:
            break;
        }
    }
    return marks;
}

int32_t MSGBX_RichEditPos(const std::string& display, int32_t pos)
{
    if (pos < 0) return 0;
    size_t end = static_cast<size_t>(pos);
    if (end > display.size()) end = display.size();
    // A position between CR and LF moves back onto the CR, the end of its line. E.g. in
    // "ab\r\ncd", pos 3 becomes 2, and pos 4 counts one LF before it and gives 3.
    if (end > 0 && end < display.size() && display[end] == '\n' && display[end - 1] == '\r') --end;
    int32_t lfs = 0;
    for (size_t i = 0; i < end; ++i)
        if (display[i] == '\n') ++lfs;
    return static_cast<int32_t>(end) - lfs;
}

bool MSGBX_Format(const std::string& format, const std::vector<MsgArg>& args, std::string* out)
{
    // The result is built in r and moved into out only at the end, so a failed call leaves *out as
    // it was.
    std::string r;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            r += format[i];
            continue;
        }
        // A lone '%' at the end of the format fails the whole call.
        if (++i >= format.size()) return false;
        if (format[i] == '%') {
            r += '%';
            continue;
        }
        bool left = false;
        if (format[i] == '-') {
            left = true;
            if (++i >= format.size()) return false;
        }
        size_t width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            width = width * 10 + static_cast<size_t>(format[i] - '0');
            // Capping the width at 1000 keeps the digits from overflowing and bounds the padding
            // of any field.
            if (width > 1000) return false;
            ++i;
        }
        // Each placeholder takes the next argument in order; surplus arguments are ignored without
        // failing.
        if (i >= format.size() || next >= args.size()) return false;
        const char type = format[i];
        const MsgArg& a = args[next++];
        std::string field;
        if (type == 's') {
            if (!std::holds_alternative<std::string>(a)) return false;
            field = std::get<std::string>(a);
        } else if (type == 'd' || type == 'u' || type == 'x') {
            if (!std::holds_alternative<int64_t>(a)) return false;
            const int64_t v = std::get<int64_t>(a);
            char buf[32];
            if (type == 'd')
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
            else if (type == 'u')
                std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
            else
                std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
            field = buf;
        } else {
            return false;
        }
        if (field.size() < width) {
            if (left)
                field.append(width - field.size(), ' ');
            else
                field.insert(0, width - field.size(), ' ');
        }
        r += field;
    }
    *out = std::move(r);
    return true;
}

const char* MSGBX_CaptionKind(uint32_t flags)
{
    static const char* const kKinds[16] = {"",
                                           "Fehler",
                                           "Information",
                                           "Confirmfation",
                                           "Warnung",
                                           "Netzwerk",
                                           "Invalid Input",
                                           "Invalid action",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           ""};
    // Only the low four bits index the table, so any flags value finds one of its 16 entries; e.g.
    // 0x104 gives entry 4.
    return kKinds[flags & 0x0F];
}

MsgBxColours MSGBX_Colours(uint32_t flags)
{
    // Only bits 4 to 6 matter here; 0, 0x50, 0x60 and 0x70 all fall to silver.
    switch (flags & 0x70) {
    case 0x10:
        return {0x00FF00, false, 0};   // lime
    case 0x20:
        return {0xFF0000, true, 0x00FFFF};   // blue with yellow text
    case 0x30:
        return {0xFFFF00, false, 0};   // aqua
    case 0x40:
        return {0x0000FF, false, 0};   // red
    default:
        return {0xC0C0C0, false, 0};   // silver
    }
}
