// The command-line module: matching an option word, the handlers, the value
// readers, the help box, the command list run by the shell's timer, the error
// file of an unattended run, and the limits of the list and of its texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/fake_device.h"
#include "doubles/report_record.h"
#include "doubles/view_log_record.h"
#include "link/com.h"
#include "shell/cmdline.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"

namespace fs = std::filesystem;

namespace {

// The shell's executor as the module meets it: one command at a time, a
// call back when it has run, nothing while a command still runs in a nested
// loop, and nothing once the exit command has destroyed the frame.
struct FakeShell {
    std::vector<int> handed;         // every id the module handed over
    std::vector<int> ran;            // the ids that ran
    std::vector<std::string> seen;   // the argument each command found
    bool busy = false;               // a command still runs
    bool frameGone = false;          // the exit command ran
    std::function<void(int)> body;   // what a command does; null: read its argument
};
FakeShell g_shell;

void ExecuteCommand(int command, int)
{
    g_shell.handed.push_back(command);
    if (g_shell.busy || g_shell.frameGone) return;
    g_shell.busy = true;
    g_shell.ran.push_back(command);
    if (command == IDM_EXIT) {
        // The frame is destroyed: reports made from now on show nothing.
        g_shell.frameGone = true;
        APP_SetMainWindow(nullptr);
    } else if (g_shell.body) {
        g_shell.body(command);
    } else {
        std::string argument;
        while (char c = CMDLINE_GetChar()) argument += c;
        g_shell.seen.push_back(argument);
    }
    CMDLINE_CommandDone();
    g_shell.busy = false;
}

void FixedClock(std::tm* t)
{
    *t = std::tm{};
    t->tm_year = 2013 - 1900;
    t->tm_mon = 9 - 1;
    t->tm_mday = 16;
    t->tm_hour = 10;
    t->tm_min = 18;
    t->tm_sec = 13;
}

void Ticks(int n)
{
    for (int i = 0; i < n; ++i) CMDLINE_RunNext();
}

std::vector<std::string> Boxes()
{
    std::vector<std::string> texts;
    for (const AppRecordedNotice& n : APP_RecordedNotices()) texts.push_back(n.text);
    return texts;
}

// Each test runs in an empty folder of its own, the current directory,
// where the error file lands.
class PrivateFolder {
public:
    void Enter()
    {
        char pattern[] = "/tmp/cmdline-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        old_ = fs::current_path().string();
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void Leave()
    {
        if (folder_.empty()) return;
        EXPECT_EQ(chdir(old_.c_str()), 0);
        fs::remove_all(folder_);
        folder_.clear();
    }

private:
    std::string folder_, old_;
};

bool ErrorFileExists() { return fs::exists("Tamrin.err"); }

std::string ErrorFileText()
{
    std::ifstream in("Tamrin.err", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts of the error file's entries, each of which must begin with an
// empty line and the (fixed) time-stamp line.
std::vector<std::string> ErrorFileEntries()
{
    const std::string stamp = "\r\n* 2013-09-16, 10:18:13\r\n";
    const std::string text = ErrorFileText();
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, stamp.size(), stamp) != 0) {
            ADD_FAILURE() << "not an entry at " << at << ": " << text;
            break;
        }
        at += stamp.size();
        const size_t next = text.find(stamp, at);
        entries.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? text.size() : next;
    }
    return entries;
}

void StartModule()
{
    APP_RecordClear();
    g_shell = FakeShell{};
    APP_SetMainWindow(&g_shell);   // the frame
    CMDLINE_Init("Tamrin", "Tamrin.err", IDM_EXIT, ExecuteCommand);
    CMDLINE_SetClock(FixedClock);
    APP_SetTimeout(APP_TIMEOUT_CONNECT, 5000);
}

void StopModule()
{
    CMDLINE_Init("", "", 0, nullptr);   // closes the error file
    CMDLINE_SetClock(nullptr);
    APP_RecordClear();
    g_shell = FakeShell{};
}

class CmdLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.Enter();
        StartModule();
    }
    void TearDown() override
    {
        StopModule();
        folder_.Leave();
    }
    PrivateFolder folder_;
};

// The handlers that reach the serial port talk to the fake device (COM1 and
// COM3 present; the store's port is COM1 at 9600 baud).
class CmdLinePort : public FakeDeviceTest {
protected:
    void SetUp() override
    {
        folder_.Enter();
        Fresh();
    }
    void TearDown() override
    {
        StopModule();
        folder_.Leave();
        FakeDeviceTest::TearDown();
    }
    void Fresh()
    {
        FakeDeviceTest::SetUp();
        StartModule();
    }
    COM_Settings Port()
    {
        COM_Settings s{};
        EXPECT_EQ(COM_GetSettings(&s), 0);
        return s;
    }
    PrivateFolder folder_;
};

// -- matching ----------------------------------------------------------------

