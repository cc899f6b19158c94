/*
 * Tests the launcher's text helpers: placeholder replacement in one pass, adding a trailing
 * backslash, keeping digits, strict 32-bit decimal parsing, comparing a file's last extension, and
 * ASCII-only letter case folding. Each table pairs an input with its expected result, and a
 * failure prints the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "ignis_text.h"

namespace {

struct ReplaceCase {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
};

TEST(ReplaceAllText, ReplacesEveryOriginalOccurrenceOnce)
{
    // The scan resumes after each inserted text, so a replacement holding the searched text is
    // never expanded again and an empty search text changes nothing; "aaa" with "aa" replaced by
    // "b" matches at 0, resumes at 2 and gives "ba".
    const ReplaceCase cases[] = {
        {"%DIR%a.exe %DIR%b.mot", "%DIR%", "C:\\f\\", "C:\\f\\a.exe C:\\f\\b.mot"},
        {"no placeholder", "%DIR%", "x", "no placeholder"},
        {"%DIR%", "%DIR%", "%DIR%", "%DIR%"},
        {"", "%DIR%", "x", ""},
        {"abc", "", "x", "abc"},
        {"%DIR%%DIR%", "%DIR%", "", ""},
        // A replacement holding the searched text: each original occurrence once, then the end.
        {"-password%PWD% -x%PWD%", "%PWD%", "a%PWD%b", "-passworda%PWD%b -xa%PWD%b"},
        {"%PWD%", "%PWD%", "%PWD%%PWD%", "%PWD%%PWD%"},
        // Text formed by a replacement with what stands before it is not searched again.
        {"%%PWD%PWD%", "%PWD%", "", "%PWD%"},
        {"aaa", "aa", "b", "ba"},
        {"%pwd%", "%PWD%", "x", "%pwd%"},
    };
    for (const ReplaceCase& c : cases) {
        std::string t = c.text;
        ReplaceAllText(t, c.find, c.replacement);
        EXPECT_EQ(t, c.expected) << "text \"" << c.text << "\" find \"" << c.find << "\"";
    }
}

TEST(AddTrailingBackslash, AppendsOnlyWhereMissing)
{
    EXPECT_EQ(AddTrailingBackslash("C:\\Lieferung"), "C:\\Lieferung\\");
    EXPECT_EQ(AddTrailingBackslash("C:\\Lieferung\\"), "C:\\Lieferung\\");
    EXPECT_EQ(AddTrailingBackslash(""), "");
    // Only a backslash counts as the end mark: a forward slash still gets one appended, and empty
    // text stays empty.
    EXPECT_EQ(AddTrailingBackslash("C:/x/"), "C:/x/\\");
}

TEST(DigitsOnly, KeepsDigitsAndMinusSigns)
{
    // Every character but a digit or '-' is dropped, with no check on where the sign stands; text
    // left empty becomes "0".
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "3"}, {"COM12", "12"},   {"", "0"},          {"Bluetooth", "0"},
        {"-5", "-5"},  {"COM3-1", "3-1"}, {"C0M 1 2", "012"}, {"-", "-"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DigitsOnly(in), out) << in;
}

TEST(TextToInt32, AcceptsOnlyAWholeDecimalNumberInRange)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Accepted is an optional single leading minus followed by digits only, within the int32
    // range; leading zeros pass, and overflow of any length is rejected.
    const Case cases[] = {
        {"3", true, 3},
        {"007", true, 7},
        {"-5", true, -5},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"-", false, 0},
        {"3-1", false, 0},
        {"--5", false, 0},
        {"", false, 0},
        {"5-", false, 0},
    };
    for (const Case& c : cases) {
        // The marker value is checked only on success, so what a failed parse leaves in v is not
        // tested.
        int32_t v = 12345;
        EXPECT_EQ(TextToInt32(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(HasExactExtension, ComparesTheWholeLastExtensionInUpperCase)
{
    struct Case {
        const char* name;
        const char* ext;
        bool match;
    };
    // Only the text after the last dot is compared, folded to upper case; a name without a dot
    // never matches.
    const Case cases[] = {
        {"settings.ini", ".INI", true}, {"NOTES.INI", ".INI", true},  {"Notes.Ini", ".INI", true},
        {"flash.init", ".INI", false},  {"a.ini.bak", ".INI", false}, {"my.settings.ini", ".INI", true},
        {"ini", ".INI", false},         {"fw.mot", ".MOT", true},     {"fw.mot2", ".MOT", false},
        {"Info.RTF", ".RTF", true},     {"info.rtf~", ".RTF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasExactExtension(c.name, c.ext), c.match) << c.name;
}

TEST(LetterCase, FoldsAsciiOnly)
{
    EXPECT_EQ(LowerCaseAscii("COM3"), "com3");
    EXPECT_EQ(UpperCaseAscii("%dir%"), "%DIR%");
    // A byte above 127 is left as it is by the folding.
    EXPECT_EQ(UpperCaseAscii("\xE4"), "\xE4");
    EXPECT_TRUE(SameTextAscii("com10", "COM10"));
    EXPECT_FALSE(SameTextAscii("COM1", "COM10"));
}

}   // namespace
