// The flasher's command line: its own options out, the long ones turned into
// the loader's words, and what cannot run named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"

namespace {

// Builds an argv the way main receives it, with the program name first, so the parser sees the
// layout of a real run. The pointers point into `words`, which lives until the call returns.
FlashArguments Split(std::vector<std::string> words)
{
    words.insert(words.begin(), "kflash");
    std::vector<const char*> argv;
    // The c_str pointers stay valid because `words` is not changed after this loop.
    for (const std::string& w : words) argv.push_back(w.c_str());
    return FLASH_SplitArguments(static_cast<int>(argv.size()), argv.data());
}

// Each long option becomes one loader word, with the value joined on and no separator: `--baud
// 57600` gives -baudrate57600. Both `--opt value` and `--opt=value` are taken. A one-dash word
// such as -relocate-100 passes through in its place. --device, --quiet and --settings are the
// flasher's own and leave no word. --wait 0 becomes -exit,0 after all the other words.
TEST(FlashArguments, LongOptionsBecomeTheLoadersWordsInTheirOrder)
{
    // "Q Z" is one argument, so the password keeps its space and -passwordQ Z is a single word.
    const FlashArguments a = Split({"--baud", "57600", "fw.mot", "--device=/dev/ttyUSB0", "--password", "Q Z",
                                    "--auto", "--read-back=1000-1FFF", "--save-as", "back.mot", "--wait", "0",
                                    "-relocate-100", "--quiet", "--settings", "T.ini"});
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.file, "fw.mot");
    EXPECT_EQ(a.devices, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_TRUE(a.quiet);
    EXPECT_TRUE(a.hasSettings);
    EXPECT_EQ(a.settings, "T.ini");
    EXPECT_EQ(a.words,
              (std::vector<std::string>{"-baudrate57600", "-passwordQ Z", "-auto", "-readback1000-1FFF",
                                        "-saveasback.mot", "-relocate-100", "-exit,0"}));
}

// Each --wait goes to the end, in the order given. In the first case -exit,3000 and then -exit,100
// follow -auto and -verify. An -exit,MS written directly is not moved.
TEST(FlashArguments, WaitSetsTheWaitWhereverItStands)
{
    // The loader's -exit,MS ends its command list where it stands: a --wait
    // before --auto must not end the run before Auto.
    EXPECT_EQ(Split({"fw.mot", "-device", "d", "--wait", "3000", "--auto", "--wait=100", "-verify"}).words,
              (std::vector<std::string>{"-auto", "-verify", "-exit,3000", "-exit,100"}));
    // The loader's own word stays where it is given.
    EXPECT_EQ(Split({"fw.mot", "-device", "d", "-exit,3000", "--auto"}).words,
              (std::vector<std::string>{"-exit,3000", "-auto"}));
}

// --password= and --password with an empty next argument both give the bare word -password.
// Neither is dropped or refused as a missing value.
TEST(FlashArguments, AnEmptyPasswordIsAPassword)
{
    EXPECT_EQ(Split({"fw.mot", "-device", "d", "--password="}).words, std::vector<std::string>{"-password"});
    EXPECT_EQ(Split({"fw.mot", "-device", "d", "--password", ""}).words,
              std::vector<std::string>{"-password"});
}

// -device auto sets autoDevice and leaves devices empty. --ports may repeat, and its patterns are
// kept in the order given. --watch with no --ports makes FLASH_Ports fall back to
// FLASH_DefaultPorts.
TEST(FlashArguments, ModesAndTheirPorts)
{
    FlashArguments a = Split({"fw.mot", "-device", "auto", "--ports", "/dev/ttyS*", "--ports", "dev/k*"});
    EXPECT_EQ(a.error, "");
    EXPECT_TRUE(a.autoDevice);
    EXPECT_TRUE(a.devices.empty());
    EXPECT_EQ(FLASH_Ports(a), (std::vector<std::string>{"/dev/ttyS*", "dev/k*"}));

    a = Split({"fw.mot", "--watch", "--report", "r.jsonl"});
    EXPECT_EQ(a.error, "");
    EXPECT_TRUE(a.watch);
    EXPECT_EQ(a.report, "r.jsonl");
    EXPECT_EQ(FLASH_Ports(a), FLASH_DefaultPorts());

    a = Split({"--list"});
    EXPECT_EQ(a.error, "");
    EXPECT_TRUE(a.list);
    // An argv holding only the program name sets `none`.
    EXPECT_TRUE(Split({}).none);
}

// Each case has one problem, and the whole error text must match. SCOPED_TRACE tags a failure with
// the expected text. A trailing --baud is a missing value. --autox is unknown rather than taken as
// --auto. A second positional file is refused by name, and --ports is refused unless a mode that
// scans ports is on.
TEST(FlashArguments, WhatCannotRunIsNamed)
{
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"fw.mot"}, "No device given: -device PATH"},
        {{"fw.mot", "-device"}, "-device needs a value"},
        {{"fw.mot", "-device", "d", "--baud"}, "--baud needs a value"},
        {{"fw.mot", "-device", "d", "--bogus"}, "unknown option --bogus"},
        {{"fw.mot", "-device", "d", "--autox"}, "unknown option --autox"},
        {{"fw.mot", "-device", "d", "other.mot"}, "one data file only: other.mot"},
        {{"fw.mot", "--watch", "-device", "d"}, "--watch takes the devices as they come: no -device with it"},
        {{"--watch"}, "--watch needs the data file to flash"},
        {{"--list", "--watch", "fw.mot"}, "--watch and --list do not go together"},
        {{"--list", "-device", "d"}, "--list looks at the devices of --ports: no -device PATH with it"},
        {{"fw.mot", "-device", "d", "--ports", "x*"}, "--ports needs --watch, --list or -device auto"},
        {{"fw.mot", "-device", "d", "--report"}, "--report needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Split(c.words).error, c.error);
    }
}

// The child line starts with --child, or --probe for a probe. Next come -settings when given, then
// the data file (left out for a probe), then the loader words. It ends with -device and the one
// device passed in. The parent's other -device values and --report do not reach the child.
TEST(FlashArguments, ChildrenGetTheDataFileTheLoadersWordsAndTheirDevice)
{
    const FlashArguments a = Split({"-device", "a", "fw.mot", "-device", "b", "--report", "r.jsonl", "--baud",
                                    "9600", "-settings", "T.ini", "-auto"});
    EXPECT_EQ(FLASH_ChildArguments(a, "b", false),
              (std::vector<std::string>{"--child", "-settings", "T.ini", "fw.mot", "-baudrate9600", "-auto",
                                        "-device", "b"}));
    // A probe needs no data and asks nothing but who is there.
    EXPECT_EQ(FLASH_ChildArguments(a, "a", true),
              (std::vector<std::string>{"--probe", "-settings", "T.ini", "-baudrate9600", "-auto", "-device",
                                        "a"}));
}

}   // namespace
