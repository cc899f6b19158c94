/*
 * Holds path, number and text helpers with no shared state, each working only on its arguments.
 * UTIL_SplitPath takes a path apart into drive, folder, name and extension, UTIL_MakePath joins
 * those parts back, and the title and extension getters copy one part into a caller's buffer.
 * UTIL_FormatNumber and UTIL_ParseValue convert numbers in radix 2 to 16, and
 * UTIL_ValueCharAllowed and UTIL_RangeMessage check single characters and limits. The remaining
 * functions centre a window, pick a file-dialog filter's extension, copy bounded text and word
 * open failures.
 */
#include "support/util.h"

#include <cstdio>
#include <cstring>

UtilPathParts UTIL_SplitPath(const char* path)
{
    UtilPathParts parts;
    std::string p = path ? path : "";
    // Any one character before a colon counts as the drive. For example, "C:\a\b.hex" gives drive
    // "C:", folder "\a\", name "b" and ext ".hex".
    if (p.size() >= 2 && p[1] == ':') {
        parts.drive = p.substr(0, 2);
        p.erase(0, 2);
    }
    const size_t slash = p.find_last_of("\\/");
    std::string file = p;
    if (slash != std::string::npos) {
        parts.folder = p.substr(0, slash + 1);
        file = p.substr(slash + 1);
    }
    // Only the last dot starts the extension, so "a.tar.gz" gives name "a.tar"; ".profile" gives
    // an empty name.
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
        parts.name = file.substr(0, dot);
        parts.ext = file.substr(dot);
    } else {
        parts.name = file;
    }
    return parts;
}

std::string UTIL_MakePath(const UtilPathParts& parts)
{
    std::string out = parts.drive + parts.folder;
    // A separator is added only when one is missing, and a bare "C:" gets none.
    if (!out.empty() && out.back() != '\\' && out.back() != '/' && out.back() != ':') out += '\\';
    out += parts.name;
    // An extension given without its dot gets one, so "hex" and ".hex" give the same path.
    if (!parts.ext.empty() && parts.ext[0] != '.') out += '.';
    return out + parts.ext;
}

namespace {
void CopyPart(const std::string& part, char* dest, int size)
{
    if (!dest || size <= 0) return;
    // A part that does not fit whole is not truncated; the buffer gets an empty string instead.
    if (part.size() + 1 > static_cast<size_t>(size)) {
        dest[0] = '\0';
        return;
    }
    std::memcpy(dest, part.c_str(), part.size() + 1);
}
}   // namespace

void UTIL_GetFileTitle(const char* path, char* dest, int size)
{
    CopyPart(UTIL_SplitPath(path).name, dest, size);
}

void UTIL_GetFileExt(const char* path, char* dest, int size)
{
    CopyPart(UTIL_SplitPath(path).ext, dest, size);
}

