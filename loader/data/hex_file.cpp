// Intel HEX files.
#include <cstdio>
#include <cstring>

#include "data/data_file.h"
#include "support/texts.h"

namespace {

// segment comes from type 02 records (value times 16) and linear from type 04 and 0xFF records
// (value times 65536). current is their sum, which is added to each data record's 16-bit address.
struct HexBases {
    uint32_t segment;
    uint32_t linear;
    uint32_t current;
};

// Parses one record of the form ':' count, address high, address low, type, count data bytes,
// checksum. All bytes, including the checksum, must add to 0 modulo 256.
void ReadRecord(TextScanner* s, MemImage* image, HexBases* b)
{
    const char c = FILE_Peek(s);
    if (c != ':') {
        char message[80];
        std::snprintf(message, sizeof message, TXT_UNEXPECTED_CHARACTER_EXPECTED_FOUND, ':', c);
        FILE_SetError(s, message);
        return;
    }
    ++s->position;
    s->checksum = 0;
    const uint8_t n = FILE_HexByte(s);
    const uint8_t hi = FILE_HexByte(s);
    const uint8_t lo = FILE_HexByte(s);
    const uint8_t type = FILE_HexByte(s);
    // count is a single byte, so 256 entries always hold the data.
    uint8_t data[256];
    for (uint32_t i = 0; i < n; ++i) {
        data[i] = FILE_HexByte(s);
    }
    // expected is computed before the checksum byte is read. For ":0100000041" the bytes sum to
    // 0x42, so expected is 0xBE.
    const uint8_t expected = static_cast<uint8_t>(0 - s->checksum);
    const uint8_t found = FILE_HexByte(s);
    // A bad hex digit is reported as such, rather than as the checksum mismatch it also causes.
    if (FILE_HasError(s)) {
        return;
    }
    if (s->checksum != 0) {
        char message[80];
        std::snprintf(message, sizeof message, TXT_CHECKSUM_ERROR_EXPECTED_FOUND, expected, found);
        FILE_SetError(s, message);
        return;
    }
    const uint32_t address = static_cast<uint32_t>(hi) * 256 + lo;
    switch (type) {
    case 0x00: {
        const int r = MEM_AddBytesLocked(image, b->current + address, n, data);
        if (r == MEM_ERR_MEMORY) {
            FILE_SetError(s, TXT_MALLOC_PROBLEM);
        } else if (r != 0) {
            FILE_SetError(s, TXT_AREAS_OVERLAP);
        }
        break;
    }
    // Type 0xFF is treated like type 04 and sets the linear base.
    case 0x02:
    case 0x04:
    case 0xFF:
        // A base record without its two bytes carries no base.
        if (n < 2) {
            FILE_SetError(s, TXT_UNKNOWN_RECORD);
            break;
        }
        if (type == 0x02) {
            b->segment = (static_cast<uint32_t>(data[0]) * 256 + data[1]) * 16;
        } else {
            b->linear = (static_cast<uint32_t>(data[0]) * 256 + data[1]) * 65536;
        }
        break;
    // Types 01, 03 and 05 are accepted and ignored. Reading goes on after a type 01 record until
    // the data ends.
    case 0x01:
    case 0x03:
    case 0x05:
        break;
    default:
        FILE_SetError(s, TXT_UNKNOWN_RECORD);
        break;
    }
    // Both bases add together while both are set. HexWriter relies on this when it clears the
    // segment base before writing a linear one.
    b->current = b->segment + b->linear;
}

// Between records, blanks and line ends are skipped, and each line end raises lineCount. The loop
// returns 0 at the end of the data, and -5 as soon as a record or its line end left an error.
int HexLoop(TextScanner* s, UtilFile file, MemImage* image)
{
    HexBases b{0, 0, 0};
    bool first = true;
    for (;;) {
        // The first pass skips the refill because FILE_ReadText has just filled the window.
        if (!first) {
            FILE_Refill(s, file);
        }
        first = false;
        for (;;) {
            const char c = FILE_Peek(s);
            if (c == ' ' || c == '\t') {
                ++s->position;
            } else if (c == '\r' || c == '\n') {
                ++s->position;
                ++s->lineCount;
            } else {
                break;
            }
            // A refill after each skipped character keeps at least FILE_REFILL_BELOW characters of
            // lookahead for the next record.
            FILE_Refill(s, file);
        }
        if (FILE_AtEndOfData(s)) {
            return 0;
        }
        ReadRecord(s, image, &b);
        FILE_EndOfLine(s);
        if (FILE_HasError(s)) {
            return -5;
        }
    }
}

int HexReader(MemImage* image, UtilFile file, char* errorText, uint32_t size, void*)
{
    return FILE_ReadText(image, file, errorText, size, ':', TXT_MALLOC_PROBLEM, TXT_NOT_A_HEX_FILE, HexLoop);
}

void WriteRecord(FileWriter* w, uint8_t type, uint16_t address, const uint8_t* data, uint32_t n)
{
    // Room for ':', 2 hex digits each for count, two address bytes, type, up to 255 data bytes and
    // the checksum, then CR LF: 523 characters.
    char line[1 + 2 * (4 + 255 + 1) + 2];
    uint32_t k = 0;
    uint8_t sum = 0;
    auto put = [&](uint8_t v) { FILE_PutHexByte(line, &k, &sum, v); };
    line[k++] = ':';
    put(static_cast<uint8_t>(n));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address & 0xFF));
    put(type);
    for (uint32_t i = 0; i < n; ++i) {
        put(data[i]);
    }
    // The checksum is the two's complement of the byte sum, so a reader's total over the record
    // comes to 0.
    put(static_cast<uint8_t>(0 - sum));
    line[k++] = '\r';
    line[k++] = '\n';
    FILE_Write(w, line, k);
}

