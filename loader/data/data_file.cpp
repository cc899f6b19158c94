// What the three data file formats share: error texts, the text scanner,
// the buffered writer, the load and save procedures, and binary files.
#include "data/data_file.h"

#include "support/util.h"
#include "support/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The wording comes from UTIL_OpenFailureText, given a fixed lead-in, the path, the reason and a
// text for a malformed name; UTIL_CopyText then fits the result into text of size bytes.
void FILE_OpenErrorText(char* text, uint32_t size, const char* path, UtilOpenError reason)
{
    UTIL_CopyText(
        text, size,
        UTIL_OpenFailureText("Could not open file", path, reason, "The filename syntax is incorrect!"));
}

void FILE_KeepError(char* text, uint32_t size, const char* message)
{
    // A null buffer or a zero size records nothing. Any text already present stays, so a later
    // failure cannot replace the first one.
    if (text && size && text[0] == '\0') {
        UTIL_CopyText(text, size, message);
    }
}

// The high nibble goes first: for 0x3C, '3' is written at line[*k] and 'C' after it, *k grows by 2
// and *sum grows by 0x3C modulo 256. The caller must leave two free characters at line[*k].
void FILE_PutHexByte(char* line, uint32_t* k, uint8_t* sum, uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    line[(*k)++] = digits[value >> 4];
    line[(*k)++] = digits[value & 15];
    *sum = static_cast<uint8_t>(*sum + value);
}

// -- buffered writer ---------------------------------------------------------

