// The project module: the file read whole into memory, edited there and
// written back whole by PRJ_Save.
#include "shell/project.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "shell/project_store.h"
#include "support/ini_reader.h"
#include "support/report.h"
#include "support/util.h"
#include "support/util_sys.h"
#include "support/texts.h"

namespace {

constexpr size_t kNpos = std::string_view::npos;

// The text grows in steps of this size; the bytes behind the length are
// always zero.
constexpr size_t kGrain = 8192;

// Project files word an invalid name with the article, as the data files do.
constexpr char kBadName[] = "The filename syntax is incorrect!";
constexpr char kOpenAction[] = "Could not open project file";
constexpr char kSaveAction[] = "Could not save project file";

struct Text {
    std::vector<char> bytes;   // its size is the capacity
    size_t length = 0;

    std::string_view View() const { return {bytes.data(), length}; }

    // Room for `need` bytes and the zero behind them. False when memory is out.
    bool Reserve(size_t need)
    {
        if (need < bytes.size()) return true;
        const size_t capacity = (need / kGrain + 1) * kGrain;
        try {
            bytes.resize(capacity, '\0');
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Replaces `removed` bytes at `at` by `insert`.
    bool Splice(size_t at, size_t removed, std::string_view insert)
    {
        const size_t next = length - removed + insert.size();
        if (!Reserve(next)) return false;
        char* p = bytes.data();
        std::memmove(p + at + insert.size(), p + at + removed, length - at - removed);
        if (!insert.empty()) std::memcpy(p + at, insert.data(), insert.size());
        if (next < length) std::memset(p + next, 0, length - next);
        length = next;
        return true;
    }

    void Drop()
    {
        std::vector<char>().swap(bytes);
        length = 0;
    }
};

// The module's state. Every operation holds `lock` while it works; what it
// has to report is shown after the lock is released, because a box runs a
// message loop that may reach the module again.
struct {
    std::mutex lock;
    bool opened = false;
    std::string path;
    Text text;
    uint32_t modified = 0;   // changes since the text was read or written
} g_prj;

// What an operation shows once it has released the lock.
struct Outcome {
    bool notOpen = false;   // the "No project file opened." warning
    std::string error;      // an APP_Error report
};

void Show(const Outcome& o)
{
    if (o.notOpen)
        APP_MessageBox(nullptr, TXT_NO_PROJECT_FILE_OPENED, " Warning", APP_MB_OK | APP_MB_ICONEXCLAMATION);
    if (!o.error.empty()) APP_Error(o.error.c_str());
}

std::string Failure(const char* action, const std::string& path, const char* reason)
{
    return std::string(action) + " [" + path + "]\n" + reason;
}

// Caller holds the lock.
void CloseLocked()
{
    g_prj.opened = false;
    g_prj.path.clear();
    g_prj.text.Drop();
    g_prj.modified = 0;
}

// -- the format ----------------------------------------------------------------

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the text at `pos` with `key` over the key's length, without
// regard to case; the end of the text counts as a zero byte.
int CompareNoCase(std::string_view t, size_t pos, std::string_view key)
{
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char a = pos + i < t.size() ? static_cast<unsigned char>(Lower(t[pos + i])) : 0;
        const unsigned char b = static_cast<unsigned char>(Lower(key[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

// Where the section's entries begin: behind the line break of its header,
// a line "[name]" after optional blanks, with only blanks behind the "]".
// A header without a line break does not count.
size_t FindSection(std::string_view t, std::string_view section)
{
    for (size_t line = 0; line < t.size(); line = UTIL_IniNextLine(t, line)) {
        size_t p = UTIL_IniSkipBlanks(t, line);
        if (p >= t.size() || t[p] != '[') continue;
        ++p;
        if (t.size() - p <= section.size() || CompareNoCase(t, p, section) != 0 ||
            t[p + section.size()] != ']')
            continue;
        p = UTIL_IniSkipBlanks(t, p + section.size() + 1);
        if (p < t.size() && t[p] == '\r') ++p;
        if (p < t.size() && t[p] == '\n') return p + 1;
    }
    return kNpos;
}

// The start of the key's line among the entries that begin at `from`, and
// the position behind the key. The entries end at a line that begins with
// "[" after its blanks.
size_t FindKey(std::string_view t, size_t from, std::string_view key, size_t* afterKey)
{
    if (key.empty()) return kNpos;
    for (size_t line = from; line < t.size(); line = UTIL_IniNextLine(t, line)) {
        const size_t p = UTIL_IniSkipBlanks(t, line);
        if (p < t.size() && t[p] == '[') return kNpos;
        if (t.substr(p, key.size()) != key) continue;
        const size_t q = UTIL_IniSkipBlanks(t, p + key.size());
        if (q < t.size() && (t[q] == '=' || t[q] == '[')) {
            *afterKey = p + key.size();
            return line;
        }
    }
    return kNpos;
}

// Behind the key: the optional index, "=" and the blanks before the value.
size_t ExpectAssignment(std::string_view t, size_t pos, std::string& error)
{
    pos = UTIL_IniSkipBlanks(t, pos);
    if (pos < t.size() && t[pos] == '[') {
        int32_t index = 0;
        pos = UTIL_IniReadDecimal(t, UTIL_IniSkipBlanks(t, pos + 1), &index, error);
        if (pos == UTIL_INI_NPOS) return kNpos;
        if (index > 32767) {
            error = "Expected a value <= 32767";
            return kNpos;
        }
        pos = UTIL_IniExpect(t, UTIL_IniSkipBlanks(t, pos), ']', error);
        if (pos == UTIL_INI_NPOS) return kNpos;
        pos = UTIL_IniSkipBlanks(t, pos);
    }
    pos = UTIL_IniExpect(t, pos, '=', error);
    return pos == UTIL_INI_NPOS ? kNpos : UTIL_IniSkipBlanks(t, pos);
}

// Where the key's value begins; kNpos with `missing` or `error` set.
size_t LocateValue(std::string_view t, const char* section, const char* key, bool* missing,
                   std::string& error)
{
    *missing = true;
    const size_t entries = FindSection(t, section ? section : "");
    if (entries == kNpos) return kNpos;
    size_t afterKey = 0;
    if (FindKey(t, entries, key ? key : "", &afterKey) == kNpos) return kNpos;
    *missing = false;
    return ExpectAssignment(t, afterKey, error);
}

PrjRead ReadString(std::string_view t, const char* section, const char* key, char* dest, int size,
                   std::string& error)
{
    if (!dest || size <= 0) return PRJ_READ_MISSING;
    std::memset(dest, 0, static_cast<size_t>(size));
    bool missing = true;
    const size_t pos = LocateValue(t, section, key, &missing, error);
    if (missing) return PRJ_READ_MISSING;
    if (pos == kNpos) return PRJ_READ_BAD;
    return UTIL_IniReadQuoted(t, pos, dest, size, error) == UTIL_INI_NPOS ? PRJ_READ_BAD : PRJ_READ_OK;
}

PrjRead ReadInt(std::string_view t, const char* section, const char* key, int32_t* out, std::string& error)
{
    if (out) *out = 0;
    bool missing = true;
    size_t pos = LocateValue(t, section, key, &missing, error);
    if (missing) return PRJ_READ_MISSING;
    if (pos == kNpos) return PRJ_READ_BAD;
    int64_t value = 0;
    pos = UTIL_IniReadNumber(t, pos, true, &value, error);
    if (pos == UTIL_INI_NPOS) return PRJ_READ_BAD;
    if (value < INT32_MIN) {
        error = "Expected a value >= " + std::to_string(static_cast<int64_t>(INT32_MIN));
        return PRJ_READ_BAD;
    }
    if (value > INT32_MAX) {
        error = "Expected a value <= " + std::to_string(static_cast<int64_t>(INT32_MAX));
        return PRJ_READ_BAD;
    }
    if (out) *out = static_cast<int32_t>(value);
    return PRJ_READ_OK;
}

// Where a new key goes among the entries that begin at `from`: before the
// first entry not less than the key (compared without regard to case over
// the key's length), before the next section, or at the end.
size_t InsertionPoint(std::string_view t, size_t from, std::string_view key)
{
    for (size_t line = from; line < t.size(); line = UTIL_IniNextLine(t, line)) {
        const size_t p = UTIL_IniSkipBlanks(t, line);
        if (p < t.size() && t[p] == '[') return line;
        if (CompareNoCase(t, p, key) >= 0) return line;
    }
    return t.size();
}

// Ends an unfinished last line, so that nothing is appended to it.
bool CompleteLastLine(Text& text)
{
    if (text.length == 0 || text.bytes[text.length - 1] == '\n') return true;
    return text.Splice(text.length, 0, "\r\n");
}

// Caller holds the lock. False when memory ran out (the text is then
// unchanged or has only gained a line end).
bool WriteEntry(const char* section, const char* key, const std::string& entry)
{
    Text& text = g_prj.text;
    const std::string line = entry + "\r\n";
    size_t entries = FindSection(text.View(), section);
    if (entries != kNpos) {
        size_t afterKey = 0;
        const size_t at = FindKey(text.View(), entries, key, &afterKey);
        if (at != kNpos) return text.Splice(at, UTIL_IniNextLine(text.View(), at) - at, line);
    } else {
        // A header on an unfinished last line counts once its line is ended.
        if (!CompleteLastLine(text)) return false;
        entries = FindSection(text.View(), section);
        if (entries == kNpos) {
            const std::string header = std::string(1, '[').append(section).append("]\r\n");
            if (!text.Splice(text.length, 0, header)) return false;
            entries = text.length;
        }
    }
    size_t at = InsertionPoint(text.View(), entries, key);
    if (at == text.length) {
        if (!CompleteLastLine(text)) return false;
        at = text.length;
    }
    return text.Splice(at, 0, line);
}

// `storable`: false for a text that would not read back as written (a
// double quote or a line break); it is refused and the text stays.
void Set(const char* section, const char* key, const std::string& entry, bool storable = true)
{
    Outcome o;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        if (!g_prj.opened) {
            o.notOpen = true;
        } else if (!storable) {
            std::string reason("The text for [");
            reason.append(section ? section : "").append("] ").append(key ? key : "");
            o.error = Failure(kSaveAction, g_prj.path,
                              reason.append(" holds a double quote or a line break!").c_str());
        } else if (WriteEntry(section ? section : "", key ? key : "", entry)) {
            ++g_prj.modified;
        } else {
            o.error = Failure(kSaveAction, g_prj.path, "Unable to create file buffer!");
        }
    }
    Show(o);
}

// Caller holds the lock; the project is closed. True when the file is read.
bool Load(const char* path, std::string& error)
{
    if (!path || !*path) {
        error = TXT_UNABLE_TO_OPEN_PROJECT_FILE;
        return false;
    }
    g_prj.path = path;
    const UtilFile f = UTIL_OpenFile(path, UTIL_OPEN_READ | UTIL_OPEN_SHARE_READ);
    if (f == UTIL_INVALID_FILE) {
        error = UTIL_OpenFailureText(kOpenAction, path, UTIL_LastOpenError(), kBadName);
        return false;
    }
    const uint32_t size = UTIL_GetFileSize(f);
    const char* fault = nullptr;
    if (size == 0xFFFFFFFFu || size > PRJ_TEXT_MAX) {
        fault = "File is too large!";
    } else if (!g_prj.text.Reserve(size)) {
        fault = "Unable to create file buffer!";
    } else {
        // One byte more than the size: a file longer than its size said
        // (one that grew, or a size that wrapped at 4 GiB) is not read in part.
        const int32_t got = UTIL_ReadFile(f, g_prj.text.bytes.data(), size + 1);
        if (got < 0 || static_cast<uint32_t>(got) < size) {
            fault = "Failed to read data!";
        } else if (static_cast<uint32_t>(got) > size) {
            fault = "File is too large!";
        } else if (std::memchr(g_prj.text.bytes.data(), 0, size)) {
            fault = "File contains binary data!";
        }
        g_prj.text.length = size;
    }
    UTIL_CloseFile(f);
    if (fault) {
        error = Failure(kOpenAction, path, fault);
        return false;
    }
    return true;
}

// Caller holds the lock; a project is open. True when written.
bool Store(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = TXT_UNABLE_TO_SAVE_PROJECT_FILE;
        return false;
    }
    if (g_prj.text.length > PRJ_TEXT_MAX) {
        // The module would refuse to read it back.
        error = Failure(kSaveAction, path, "File is too large!");
        return false;
    }
    const UtilFile f = UTIL_OpenFile(path.c_str(), UTIL_OPEN_WRITE | UTIL_OPEN_SHARE_READ | UTIL_OPEN_CREATE |
                                                       UTIL_OPEN_TRUNCATE);
    if (f == UTIL_INVALID_FILE) {
        const UtilOpenError e = UTIL_LastOpenError();
        const uint32_t attr = UTIL_GetFileAttributes(path.c_str());
        const bool readOnly = attr != 0xFFFFFFFFu && (attr & UTIL_ATTR_READONLY);
        error = UTIL_OpenFailureText(kSaveAction, path.c_str(), e, kBadName, readOnly);
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(g_prj.text.length);
    const int32_t put = n == 0 ? 0 : UTIL_WriteFile(f, g_prj.text.bytes.data(), n);
    UTIL_CloseFile(f);
    if (put != static_cast<int32_t>(n)) {
        error = Failure(kSaveAction, path, "Failed to write data!");
        return false;
    }
    return true;
}

}   // namespace

bool PRJ_Open(const char* path)
{
    Outcome o;
    bool opened = false;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        CloseLocked();
        opened = Load(path, o.error);
        if (opened) {
            g_prj.opened = true;
        } else {
            CloseLocked();
        }
    }
    Show(o);
    return opened;
}

bool PRJ_Create(const char* path)
{
    Outcome o;
    bool opened = false;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        CloseLocked();
        if (!path) path = "";
        if (UTIL_GetFileAttributes(path) != 0xFFFFFFFFu) {
            o.error = std::string("File already exist:\n") + path;
        } else {
            try {
                g_prj.path = path;
                opened = g_prj.text.Reserve(0);
            } catch (const std::bad_alloc&) {
                opened = false;
            }
            if (opened) {
                g_prj.opened = true;
                g_prj.modified = 1;   // the next save writes the file
            } else {
                CloseLocked();
                o.error = TXT_COULD_NOT_ALLOC_BUFFER_FOR_FILENAME;
            }
        }
    }
    Show(o);
    return opened;
}

bool PRJ_Save(const char* path)
{
    Outcome o;
    bool saved = false;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        if (!g_prj.opened) {
            o.notOpen = true;
        } else if (g_prj.modified == 0) {
            saved = true;
        } else {
            saved = Store(path && *path ? std::string(path) : g_prj.path, o.error);
            // A failed write keeps the count, so that a later save tries again.
            if (saved) g_prj.modified = 0;
        }
    }
    Show(o);
    return saved;
}

void PRJ_Close()
{
    Outcome o;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        o.notOpen = !g_prj.opened;
        CloseLocked();
    }
    Show(o);
}

int PRJ_GetString(const char* section, const char* key, char* dest, int size)
{
    Outcome o;
    PrjRead r = PRJ_READ_MISSING;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        if (!g_prj.opened) {
            o.notOpen = true;
        } else {
            r = ReadString(g_prj.text.View(), section, key, dest, size, o.error);
        }
    }
    Show(o);
    return r == PRJ_READ_OK ? 0 : 1;
}

