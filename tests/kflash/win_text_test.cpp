// The text rules of kflash on Windows: port names and the patterns that
// pick them, the words of a child's command line, and the board's escape
// sequences for a console without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"
#include "win_text.h"

namespace {

TEST(WinPortNames, ThePrefixGoesAndNumbersNamePorts)
{
    // Stripping removes only a leading device-namespace prefix, written with backslashes or with
    // forward slashes; a prefix with nothing after it is kept whole, so the result is never an
    // empty name.
    EXPECT_EQ(KF_StripDevicePrefix("\\\\.\\COM12"), "COM12");
    EXPECT_EQ(KF_StripDevicePrefix("//./com3"), "com3");
    EXPECT_EQ(KF_StripDevicePrefix("COM5"), "COM5");
    EXPECT_EQ(KF_StripDevicePrefix("\\\\.\\"), "\\\\.\\");

    // Numbers from 1 to 256 give a port name with leading zeros dropped, so "007" gives COM7;
    // zero, 257, a sign, trailing letters, four digits and empty text all give an empty name,
    // which these cases read as the rejection.
    const struct {
        const char* value;
        const char* port;
    } numbers[] = {
        {"5", "COM5"}, {"12", "COM12"}, {"256", "COM256"}, {"007", "COM7"}, {"0", ""},
        {"257", ""},   {"-1", ""},      {"5x", ""},        {"", ""},        {"1000", ""},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.value);
        EXPECT_EQ(KF_ComPortOfNumber(n.value), n.port);
    }

    // The reverse reading takes COM in any letter case followed only by digits; a bare COM, a
    // trailing letter or another prefix gives 0.
    EXPECT_EQ(KF_ComPortNumber("COM12"), 12);
    EXPECT_EQ(KF_ComPortNumber("com3"), 3);
    EXPECT_EQ(KF_ComPortNumber("COM"), 0);
    EXPECT_EQ(KF_ComPortNumber("COM1a"), 0);
    EXPECT_EQ(KF_ComPortNumber("LPT1"), 0);
}

TEST(WinPortNames, PatternsMatchLikeTheShellWithoutLetterCase)
{
    // Letter case is ignored on both sides; '*' matches any run, '?' exactly one character,
    // brackets a set or range negated by '!' or '^', an unclosed '[' matches itself, and the whole
    // name must be used up, so COM5 does not match COM50.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"COM*", "COM3", true},      {"COM*", "com12", true},      {"com*", "COM3", true},
        {"COM*", "LPT1", false},     {"COM1?", "COM12", true},     {"COM1?", "COM1", false},
        {"COM1?", "COM123", false},  {"COM[3-5]", "COM4", true},   {"COM[3-5]", "COM6", false},
        {"COM[!3-5]", "COM6", true}, {"COM[^3-5]", "COM4", false}, {"COM[35]", "COM5", true},
        {"COM5", "COM5", true},      {"COM5", "COM50", false},     {"*", "CNCA0", true},
        {"COM[", "COM[", true},      {"C*M*", "COM12", true},      {"", "", true},
        {"COM*2", "COM12", true},    {"COM*2", "COM21", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(KF_MatchPortName(c.pattern, c.name), c.match);
    }
}