FileWriter* FILE_OpenWriter(const char* path, char* errorText, uint32_t size)
{
    // The whole buffer is cleared so that FILE_KeepError sees an empty text and records the first
    // failure. FILE_Save later treats an empty text as success.
    if (errorText && size) {
        std::memset(errorText, 0, size);
    }
    if (!path || !*path) {
        FILE_KeepError(errorText, size, TXT_COULD_NOT_WRITE_FILE_INVALID_FILENAME);
        return nullptr;
    }
    // The buffer is only requested when the writer itself was allocated. If either allocation
    // fails, whatever was obtained is released.
    auto* w = static_cast<FileWriter*>(UTIL_Alloc(sizeof(FileWriter)));
    uint8_t* buffer = w ? static_cast<uint8_t*>(UTIL_Alloc(FILE_WRITER_BUFFER)) : nullptr;
    if (!w || !buffer) {
        UTIL_Free(w);
        FILE_KeepError(errorText, size, TXT_COULD_NOT_WRITE_FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // The file is created or truncated to zero length, and other openers may still read it while
    // it is written.
    UtilFile f =
        UTIL_OpenFile(path, UTIL_OPEN_WRITE | UTIL_OPEN_SHARE_READ | UTIL_OPEN_CREATE | UTIL_OPEN_TRUNCATE);
    if (f == UTIL_INVALID_FILE) {
        const UtilOpenError reason = UTIL_LastOpenError();
        const char* format = TXT_COULD_NOT_WRITE_FILE_REASON;
        // A refused open is split into two messages. If the path's attributes can be read and show
        // the read-only bit, the read-only text is used; otherwise the access-denied text is used.
        // The code treats 0xFFFFFFFF as "no attributes known".
        if (reason == UTIL_OPEN_ERR_ACCESS_DENIED) {
            const uint32_t attributes = UTIL_GetFileAttributes(path);
            format = (attributes != 0xFFFFFFFFu && (attributes & UTIL_ATTR_READONLY))
                         ? TXT_COULD_NOT_WRITE_FILE_READ_ONLY
                         : TXT_COULD_NOT_WRITE_FILE_ACCESS_DENIED;
        }
        if (errorText && size) {
            // Each of these formats takes the path as its one argument.
            std::snprintf(errorText, size, format, path);
        }
        UTIL_Free(buffer);
        UTIL_Free(w);
        return nullptr;
    }
    // The writer keeps the caller's error buffer, so later write failures land there. That buffer
    // must live until FILE_CloseWriter returns.
    w->file = f;
    w->buffer = buffer;
    w->errorText = errorText;
    w->fill = 0;
    w->errorSize = size;
    return w;
}

void FILE_Flush(FileWriter* w)
{
    if (!w || w->fill == 0) {
        return;
    }
    const int32_t n = UTIL_WriteFile(w->file, w->buffer, w->fill);
    // A short or failed write records an error. fill is still reset, so the buffered bytes are
    // dropped rather than retried.
    if (n < 0 || static_cast<uint32_t>(n) != w->fill) {
        FILE_KeepError(w->errorText, w->errorSize, TXT_ERROR_WRITING_FILE);
    }
    w->fill = 0;
}

// The copy is split at buffer boundaries. For example, with fill at 32000 and count 1000, 768
// bytes fill the buffer, it is flushed, and the remaining 232 bytes start a new buffer.
void FILE_Write(FileWriter* w, const void* bytes, uint32_t count)
{
    if (!w || count == 0) {
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count) {
        const uint32_t n = std::min(count, FILE_WRITER_BUFFER - w->fill);
        if (p) {
            std::memcpy(w->buffer + w->fill, p, n);
            p += n;
        } else {
            // With null bytes, count bytes of 0xFF are written instead. BinWriter uses this to
            // fill the holes between its data.
            std::memset(w->buffer + w->fill, 0xFF, n);
        }
        w->fill += n;
        count -= n;
        if (w->fill == FILE_WRITER_BUFFER) {
            FILE_Flush(w);
        }
    }
}

void FILE_CloseWriter(FileWriter* w)
{
    if (!w) {
        return;
    }
    // The last partial buffer is written before the handle closes. A failure in that final flush
    // still reaches the error text.
    FILE_Flush(w);
    UTIL_CloseFile(w->file);
    UTIL_Free(w->buffer);
    UTIL_Free(w);
}

// -- text scanner ------------------------------------------------------------

void FILE_SetError(TextScanner* s, const char* message)
{
    // Unlike FILE_KeepError, this overwrites any earlier text.
    UTIL_CopyText(s->errorText, s->errorSize, message);
}

bool FILE_HasError(const TextScanner* s) { return s->errorText && s->errorSize && s->errorText[0] != '\0'; }

bool FILE_Refill(TextScanner* s, UtilFile file)
{
    // The window is topped up only when fewer than FILE_REFILL_BELOW characters are unread and the
    // file may still have more. The unread tail moves to the front first. For example, with 60000
    // filled and position 59500, 500 characters move to index 0 and up to 59500 more are read
    // behind them.
    if (s->filled - s->position < FILE_REFILL_BELOW && !s->atEnd) {
        const uint32_t unread = s->filled - s->position;
        std::memmove(s->window, s->window + s->position, unread);
        s->position = 0;
        s->filled = unread;
        // Read until the window is full or the file ends, so that a short
        // read is not taken for the end of the data.
        while (s->filled < FILE_WINDOW_CHARS) {
            const int32_t n = UTIL_ReadFile(file, s->window + s->filled, FILE_WINDOW_CHARS - s->filled);
            if (n < 0) {
                s->readFailed = true;
                s->atEnd = true;
                break;
            }
            if (n == 0) {
                s->atEnd = true;
                break;
            }
            s->filled += static_cast<uint32_t>(n);
        }
        // The window holds FILE_WINDOW_CHARS + 1 bytes, so this NUL always fits. It makes
        // FILE_Peek read '\0' at the end of the data.
        s->window[s->filled] = '\0';
    }
    // Only the very first fill checks the mark, and only window[0] is tested. Leading blanks, or
    // an empty file (window[0] is then NUL), make the file count as not of this format.
    if (s->firstFill) {
        s->firstFill = false;
        if (s->window[0] != s->mark) {
            return false;
        }
    }
    return true;
}

void FILE_EndOfLine(TextScanner* s)
{
    if (FILE_HasError(s)) {
        return;
    }
    const char c = s->window[s->position];
    // A NUL (end of data) or a 0x1A character is accepted as a line end and is not consumed.
    if (c == '\0' || c == 0x1A) {
        return;
    }
    // One line end is consumed as up to two characters, so CR LF, LF CR, and also two LFs count as
    // one line. A blank line directly after a record therefore does not raise lineCount.
    if (c == '\r' || c == '\n') {
        ++s->position;
        ++s->lineCount;
        const char d = s->window[s->position];
        if (d == '\r' || d == '\n') {
            ++s->position;
        }
        return;
    }
    FILE_SetError(s, TXT_EXPECTED_CR_OR_LF);
}

namespace {
// Digit values; 0xFF for characters that are no hexadecimal digit.
struct HexTable {
    uint8_t v[256];
    // The constructor is constexpr, so kHex is built at compile time. Only '0'-'9', 'A'-'F' and
    // 'a'-'f' get values below 0xFF.
    constexpr HexTable() : v()
    {
        for (int i = 0; i < 256; ++i) v[i] = 0xFF;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<uint8_t>(10 + i);
            v['a' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};
constexpr HexTable kHex;
}   // namespace

uint8_t FILE_HexDigit(TextScanner* s)
{
    if (FILE_HasError(s)) {
        return 0;
    }
    // The character is cast to uint8_t so that characters above 127 index entries 128-255, not a
    // negative position.
    const uint8_t v = kHex.v[static_cast<uint8_t>(s->window[s->position])];
    if (v == 0xFF) {
        FILE_SetError(s, TXT_EXPECTED_HEX_CHARACTER);
        return 0;
    }
    // The position advances only past a valid digit. On an error it stays on the offending
    // character.
    ++s->position;
    return v;
}

uint8_t FILE_HexByte(TextScanner* s)
{
    const uint8_t hi = FILE_HexDigit(s);
    const uint8_t lo = FILE_HexDigit(s);
    // After an error both digits come back as 0, so the byte is 0. For "3F" the byte is 0x3F, and
    // the checksum grows by 0x3F modulo 256.
    const uint8_t b = static_cast<uint8_t>((hi << 4) | lo);
    s->checksum = static_cast<uint8_t>(s->checksum + b);
    return b;
}

// -- load and save procedures ------------------------------------------------

int FILE_Load(MemImage* image, const char* path, char* errorText, uint32_t size, FileReaderBody body,
              void* ctx)
{
    // The error text starts empty, so an empty text afterwards means no error was recorded.
    UTIL_CopyText(errorText, size, "");
    if (!image) {
        return -1;
    }
    // If the lock cannot be taken, the function returns before the file is opened.
    if (MEM_Lock(image) != 0) {
        // Never read into an image that another thread still holds.
        UTIL_CopyText(errorText, size, TXT_COULD_NOT_READ_FILE);
        return -1;
    }
    int result;
    // Others may read the file at the same time (several loaders or flasher
    // runs on one firmware at once); nobody may write it meanwhile.
    UtilFile f = UTIL_OpenFile(path ? path : "", UTIL_OPEN_READ | UTIL_OPEN_SHARE_READ);
    if (f == UTIL_INVALID_FILE) {
        FILE_OpenErrorText(errorText, size, path ? path : "", UTIL_LastOpenError());
        result = -1;
    } else {
        // The body runs with the open file. The file is closed after the body, whatever the body
        // returns.
        result = body(image, f, errorText, size, ctx);
        UTIL_CloseFile(f);
    }
    // modified is cleared whether or not the body succeeded.
    image->modified = 0;
    MEM_Unlock(image);
    return result;
}

int FILE_Save(MemImage* image, const char* path, char* errorText, uint32_t size, FileWriterBody body,
              void* ctx)
{
    // The outcome is judged from errorText, so a usable buffer is required.
    if (!image || !errorText || size == 0) {
        return -1;
    }
    if (MEM_Lock(image) != 0) {
        UTIL_CopyText(errorText, size, TXT_ERROR_WRITING_FILE);
        return -1;
    }
    // MEM_CommitWrites folds the pending writes into the areas and sets modified to 0, so the file
    // includes them. The saved count is put back only when the save fails.
    const uint32_t savedModified = image->modified;
    MEM_CommitWrites(image);
    FileWriter* w = FILE_OpenWriter(path, errorText, size);
    if (w) {
        body(image, w, ctx);
        FILE_CloseWriter(w);
    }
    // Any text left by the open, the body or the final flush, such as a write error or out of
    // memory, counts as failure.
    const int result = errorText[0] != '\0' ? -1 : 0;
    if (result != 0) {
        image->modified = savedModified;
    }
    MEM_Unlock(image);
    return result;
}

// -- binary files ------------------------------------------------------------

namespace {
int BinReader(MemImage* image, UtilFile f, char* errorText, uint32_t size, void* ctx)
{
    // ctx points at the load address. Chunks are placed one after another from that address.
    uint32_t address = *static_cast<uint32_t*>(ctx);
    auto* chunk = static_cast<uint8_t*>(UTIL_Alloc(FILE_READ_CHUNK));
    if (!chunk) {
        UTIL_CopyText(errorText, size, TXT_COULD_NOT_READ_FILE_OUT_OF_MEMORY);
        return -1;
    }
    int result = 0;
    bool reserved = false;
    for (;;) {
        const int32_t n = UTIL_ReadFile(f, chunk, FILE_READ_CHUNK);
        // A read of zero bytes is the end of the file.
        if (n == 0) {
            break;
        }
        if (n < 0) {
            UTIL_CopyText(errorText, size, TXT_COULD_NOT_READ_FILE);
            result = -1;
            break;
        }
        // A chunk that meets existing data, or that runs past 0xFFFFFFFF, is refused. Both of
        // those give TXT_AREAS_OVERLAP; only a memory failure gives the out-of-memory text.
        const int added = MEM_AddBytesLocked(image, address, static_cast<uint32_t>(n), chunk);
        if (added != 0) {
            // Past the top of the address space, or out of memory.
            UTIL_CopyText(errorText, size,
                          added == MEM_ERR_MEMORY ? TXT_COULD_NOT_READ_FILE_OUT_OF_MEMORY
                                                  : TXT_AREAS_OVERLAP);
            result = -1;
            break;
        }
        address += static_cast<uint32_t>(n);
        // The reservation happens only after the first chunk, and address then lies just past it.
        // For a 100000-byte file read in 32768-byte chunks, 67232 extra bytes are reserved. A size
        // of 0xFFFFFFFF is treated as unknown and reserves nothing.
        if (!reserved) {
            // One allocation for the whole file instead of many growth steps.
            reserved = true;
            const uint32_t total = UTIL_GetFileSize(f);
            if (total != 0xFFFFFFFFu && total > static_cast<uint32_t>(n)) {
                MEM_ReserveLocked(image, address, total - static_cast<uint32_t>(n));
            }
        }
    }
    UTIL_Free(chunk);
    return result;
}

// Both ends are inclusive.
struct BinRange {
    uint32_t from;
    uint32_t to;
};

// The file starts at range.from and ends at the last byte of data at or below range.to. Holes
// before and between the data are written as 0xFF. No bytes are written after the last data.
void BinWriter(MemImage* image, FileWriter* w, void* ctx)
{
    const BinRange range = *static_cast<BinRange*>(ctx);
    if (range.from > range.to) {
        return;
    }
    auto* block = static_cast<uint8_t*>(UTIL_Alloc(65536));
    if (!block) {
        FILE_KeepError(w->errorText, w->errorSize, TXT_COULD_NOT_WRITE_FILE_OUT_OF_MEMORY);
        return;
    }
    uint32_t current = range.from;
    for (;;) {
        // The arithmetic is 64-bit so that the range 0 to 0xFFFFFFFF gives 2^32 rather than 0.
        const uint64_t left = static_cast<uint64_t>(range.to) - current + 1;
        const uint32_t maxCount = static_cast<uint32_t>(std::min<uint64_t>(left, 65536));
        uint32_t start = current;
        // A maxGap of 16777215 lets one read span areas separated by smaller holes. MEM_ReadBlock
        // fills those holes in block with 0xFF, and start reports where the block begins.
        const uint32_t count = MEM_ReadBlock(image, current, range.to, 16777215, block, &start, maxCount);
        if (count == 0) {
            break;
        }
        if (start > current) {
            FILE_Write(w, nullptr, start - current);
        }
        FILE_Write(w, block, count);
        const uint64_t next = static_cast<uint64_t>(start) + count;
        // The loop stops once the next address would pass 0xFFFFFFFF or range.to.
        if (next > 0xFFFFFFFFull || next > range.to) {
            break;
        }
        current = static_cast<uint32_t>(next);
    }
    UTIL_Free(block);
}
}   // namespace

int BIN_LoadFile(MemImage* image, const char* path, char* errorText, uint32_t size, uint32_t base)
{
    // base is passed by address. It lives until FILE_Load returns, which covers the whole run of
    // BinReader.
    return FILE_Load(image, path, errorText, size, BinReader, &base);
}

int BIN_SaveFile(MemImage* image, const char* path, char* errorText, uint32_t size, uint32_t from,
                 uint32_t to)
{
    BinRange range{from, to};
    return FILE_Save(image, path, errorText, size, BinWriter, &range);
}

int FILE_ReadText(MemImage* image, UtilFile file, char* errorText, uint32_t size, char mark,
                  const char* noMemory, const char* notFormat, TextLoop loop)
{
    // Value-initialisation zeroes every other field, including lineCount, position, filled, atEnd
    // and readFailed.
    TextScanner s{};
    s.errorText = errorText;
    s.errorSize = size;
    s.firstFill = true;
    s.mark = mark;
    int result;
    // One byte more than FILE_WINDOW_CHARS is allocated for the NUL that FILE_Refill writes behind
    // the data.
    s.window = static_cast<char*>(UTIL_Alloc(FILE_WINDOW_CHARS + 1));
    if (!s.window) {
        FILE_SetError(&s, noMemory);
        result = -3;
    } else {
        s.window[0] = '\0';
        if (!FILE_Refill(&s, file)) {
            FILE_SetError(&s, notFormat);
            result = -4;
        } else {
            result = loop(&s, file, image);
        }
    }
    UTIL_Free(s.window);
    // A failed read replaces any other outcome and message.
    if (s.readFailed) {
        // What was read before the failure stays; the rest of the file is unknown.
        UTIL_CopyText(errorText, size, TXT_COULD_NOT_READ_FILE);
        return -1;
    }
    if (result != 0 && result != -1 && errorText && size) {
        char message[600];
        std::snprintf(message, sizeof message, "Error in line %u: %s", static_cast<unsigned>(s.lineCount + 1),
                      errorText);
        UTIL_CopyText(errorText, size, message);
    }
    return result;
}