int PRJ_GetInt(const char* section, const char* key, int32_t* out)
{
    Outcome o;
    PrjRead r = PRJ_READ_MISSING;
    {
        std::lock_guard<std::mutex> hold(g_prj.lock);
        if (!g_prj.opened) {
            o.notOpen = true;
        } else {
            r = ReadInt(g_prj.text.View(), section, key, out, o.error);
        }
    }
    Show(o);
    return r == PRJ_READ_OK ? 0 : 1;
}

void PRJ_SetString(const char* section, const char* key, const char* text)
{
    if (!text) text = "";
    Set(section, key, "  " + std::string(key ? key : "") + " = \"" + text + "\"", UTIL_IniStorableText(text));
}

void PRJ_SetInt(const char* section, const char* key, int32_t value)
{
    Set(section, key, "  " + std::string(key ? key : "") + " = " + std::to_string(value));
}

PrjRead PRJ_PeekString(const char* section, const char* key, char* dest, int size, std::string& error)
{
    std::lock_guard<std::mutex> hold(g_prj.lock);
    if (!g_prj.opened) return PRJ_READ_MISSING;
    return ReadString(g_prj.text.View(), section, key, dest, size, error);
}

PrjRead PRJ_PeekInt(const char* section, const char* key, int32_t* out, std::string& error)
{
    std::lock_guard<std::mutex> hold(g_prj.lock);
    if (!g_prj.opened) return PRJ_READ_MISSING;
    return ReadInt(g_prj.text.View(), section, key, out, error);
}

PrjSnapshot PRJ_Snapshot()
{
    std::lock_guard<std::mutex> hold(g_prj.lock);
    PrjSnapshot s;
    s.opened = g_prj.opened;
    s.path = g_prj.path;
    s.text = std::string(g_prj.text.View());
    s.capacity = g_prj.text.bytes.size();
    s.tailClear = true;
    for (size_t i = g_prj.text.length; i < g_prj.text.bytes.size(); ++i)
        if (g_prj.text.bytes[i] != 0) s.tailClear = false;
    s.modified = g_prj.modified;
    return s;
}