// Data goes out in blocks of up to 32 bytes. A maxGap of 0 keeps each block inside one area. A new
// base record is written when the block starts more than 0xFF00 above the current base.
void HexWriter(MemImage* image, FileWriter* w, void*)
{
    uint8_t block[32];
    uint32_t base = 0;
    uint32_t from = 0;
    bool segmentSet = false;
    for (;;) {
        uint32_t start = 0;
        const uint32_t n = MEM_ReadBlock(image, from, 0xFFFFFFFFu, 0, block, &start, 32);
        if (n == 0) {
            break;
        }
        // An offset of at most 0xFF00 plus 32 bytes stays within the 16-bit record address.
        if (static_cast<uint64_t>(start) > static_cast<uint64_t>(base) + 0xFF00) {
            uint8_t ext[2];
            // Below 0x100000 a segment record is written with the base aligned to 16. For example,
            // start 0x12345 gives base 0x12340, record bytes 0x12 0x34, and data address 5. At
            // 0x100000 and above, a linear record is written with the base aligned to 64 KiB.
            if (start >= 0x100000) {
                // A segment base still in force would add to the linear base
                // in every reader and move the data; clear it first.
                if (segmentSet) {
                    const uint8_t zero[2] = {0, 0};
                    WriteRecord(w, 0x02, 0, zero, 2);
                    segmentSet = false;
                }
                base = start & 0xFFFF0000u;
                ext[0] = static_cast<uint8_t>(base >> 24);
                ext[1] = static_cast<uint8_t>((base >> 16) & 0xFF);
                WriteRecord(w, 0x04, 0, ext, 2);
            } else {
                base = start & 0xFFFFFFF0u;
                // A zero segment base adds nothing, so there is then nothing to clear.
                segmentSet = base != 0;
                ext[0] = static_cast<uint8_t>((base >> 12) & 0xFF);
                ext[1] = static_cast<uint8_t>((base >> 4) & 0xFF);
                WriteRecord(w, 0x02, 0, ext, 2);
            }
        }
        WriteRecord(w, 0x00, static_cast<uint16_t>(start - base), block, n);
        const uint64_t next = static_cast<uint64_t>(start) + n;
        if (next > 0xFFFFFFFFull) {
            break;
        }
        from = static_cast<uint32_t>(next);
    }
    // The fixed type 01 record ends the file.
    FILE_Write(w, ":00000001FF\r\n", 13);
}

}   // namespace

int HEX_LoadFile(MemImage* image, const char* path, char* errorText, uint32_t size)
{
    return FILE_Load(image, path, errorText, size, HexReader, nullptr);
}

int HEX_SaveFile(MemImage* image, const char* path, char* errorText, uint32_t size)
{
    return FILE_Save(image, path, errorText, size, HexWriter, nullptr);
}
