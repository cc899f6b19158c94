// datafile INPUT [--relocate OFFSET] [--delete START-END] [--areas] [--crc]
//          [--range1 START:LENGTH [--range2 START:LENGTH]] [--output FILE [--format hex|mot|bin]]
//
// Opens INPUT by its first character as the loader does (':' Intel HEX, 'S'
// S-record, anything else binary at 0), prints what the loader logs after an
// open, applies the relocation, then the deletion, tells the areas and the
// CRC of the result when asked, and saves the whole image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/mem_image.h"
#include "link/image_crc.h"

namespace {

// Prints to stdout for --help and to stderr through Refuse; main keeps the order the text
// promises, relocation before deletion.
void Usage(std::FILE* out)
{
    std::fputs("usage: datafile INPUT [options]\n"
               "  --relocate OFFSET      move the data by OFFSET (negative: down)\n"
               "  --delete START-END     remove the bytes from START to END\n"
               "  --areas                list the areas of data: start, end, byte count\n"
               "  --crc                  the CRC-16 the bootloader reports, over the application\n"
               "                         ranges (--range1, --range2) or else from the lowest to the\n"
               "                         highest address; bytes without data count as erased (FF)\n"
               "  --range1 START:LENGTH  application range 1 for --crc (implies --crc)\n"
               "  --range2 START:LENGTH  application range 2 for --crc\n"
               "  --output FILE          save the data as FILE\n"
               "  --format hex|mot|bin   the format of FILE; from its extension by default\n"
               "  --help                 this text\n"
               "Numbers are hexadecimal, with or without 0x. The relocation comes first, then the\n"
               "deletion; the areas, the CRC and the saved file show the data after both.\n",
               out);
}

// A command line that cannot run: what is wrong with it, then the usage.
int Refuse(const std::string& why)
{
    std::fprintf(stderr, "datafile: %s\n", why.c_str());
    Usage(stderr);
    // Status 2 for a command line that cannot run, apart from 1 for a load or save that failed.
    return 2;
}

// Hexadecimal, optional 0x, optional leading '-' when negative is allowed.
bool ParseHex(const std::string& text, bool allowNegative, int64_t* value)
{
    // `i` moves past the optional sign and then the prefix, so "-0x1A" has its digits start at 3.
    size_t i = 0;
    bool negative = false;
    if (allowNegative && i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        i += 2;
    }
    // Refuses no digits ("0x" alone, "-" alone) and more than 8 digits, so the largest value is
    // FFFFFFFF and its negation fits in int64_t.
    if (i >= text.size() || text.size() - i > 8) {
        return false;
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // "-0x1A" gives 1*16+10 = 26, returned as -26; at most 8 digits cannot overflow.
        v = v * 16 + d;
    }
    *value = negative ? -v : v;
    return true;
}

// "START:LENGTH", both hexadecimal; a range of no bytes is refused.
bool ParseRange(const std::string& text, uint32_t* start, uint32_t* length)
{
    // The split is at the first colon; "8000:10000" gives start 8000 and length 10000, each at
    // most FFFFFFFF, so the casts below keep them.
    const size_t colon = text.find(':');
    int64_t s = 0, n = 0;
    if (colon == std::string::npos || !ParseHex(text.substr(0, colon), false, &s) ||
        !ParseHex(text.substr(colon + 1), false, &n) || n == 0) {
        return false;
    }
    *start = static_cast<uint32_t>(s);
    *length = static_cast<uint32_t>(n);
    return true;
}

// "8000 - 17FFF", the last address inclusive and kept below 2^32 as the
// loader's CRC keeps it.
std::string RangeText(uint32_t start, uint32_t length)
{
    // Summed in 64 bits so start+length cannot wrap: 8000 with length 10000 gives 17FFF; FFFFFF00
    // with length 200 gives 1000000FF, printed as FFFFFFFF.
    const uint64_t last = static_cast<uint64_t>(start) + length - 1;
    char text[40];
    std::snprintf(text, sizeof text, "%X - %X", start,
                  static_cast<uint32_t>(last > 0xFFFFFFFFu ? 0xFFFFFFFFu : last));
    return text;
}

// One line per area in the order of the image's area list.
void PrintAreas(MemImage* image)
{
    // A failed lock prints nothing; the list is read only between MEM_Lock returning 0 and
    // MEM_Unlock.
    if (MEM_Lock(image) != 0) return;
    for (const MemArea* a = image->first; a; a = a->next) {
        std::printf("Area: %s, %u bytes\n", RangeText(a->start, a->length).c_str(), a->length);
    }
    MEM_Unlock(image);
}

// Index 0 is --range1, 1 is --range2; main refuses range 2 without range 1, so a zero length at 0
// means no ranges at all.
struct Ranges {
    uint32_t start[2] = {0, 0};
    uint32_t length[2] = {0, 0};   // 0: no such range
};

// The CRC the bootloader reports once this data is programmed: range 1,
// then range 2, in one sum. Without ranges, over the data's own span.
void PrintCrc(MemImage* image, Ranges ranges)
{
    // Without ranges the one range spans the data: areas at 1000-1FFF and 3000-30FF give start
    // 1000, length 2100.
    if (ranges.length[0] == 0) {
        // An empty image has no lowest or highest address to span.
        if (MEM_GetByteCount(image) == 0) {
            std::printf("CRC: no data\n");
            return;
        }
        const uint32_t low = MEM_GetLowestAddress(image);
        ranges.start[0] = low;
        ranges.length[0] = MEM_GetHighestAddress(image) - low + 1;
    }
    // Both arrays are passed; the second length is 0 unless --range2 was given.
    const uint16_t crc = LINK_ImageCrc(image, ranges.start, ranges.length);
    std::string over;
    // Stops at the first zero length, giving "8000 - 17FFF" or "8000 - 17FFF, 20000 - 2FFFF".
    for (int r = 0; r < 2 && ranges.length[r] != 0; ++r)
        over += (r ? ", " : "") + RangeText(ranges.start[r], ranges.length[r]);
    std::printf("CRC over %s: %04X\n", over.c_str(), crc);
}

// The S0 header record that S-record readers such as srec_cat expect in
// front, naming the file: the loader's writer leaves it out.
std::string HeaderRecord(const std::string& path)
{
    // Only the name after the last '/' or '\': "out/app.mot" gives "app.mot".
    std::string name =
        path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::string data;
    for (const char c : name)
        if (c >= 0x20 && c < 0x7F && data.size() < 60) data += c;
    // "app.mot" has 7 characters, so the count is 0A.
    unsigned sum = static_cast<unsigned>(data.size() + 3);   // address 0000, the data, the checksum
    char text[8];
    std::string line = "S0";
    std::snprintf(text, sizeof text, "%02X", sum);
    line += text;
    line += "0000";
    for (const char c : data) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
        line += text;
        // The sum covers the count byte, the two address bytes (both 0) and the data, as each
        // record's checksum does.
        sum += static_cast<unsigned char>(c);
    }
    // The checksum is the one's complement of the sum's low byte: a sum of 1F4 gives 0B.
    std::snprintf(text, sizeof text, "%02X", ~sum & 0xFFu);
    return line + text + "\r\n";
}