// The C runtime's rules read back: 2n backslashes before a quote are n and
// the quote delimits, 2n+1 are n and a quote; backslashes elsewhere stand.
TEST(WinCommandLine, WordsComeBackAsTheyWere)
{
    // Only words with a blank, a tab or a quote, and the empty word, get quotes; backslashes are
    // doubled only where a quote follows them, so a trailing backslash before the closing quote
    // becomes two while the leading pair of a share path stays as it is.
    const struct {
        std::string word;
        std::string quoted;
    } cases[] = {
        {"-auto", "-auto"},
        {"C:\\fw\\fw.mot", "C:\\fw\\fw.mot"},
        {"-passwordQ Z", "\"-passwordQ Z\""},
        {"", "\"\""},
        {"-passwordQ Z\\", "\"-passwordQ Z\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"C:\\My Firmware\\", "\"C:\\My Firmware\\\\\""},
        {"tab\there", "\"tab\there\""},
        {"\\\\server\\share x\\fw.mot", "\"\\\\server\\share x\\fw.mot\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(KF_QuoteWord(c.word), c.quoted);
    }
    // The wide-character overload is expected to quote by the same rules.
    EXPECT_EQ(KF_QuoteWord(std::wstring(L"a b\\")), L"\"a b\\\\\"");
}

TEST(WinConsole, TheBoardsSequencesAreToldOneByOne)
{
    // The text holds two cursor-up moves, two erase-line sequences, one colour sequence and, at
    // its end, an escape cut off after the bracket.
    const std::vector<KfConsolePiece> pieces =
        KF_SplitConsoleText("\x1b[3A\r\x1b[KCOM5  done\n\r\x1b[Kkflash: 1 done\n\x1b[1;31mx\x1b[2A\x1b[");
    // Seven pieces: text between sequences stays whole, each recognised sequence is its own piece,
    // and the cut-off escape at the end yields no piece at all.
    ASSERT_EQ(pieces.size(), 7u);
    EXPECT_EQ(pieces[0].kind, KfConsolePiece::CURSOR_UP);
    EXPECT_EQ(pieces[0].lines, 3);
    EXPECT_EQ(pieces[1].kind, KfConsolePiece::TEXT);
    EXPECT_EQ(pieces[1].text, "\r");
    EXPECT_EQ(pieces[2].kind, KfConsolePiece::ERASE_LINE);
    EXPECT_EQ(pieces[3].text, "COM5  done\n\r");
    EXPECT_EQ(pieces[4].kind, KfConsolePiece::ERASE_LINE);
    // The colour sequence is dropped; its text stays with the line before.
    EXPECT_EQ(pieces[5].text, "kflash: 1 done\nx");
    EXPECT_EQ(pieces[6].kind, KfConsolePiece::CURSOR_UP);
    EXPECT_EQ(pieces[6].lines, 2);
    EXPECT_TRUE(KF_SplitConsoleText("").empty());
}

// argv[0] is the program name so the words read as a full command line; the pointers point into
// the copied vector's strings, which live until the call returns.
FlashArguments SplitFor(std::vector<std::string> words, bool comNumbers)
{
    words.insert(words.begin(), "kflash");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return FLASH_SplitArguments(static_cast<int>(argv.size()), argv.data(), comNumbers);
}

TEST(WinArguments, ComNumbersNameThePorts)
{
    // With COM numbers on, the attached, separate, double-dash and '=' forms each name a port,
    // -device passes its value as given with the prefix, and the devices keep the order they were
    // given in.
    const FlashArguments a =
        SplitFor({"fw.mot", "-com5", "-com", "12", "--com", "3", "--com=7", "-device", "\\\\.\\COM20"}, true);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.devices, (std::vector<std::string>{"COM5", "COM12", "COM3", "COM7", "\\\\.\\COM20"}));
    EXPECT_TRUE(a.words.empty());

    // Each error names the value as it was typed.
    EXPECT_EQ(SplitFor({"fw.mot", "-com0"}, true).error, "not a COM port number (1 to 256): 0");
    EXPECT_EQ(SplitFor({"fw.mot", "-com", "COM5"}, true).error, "not a COM port number (1 to 256): COM5");
    EXPECT_EQ(SplitFor({"fw.mot", "-com"}, true).error, "-com needs a value");
    // Where ports have no numbers, -com stays the loader's word, which its
    // option table does not have there.
    const FlashArguments elsewhere = SplitFor({"fw.mot", "-device", "/dev/ttyUSB0", "-com5"}, false);
    // Without COM numbers the attached -com5 is left among the words passed on, while --com is
    // rejected as an unknown option.
    EXPECT_EQ(elsewhere.devices, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(elsewhere.words, std::vector<std::string>{"-com5"});
    EXPECT_EQ(SplitFor({"fw.mot", "-device", "d", "--com", "5"}, false).error, "unknown option --com");
}

}   // namespace