TEST_F(CmdLinePort, AnOptionMatchesTheFirstRowItBeginsWith)
{
    struct Case {
        const char* text;   // the word behind its "-" or "/"
        int result;
        int queued;             // the command the list runs, or 0
        const char* argument;   // what that command finds
        const char* port;       // the port afterwards
    } cases[] = {
        {"com3", 1, 0, "", "COM3"},
        {"COM3", 0, 0, "", "COM1"},
        {"ex", 0, 0, "", "COM1"},
        {"", 0, 0, "", "COM1"},
        {"programXY", 1, IDM_TARGET_PROGRAM, "XY", "COM1"},
        {"checkblank", 1, IDM_TARGET_CHECK_BLANK, "", "COM1"},
        {"verify", 1, IDM_TARGET_VERIFY_CRC, "", "COM1"},
        {"saveasout.hex", 1, IDM_CMD_SAVE_AS, "out.hex", "COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fresh();
        EXPECT_EQ(CMDLINE_Execute(c.text, CMDLINE_MainOptions), c.result);
        if (c.result == 0) {
            const auto boxes = APP_RecordedNotices();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "\"" + std::string(c.text) + "\" is not a valid command !");
            EXPECT_EQ(boxes[0].caption, "");
            EXPECT_EQ(boxes[0].style, APP_MB_ICONEXCLAMATION);
        } else {
            EXPECT_TRUE(APP_RecordedNotices().empty());
        }
        EXPECT_EQ(CMDLINE_IsActive(), c.queued != 0);
        Ticks(1);
        if (c.queued) {
            EXPECT_EQ(g_shell.ran, std::vector<int>{c.queued});
            EXPECT_EQ(g_shell.seen, std::vector<std::string>{c.argument});
        } else {
            EXPECT_TRUE(g_shell.handed.empty());
        }
        EXPECT_STREQ(Port().port_name, c.port);
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_EQ(APP_GetRunFailed(), 0);
    }
}

TEST_F(CmdLine, HelpListsEveryRowInTableOrder)
{
    EXPECT_EQ(CMDLINE_Execute("?", CMDLINE_MainOptions), 1);
    const auto boxes = APP_RecordedNotices();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Commandline");
    EXPECT_EQ(boxes[0].style, APP_MB_ICONINFORMATION);
    EXPECT_EQ(boxes[0].text, "Valid command line options:\r\n\r\n"
                             "-auto\t\tClear, Programm, Verify and MakeValid\r\n"
                             "-baudrate\t<BAUDRATE> Set baudrate\r\n"
                             "-checkblank\tChecks if target memory is blank\r\n"
                             "-clear\t\tClear target\r\n"
                             "-com\t\t<PORT> Set COM-port\r\n"
                             "-exit\t\t[,<TIMEOUT>] Finish application after job.\n"
                             "\t\tWaits TIMEOUT ms for a connection, 0 for endless\r\n"
                             "-makevalid\tMakes the target valid\r\n"
                             "-password\t<PASSWORD> Set password\r\n"
                             "-program\t\tWrite current file into Target\r\n"
                             "-readback\t<STARTADR-ENDADR> Reads a range of bytes from target\r\n"
                             "-relocate\t\t<VALUE> Relocates loaded data\r\n"
                             "-saveas\t\t<FILENAME>.<EXT> Save data file (Use *.mot or *.hex as EXT)\r\n"
                             "-verify\t\tEvaluate checksum of target\r\n"
                             "-?\t\tShows this box\r\n");
    EXPECT_FALSE(CMDLINE_IsActive());
}

// -- value readers -----------------------------------------------------------