// Puts the header in front of the file the loader's writer made.
int AddHeader(const std::string& path, char* error, size_t size)
{
    // The whole file is read into memory first; when it cannot be read, it is left as it is.
    std::string body;
    bool ok = false;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) body.append(buffer, n);
        ok = std::ferror(in) == 0;
        std::fclose(in);
    }
    if (ok) {
        const std::string all = HeaderRecord(path) + body;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // A short write or a failed close counts as failure; the header and body are written from
        // the start over the old file.
        ok = out && std::fwrite(all.data(), 1, all.size(), out) == all.size();
        if (out && std::fclose(out) != 0) ok = false;
    }
    if (!ok) std::snprintf(error, size, "Could not write file [%s]", path.c_str());
    // 0 or -1, so main treats it as it treats the save functions' results.
    return ok ? 0 : -1;
}

// Only ASCII letters are changed.
std::string Lower(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string FormatFromExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last separator is part of a directory name: "out.v2/image" has no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    const std::string ext = Lower(path.substr(dot + 1));
    // "APP.HEX" gives "hex"; any other extension gives "", which main refuses.
    return ext == "hex" || ext == "mot" || ext == "bin" ? ext : "";
}

}   // namespace

// Parses and checks all options before opening anything, then loads, prints the open report,
// relocates, deletes, reports and saves, in that order.
int main(int argc, char** argv)
{
    std::string input, output, format;
    bool relocate = false, erase = false, areas = false, crc = false;
    int64_t offset = 0, delStart = 0, delEnd = 0;
    Ranges ranges;
    // A repeated option overrides the earlier one, except that a second input file is refused.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--range1" || a == "--range2" || a == "--relocate" || a == "--delete" ||
                                a == "--output" || a == "--format";
        // Checked before any branch reads argv[++i], so "--output" as the last word is refused
        // instead of reading past argv.
        if (takesValue && i + 1 >= argc) return Refuse(a + " needs a value");
        if (a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--areas") {
            areas = true;
        } else if (a == "--crc") {
            crc = true;
        } else if (a == "--range1" || a == "--range2") {
            const int r = a == "--range1" ? 0 : 1;
            const std::string v = argv[++i];
            if (!ParseRange(v, &ranges.start[r], &ranges.length[r]))
                return Refuse(a + " " + v + ": expected START:LENGTH, hexadecimal, LENGTH not 0");
            // A range alone asks for the CRC.
            crc = true;
        } else if (a == "--relocate") {
            const std::string v = argv[++i];
            if (!ParseHex(v, true, &offset))
                return Refuse(a + " " + v +
                              ": expected a hexadecimal offset of at most 8 digits, - when negative");
            relocate = true;
        } else if (a == "--delete") {
            const std::string v = argv[++i];
            const size_t dash = v.find('-');
            // The split is at the first '-'; equal START and END are allowed and name one byte.
            if (dash == std::string::npos || !ParseHex(v.substr(0, dash), false, &delStart) ||
                !ParseHex(v.substr(dash + 1), false, &delEnd) || delStart > delEnd)
                return Refuse(a + " " + v + ": expected START-END, hexadecimal, START not above END");
            erase = true;
        } else if (a == "--output") {
            output = argv[++i];
        } else if (a == "--format") {
            format = Lower(argv[++i]);
            if (format != "hex" && format != "mot" && format != "bin")
                return Refuse("--format " + std::string(argv[i]) + ": expected hex, mot or bin");
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else if (!a.empty() && a[0] != '-') {
            return Refuse("one input file only: " + a);
        } else {
            return Refuse("unknown option " + a);
        }
    }
    if (input.empty()) return Refuse("no input file");
    if (!format.empty() && output.empty()) return Refuse("--format needs --output");
    // A second range without a first is no target the loader knows.
    if (ranges.length[1] != 0 && ranges.length[0] == 0) return Refuse("--range2 needs --range1");
    // The extension decides only when --format was not given.
    if (!output.empty() && format.empty()) {
        format = FormatFromExtension(output);
        if (format.empty())
            return Refuse("--output " + output +
                          ": no format for its extension (.hex, .mot, .bin); give --format");
    }

    // The first character decides the reader, as in the loader.
    char first = 0;
    // An input that cannot be opened, or an empty one, leaves `first` 0 and goes to the binary
    // reader, whose result is checked below.
    if (std::FILE* f = std::fopen(input.c_str(), "rb")) {
        const int c = std::fgetc(f);
        first = c == EOF ? 0 : static_cast<char>(c);
        std::fclose(f);
    }
    MemImage* image = MEM_Create();
    // No image: status 1 with no message.
    if (!image) {
        return 1;
    }
    // The readers get 255 and the writers 200, both within these 256 bytes.
    char text[256];
    int r;
    if (first == ':') {
        r = HEX_LoadFile(image, input.c_str(), text, 255);
    } else if (first == 'S') {
        r = MOT_LoadFile(image, input.c_str(), text, 255);
    } else {
        // The last argument is the load address: binary data starts at 0.
        r = BIN_LoadFile(image, input.c_str(), text, 255, 0);
    }
    if (r != 0) {
        std::fprintf(stderr, "%s\n", text);
        MEM_Free(image);
        return 1;
    }
    std::printf("File opened: %s\n", input.c_str());
    std::printf("Number of bytes: %d\n", static_cast<int>(MEM_GetByteCount(image)));
    std::printf("Range of file: %X - %X\n", MEM_GetLowestAddress(image), MEM_GetHighestAddress(image));
    // The open report reaches stdout before later output or any error on stderr.
    std::fflush(stdout);

    if (relocate) {
        // A negative offset reaches MEM_Relocate as its 32-bit two's complement: -100 gives
        // FFFFFF00.
        MEM_Relocate(image, static_cast<uint32_t>(offset));
    }
    if (erase) {
        // Both bounds are at most FFFFFFFF, so the casts keep them; the deletion applies to the
        // already relocated addresses.
        MEM_DeleteRange(image, static_cast<uint32_t>(delStart), static_cast<uint32_t>(delEnd));
    }
    if (areas) {
        PrintAreas(image);
    }
    if (crc) {
        PrintCrc(image, ranges);
    }
    // Flushed before a save error can reach stderr.
    std::fflush(stdout);
    int status = 0;
    if (!output.empty()) {
        if (format == "hex") {
            r = HEX_SaveFile(image, output.c_str(), text, 200);
        } else if (format == "mot") {
            r = MOT_SaveFile(image, output.c_str(), text, 200);
            // The header goes in only after a successful save; its failure text replaces the
            // writer's.
            if (r == 0) r = AddHeader(output, text, 200);
        } else {
            // The binary file covers the lowest to the highest address left after relocation and
            // deletion.
            r = BIN_SaveFile(image, output.c_str(), text, 200, MEM_GetLowestAddress(image),
                             MEM_GetHighestAddress(image));
        }
        if (r != 0) {
            std::fprintf(stderr, "%s\n", text);
            status = 1;
        }
    }
    // Freed on every path after loading; status 1 only when saving failed.
    MEM_Free(image);
    return status;
}
