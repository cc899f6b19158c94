#include <gtest/gtest.h>

#include <string>

#include "ini_file.h"

namespace {

struct IniCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* expected;   // the default "<none>" when not found
};

TEST(TAppIniFile, ReadingRules)
{
    // Only the last section of a name is searched and, within it, the last key; earlier sections
    // of that name are unseen, sections of other names after it do not hide its keys, and a header
    // with text after ']' or a lone '[' does not start a section.
    const IniCase cases[] = {
        {"plain", "[RUN]\r\nBAUD=115200\r\n", "RUN", "BAUD", "115200"},
        {"blanks inside the brackets", "[  RUN \t]\r\nBAUD=1\r\n", "RUN", "BAUD", "1"},
        {"section in other letter case", "[run]\r\nBAUD=1\r\n", "RUN", "BAUD", "1"},
        {"key in lower case", "[RUN]\r\ncmdline=x\r\n", "RUN", "CMDLINE", "x"},
        {"blanks around =", "[RUN]\r\n  PWD   =   geheim  \r\n", "RUN", "PWD", "geheim"},
        {"tabs and control characters trimmed", "\t[RUN]\x01\r\n\tPWD\t=\tabc\x1f\r\n", "RUN", "PWD", "abc"},
        {"first = splits", "[RUN]\r\nCMDLINE=a=b -x=%COM%\r\n", "RUN", "CMDLINE", "a=b -x=%COM%"},
        {"empty value", "[RUN]\r\nPWD=\r\n", "RUN", "PWD", ""},
        {"quotes kept", "[RUN]\r\nPWD=\"a b\"\r\n", "RUN", "PWD", "\"a b\""},
        {"';' after a value is part of it", "[RUN]\r\nPWD=abc ; note\r\n", "RUN", "PWD", "abc ; note"},
        {"';' line ignored", "[RUN]\r\n;PWD=old\r\n", "RUN", "PWD", "<none>"},
        {"';' line after blanks ignored", "[RUN]\r\n   ;PWD=old\r\n", "RUN", "PWD", "<none>"},
        {"key before any section", "PWD=x\r\n[RUN]\r\n", "RUN", "PWD", "<none>"},
        {"missing section", "[OTHER]\r\nPWD=x\r\n", "RUN", "PWD", "<none>"},
        {"missing key", "[RUN]\r\nBAUD=1\r\n", "RUN", "PWD", "<none>"},
        {"line without = is no key", "[RUN]\r\nPWD\r\n", "RUN", "PWD", "<none>"},
        {"last key counts", "[RUN]\r\nPWD=a\r\nPWD=b\r\n", "RUN", "PWD", "b"},
        {"last section counts", "[RUN]\r\nPWD=a\r\n[RUN]\r\nPWD=b\r\n", "RUN", "PWD", "b"},
        {"earlier section of the same name unseen", "[RUN]\r\nBAUD=9600\r\n[ run ]\r\nPWD=b\r\n", "RUN",
         "BAUD", "<none>"},
        {"other sections do not hide it", "[RUN]\r\nPWD=a\r\n[X]\r\nPWD=b\r\n", "RUN", "PWD", "a"},
        {"LF line ends", "[RUN]\nPWD=lf\nBAUD=2\n", "RUN", "PWD", "lf"},
        {"CR line ends", "[RUN]\rPWD=cr\rBAUD=2\r", "RUN", "PWD", "cr"},
        {"mixed line ends", "[X]\r\na=1\r[RUN]\nPWD=mix\r\n", "RUN", "PWD", "mix"},
        {"no final line end", "[RUN]\r\nPWD=end", "RUN", "PWD", "end"},
        {"empty lines", "\r\n\r\n[RUN]\r\n\r\n\r\nPWD=e\r\n", "RUN", "PWD", "e"},
        {"8-bit text kept", "[RUN]\r\nPWD=\xE4\xF6\xFC\xA0\r\n", "RUN", "PWD", "\xE4\xF6\xFC\xA0"},
        {"header with text after ]", "[RUN] x\r\nPWD=a\r\n", "RUN", "PWD", "<none>"},
        {"lone [", "[RUN]\r\n[\r\nPWD=a\r\n", "RUN", "PWD", "a"},
        {"empty section name", "[]\r\nPWD=a\r\n", "", "PWD", "a"},
    };
    for (const IniCase& c : cases) {
        TAppIniFile ini(c.text);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<none>"), c.expected) << c.what;
    }
}

TEST(TAppIniFile, NulInsideAValueIsKept)
{
    // The explicit length keeps the NUL in the text, and the value is expected to run through it.
    const std::string text("[RUN]\r\nPWD=a\0b\r\n", 16);
    EXPECT_EQ(TAppIniFile(text).ReadString("RUN", "PWD", ""), std::string("a\0b", 3));
}

TEST(TAppIniFile, EmptyTextGivesDefaults)
{
    TAppIniFile ini("");
    EXPECT_EQ(ini.ReadString("RUN", "PWD", "QZR"), "QZR");
    // A default-constructed reader behaves like one given empty text.
    TAppIniFile none;
    EXPECT_EQ(none.ReadString("RUN", "BAUD", "57600"), "57600");
}

}   // namespace
