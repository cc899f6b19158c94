// The data commands' logic without windows: the type of a data file, the
// type of a name, whether data fits the target, the CRC of the loaded data
// and the checks of a read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "link/btl.h"
#include "shell/data_commands.h"
#include "support/report.h"

namespace {

// Each test gets a new empty temporary directory and a new empty MemImage, and the recorded
// reports and g_appData are cleared both before and after it. No test therefore sees another's
// files, flags or errors.
class DataCommands : public ::testing::Test {
protected:
    std::filesystem::path dir;
    MemImage* image = nullptr;

    void SetUp() override
    {
        APP_RecordClear();
        g_appData = AppData{};
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal. It returns null when no directory could be made.
        char name[] = "/tmp/kal-datacmd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        image = MEM_Create();
    }
    // image is freed here, so a test that swaps in a new image (as the fits test does) must leave
    // a live pointer in it.
    void TearDown() override
    {
        MEM_Free(image);
        std::filesystem::remove_all(dir);
        g_appData = AppData{};
        APP_RecordClear();
    }
    // The file is written in binary mode, so no line endings are translated. The temporary stream
    // is closed at the end of its statement, before the path is returned and read.
    std::string Put(const std::string& name, const std::string& content)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void Add(uint32_t start, std::vector<uint8_t> bytes)
    {
        ASSERT_EQ(MEM_AddBytes(image, start, static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
    }
    void Fill(uint32_t start, uint32_t count, uint8_t value)
    {
        Add(start, std::vector<uint8_t>(count, value));
    }
};

// Range 2 defaults to start 0 and length 0. The CRC test below shows that such a range is left out
// entirely.
TargetInfo Target(uint32_t s1, uint32_t l1, uint32_t s2 = 0, uint32_t l2 = 0)
{
    TargetInfo t{};
    t.range_start[0] = s1;
    t.range_length[0] = l1;
    t.range_start[1] = s2;
    t.range_length[1] = l2;
    t.connected = 1;
    return t;
}

// Builds the expected CRC without APP_ImageCrc: the given bytes are fed to BTL_Crc16Update
// starting from 0xFFFF.
uint16_t CrcOf(const std::vector<uint8_t>& bytes)
{
    uint16_t crc = 0xFFFF;
    BTL_Crc16Update(&crc, bytes.data(), bytes.size());
    return crc;
}

// Only the first byte counts. ':' means HEX and 'S' means MOT, whatever the extension. Anything
// else, including an empty file or a lowercase 's', is taken as BIN.
TEST_F(DataCommands, TheFirstByteDecidesTheTypeWhateverTheName)
{
    const struct {
        const char* name;
        std::string content;
        int type;
    } cases[] = {
        {"fw.mot", ":020000040000FA\r\n", APP_FILE_HEX},
        {"fw.hex", "S1130000000102030405060708090A0B0C0D0E0F74\r\n", APP_FILE_MOT},
        {"fw.hex",
         "\x7F"
         "ELF",
         APP_FILE_BIN},
        {"empty.mot", "", APP_FILE_BIN},
        {"lower.mot", "s1", APP_FILE_BIN},
    };
    for (const auto& c : cases) {
        // Two cases share the name fw.hex, so the first three bytes of content are added to tell
        // them apart.
        SCOPED_TRACE(c.name + std::string(" ") + c.content.substr(0, 3));
        EXPECT_EQ(APP_DetectFileType(Put(c.name, c.content).c_str()), c.type);
    }
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

// A missing file gives -1 either way. Normally it is reported as an error. With quietOpen set, the
// report is dropped and only openFailed is set, and the run is not failed.
TEST_F(DataCommands, AMissingFileIsReportedOrDuringTheQuietOpenRemembered)
{
    const std::string missing = (dir / "gone.mot").string();
    EXPECT_EQ(APP_DetectFileType(missing.c_str()), -1);
    EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{"File could not be opened"});
    EXPECT_FALSE(g_appData.openFailed);

    APP_RecordClear();
    g_appData.quietOpen = true;
    EXPECT_EQ(APP_DetectFileType(missing.c_str()), -1);
    EXPECT_TRUE(APP_RecordedErrors().empty());
    EXPECT_TRUE(g_appData.openFailed);
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

// Only .hex and .mot are recognised, in any letter case. The extension must belong to the last
// backslash-separated component, so "dir.hex\out" has none, and "out.hexhexhexhex" does not match.
TEST_F(DataCommands, TypeFromTheNameForTheCommandLinesSaveAs)
{
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"out.hex", APP_FILE_HEX},
        {"out.MOT", APP_FILE_MOT},
        {"C:\\fw\\v1.2\\out.Hex", APP_FILE_HEX},
        {"out.s19", -1},
        {"out", -1},
        {"out.bin", -1},
        {"out.hexhexhexhex", -1},
        {"dir.hex\\out", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(APP_FileTypeFromName(c.name), c.type) << c.name;
}

TEST_F(DataCommands, ReadingAFileThatFailsReportsTheReaderAndKeepsNothing)
{
    // out starts as a non-null dummy, so the check below proves that a failed read sets it to
    // nullptr rather than leaving it untouched.
    MemImage* out = reinterpret_cast<MemImage*>(1);
    // This is the MOT record from the type test with its checksum byte changed from 74 to 00, so
    // the reader rejects it.
    EXPECT_EQ(APP_ReadDataFile(Put("bad.mot", "S1130000000102030405060708090A0B0C0D0E0F00\r\n").c_str(),
                               APP_FILE_MOT, &out),
              1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_NE(APP_RecordedErrors()[0].find("Checksum error"), std::string::npos) << APP_RecordedErrors()[0];

    // Record :04 0010 00 01020304 carries 4 bytes at 0x10. Its checksum is 0x100 -
    // (0x04+0x10+0x01+0x02+0x03+0x04 = 0x1E) = 0xE2, and the file ends with an end-of-file record.
    EXPECT_EQ(
        APP_ReadDataFile(Put("ok.hex", ":0400100001020304E2\r\n:00000001FF\r\n").c_str(), APP_FILE_HEX, &out),
        0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(MEM_GetLowestAddress(out), 0x10u);
    EXPECT_EQ(MEM_GetByteCount(out), 4u);
    MEM_Free(out);
}

// The image holds 0x100-0x101 and 0x104. Binary output covers 0x100..0x104, which is 5 bytes, with
// the gap filled with 0xFF. HEX and MOT output read back as only 3 bytes, so the gap is not
// written as data.
TEST_F(DataCommands, SavingInTheThreeTypesAndAnUnknownOne)
{
    Add(0x100, {1, 2});
    Add(0x104, {3});
    char error[200] = {};
    const std::string bin = (dir / "out.bin").string();
    EXPECT_EQ(APP_SaveDataFile(image, bin.c_str(), APP_FILE_BIN, error, sizeof error), 0) << error;
    std::ifstream f(bin, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(bytes, std::string("\x01\x02\xFF\xFF\x03", 5)) << "lowest to highest, gaps erased";

    for (int type : {APP_FILE_HEX, APP_FILE_MOT}) {
        const std::string path = (dir / ("out" + std::to_string(type))).string();
        EXPECT_EQ(APP_SaveDataFile(image, path.c_str(), type, error, sizeof error), 0) << error;
        MemImage* back = nullptr;
        ASSERT_EQ(APP_ReadDataFile(path.c_str(), type, &back), 0);
        EXPECT_EQ(MEM_GetByte(back, 0x104), 3);
        EXPECT_EQ(MEM_GetByteCount(back), 3u);
        MEM_Free(back);
    }
    // 4 is none of the three types: the call returns 1 and puts the message into the caller's
    // buffer.
    EXPECT_EQ(APP_SaveDataFile(image, (dir / "x").string().c_str(), 4, error, sizeof error), 1);
    EXPECT_STREQ(error, "Unknown file type");
}

// Every byte must lie in range 1 or range 2, and the order in which the ranges are given does not
// matter. For example, 0x1001 bytes from 0x1000 end at 0x2000, one past the last address 0x1FFF of
// range 1. The last case ends exactly at 0xFFFFFFFF, where start plus length overflows to 0.
TEST_F(DataCommands, DataFitsOneRangeOrBothWithAnEmptyGap)
{
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> areas;   // start, count
        TargetInfo target;
        bool fits;
    } cases[] = {
        {"inside range 1", {{0x1000, 0x1000}}, Target(0x1000, 0x1000), true},
        {"one byte past range 1", {{0x1000, 0x1001}}, Target(0x1000, 0x1000), false},
        {"one byte before range 1", {{0xFFF, 2}}, Target(0x1000, 0x1000), false},
        {"inside range 2", {{0x8000, 0x10}}, Target(0x1000, 0x1000, 0x8000, 0x100), true},
        {"both ranges, empty gap",
         {{0x1000, 0x10}, {0x8000, 0x10}},
         Target(0x1000, 0x1000, 0x8000, 0x100),
         true},
        {"one byte in the gap",
         {{0x1000, 0x10}, {0x2000, 1}, {0x8000, 0x10}},
         Target(0x1000, 0x1000, 0x8000, 0x100),
         false},
        {"ranges given high first",
         {{0x1000, 0x10}, {0x8000, 0x10}},
         Target(0x8000, 0x100, 0x1000, 0x1000),
         true},
        {"past the higher range",
         {{0x1000, 0x10}, {0x8100, 1}},
         Target(0x1000, 0x1000, 0x8000, 0x100),
         false},
        {"range 1 up to the top", {{0xFFFFFF00u, 0x100}}, Target(0xFFFFFF00u, 0x100), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the image so that areas from earlier cases do not carry over.
        MEM_Free(image);
        image = MEM_Create();
        for (const auto& a : c.areas) Fill(a.first, a.second, 0x5A);
        EXPECT_EQ(APP_DataFits(c.target, image), c.fits);
    }
    EXPECT_FALSE(APP_DataFits(Target(0, 0x1000), nullptr));
}

// Addresses with no data count as 0xFF, and range 2 follows range 1 in a single CRC. The second
// call is therefore the CRC of 0x300 + 0x20 = 0x320 erased bytes.
TEST_F(DataCommands, CrcOfAnEmptyImageIsTheCrcOfErasedMemory)
{
    EXPECT_EQ(APP_ImageCrc(image, Target(0x1000, 0x300)), CrcOf(std::vector<uint8_t>(0x300, 0xFF)));
    EXPECT_EQ(APP_ImageCrc(image, Target(0x1000, 0x300, 0x9000, 0x20)),
              CrcOf(std::vector<uint8_t>(0x320, 0xFF)));
}

// The area starting at 0xFFE contributes only 0xCC at 0x1000, giving index 0. 0x1010 gives index
// 0x10, and 0x5000 is skipped. 0x9001 becomes byte 1 of range 2, for 0x24 bytes in all.
TEST_F(DataCommands, CrcWalksRangeOneThenRangeTwoWithGapsErased)
{
    Add(0x0FFE, {0xAA, 0xBB, 0xCC});   // starts before range 1: only its end counts
    Add(0x1010, {1, 2, 3});
    Add(0x5000, {0x77});   // outside both ranges
    Add(0x9001, {9});
    std::vector<uint8_t> expect(0x20, 0xFF);
    expect[0] = 0xCC;
    expect[0x10] = 1;
    expect[0x11] = 2;
    expect[0x12] = 3;
    std::vector<uint8_t> second(4, 0xFF);
    second[1] = 9;
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(APP_ImageCrc(image, Target(0x1000, 0x20, 0x9000, 4)), CrcOf(expect));
    // A range 2 of length 0 is no range.
    expect.resize(0x20);
    EXPECT_EQ(APP_ImageCrc(image, Target(0x1000, 0x20, 0x9000, 0)), CrcOf(expect));
}

// The range 0xFFFFFFF0 + 0x10 ends at the last address. The CRC covers exactly 16 bytes, 14 erased
// and then 0x12 0x34, with no wrap to 0.
TEST_F(DataCommands, CrcRangeEndingAtTheTopOfTheAddressSpaceEndsThere)
{
    Add(0xFFFFFFFEu, {0x12, 0x34});
    EXPECT_EQ(APP_ImageCrc(image, Target(0xFFFFFFF0u, 0x10)),
              CrcOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12,
                     0x34}));
}

// Bytes written with MEM_WriteU8 count even at 0x1003, where no area was added; 0x1002 stays
// erased.
TEST_F(DataCommands, CrcSeesBytesTypedIntoTheHexViewAlsoWhereNoAreaIs)
{
    Add(0x1000, {1, 2});
    MEM_WriteU8(image, 0x1001, 0x20);   // over data
    MEM_WriteU8(image, 0x1003, 0x40);   // into the gap
    EXPECT_EQ(APP_ImageCrc(image, Target(0x1000, 4)), CrcOf({1, 0x20, 0xFF, 0x40}));
}

TEST_F(DataCommands, ReadBackRangeChecks)
{
    const struct {
        int64_t start, end;
        AppReadBackCheck result;
        uint32_t count;
    } cases[] = {
        {0x1000, 0x1FFF, APP_READBACK_OK, 0x1000},
        {0x1000, 0x1001, APP_READBACK_OK, 2},
        {0x1000, 0x1000, APP_READBACK_EMPTY, 0},
        {0x2000, 0x1000, APP_READBACK_EMPTY, 0},
        {-16, 15, APP_READBACK_OK, 32},   // wraps at the top like a relocation
        {0, 0xFFFFFFFF, APP_READBACK_TOO_LARGE, 0},
        {0, 0x7FFFFFFE, APP_READBACK_OK, 0x7FFFFFFF},
        {0, 0x7FFFFFFF, APP_READBACK_TOO_LARGE, 0},
    };
    for (const auto& c : cases) {
        uint32_t count = 0;
        EXPECT_EQ(APP_CheckReadBack(c.start, c.end, &count), c.result) << c.start << ".." << c.end;
        // The count is compared only for OK results; for the other results the test expects no
        // particular count.
        if (c.result == APP_READBACK_OK) {
            EXPECT_EQ(count, c.count) << c.start << ".." << c.end;
        }
    }
}

}   // namespace