void UTIL_FormatNumber(char* dest, int64_t value, int radix)
{
    static const char digits[] = "0123456789ABCDEF";
    if (radix < 2 || radix > 16) radix = 10;
    // A 64-bit magnitude needs at most 64 base-2 digits, so dest must hold 66 bytes for those, the
    // sign and the terminator.
    char tmp[66];
    int n = 0;
    // Work on the unsigned magnitude so that INT64_MIN is written correctly.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits come out least significant first and are reversed below; do-while makes 0 print as
    // "0".
    do {
        tmp[n++] = digits[magnitude % static_cast<unsigned>(radix)];
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    int o = 0;
    if (value < 0) dest[o++] = '-';
    while (n > 0) dest[o++] = tmp[--n];
    dest[o] = '\0';
}

namespace {
int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}   // namespace

int64_t UTIL_ParseValue(const char* text, int radix)
{
    // A null text reads as 0.
    if (!text) return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    // Accumulate in a range that cannot overflow; anything beyond is out of
    // every field's range anyway and saturates.
    constexpr int64_t limit = INT64_MAX / 32;
    int64_t value = 0;
    for (; *text; ++text) {
        int d = DigitValue(*text);
        if (d >= radix) d = -1;
        value = value * radix + d;
        if (value > limit) value = limit;
        if (value < -limit) value = -limit;
    }
    // Negation comes after saturation, so the result stays within plus or minus INT64_MAX / 32.
    return negative ? -value : value;
}

bool UTIL_ValueCharAllowed(char c, int radix, int64_t minimum, int caret, bool startsWithMinus)
{
    // Control characters below 0x20 always pass.
    if (static_cast<unsigned char>(c) < 0x20) return true;
    const int d = DigitValue(c);
    if (d >= 0 && d < radix) return true;
    // A minus passes only when negatives are allowed, at the first position, and when the text
    // does not already start with one.
    if (c == '-') return minimum < 0 && caret == 0 && !startsWithMinus;
    return false;
}

std::string UTIL_RangeMessage(const char* label, int64_t value, int64_t minimum, int64_t maximum, int radix)
{
    char number[68];
    // The minimum is checked first, and a value in range gives an empty string.
    if (value < minimum) {
        UTIL_FormatNumber(number, minimum, radix);
        return std::string("\"") + label + "\" exceeds minimum value.\nMinimum value is: " + number;
    }
    if (value > maximum) {
        UTIL_FormatNumber(number, maximum, radix);
        return std::string("\"") + label + "\" exceeds maximum value.\nMaximum value is: " + number;
    }
    return "";
}

void UTIL_CenterPosition(const UtilRect& reference, const UtilRect& work, int32_t width, int32_t height,
                         int32_t* x, int32_t* y)
{
    auto place = [](int64_t refLo, int64_t refHi, int64_t workHi, int64_t size) {
        // Centres on the reference, pulls back inside the work area's far edge, then clamps at 0.
        // For example, a reference of 0 to 100 and a size of 40 give 30, and a work edge at 60
        // makes that 20.
        int64_t pos = refLo + ((refHi - refLo) - size) / 2;
        if (pos + size > workHi) pos = workHi - size;
        if (pos < 0) pos = 0;   // also a window larger than the work area starts at 0
        return static_cast<int32_t>(pos);
    };
    *x = place(reference.left, reference.right, work.right, width);
    *y = place(reference.top, reference.bottom, work.bottom, height);
}

std::string UTIL_FilterExtension(const char* filters, int index)
{
    if (!filters || index < 1) return "";
    const char* p = filters;
    // filters is a run of NUL-terminated pairs, description then pattern, ended by an empty
    // string; index counts pairs from 1.
    for (int i = 1; *p; ++i) {
        const char* pattern = p + std::strlen(p) + 1;
        if (!*pattern) return "";
        if (i == index) {
            // Only the first "*." in the pair counts, so "*.hex;*.mot" gives "hex" and "*.*" gives
            // an empty string.
            const char* star = std::strstr(pattern, "*.");
            if (!star) return "";
            std::string ext = star + 2;
            const size_t end = ext.find(';');
            if (end != std::string::npos) ext.erase(end);
            return ext == "*" ? "" : ext;
        }
        p = pattern + std::strlen(pattern) + 1;
    }
    return "";
}

std::string UTIL_ApplyExtension(const std::string& name, const std::string& ext)
{
    if (ext.empty()) return name;
    // Cuts at the first dot, not the last, so "a.b.c" with "hex" gives "a.hex".
    const size_t dot = name.find('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + ext;
}

void UTIL_CopyText(char* dest, size_t size, const char* text)
{
    if (!dest || size == 0) return;
    if (!text) text = "";
    // strnlen bounds the scan at size - 1, so longer text is truncated and always terminated.
    const size_t n = strnlen(text, size - 1);
    std::memcpy(dest, text, n);
    dest[n] = '\0';
}

void UTIL_CopyText(char* dest, size_t size, const std::string& text)
{
    if (!dest || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

std::string UTIL_OpenFailureText(const char* action, const char* path, UtilOpenError reason,
                                 const char* badNameReason, bool readOnly)
{
    const char* why = "Invalid file handle!";
    switch (reason) {
    case UTIL_OPEN_ERR_FILE_NOT_FOUND:
        why = "File not found!";
        break;
    case UTIL_OPEN_ERR_PATH_NOT_FOUND:
        why = "Path not found!";
        break;
    case UTIL_OPEN_ERR_ACCESS_DENIED:
        why = readOnly ? "File has read only attribute!" : "Access is denied!";
        break;
    case UTIL_OPEN_ERR_INVALID_DRIVE:
        why = "Invalid drive!";
        break;
    case UTIL_OPEN_ERR_BAD_NAME:
        why = badNameReason;
        break;
    default:
        break;
    }
    // Builds "action [path]\nreason", with a null action or path becoming empty.
    return std::string(action ? action : "") + " [" + (path ? path : "") + "]\n" + why;
}