// A queued command reads its argument with a script of readers: H hex, D
// decimal, S string (600 bytes), s string (4 bytes), C one character.
TEST_F(CmdLine, ValueReaders)
{
    struct Case {
        const char* option;
        const char* script;
        const char* values;   // what the readers returned, blank-separated
        std::vector<std::string> reports;
        bool error;   // the value error after the last read
    } cases[] = {
        {"readback0x1000-0x1FFF", "HCHC", "4096 - 8191 <0>", {}, false},
        {"readback1,2", "HCH", "1 , 2", {}, false},
        {"relocate-100", "H", "-256", {}, false},
        {"relocateABCdef", "H", "11259375", {}, false},
        {"relocate80000000", "H", "-2147483648", {}, false},
        {"relocate0x123456789", "H", "591751049", {}, false},   // 11 characters, wrapped to 32 bits
        {"relocate", "H", "0", {"CMDLINE_GetHexValue: Missing value"}, true},
        {"relocate12g4", "H", "-1", {"CMDLINE_GetHexValue: Not a hex value"}, true},
        {"relocate0x0x1", "H", "-1", {"CMDLINE_GetHexValue: Not a hex value"}, true},
        {"relocate-0x10", "H", "-1", {"CMDLINE_GetHexValue: Not a hex value"}, true},
        {"relocate1x5", "H", "0", {"Not a hex value"}, true},
        {"relocate,5", "H", "0", {"Not a hex value"}, true},
        {"relocatex1-5", "HHCH", "-1 1 - 5", {"CMDLINE_GetHexValue: Not a hex value"}, false},
        {"relocate0x1234567890",
         "H",
         "-1",
         {"CMDLINE_GetHexValue: Value too long (at most 11 characters)"},
         true},
        {"readback57600", "D", "57600", {}, false},
        {"readback12-3", "DCD", "12 - 3", {}, false},
        {"readback-2147483648", "D", "-2147483648", {}, false},
        {"readback99999999999", "D", "2147483647", {}, false},
        {"readback-", "D", "0", {}, false},
        {"readback57600x", "D", "-1", {"CMDLINE_GetDecValue: Not a decimal value"}, true},
        {"readback", "D", "0", {"CMDLINE_GetDecValue: Missing value"}, true},
        {"readback123456789012",
         "D",
         "-1",
         {"CMDLINE_GetDecValue: Value too long (at most 11 characters)"},
         true},
        {"saveasa.hex,b", "SCS", "[a.hex] , [b]", {}, false},
        {"saveas,x", "S", "[,x]", {}, false},
        {"saveas", "S", "[]", {"CMDLINE_GetString: Missing string"}, true},
        {"saveasabcdef", "s", "[abc]", {"CMDLINE_GetString: String to long"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        StartModule();
        std::string values;
        g_shell.body = [&](int) {
            for (const char* s = c.script; *s; ++s) {
                if (!values.empty()) values += ' ';
                char text[600] = {};
                switch (*s) {
                case 'H':
                    values += std::to_string(CMDLINE_GetHexValue());
                    break;
                case 'D':
                    values += std::to_string(CMDLINE_GetDecValue());
                    break;
                case 'S':
                    EXPECT_EQ(CMDLINE_GetString(text, sizeof text), -1);
                    values += "[" + std::string(text) + "]";
                    break;
                case 's':
                    EXPECT_EQ(CMDLINE_GetString(text, 4), -1);
                    values += "[" + std::string(text) + "]";
                    break;
                case 'C': {
                    const char ch = CMDLINE_GetChar();
                    values += ch ? std::string(1, ch) : "<0>";
                    break;
                }
                }
            }
        };
        ASSERT_EQ(CMDLINE_Execute(c.option, CMDLINE_MainOptions), 1);
        Ticks(1);
        ASSERT_EQ(g_shell.ran.size(), 1u);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(CMDLINE_ValueError(), c.error);
        EXPECT_EQ(Boxes(), c.reports);
        for (const AppRecordedNotice& n : APP_RecordedNotices()) {
            EXPECT_EQ(n.caption, "Tamrin");
            EXPECT_EQ(n.style, APP_MB_ICONEXCLAMATION);
        }
        // A malformed value never counts against the run without an exit.
        EXPECT_EQ(APP_GetRunFailed(), 0);
    }
}

// -- handlers ------------------------------------------------------------------

TEST_F(CmdLinePort, Baudrate)
{
    struct Case {
        const char* option;
        uint32_t baud;   // afterwards
        std::vector<std::string> boxes, errors;
    } cases[] = {
        {"baudrate57600", 57600, {}, {}},
        {"baudrate230400", 230400, {}, {}},
        {"baudrate57600x", 9600, {"CMDLINE_GetDecValue: Not a decimal value"}, {}},
        {"baudrate", 9600, {"CMDLINE_GetDecValue: Missing value"}, {}},
        {"baudrate57601", 9600, {}, {"Illegal baudrate!"}},
        // 2^32 + 57600 must not wrap into a rate of the list.
        {"baudrate4295024896", 9600, {}, {"Illegal baudrate!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Fresh();
        EXPECT_EQ(CMDLINE_Execute(c.option, CMDLINE_MainOptions), 1);
        EXPECT_EQ(Port().baud_rate, c.baud);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_EQ(APP_GetRunFailed(), c.errors.empty() ? 0 : 1);
    }
    for (uint32_t rate : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u}) {
        SCOPED_TRACE(rate);
        Fresh();
        CMDLINE_Execute(("baudrate" + std::to_string(rate)).c_str(), CMDLINE_MainOptions);
        EXPECT_EQ(Port().baud_rate, rate);
        EXPECT_TRUE(APP_RecordedErrors().empty());
    }
}

TEST_F(CmdLinePort, Com)
{
    struct Case {
        const char* option;
        const char* port;   // afterwards
        std::vector<std::string> boxes, errors;
    } cases[] = {
        {"com3", "COM3", {}, {}},
        {"com1", "COM1", {}, {}},
        {"com2", "COM1", {}, {"Illegal COM port!"}},
        {"com0", "COM1", {}, {"Illegal COM port!"}},
        {"com", "COM1", {"CMDLINE_GetDecValue: Missing value"}, {}},   // -com 3: the 3 is another word
        {"com3x", "COM1", {"CMDLINE_GetDecValue: Not a decimal value"}, {}},
        // 2^32 + 3 must not wrap to COM3.
        {"com4294967299", "COM1", {}, {"Illegal COM port!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Fresh();
        EXPECT_EQ(CMDLINE_Execute(c.option, CMDLINE_MainOptions), 1);
        EXPECT_STREQ(Port().port_name, c.port);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_EQ(APP_GetRunFailed(), c.errors.empty() ? 0 : 1);
        EXPECT_EQ(dev.open_handles, 1) << "the probe handles are closed, the port is open";
    }
}

TEST_F(CmdLinePort, AnIllegalValueEndsTheListAndRunsAQueuedExit)
{
    for (const char* option : {"baudrate57601", "com2"}) {
        SCOPED_TRACE(option);
        Fresh();
        CMDLINE_Execute("auto", CMDLINE_MainOptions);
        CMDLINE_Execute("exit", CMDLINE_MainOptions);
        CMDLINE_Execute(option, CMDLINE_MainOptions);
        EXPECT_FALSE(CMDLINE_IsActive());
        EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
        ASSERT_EQ(APP_RecordedErrorDetails().size(), 1u);
        EXPECT_EQ(APP_RecordedErrorDetails()[0].timed_ms, 2000u);
        EXPECT_EQ(APP_GetRunFailed(), 1);
    }
}

// The options after a failing one are read, but what they queue never runs;
// an exit among them still ends the run, and a command line with an exit
// never waits for a click, not even before the exit is reached.
TEST_F(CmdLinePort, AnIllegalValueBeforeTheExitStopsTheLaterCommandsToo)
{
    for (const char* option : {"baudrate57601", "com2"}) {
        SCOPED_TRACE(option);
        Fresh();
        CMDLINE_SetUnattended(CMDLINE_AsksForExit("exit", CMDLINE_MainOptions));
        CMDLINE_Execute(option, CMDLINE_MainOptions);
        CMDLINE_Execute("auto", CMDLINE_MainOptions);
        CMDLINE_Execute("exit", CMDLINE_MainOptions);
        Ticks(3);
        EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
        ASSERT_EQ(APP_RecordedErrorDetails().size(), 1u);
        EXPECT_EQ(APP_RecordedErrorDetails()[0].timed_ms, 2000u) << "a box that closes itself";
        EXPECT_EQ(APP_GetRunFailed(), 1);
    }
}

TEST_F(CmdLine, OnlyTheExitOptionAsksForAnExit)
{
    const struct {
        const char* text;
        bool exit;
    } cases[] = {{"exit", true},  {"exit,10000", true}, {"exitX", true}, {"ex", false},
                 {"auto", false}, {"EXIT", false},      {"", false}};
    for (const auto& c : cases) EXPECT_EQ(CMDLINE_AsksForExit(c.text, CMDLINE_MainOptions), c.exit) << c.text;
}

TEST_F(CmdLine, Password)
{
    const std::string longest(99, 'p'), tooLong(100, 'p');
    struct Case {
        std::string option;
        bool listBefore;        // -auto queued before the option
        std::string password;   // afterwards
        std::vector<std::string> boxes;
        std::string caption;   // of the box
        bool listAfter;
    } cases[] = {
        {"passwordSecret", false, "Secret", {}, "", false},
        {"passwordab,cd", false, "ab", {}, "", false},
        {"password" + longest, false, longest, {}, "", false},
        {"password", false, "", {"CMDLINE_GetString: Missing string"}, "Tamrin", false},
        {"password" + tooLong, false, "Old", {"Password to long"}, "Password", false},
        {"passwordSecret", true, "Secret", {}, "", true},
        // While a list is active the notice is silent; the list ends.
        {"password" + tooLong, true, "Old", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        StartModule();
        APP_SetPassword("Old", 3);
        if (c.listBefore) CMDLINE_Execute("auto", CMDLINE_MainOptions);
        EXPECT_EQ(CMDLINE_Execute(c.option.c_str(), CMDLINE_MainOptions), 1);
        char password[APP_PASSWORD_SIZE] = {};
        APP_GetPassword(password);
        EXPECT_EQ(std::string(password), c.password);
        EXPECT_EQ(Boxes(), c.boxes);
        for (const AppRecordedNotice& n : APP_RecordedNotices()) EXPECT_EQ(n.caption, c.caption);
        EXPECT_EQ(CMDLINE_IsActive(), c.listAfter);
        // A list that was stopped before its Auto ran fails the run.
        EXPECT_EQ(APP_GetRunFailed(), c.listBefore && !c.listAfter ? 1 : 0);
    }
}

// The option as the start-up meets it: the command line asks for an exit,
// so nobody waits at the screen.
TEST_F(CmdLine, ExitAndItsTimeout)
{
    struct Case {
        const char* option;
        bool queued;
        int32_t timeout;                            // TimeoutConnect afterwards
        std::vector<std::string> entries, errors;   // error file, error reports
        int runFailed;
    } cases[] = {
        {"exit", true, 5000, {}, {}, 0},
        {"exitX", true, 5000, {}, {}, 0},
        {"exit,0", true, 0, {}, {}, 0},   // wait without end
        {"exit,10000", true, 10000, {}, {}, 0},
        {"exit,-5", false, 5000, {"Timeout must be >= 0"}, {"Timeout must be >= 0"}, 1},
        // Reported, queued all the same; the run that ends by itself fails.
        {"exit,12x", true, 5000, {"CMDLINE_GetDecValue: Not a decimal value"}, {}, 1},
        {"exit,", true, 5000, {"CMDLINE_GetDecValue: Missing value"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        StartModule();
        fs::remove("Tamrin.err");
        CMDLINE_SetUnattended(CMDLINE_AsksForExit(c.option, CMDLINE_MainOptions));
        EXPECT_EQ(CMDLINE_Execute(c.option, CMDLINE_MainOptions), 1);
        EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), c.timeout);
        EXPECT_EQ(CMDLINE_IsActive(), c.queued);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(ErrorFileEntries(), c.entries);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_EQ(APP_GetRunFailed(), c.runFailed);
        Ticks(2);
        EXPECT_EQ(g_shell.ran, c.queued ? std::vector<int>{IDM_EXIT} : std::vector<int>{});
    }
}

// -- the command list ----------------------------------------------------------

TEST_F(CmdLine, CommandsRunInTheOrderGivenAndTheEndRunsTheExit)
{
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Execute("verify", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    Ticks(1);
    EXPECT_EQ(g_shell.ran, (std::vector<int>{IDM_TARGET_AUTO}));
    EXPECT_TRUE(CMDLINE_IsActive());
    Ticks(5);
    EXPECT_EQ(g_shell.ran, (std::vector<int>{IDM_TARGET_AUTO, IDM_TARGET_VERIFY_CRC, IDM_EXIT}));
    // The end of the list hands the exit over once more; the frame is gone by then.
    EXPECT_EQ(g_shell.handed, (std::vector<int>{IDM_TARGET_AUTO, IDM_TARGET_VERIFY_CRC, IDM_EXIT, IDM_EXIT}));
    EXPECT_FALSE(CMDLINE_IsActive());
}

// The order of the options is kept: an exit queued first ends the run first.
// What never ran then fails it, and the log says what.
TEST_F(CmdLine, AnExitQueuedFirstRunsFirstAndFailsTheRun)
{
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Execute("verify", CMDLINE_MainOptions);
    Ticks(3);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_NE(ViewLog_RecordedText().find("Command list ended: auto, verify not run\r\n"), std::string::npos);
    EXPECT_EQ(ErrorFileEntries(), std::vector<std::string>{"Command list ended: auto, verify not run"});
}

TEST_F(CmdLine, AnEntryRefusedWhileACommandRunsIsTriedAgainAtTheNextTick)
{
    CMDLINE_Execute("program", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    g_shell.busy = true;
    Ticks(2);
    EXPECT_EQ(g_shell.handed, (std::vector<int>{IDM_TARGET_PROGRAM, IDM_TARGET_PROGRAM}));
    EXPECT_TRUE(g_shell.ran.empty());
    EXPECT_TRUE(CMDLINE_IsActive());
    g_shell.busy = false;
    Ticks(1);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_TARGET_PROGRAM});
    Ticks(1);
    EXPECT_EQ(g_shell.ran, (std::vector<int>{IDM_TARGET_PROGRAM, IDM_EXIT}));
}

TEST_F(CmdLine, AnErrorReportInsideACommandEndsTheListAndTheExitFollows)
{
    g_shell.body = [](int) { APP_Error("Error during job"); };
    CMDLINE_Execute("program", CMDLINE_MainOptions);
    CMDLINE_Execute("verify", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    Ticks(3);
    // The report's stop finds the executor busy; the exit runs once the command is done.
    EXPECT_EQ(g_shell.handed, (std::vector<int>{IDM_TARGET_PROGRAM, IDM_EXIT, IDM_EXIT}));
    EXPECT_EQ(g_shell.ran, (std::vector<int>{IDM_TARGET_PROGRAM, IDM_EXIT}));
    ASSERT_EQ(APP_RecordedErrorDetails().size(), 1u);
    EXPECT_EQ(APP_RecordedErrorDetails()[0].timed_ms, 2000u);
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

TEST_F(CmdLine, StopRunsAQueuedExitOnly)
{
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Stop();
    EXPECT_FALSE(CMDLINE_IsActive());
    EXPECT_TRUE(g_shell.handed.empty());

    StartModule();
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    CMDLINE_Stop();
    EXPECT_FALSE(CMDLINE_IsActive());
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
    Ticks(2);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
}

TEST_F(CmdLine, NoticesAreSilentWhileTheListRuns)
{
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    EXPECT_EQ(APP_Notify(nullptr, "Job succeed ", "Auto", APP_MB_OK), 0);
    EXPECT_TRUE(APP_RecordedNotices().empty());
    Ticks(1);
    EXPECT_FALSE(CMDLINE_IsActive());
    APP_Notify(nullptr, "Job succeed ", "Auto", APP_MB_OK);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Job succeed "});
}

TEST_F(CmdLine, AMalformedValueEndsTheListAtTheNextTick)
{
    g_shell.body = [](int) { CMDLINE_GetHexValue(); };
    CMDLINE_Execute("relocate0x10g", CMDLINE_MainOptions);
    CMDLINE_Execute("verify", CMDLINE_MainOptions);
    Ticks(3);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_CMD_RELOCATE});
    EXPECT_FALSE(CMDLINE_IsActive());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"CMDLINE_GetHexValue: Not a hex value"});
    // The reader's report keeps the status; the verify that never ran does not.
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_NE(ViewLog_RecordedText().find("Command list ended: verify not run\r\n"), std::string::npos);
}

// -- the error file and the exit status of an unattended run ------------------

TEST_F(CmdLine, AnUnattendedRunWritesTheErrorFileAndFails)
{
    std::ofstream("Tamrin.err", std::ios::binary) << "an older run's text that is longer";
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    CMDLINE_Execute("baudrate57600x", CMDLINE_MainOptions);
    CMDLINE_Execute("password", CMDLINE_MainOptions);
    EXPECT_EQ(ErrorFileText(), "\r\n* 2013-09-16, 10:18:13\r\nCMDLINE_GetDecValue: Not a decimal value"
                               "\r\n* 2013-09-16, 10:18:13\r\nCMDLINE_GetString: Missing string");
    EXPECT_TRUE(APP_RecordedNotices().empty()) << "no box in an unattended run";
    EXPECT_EQ(APP_GetRunFailed(), 1);
    Ticks(2);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT}) << "Auto must not run after a malformed option";
}

std::vector<std::string> g_echoed;

TEST_F(CmdLine, AConsoleHearsTheFailuresThatOnlyTheErrorFileWouldHold)
{
    g_echoed.clear();
    CMDLINE_SetErrorEcho([](const char* text, const char* caption) {
        g_echoed.push_back(std::string(caption) + ": " + text);
    });
    CMDLINE_SetUnattended(true);
    CMDLINE_Execute("baudrate57600x", CMDLINE_MainOptions);
    CMDLINE_Execute("password", CMDLINE_MainOptions);   // the empty password is no failure
    CMDLINE_Execute(("password" + std::string(100, 'p')).c_str(), CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    CMDLINE_SetErrorEcho(nullptr);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(g_echoed, (std::vector<std::string>{"Tamrin: CMDLINE_GetDecValue: Not a decimal value",
                                                  "Password: Password to long"}));
    EXPECT_EQ(ErrorFileEntries(),
              (std::vector<std::string>{"CMDLINE_GetDecValue: Not a decimal value",
                                        "CMDLINE_GetString: Missing string", "Password to long"}));
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

// -- whole command lines ---------------------------------------------------------

// What a command line came to: the start-up's walk, what the shell then does
// with the result (an unknown option drops the list, else the target
// answers and the command timer ticks), and what the run left behind.
struct Outcome {
    CmdLineWalk walk;
    int status = 0;
    std::vector<std::string> entries;   // of the error file
    std::vector<std::string> boxes;     // message boxes that wait for a click
    std::vector<std::string> errors;    // error reports; " (2 s)" when the box closes itself
    std::vector<std::string> log;       // lines of the application log
    std::vector<int> ran;
    bool quietAfter = false;   // notices still silent once the list is over
    std::string password;
};

Outcome RunCommandLine(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    Outcome o;
    const char* dataFile = nullptr;
    o.walk = CMDLINE_Walk(static_cast<int>(argv.size()), argv.data(), CMDLINE_MainOptions, &dataFile);
    if (!o.walk.ended) {
        if (!o.walk.known) CMDLINE_Drop();
        Ticks(CMDLINE_QUEUE_SIZE + 2);
    }
    o.status = APP_GetRunFailed();
    o.entries = ErrorFileEntries();
    o.boxes = Boxes();
    for (const AppRecordedError& e : APP_RecordedErrorDetails())
        o.errors.push_back(e.text + (e.timed_ms ? " (" + std::to_string(e.timed_ms / 1000) + " s)" : ""));
    std::istringstream log(ViewLog_RecordedText());
    for (std::string line; std::getline(log, line);) o.log.push_back(line.substr(0, line.find('\r')));
    o.ran = g_shell.ran;
    o.quietAfter = APP_CommandListActive();   // what the reports ask
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetPassword(password);
    o.password = password;
    return o;
}

// The words of a command line after the program's own, split at blanks;
// "P100" stands for 100 characters of password.
std::vector<std::string> Words(const char* line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        const size_t at = w.find("P100");
        if (at != std::string::npos) w.replace(at, 4, std::string(100, 'p'));
        words.push_back(w);
    }
    return words;
}

// Command lines as the launcher's template gives them (every value a
// delivery may hold) and as a person types them. A line with an exit never
// shows a box that waits, records its problems in the error file and the
// log, and ends with 1 when it did not do what it was started for; a line
// without one reports in boxes and keeps its status.
TEST_F(CmdLinePort, CommandLines)
{
    const std::string notDec = "CMDLINE_GetDecValue: Not a decimal value";
    const std::string noDec = "CMDLINE_GetDecValue: Missing value";
    const std::string noStr = "CMDLINE_GetString: Missing string";
    const std::string tooLong = "Password to long";
    const std::string noName = "\"\" is not a valid command !";
    const std::string notRun = "Command list ended: auto not run";
    const std::string timeout = "Timeout must be >= 0";
    const std::string bogus = "\"bogus\" is not a valid command !";
    const int A = IDM_TARGET_AUTO, E = IDM_EXIT;
    struct Case {
        const char* line;
        int status;
        std::vector<std::string> entries, boxes, errors, log;   // error file, boxes that wait, reports
        std::vector<int> ran;
        bool ended;                     // the walk ran the exit
        const char* password = "Old";   // afterwards
        bool portFails = false;         // the port is present but cannot be set up
    } cases[] = {
        // The launcher: PWD= gives the empty password, which flashes.
        {"fw.mot -com3 -baudrate57600 -password -auto -exit", 0, {noStr}, {}, {}, {noStr}, {A, E}, false, ""},
        {"fw.mot -com3 -baudrate57600 -passwordQZR -auto -exit", 0, {}, {}, {}, {}, {A, E}, false, "QZR"},
        {"fw.mot -password /exit -baudrate57600x",
         1,
         {noStr, notDec},
         {},
         {},
         {noStr, notDec},
         {E},
         true,
         ""},
        // BAUD= empty or malformed, before or after the exit: the exit runs at
        // once, and what never ran is named.
        {"fw.mot -com3 -baudrate -passwordQZR -auto -exit",
         1,
         {noDec, notRun},
         {},
         {},
         {noDec, notRun},
         {E},
         true,
         "QZR"},
        {"fw.mot -com3 -baudrate57600x -auto -exit",
         1,
         {notDec, notRun},
         {},
         {},
         {notDec, notRun},
         {E},
         true},
        {"fw.mot /exit -auto -baudrate57600x", 1, {notDec, notRun}, {}, {}, {notDec, notRun}, {E}, true},
        // -com 3: the 3 is a word of its own.
        {"fw.mot -com 3 -auto -exit",
         1,
         {noDec, notRun},
         {},
         {},
         {noDec, "Argument ignored: 3", notRun},
         {E},
         true},
        // A failure after the exit ends the walk there: nothing after it is
        // read. Every report of such a run is in the error file and the log.
        {"fw.mot -exit -com99 -auto -passwordQZR",
         1,
         {"Illegal COM port!"},
         {},
         {"Illegal COM port! (2 s)"},
         {"Illegal COM port!"},
         {E},
         true},
        {"fw.mot -exit -baudrate57601 -auto",
         1,
         {"Illegal baudrate!"},
         {},
         {"Illegal baudrate! (2 s)"},
         {"Illegal baudrate!"},
         {E},
         true},
        {"fw.mot -exit -com3 -auto",
         1,
         {"SetupComm failed", "SetupComm failed", "SetupComm failed"},
         {},
         {"SetupComm failed (2 s)"},
         {"SetupComm failed", "SetupComm failed", "SetupComm failed"},
         {E},
         true,
         "Old",
         true},
        {"fw.mot -exit -passwordP100 -auto", 1, {tooLong}, {}, {}, {tooLong}, {E}, true},
        {"fw.mot -passwordP100 -auto -exit", 1, {tooLong, notRun}, {}, {}, {tooLong, notRun}, {E}, true},
        // The order is kept: an exit before the job ends the run first, and
        // the job that never ran fails it.
        {"fw.mot -exit -auto", 1, {notRun}, {}, {}, {notRun}, {E}, false},
        // No exit queued after the walk: interactive again.
        // (What was reported while the line still asked for an exit is recorded.)
        {"fw.hex -exit,-5", 1, {timeout}, {}, {"Timeout must be >= 0 (2 s)"}, {timeout}, {}, false},
        {"fw.hex -exit,-5 -auto",
         1,
         {timeout},
         {},
         {"Timeout must be >= 0 (2 s)"},
         {timeout, notRun},
         {},
         false},
        {"fw.mot -exit,-5 -bogus",
         1,
         {timeout, bogus},
         {},
         {"Timeout must be >= 0 (2 s)"},
         {timeout, bogus},
         {},
         false},
        // An unknown option in a run that ends by itself: recorded, no box, and
        // the run ends with 1. %COM% empty gives "-", a port typed as 3 "-3".
        {"fw.mot - -baudrate57600 -passwordQZR -auto -exit",
         1,
         {noName, notRun},
         {},
         {},
         {noName, notRun},
         {E},
         true,
         "QZR"},
        {"fw.mot -3 -baudrate57600 -passwordQZR -auto -exit",
         1,
         {"\"3\" is not a valid command !", notRun},
         {},
         {},
         {"\"3\" is not a valid command !", notRun},
         {E},
         true,
         "QZR"},
        {"fw.hex -bogus -exit", 1, {bogus}, {}, {}, {bogus}, {E}, true},
        // -? in such a run: the help goes to the log, and the run goes on.
        {"fw.mot -? -auto -exit", 0, {}, {}, {}, {"(help)"}, {A, E}, false},
        // Interactive: the help box after the unknown option; the list never
        // starts, and the job it would have run fails the run.
        {"fw.hex -bogus -auto", 1, {}, {bogus}, {}, {notRun}, {}, false},
        // Interactive: the reader's box, and the list runs; one that runs
        // already ends, and what it never ran fails the run.
        {"fw.hex -baudrate57600x -auto", 0, {}, {notDec}, {}, {}, {A}, false},
        {"fw.hex -password -auto", 0, {}, {noStr}, {}, {}, {A}, false, ""},
        {"fw.hex -auto -password", 1, {noStr}, {noStr}, {}, {notRun}, {}, false, ""},
        {"fw.hex -passwordP100 -auto", 1, {}, {tooLong}, {}, {notRun}, {}, false},
        {"fw.hex -baudrate57601 -auto", 1, {}, {}, {"Illegal baudrate!"}, {notRun}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fresh();
        fs::remove("Tamrin.err");
        ViewLog_RecordClear();
        APP_SetPassword("Old", 3);
        dev.fail_queues = c.portFails;
        const Outcome o = RunCommandLine(Words(c.line));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.entries, c.entries);
        EXPECT_EQ(o.boxes, c.boxes);
        EXPECT_EQ(o.errors, c.errors);
        if (c.log == std::vector<std::string>{"(help)"}) {
            // The help's lines, one per row.
            ASSERT_FALSE(o.log.empty());
            EXPECT_EQ(o.log.front(), "Valid command line options:");
            EXPECT_EQ(o.log.back(), "-?\t\tShows this box");
        } else {
            EXPECT_EQ(o.log, c.log);
        }
        EXPECT_EQ(o.ran, c.ran);
        EXPECT_EQ(o.walk.ended, c.ended);
        bool unknown = false;
        for (const auto* told : {&c.entries, &c.boxes})
            for (const std::string& t : *told)
                unknown = unknown || t.find("not a valid command") != std::string::npos;
        EXPECT_EQ(o.walk.known, !unknown);
        EXPECT_EQ(o.password, c.password);
        if (!g_shell.frameGone) {
            // The loader stays open: whatever comes later is shown to the person.
            EXPECT_FALSE(o.quietAfter);
            EXPECT_EQ(APP_Notify(nullptr, "Job succeed ", "Auto", APP_MB_OK), APP_IDOK);
        }
        EXPECT_EQ(ErrorFileExists(), !c.entries.empty());
    }
}

// The walk hands the shell the data file named by the first word, and
// nothing but it.
TEST_F(CmdLine, OnlyTheFirstWordNamesTheDataFile)
{
    const struct {
        std::vector<const char*> words;
        const char* dataFile;
    } cases[] = {
        {{"fw.mot", "-auto"}, "fw.mot"},
        {{"-auto", "fw.mot"}, nullptr},
        {{"/auto"}, nullptr},
        {{"a.hex", "b.hex"}, "a.hex"},
    };
    for (const auto& c : cases) {
        StartModule();
        const char* dataFile = "unset";
        const CmdLineWalk walk =
            CMDLINE_Walk(static_cast<int>(c.words.size()), c.words.data(), CMDLINE_MainOptions, &dataFile);
        EXPECT_TRUE(walk.known);
        EXPECT_STREQ(dataFile ? dataFile : "(none)", c.dataFile ? c.dataFile : "(none)");
    }
}

TEST_F(CmdLine, TheTimeStampIsTheLocalTime)
{
    CMDLINE_SetClock(nullptr);
    auto stamp = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char line[64];
        std::snprintf(line, sizeof line, "* %4d-%02d-%02d, %02d:%02d:%02d\r\n", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(line);
    };
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    const std::time_t before = std::time(nullptr);
    CMDLINE_Execute("baudrate", CMDLINE_MainOptions);
    const std::time_t after = std::time(nullptr);
    std::set<std::string> possible;
    for (std::time_t t = before; t <= after; ++t)
        possible.insert("\r\n" + stamp(t) + "CMDLINE_GetDecValue: Missing value");
    EXPECT_TRUE(possible.count(ErrorFileText())) << ErrorFileText();
}

// -- limits --------------------------------------------------------------------

TEST_F(CmdLine, TwentyCommandsFitATwentyFirstIsReported)
{
    for (int i = 0; i < CMDLINE_QUEUE_SIZE; ++i) CMDLINE_Execute("verify", CMDLINE_MainOptions);
    EXPECT_TRUE(APP_RecordedNotices().empty());
    EXPECT_EQ(CMDLINE_Execute("clear", CMDLINE_MainOptions), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "CMDLINE_Execute: Too many commands (at most 20), \"clear\" not queued"});
    EXPECT_NE(ErrorFileText().find("Too many commands"), std::string::npos);
    Ticks(2);
    EXPECT_TRUE(g_shell.ran.empty());
    EXPECT_EQ(APP_GetRunFailed(), 1) << "twenty commands were asked for and none ran";
}

TEST_F(CmdLine, AnExitBeyondTheTwentiethStillEndsTheRun)
{
    for (int i = 0; i < CMDLINE_QUEUE_SIZE; ++i) CMDLINE_Execute("verify", CMDLINE_MainOptions);
    CMDLINE_Execute("exit,3000", CMDLINE_MainOptions);
    EXPECT_TRUE(APP_RecordedNotices().empty());
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), 3000);
    EXPECT_EQ(APP_GetRunFailed(), 1);
    Ticks(2);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
}

