// Motorola S-record files.
#include <cstring>

#include "data/data_file.h"
#include "support/texts.h"

namespace {

// Parses one record at the scanner's position: 'S', a printable type character, a count byte and
// that many hex bytes, the last being the checksum. Only S1, S2 and S3 records put data into the
// image; any other printable type is read and checksummed, then skipped. Errors stay in the
// scanner for the caller to see.
void ReadRecord(TextScanner* s, MemImage* image)
{
    // Reset per record so that only this record's count and bytes are summed as they are read; a
    // valid record sums to 0xFF.
    s->checksum = 0;
    if (FILE_Peek(s) != 'S') {
        FILE_SetError(s, TXT_UNEXPECTED_CHARACTER);
        return;
    }
    ++s->position;
    const unsigned char type = static_cast<unsigned char>(FILE_Peek(s));
    if (type < 0x20 || type > 0x7F) {
        FILE_SetError(s, TXT_UNEXPECTED_CHARACTER);
        return;
    }
    ++s->position;
    const uint8_t n = FILE_HexByte(s);
    // n is at most 255, so the buffer always holds the record.
    uint8_t bytes[256];
    for (uint32_t i = 0; i < n; ++i) {
        bytes[i] = FILE_HexByte(s);
    }
    if (FILE_HasError(s)) {
        return;
    }
    if (s->checksum != 0xFF) {
        FILE_SetError(s, TXT_CHECKSUM_ERROR);
        return;
    }
    uint32_t addressBytes;
    switch (type) {
    case '1':
        addressBytes = 2;
        break;
    case '2':
        addressBytes = 3;
        break;
    case '3':
        addressBytes = 4;
        break;
    default:
        return;   // header, count, start address and the like
    }
    // Address and checksum must fit in the count.
    if (n < addressBytes + 1) {
        FILE_SetError(s, TXT_UNEXPECTED_CHARACTER);
        return;
    }
    // Big-endian: an S1 record with address bytes 12 34 gives address 0x1234.
    uint32_t address = 0;
    for (uint32_t i = 0; i < addressBytes; ++i) {
        address = (address << 8) | bytes[i];
    }
    // The data follow the address and end before the checksum: count 0x13 in an S1 record leaves
    // 0x13 - 2 - 1 = 16 data bytes.
    const int r = MEM_AddBytesLocked(image, address, n - addressBytes - 1, bytes + addressBytes);
    if (r == MEM_ERR_MEMORY) {
        FILE_SetError(s, TXT_MALLOC_PROBLEM_MOT);
    } else if (r != 0) {
        FILE_SetError(s, TXT_AREAS_OVERLAP);
    }
}

// The first pass uses what FILE_ReadText already put into the scanner; later passes refill it
// first. A 0x1A character, or a NUL at the end of the data, ends the file with 0; any scanner
// error ends it with -5.
int MotLoop(TextScanner* s, UtilFile file, MemImage* image)
{
    bool first = true;
    for (;;) {
        if (!first) {
            FILE_Refill(s, file);
        }
        first = false;
        const char c = FILE_Peek(s);
        if (c == 0x1A || (c == '\0' && FILE_AtEndOfData(s))) {
            return 0;
        }
        ReadRecord(s, image);
        FILE_EndOfLine(s);
        if (FILE_HasError(s)) {
            return -5;
        }
    }
}

int MotReader(MemImage* image, UtilFile file, char* errorText, uint32_t size, void*)
{
    return FILE_ReadText(image, file, errorText, size, 'S', TXT_MALLOC_PROBLEM_MOT, TXT_NOT_A_MOT_FILE,
                         MotLoop);
}

// Writes records of at most 32 contiguous bytes (a gap of 0 splits runs at every gap), then a
// fixed S9 end record.
void MotWriter(MemImage* image, FileWriter* w, void*)
{
    uint8_t block[32];
    uint32_t from = 0;
    for (;;) {
        uint32_t start = 0;
        const uint32_t n = MEM_ReadBlock(image, from, 0xFFFFFFFFu, 0, block, &start, 32);
        if (n == 0) {
            break;
        }
        const uint64_t last = static_cast<uint64_t>(start) + n - 1;
        // The type follows the last byte's address: 32 bytes at 0x1000 end at 0x101F and give an
        // S1 record of count 32 + 2 + 1 = 0x23. Past 0xFFFF it becomes S2, past 0xFFFFFF S3.
        const uint32_t addressBytes = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
        // Room for 'S', the type, count, up to four address bytes, 32 data bytes and the checksum
        // as hex pairs, and CR LF; no NUL is needed since the length k is passed on.
        char line[2 + 2 * (1 + 4 + 32 + 1) + 2];
        uint32_t k = 0;
        uint8_t sum = 0;
        auto put = [&](uint8_t v) { FILE_PutHexByte(line, &k, &sum, v); };
        line[k++] = 'S';
        line[k++] = static_cast<char>('0' + addressBytes - 1);
        put(static_cast<uint8_t>(n + addressBytes + 1));
        for (uint32_t i = addressBytes; i-- > 0;) {
            put(static_cast<uint8_t>(start >> (8 * i)));
        }
        for (uint32_t i = 0; i < n; ++i) {
            put(block[i]);
        }
        // Ones' complement of the sum of count, address and data, so that a reader's sum over the
        // whole record is 0xFF.
        put(static_cast<uint8_t>(0xFF - sum));
        line[k++] = '\r';
        line[k++] = '\n';
        FILE_Write(w, line, k);
        // A block ending at the top of the address space ends the loop, since last + 1 would wrap
        // to 0 and start over.
        if (last >= 0xFFFFFFFFull) {
            break;
        }
        from = static_cast<uint32_t>(last + 1);
    }
    FILE_Write(w, "S9030000FC\r\n", 12);
}

}   // namespace

int MOT_LoadFile(MemImage* image, const char* path, char* errorText, uint32_t size)
{
    return FILE_Load(image, path, errorText, size, MotReader, nullptr);
}

int MOT_SaveFile(MemImage* image, const char* path, char* errorText, uint32_t size)
{
    return FILE_Save(image, path, errorText, size, MotWriter, nullptr);
}
