/*
 * Exercises the text layer of the settings store, which works on the whole file held in a
 * std::string with no file access. Reads of a number or a quoted text return SETTINGS_FOUND,
 * SETTINGS_MISSING or SETTINGS_BAD, with a message only for BAD, and a read of an absent section
 * appends that section's header to the text. Writes go through APP_SettingsWriteLine with a line
 * built by APP_SettingsIntLine or APP_SettingsStringLine, and the text never grows past
 * SETTINGS_TEXT_MAX. The tests feed first-run files, malformed lines and texts near the limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/settings_text.h"

namespace {

// The file as a first run leaves it: no file before, no project, COM1 the
// first port, a data file loaded, no password.
const char kFirstRun[] = "[PrjFile]\r\n"
                         "Filename=\"\"\r\n"
                         "[COM]\r\n"
                         "TimeoutConnect = 5000\r\n"
                         "TimeoutGetCRC = 10000\r\n"
                         "TimeoutCheckBlank = 10000\r\n"
                         "Timeout = 30000\r\n"
                         "StopBits = 0\r\n"
                         "Parity = 1\r\n"
                         "VPort=\"COM1\"\r\n"
                         "Baudrate = 9600\r\n"
                         "[HexFile]\r\n"
                         "Filename=\"C:\\fw\\fw.mot\"\r\n"
                         "[Password]\r\n"
                         "Contents=\"\"\r\n";

// One row of the number table: the file text, the section and key to look up, and the expected
// result, value and message.
struct IntCase {
    const char* file;
    const char* section;
    const char* key;
    SettingsRead result;
    int32_t value;       // expected out (starts as 77)
    const char* error;   // expected message when BAD
};

// The out value starts as 77, so any row expecting 77 also checks that a MISSING or BAD read
// leaves the caller's value untouched.
TEST(SettingsText, ReadsNumbersFromATableOfFiles)
{
    // Rows with 2147483648 and larger are refused rather than wrapped into range, while the
    // largest int32 and its negation are taken as written.
    const IntCase cases[] = {
        {kFirstRun, "COM", "TimeoutConnect", SETTINGS_FOUND, 5000, ""},
        {kFirstRun, "COM", "Timeout", SETTINGS_FOUND, 30000, ""},
        {kFirstRun, "COM", "Baudrate", SETTINGS_FOUND, 9600, ""},
        {kFirstRun, "COM", "Parity", SETTINGS_FOUND, 1, ""},
        {kFirstRun, "COM", "Port", SETTINGS_MISSING, 77, ""},
        {kFirstRun, "com", "Timeout", SETTINGS_MISSING, 77, ""},   // sections compared exactly
        {kFirstRun, "COM", "timeout", SETTINGS_MISSING, 77, ""},   // keys too
        {kFirstRun, "COM", "Time", SETTINGS_MISSING, 77, ""},      // a prefix is no match
        {"[COM]\r\nTimeout = -1\r\n", "COM", "Timeout", SETTINGS_FOUND, -1, ""},
        {"[COM]\r\nTimeout = +12\r\n", "COM", "Timeout", SETTINGS_FOUND, 12, ""},
        {"[COM]\r\n\t  Timeout=7\r\n", "COM", "Timeout", SETTINGS_FOUND, 7, ""},
        {"[COM]\r\nTimeout = 2147483647\r\n", "COM", "Timeout", SETTINGS_FOUND, 2147483647, ""},
        {"[COM]\r\nTimeout = -2147483647\r\n", "COM", "Timeout", SETTINGS_FOUND, -2147483647, ""},
        {"[COM]\r\nTimeout = 2147483648\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expected a value >= 0"},
        // 2^32 + 5 would wrap to 5: refused instead.
        {"[COM]\r\nTimeout = 4294967301\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expected a value >= 0"},
        {"[COM]\r\nTimeout = 99999999999999999999999\r\n", "COM", "Timeout", SETTINGS_BAD, 77,
         "Expected a value >= 0"},
        {"[COM]\r\nTimeout = abc\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expecting a number"},
        {"[COM]\r\nTimeout = -\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expecting a number"},
        {"[COM]\r\nTimeout 30000\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expected '=', got '3'"},
        {"[COM]\r\nTimeout\t\r\n", "COM", "Timeout", SETTINGS_BAD, 77, "Expected '=', got '\r'"},
        // Entries end at the next section.
        {"[COM]\r\n[X]\r\nTimeout = 5\r\n", "COM", "Timeout", SETTINGS_MISSING, 77, ""},
        {"[X]\r\nTimeout = 5\r\n[COM]\r\nTimeout = 6\r\n", "COM", "Timeout", SETTINGS_FOUND, 6, ""},
        // A header without its line end: entries begin on the next line.
        {"[COM] junk\r\nTimeout = 8\r\n", "COM", "Timeout", SETTINGS_FOUND, 8, ""},
    };
    // Each case copies its file into a fresh string, because a read of a missing section may
    // append a header and would otherwise change the text seen by later rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.section << "/" << c.key << " in " << testing::PrintToString(std::string(c.file)));
        std::string text = c.file;
        std::string error;
        int32_t out = 77;
        EXPECT_EQ(APP_SettingsReadInt(text, c.section, c.key, &out, error), c.result);
        EXPECT_EQ(out, c.value);
        // The error string stays empty for FOUND and MISSING; only BAD fills it.
        EXPECT_EQ(error, c.error);
    }
}

// size is the capacity of dest, counting the closing zero: with 5, "COM3" (4 characters) is read
// but "COM33" is BAD, because after 4 characters the reader expects the closing quote and finds
// '3'.
struct StringCase {
    const char* file;
    const char* section;
    const char* key;
    int size;
    SettingsRead result;
    const char* value;
    const char* error;
};

TEST(SettingsText, ReadsTextsFromATableOfFiles)
{
    const StringCase cases[] = {
        {kFirstRun, "COM", "VPort", 100, SETTINGS_FOUND, "COM1", ""},
        {kFirstRun, "PrjFile", "Filename", 260, SETTINGS_FOUND, "", ""},
        {"[COM]\r\nVPort = \"COM3\"\r\n", "COM", "VPort", 100, SETTINGS_FOUND, "COM3", ""},
        {"[COM]\r\nVPort=COM3\r\n", "COM", "VPort", 100, SETTINGS_BAD, "", "Expected '\"', got 'C'"},
        {"[COM]\r\nVPort=\"COM3\r\nBaudrate = 1\r\n", "COM", "VPort", 100, SETTINGS_BAD, "",
         "Expected '\"', got '\r'"},
        {"[COM]\r\nVPort=\"COM3", "COM", "VPort", 100, SETTINGS_BAD, "", "Expected '\"', got ''"},
        {"[COM]\r\nVPort:\"COM3\"\r\n", "COM", "VPort", 100, SETTINGS_MISSING, "",
         ""},   // ':' is no separator
        {"[COM]\r\nVPort \"COM3\"\r\n", "COM", "VPort", 100, SETTINGS_BAD, "", "Expected '=', got '\"'"},
        {"[COM]\r\nVPort=\"COM3\"\r\n", "COM", "VPort", 5, SETTINGS_FOUND, "COM3", ""},
        {"[COM]\r\nVPort=\"COM33\"\r\n", "COM", "VPort", 5, SETTINGS_BAD, "", "Expected '\"', got '3'"},
        {"[COM]\r\n", "COM", "VPort", 100, SETTINGS_MISSING, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
        std::string text = c.file;
        std::string error;
        char dest[300];
        // Filling dest with 'x' first means EXPECT_STREQ would run past the text if a read left it
        // unterminated; the rows show that MISSING and BAD reads leave dest as an empty string.
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(APP_SettingsReadString(text, c.section, c.key, dest, c.size, error), c.result);
        EXPECT_STREQ(dest, c.value);
        EXPECT_EQ(error, c.error);
    }
}

// A read of an absent section appends its header once, and a repeated read finds the header and
// adds nothing.
TEST(SettingsText, ReadingAMissingSectionAppendsItsHeader)
{
    std::string text = "[COM]\r\nTimeout = 1\r\n";
    std::string error;
    int32_t out = 0;
    EXPECT_EQ(APP_SettingsReadInt(text, "PrjFile", "Filename", &out, error), SETTINGS_MISSING);
    EXPECT_EQ(text, "[COM]\r\nTimeout = 1\r\n[PrjFile]\r\n");
    // Once is enough.
    EXPECT_EQ(APP_SettingsReadInt(text, "PrjFile", "Filename", &out, error), SETTINGS_MISSING);
    EXPECT_EQ(text, "[COM]\r\nTimeout = 1\r\n[PrjFile]\r\n");
    // A last line without its line end gets one first.
    std::string bare = "[COM]\r\nTimeout = 1";
    APP_SettingsReadInt(bare, "X", "k", &out, error);
    EXPECT_EQ(bare, "[COM]\r\nTimeout = 1\r\n[X]\r\n");
}

// A key written again is removed from its place and put first in its section. Parity, then
// StopBits, then Parity again gives Parity = 2 above StopBits. Sections keep the order in which
// they were first added.
TEST(SettingsText, AKeyWrittenTwiceMovesToTheTopOfItsSection)
{
    std::string text;
    ASSERT_TRUE(APP_SettingsWriteLine(text, "COM", "Parity", APP_SettingsIntLine("Parity", 1)));
    ASSERT_TRUE(APP_SettingsWriteLine(text, "COM", "StopBits", APP_SettingsIntLine("StopBits", 0)));
    ASSERT_TRUE(
        APP_SettingsWriteLine(text, "HexFile", "Filename", APP_SettingsStringLine("Filename", "a.hex")));
    ASSERT_TRUE(APP_SettingsWriteLine(text, "COM", "Parity", APP_SettingsIntLine("Parity", 2)));
    EXPECT_EQ(text, "[COM]\r\nParity = 2\r\nStopBits = 0\r\n"
                    "[HexFile]\r\nFilename=\"a.hex\"\r\n");
    // Same key name in another section is another key.
    ASSERT_TRUE(APP_SettingsWriteLine(text, "PrjFile", "Filename", APP_SettingsStringLine("Filename", "")));
    ASSERT_TRUE(
        APP_SettingsWriteLine(text, "HexFile", "Filename", APP_SettingsStringLine("Filename", "b.mot")));
    EXPECT_EQ(text, "[COM]\r\nParity = 2\r\nStopBits = 0\r\n"
                    "[HexFile]\r\nFilename=\"b.mot\"\r\n[PrjFile]\r\nFilename=\"\"\r\n");
}

// Rebuilds kFirstRun from a start-up read of PrjFile (which appends "[PrjFile]" first) and a read
// of COM. Each write goes to the top of its section, so the COM keys come out in the reverse of
// the write order: Baudrate, written first, ends last. HexFile and Password are new sections
// appended after COM.
TEST(SettingsText, WritesInTheOrderOfAFirstRunGiveItsFile)
{
    std::string text;
    std::string error;
    char dest[260];
    APP_SettingsReadString(text, "PrjFile", "Filename", dest, sizeof dest, error);   // start-up
    int32_t v = 0;
    APP_SettingsReadInt(text, "COM", "Baudrate", &v, error);
    const struct {
        const char* section;
        const char* key;
        // A null text selects a number line built from number; otherwise a quoted text line is
        // built.
        const char* text;   // null: number
        int32_t number;
    } writes[] = {
        {"COM", "Baudrate", nullptr, 9600},
        {"COM", "VPort", "COM1", 0},
        {"COM", "Parity", nullptr, 1},
        {"COM", "StopBits", nullptr, 0},
        {"COM", "Timeout", nullptr, 30000},
        {"COM", "TimeoutCheckBlank", nullptr, 10000},
        {"COM", "TimeoutGetCRC", nullptr, 10000},
        {"COM", "TimeoutConnect", nullptr, 5000},
        {"HexFile", "Filename", "C:\\fw\\fw.mot", 0},
        {"PrjFile", "Filename", "", 0},
        {"Password", "Contents", "", 0},
    };
    for (const auto& w : writes) {
        const std::string line =
            w.text ? APP_SettingsStringLine(w.key, w.text) : APP_SettingsIntLine(w.key, w.number);
        ASSERT_TRUE(APP_SettingsWriteLine(text, w.section, w.key, line));
    }
    EXPECT_EQ(text, kFirstRun);
}

TEST(SettingsText, TheTextNeverGrowsBeyondItsLimit)
{
    // A text one entry short of the limit.
    std::string text = "[COM]\r\n";
    // "[COM]\r\n" is 7 bytes and the filler is the value plus 6 bytes of F=" and "\r\n". With a
    // value of SETTINGS_TEXT_MAX - 20 characters, the total is 7 + (SETTINGS_TEXT_MAX - 20) + 6 =
    // SETTINGS_TEXT_MAX - 7.
    const std::string filler = "F=\"" + std::string(SETTINGS_TEXT_MAX - text.size() - 13, 'x') + "\"\r\n";
    text += filler;
    ASSERT_EQ(text.size(), SETTINGS_TEXT_MAX - 7);
    const std::string before = text;
    // "A = 1\r\n" is 7 bytes: exactly fits.
    EXPECT_TRUE(APP_SettingsWriteLine(text, "COM", "A", APP_SettingsIntLine("A", 1)));
    EXPECT_EQ(text.size(), SETTINGS_TEXT_MAX);
    // One byte more is refused and the text stays as it was.
    const std::string full = text;
    // At the limit any added line is refused, and the text is left byte for byte as it was.
    EXPECT_FALSE(APP_SettingsWriteLine(text, "COM", "B", APP_SettingsIntLine("B", 1)));
    EXPECT_EQ(text, full);
    // Replacing a key by a value of the same size still works at the limit.
    EXPECT_TRUE(APP_SettingsWriteLine(text, "COM", "A", APP_SettingsIntLine("A", 2)));
    EXPECT_EQ(text.size(), SETTINGS_TEXT_MAX);
    // A longer replacement is refused with the old entry kept.
    const std::string kept = text;
    // "A = 22\r\n" is 8 bytes against the 7 it would replace, one past the limit, so the write
    // fails and the "A = 2" entry stays.
    EXPECT_FALSE(APP_SettingsWriteLine(text, "COM", "A", APP_SettingsIntLine("A", 22)));
    EXPECT_EQ(text, kept);
    // A read of a missing section cannot add its header: it reads as missing.
    std::string error;
    int32_t v = 5;
    // The header "[New]" cannot fit, so the read reports MISSING without changing the text or the
    // out value.
    EXPECT_EQ(APP_SettingsReadInt(text, "New", "k", &v, error), SETTINGS_MISSING);
    EXPECT_EQ(text, kept);
    EXPECT_EQ(v, 5);
}

}   // namespace