TEST_F(CmdLine, TheTwentiethCommandRuns)
{
    for (int i = 0; i < CMDLINE_QUEUE_SIZE - 1; ++i) CMDLINE_Execute("verify", CMDLINE_MainOptions);
    CMDLINE_Execute("exit", CMDLINE_MainOptions);
    Ticks(CMDLINE_QUEUE_SIZE + 1);
    ASSERT_EQ(g_shell.ran.size(), static_cast<size_t>(CMDLINE_QUEUE_SIZE));
    EXPECT_EQ(g_shell.ran.back(), IDM_EXIT);
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

TEST_F(CmdLine, ArgumentsLongerThan199CharactersAreReported)
{
    const std::string fits(CMDLINE_ARGUMENT_MAX, 'a'), over(CMDLINE_ARGUMENT_MAX + 1, 'a');
    CMDLINE_Execute(("saveas" + fits).c_str(), CMDLINE_MainOptions);
    Ticks(1);
    EXPECT_EQ(g_shell.seen, std::vector<std::string>{fits});
    EXPECT_TRUE(APP_RecordedNotices().empty());

    StartModule();
    APP_SetPassword("Old", 3);
    for (const char* name : {"saveas", "password"}) {
        EXPECT_EQ(CMDLINE_Execute((name + over).c_str(), CMDLINE_MainOptions), 1);
    }
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "CMDLINE_Execute: Argument of \"saveas\" too long (at most 199 characters)",
                           "CMDLINE_Execute: Argument of \"password\" too long (at most 199 characters)"}));
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetPassword(password);
    EXPECT_STREQ(password, "Old");
    EXPECT_FALSE(CMDLINE_IsActive());
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

TEST_F(CmdLine, AnExitWithAnOverlongArgumentStillEndsTheRun)
{
    CMDLINE_Execute("auto", CMDLINE_MainOptions);
    CMDLINE_Execute(("exit," + std::string(CMDLINE_ARGUMENT_MAX, '1')).c_str(), CMDLINE_MainOptions);
    EXPECT_TRUE(APP_RecordedNotices().empty());
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), 5000);
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_NE(ErrorFileText().find("Argument of \"exit\" too long"), std::string::npos);
    Ticks(2);
    EXPECT_EQ(g_shell.ran, std::vector<int>{IDM_EXIT});
}

}   // namespace
