// The project module on real files: the format as it reads and writes,
// the growth of the text, and every failure message.
#include <sys/stat.h>

#include <cstring>

#include "project_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Fixture for the project-module tests: each test writes real files and opens them through
// PRJ_Open, and OpenText gives a case a freshly opened project with no reports left over from the
// open.
class ProjectFile : public ProjectTest {
protected:
    // Opens `text` as a project file; the recorder starts empty.
    void OpenText(const std::string& text)
    {
        // The file is always written under the same name, so each case replaces the previous
        // case's text; callers close the project before the next OpenText.
        Write(Path("p.tamrin"), text);
        ASSERT_TRUE(PRJ_Open(Path("p.tamrin").c_str()));
        // Clearing here means each expectation on APP_RecordedErrors sees only what the call under
        // test reported, not anything from writing or opening.
        APP_RecordClear();
    }
};

// One row of the number table: the file's text, the section and key looked up, the expected return
// (0 when a value was read, 1 otherwise), the value expected in the out parameter, and the single
// error message or an empty text.
struct IntCase {
    const char* file;
    const char* section;
    const char* key;
    int result;
    int32_t value;
    const char* error;   // the one report, or "" for none
};

// A result of 1 with an empty error is a key that is absent or does not match; only malformed
// values and indexes produce a report.
TEST_F(ProjectFile, ReadsNumbersFromATableOfFiles)
{
    // Rows are grouped by the rule they check. The index in brackets is parsed and range-checked
    // but selects nothing, so "Timeout [ 5 ] = 7" reads as 7.
    const IntCase cases[] = {
        {"[COM]\r\n  Timeout = 30000\r\n", "COM", "Timeout", 0, 30000, ""},
        {"[COM]\r\n  Timeout[0] = 0x7530\r\n", "COM", "Timeout", 0, 30000, ""},
        {"[COM]\r\n  Timeout [ 5 ]\t=\t7\r\n", "COM", "Timeout", 0, 7, ""},
        {"[COM]\r\n  Timeout[32767] = 1\r\n", "COM", "Timeout", 0, 1, ""},
        {"[COM]\r\n  Timeout = +12\r\n", "COM", "Timeout", 0, 12, ""},
        {"[COM]\r\n  Timeout = 0xabCD\r\n", "COM", "Timeout", 0, 0xABCD, ""},
        {"[COM]\r\n  Timeout = 2147483647\r\n", "COM", "Timeout", 0, 2147483647, ""},
        {"[COM]\r\n  Timeout = -2147483648\r\n", "COM", "Timeout", 0, INT32_MIN, ""},
        {"[COM]\r\n  Timeout = 0x7FFFFFFF\r\n", "COM", "Timeout", 0, 0x7FFFFFFF, ""},
        // The range, with its limits written out.
        {"[COM]\r\n  Baudrate = 2147483648\r\n", "COM", "Baudrate", 1, 0, "Expected a value <= 2147483647"},
        {"[COM]\r\n  Baudrate = -2147483649\r\n", "COM", "Baudrate", 1, 0, "Expected a value >= -2147483648"},
        {"[COM]\r\n  Baudrate = 0x80000000\r\n", "COM", "Baudrate", 1, 0, "Expected a value <= 2147483647"},
        {"[COM]\r\n  Baudrate = 0xFFFFFFFFFFFFFFFFFFFF\r\n", "COM", "Baudrate", 1, 0,
         "Expected a value <= 2147483647"},
        {"[COM]\r\n  Baudrate = 99999999999999999999999\r\n", "COM", "Baudrate", 1, 0,
         "Expected a value <= 2147483647"},
        {"[COM]\r\n  Baudrate = 0x\r\n", "COM", "Baudrate", 1, 0, "Expecting a number"},
        {"[COM]\r\n  Baudrate = abc\r\n", "COM", "Baudrate", 1, 0, "Expecting a number"},
        {"[COM]\r\n  Baudrate = \"9600\"\r\n", "COM", "Baudrate", 1, 0, "Expecting a number"},
        {"[COM]\r\n  Baudrate =", "COM", "Baudrate", 1, 0, "Expecting a number"},
        // The index: read like a settings number, at most 32767, then "]" and "=".
        {"[COM]\r\n  Timeout[32768] = 1\r\n", "COM", "Timeout", 1, 0, "Expected a value <= 32767"},
        {"[COM]\r\n  Timeout[99999999999] = 1\r\n", "COM", "Timeout", 1, 0, "Expected a value >= 0"},
        {"[COM]\r\n  Timeout[x] = 1\r\n", "COM", "Timeout", 1, 0, "Expecting a number"},
        {"[COM]\r\n  Timeout[1 = 5\r\n", "COM", "Timeout", 1, 0, "Expected ']', got '='"},
        {"[COM]\r\n  Timeout[1] 5\r\n", "COM", "Timeout", 1, 0, "Expected '=', got '5'"},
        {"[COM]\r\n  Timeout[1]", "COM", "Timeout", 1, 0, "Expected '=', got ''"},
        // Sections without regard to case, keys with it.
        {"[com]\r\n  Baudrate = 57600\r\n", "COM", "Baudrate", 0, 57600, ""},
        {" \t[Com]\r\n  Baudrate = 57600\r\n", "COM", "Baudrate", 0, 57600, ""},
        {"[COM]\r\n  baudrate = 57600\r\n", "COM", "Baudrate", 1, 0, ""},
        // A header counts only with its line break, and with nothing but blanks behind "]".
        {"[X]\r\n  Baudrate = 1\r\n[COM]", "COM", "Baudrate", 1, 0, ""},
        {"[COM] Baudrate = 1\r\n", "COM", "Baudrate", 1, 0, ""},
        {"[COM] junk\r\n  Baudrate = 1\r\n", "COM", "Baudrate", 1, 0, ""},
        {"[COM]  \n  Baudrate = 3\n", "COM", "Baudrate", 0, 3, ""},
        // A key is the whole name, followed by "=" or "[".
        {"[COM]\r\n  Timeout: 5\r\n", "COM", "Timeout", 1, 0, ""},
        {"[COM]\r\n  TimeoutConnect = 5\r\n", "COM", "Timeout", 1, 0, ""},
        {"[COM]\r\n  Time = 5\r\n", "COM", "Timeout", 1, 0, ""},
        // The entries end at a line that begins with "[" after its blanks; the
        // first header and the first line of a key count.
        {"[COM]\r\n  [X]\r\n  Timeout = 5\r\n", "COM", "Timeout", 1, 0, ""},
        {"[COM]\r\n[X]\r\n[com]\r\n  Timeout = 5\r\n", "COM", "Timeout", 1, 0, ""},
        {"[COM]\r\n  Timeout = 1\r\n  Timeout = 2\r\n", "COM", "Timeout", 0, 1, ""},
        {"[X]\r\n  Timeout = 1\r\n[COM]\r\n  Timeout = 2\r\n", "COM", "Timeout", 0, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
        OpenText(c.file);
        // No row expects 77, so each failing row, which expects 0, shows that PRJ_GetInt writes 0
        // into the out parameter instead of leaving it untouched.
        int32_t out = 77;
        EXPECT_EQ(PRJ_GetInt(c.section, c.key, &out), c.result);
        EXPECT_EQ(out, c.value);
        // A report and a failed run go together: each row with an error text expects
        // APP_GetRunFailed to be 1, and each row without one expects 0, so a missing key does not
        // fail the run.
        EXPECT_EQ(APP_RecordedErrors(), *c.error ? Strings{c.error} : Strings{});
        EXPECT_EQ(APP_GetRunFailed(), *c.error ? 1 : 0);
        // Closing before the next OpenText keeps each row on its own file and its own open
        // project.
        PRJ_Close();
    }
}

// One row of the text table; size is the buffer size passed to PRJ_GetString, counting the
// terminating zero.
struct StringCase {
    const char* file;
    int size;
    int result;
    const char* value;
    const char* error;
};

// With size 5, "COM3" fits as four characters and a zero, while "COM33" needs six, so the reader
// reports the fifth character '3' where it wanted the closing quote and returns an empty text.
TEST_F(ProjectFile, ReadsTextsFromATableOfFiles)
{
    const StringCase cases[] = {
        {"[HexFile]\r\n  Filename = \"C:\\fw\\fw.mot\"\r\n", 260, 0, "C:\\fw\\fw.mot", ""},
        {"[HexFile]\r\n  Filename[2]=\"a b\"\r\n", 260, 0, "a b", ""},
        {"[HexFile]\r\n  Filename = \"\"\r\n", 260, 0, "", ""},
        {"[HexFile]\r\n  Filename = \"COM3\"\r\n", 5, 0, "COM3", ""},
        {"[HexFile]\r\n  Filename = \"COM33\"\r\n", 5, 1, "", "Expected '\"', got '3'"},
        {"[HexFile]\r\n  Filename = C:\\fw\r\n", 260, 1, "", "Expected '\"', got 'C'"},
        {"[HexFile]\r\n  Filename = \"C:\\fw", 260, 1, "", "Expected '\"', got ''"},
        {"[HexFile]\r\n  Filename = \"C:\\fw\r\n  Other = \"x\"\r\n", 260, 1, "", "Expected '\"', got '\r'"},
        {"[HexFile]\r\n  Filename \"C:\\fw\"\r\n", 260, 1, "", ""},   // no "=": not this key's line
        {"[HexFile]\r\n", 260, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
        OpenText(c.file);
        char dest[300];
        // Filling the buffer with 'x' means a row expecting "" proves the reader wrote a
        // terminating zero at the start even on failure, rather than leaving the buffer as it was.
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(PRJ_GetString("HexFile", "Filename", dest, c.size), c.result);
        EXPECT_STREQ(dest, c.value);
        EXPECT_EQ(APP_RecordedErrors(), *c.error ? Strings{c.error} : Strings{});
        PRJ_Close();
    }
}

// One write in a case: a non-null text goes through PRJ_SetString, and a null text writes number
// through PRJ_SetInt.
struct Entry {
    const char* section;
    const char* key;
    const char* text;   // null: the number
    int32_t number;
};

// start is the file's text before the writes and result its text afterwards, both compared byte
// for byte, line ends included.
struct WriteCase {
    const char* name;
    const char* start;
    std::vector<Entry> writes;
    const char* result;
};

// The rows show the layout rules: an entry is two blanks, the key, " = " and the value with CR LF,
// a text in double quotes. A replaced line drops its index and hex form, and a new key goes before
// the first key of its section that does not sort before it, ignoring case.
TEST_F(ProjectFile, WritesInPlaceAndInsertsNewKeysInAlphabeticalOrder)
{
    const WriteCase cases[] = {
        {"the example's order from an empty file",
         "",
         {{"HexFile", "Filename", "C:\\fw\\fw.mot", 0},
          {"Password", "Contents", "", 0},
          {"COM", "StopBits", nullptr, 0},
          {"COM", "Parity", nullptr, 1},
          {"COM", "Port", nullptr, 2},
          {"COM", "VPort", "COM3", 0},
          {"COM", "Baudrate", nullptr, 57600},
          {"COM", "Timeout", nullptr, 30000}},
         kExampleProject},
        {"a key's line is replaced where it stands, index and all",
         "[COM]\r\n  Baudrate[0] = 0x2580\r\n  Zeta = 1\r\n",
         {{"COM", "Baudrate", nullptr, -5}},
         "[COM]\r\n  Baudrate = -5\r\n  Zeta = 1\r\n"},
        {"a new key goes before the next section",
         "[COM]\r\n  A = 1\r\n[X]\r\n  Z = 1\r\n",
         {{"COM", "Z", nullptr, 2}},
         "[COM]\r\n  A = 1\r\n  Z = 2\r\n[X]\r\n  Z = 1\r\n"},
        {"the comparison ignores case and looks behind the blanks",
         "[COM]\r\n; note\r\n\r\n\tport = 1\r\n",
         {{"COM", "Parity", nullptr, 3}},
         "[COM]\r\n; note\r\n\r\n  Parity = 3\r\n\tport = 1\r\n"},
        {"a lower-case key is another key; the new one goes before it",
         "[COM]\r\n  baudrate = 1\r\n",
         {{"COM", "Baudrate", nullptr, 2}},
         "[COM]\r\n  Baudrate = 2\r\n  baudrate = 1\r\n"},
        {"a lower-case section header is the section",
         "[com]\r\n  Parity = 1\r\n",
         {{"COM", "Baudrate", nullptr, 9600}},
         "[com]\r\n  Baudrate = 9600\r\n  Parity = 1\r\n"},
        {"a new section goes to the end",
         "[X]\r\n  A = 1\r\n",
         {{"COM", "VPort", "COM1", 0}},
         "[X]\r\n  A = 1\r\n[COM]\r\n  VPort = \"COM1\"\r\n"},
        {"an unfinished last line is ended before anything follows it",
         "[X]\r\n  A = 1",
         {{"COM", "B", nullptr, 1}, {"X", "B", nullptr, 2}},
         "[X]\r\n  A = 1\r\n  B = 2\r\n[COM]\r\n  B = 1\r\n"},
        {"a header on an unfinished last line is ended, not repeated",
         "[X]\r\n  A = 1\r\n[COM]",
         {{"COM", "B", nullptr, 1}},
         "[X]\r\n  A = 1\r\n[COM]\r\n  B = 1\r\n"},
        {"a key on an unfinished last line is replaced with its line end",
         "[COM]\r\n  Parity = 1",
         {{"COM", "Parity", nullptr, 2}},
         "[COM]\r\n  Parity = 2\r\n"},
        {"a line that ends in LF alone is replaced whole",
         "[COM]\n  Parity = 1\n  Port = 2\n",
         {{"COM", "Parity", nullptr, 0}},
         "[COM]\n  Parity = 0\r\n  Port = 2\n"},
    };
    // Every case starts from its own freshly written file, so the texts of earlier cases do not
    // carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenText(c.start);
        for (const Entry& w : c.writes) {
            if (w.text) {
                PRJ_SetString(w.section, w.key, w.text);
            } else {
                PRJ_SetInt(w.section, w.key, w.number);
            }
        }
        // The snapshot exposes the module's in-memory text, so the result can be checked both
        // before and after it reaches the disk.
        const PrjSnapshot s = PRJ_Snapshot();
        EXPECT_EQ(s.text, c.result);
        // The change count goes up by one per set call in these cases, including two writes to
        // different sections of a file whose last line was unfinished.
        EXPECT_EQ(s.modified, c.writes.size());
        // Each key reads back as written.
        for (const Entry& w : c.writes) {
            if (w.text) {
                char got[100];
                EXPECT_EQ(PRJ_GetString(w.section, w.key, got, sizeof got), 0);
                EXPECT_STREQ(got, w.text);
            } else {
                int32_t got = 77;
                EXPECT_EQ(PRJ_GetInt(w.section, w.key, &got), 0);
                EXPECT_EQ(got, w.number);
            }
        }
        EXPECT_TRUE(APP_RecordedErrors().empty());
        // Nothing reaches the file before PRJ_Save.
        EXPECT_EQ(Read(Path("p.tamrin")), c.start);
        EXPECT_TRUE(PRJ_Save(nullptr));
        EXPECT_EQ(Read(Path("p.tamrin")), c.result);
        PRJ_Close();
    }
}

// The buffer's capacity is the smallest multiple of 8192 greater than the text's length, so a text
// of exactly 8192 bytes already takes 16384; the bytes past the text are kept zero.
TEST_F(ProjectFile, TheTextGrowsInStepsOf8192ZeroFilled)
{
    // A file of exactly n bytes: a header and one comment line.
    auto fileOf = [](size_t n) {
        // The head is 8 characters and the line end 2, so fileOf(100) gives 90 'c' characters. n
        // must be at least 10, which is why the size 0 row opens an empty text instead.
        const std::string head = "[COM]\r\n;";
        return head + std::string(n - head.size() - 2, 'c') + "\r\n";
    };
    const struct {
        size_t size, capacity;
    } cases[] = {{0, 8192}, {100, 8192}, {8191, 8192}, {8192, 16384}, {16383, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        OpenText(c.size == 0 ? "" : fileOf(c.size));
        PrjSnapshot s = PRJ_Snapshot();
        EXPECT_EQ(s.text.size(), c.size);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_TRUE(s.tailClear);
        EXPECT_EQ(s.modified, 0u);
        PRJ_Close();
    }

    // Writes grow it across a step; a shorter replacement clears what it gives back.
    OpenText(fileOf(8150));
    PRJ_SetString("COM", "VPort", std::string(40, 'v').c_str());
    PrjSnapshot s = PRJ_Snapshot();
    EXPECT_GT(s.text.size(), 8192u);
    EXPECT_EQ(s.capacity, 16384u);
    EXPECT_TRUE(s.tailClear);
    PRJ_SetString("COM", "VPort", "v");
    s = PRJ_Snapshot();
    EXPECT_LT(s.text.size(), 8192u);
    EXPECT_EQ(s.capacity, 16384u);
    EXPECT_TRUE(s.tailClear);
    // Two set calls on the same key count as two changes.
    EXPECT_EQ(PRJ_Snapshot().modified, 2u);

    PRJ_Close();
    // After a close the snapshot shows no open project, no buffer and no path.
    s = PRJ_Snapshot();
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_TRUE(s.path.empty());
}

// Runs `command` through the shell; false when it failed.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Each row first opens a good project and then tries the failing path, so it also checks that a
// failed open discards the project that was open.
TEST_F(ProjectFile, EveryOpenFailureIsReportedAndLeavesNothingOpen)
{
    Write(Path("plain"), "x");
    std::filesystem::create_directory(Path("dir"));
    // The length 20 is given because the literal holds a zero byte before its final CR LF; without
    // it the string would stop at that zero and the file would hold no binary data.
    Write(Path("binary.tamrin"), std::string("[COM]\r\n  Port = 1\0\r\n", 20));
    // One byte over PRJ_TEXT_MAX is refused as too large, while the file of exactly PRJ_TEXT_MAX
    // bytes near the end of the test opens.
    Write(Path("large.tamrin"), std::string(PRJ_TEXT_MAX + 1, '\n'));
    // A single path component of 300 characters is longer than a file system accepts for a name,
    // which the module reports as a filename syntax error.
    const std::string longName = Path(std::string(300, 'n'));
    // A link named loop that points to itself makes an open fail with a too-many-links error,
    // reported with the general invalid-handle message.
    ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
    const std::string open = "Could not open project file [";
    const struct {
        const char* name;
        std::string path;   // "-" for a null path
        std::string error;
    } cases[] = {
        {"null path", "-", "Unable to open project file. No filename specified."},
        {"empty path", "", "Unable to open project file. No filename specified."},
        {"file not found", Path("none.tamrin"), open + Path("none.tamrin") + "]\nFile not found!"},
        {"path not found", Path("plain/p.tamrin"), open + Path("plain/p.tamrin") + "]\nPath not found!"},
        {"access denied", Path("dir"), open + Path("dir") + "]\nAccess is denied!"},
        {"invalid name", longName, open + longName + "]\nThe filename syntax is incorrect!"},
        {"other open failure", Path("loop"), open + Path("loop") + "]\nInvalid file handle!"},
        {"too large", Path("large.tamrin"), open + Path("large.tamrin") + "]\nFile is too large!"},
        {"binary", Path("binary.tamrin"), open + Path("binary.tamrin") + "]\nFile contains binary data!"},
        // These files say they are 4096 bytes long and give fewer.
        {"read short", "/sys/devices/system/cpu/online",
         open + "/sys/devices/system/cpu/online]\nFailed to read data!"},
        // These say they are empty and are not.
        {"longer than its size", "/proc/self/status", open + "/proc/self/status]\nFile is too large!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows on /sys are skipped where that file cannot be read, since the row would then fail
        // for another reason.
        if (c.path.rfind("/sys/", 0) == 0 && access(c.path.c_str(), R_OK) != 0) continue;
        Write(Path("good.tamrin"), kExampleProject);
        ASSERT_TRUE(PRJ_Open(Path("good.tamrin").c_str()));
        // A "-" in the table stands for a null path, and the null and the empty path give the same
        // message.
        EXPECT_FALSE(PRJ_Open(c.path == "-" ? nullptr : c.path.c_str()));
        EXPECT_EQ(APP_RecordedErrors(), Strings{c.error});
        // Open failures are errors, not notices, and each one marks the run as failed.
        EXPECT_TRUE(Notices().empty());
        EXPECT_EQ(APP_GetRunFailed(), 1);
        const PrjSnapshot s = PRJ_Snapshot();
        EXPECT_FALSE(s.opened);   // the project open before is closed as well
        EXPECT_TRUE(s.path.empty());
        EXPECT_TRUE(s.text.empty());
        APP_RecordClear();
    }
    // The limit itself still opens.
    Write(Path("limit.tamrin"), std::string(PRJ_TEXT_MAX, '\n'));
    EXPECT_TRUE(PRJ_Open(Path("limit.tamrin").c_str()));
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

// Each row changes the project and then saves to the failing path; the expectations after it show
// the project stays open and changed, and its own file is written only by the later save.
TEST_F(ProjectFile, EverySaveFailureIsReportedAndTheFileKeptAsItWas)
{
    Write(Path("plain"), "x");
    std::filesystem::create_directory(Path("dir"));
    const std::string longName = Path(std::string(300, 'n'));
    Write(Path("locked.tamrin"), "old");
    Write(Path("readonly.tamrin"), "old");
    chmod(Path("readonly.tamrin").c_str(), 0444);
    // Root writes into read-only files; the immutable flag stops it (ext4).
    const std::string lockedFiles = "'" + Path("locked.tamrin") + "' '" + Path("readonly.tamrin") + "'";
    // The shell's error output is discarded; only its exit status decides locked.
    const bool locked = Shell("chattr +i " + lockedFiles + " 2>/dev/null");
    // The destructor clears the immutable flag on both files when the test ends, also after a
    // failed assertion returns early, so the files can be deleted afterwards.
    struct Unlock {
        std::string files;
        ~Unlock() { Shell("chattr -i " + files + " 2>/dev/null"); }
    } unlock{lockedFiles};
    const std::string save = "Could not save project file [";
    // /dev/full accepts the open and fails every write with no space left, which gives the
    // short-write message.
    const struct {
        const char* name;
        std::string path;
        std::string error;
        bool needsLock;
    } cases[] = {
        {"file not found", Path("gone/p.tamrin"), save + Path("gone/p.tamrin") + "]\nFile not found!", false},
        {"path not found", Path("plain/p.tamrin"), save + Path("plain/p.tamrin") + "]\nPath not found!",
         false},
        {"access denied", Path("locked.tamrin"), save + Path("locked.tamrin") + "]\nAccess is denied!", true},
        {"read-only attribute", Path("readonly.tamrin"),
         save + Path("readonly.tamrin") + "]\nFile has read only attribute!", true},
        {"invalid name", longName, save + longName + "]\nThe filename syntax is incorrect!", false},
        {"other create failure", Path("dir"), save + Path("dir") + "]\nInvalid file handle!", false},
        {"short write", "/dev/full", save + "/dev/full]\nFailed to write data!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsLock && !locked) continue;   // needs root on a file system with chattr
        Write(Path("p.tamrin"), kExampleProject);
        ASSERT_TRUE(PRJ_Open(Path("p.tamrin").c_str()));
        PRJ_SetInt("COM", "Baudrate", 9600);
        // The failed save names another path, so the project's own file must still hold the
        // example text afterwards.
        EXPECT_FALSE(PRJ_Save(c.path.c_str()));
        EXPECT_EQ(APP_RecordedErrors(), Strings{c.error});
        EXPECT_TRUE(Notices().empty());
        // Still open and still changed: a later save writes it.
        EXPECT_TRUE(PRJ_Snapshot().opened);
        EXPECT_EQ(PRJ_Snapshot().modified, 1u);
        EXPECT_EQ(Read(Path("p.tamrin")), kExampleProject);
        // A save with a null path goes to the path the project was opened from, here p.tamrin.
        EXPECT_TRUE(PRJ_Save(nullptr));
        EXPECT_NE(Read(Path("p.tamrin")).find("  Baudrate = 9600\r\n"), std::string::npos);
        PRJ_Close();
        APP_RecordClear();
    }
    // The locked file keeps "old" either way: with the flag set the save cannot write it, and
    // without it the row that would is skipped.
    EXPECT_EQ(Read(Path("locked.tamrin")), "old");

    // No name at all.
    ASSERT_TRUE(PRJ_Create(""));
    EXPECT_FALSE(PRJ_Save(nullptr));
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Unable to save project file. No filename specified."});
    APP_RecordClear();

    // A text the module would not read back is not written.
    Write(Path("big.tamrin"), std::string(PRJ_TEXT_MAX, '\n'));
    ASSERT_TRUE(PRJ_Open(Path("big.tamrin").c_str()));
    PRJ_SetInt("COM", "Baudrate", 9600);
    EXPECT_FALSE(PRJ_Save(nullptr));
    EXPECT_EQ(APP_RecordedErrors(), Strings{save + Path("big.tamrin") + "]\nFile is too large!"});
    // The refused save leaves the file at its original size.
    EXPECT_EQ(Read(Path("big.tamrin")).size(), PRJ_TEXT_MAX);
}

// A quoted text has no escapes: a value that would read back cut short or
// not at all is refused, and the project keeps what it had.
TEST_F(ProjectFile, ATextThatWouldNotReadBackDifferentlyIsRefused)
{
    // stored is true where the value reads back unchanged. A double quote or any CR or LF makes it
    // false, while a single quote, a semicolon, brackets, an equals sign, a tab and the empty text
    // are kept.
    const struct {
        const char* value;
        bool stored;
    } cases[] = {
        {"a\"b", false}, {"\"", false},   {"ab\"", false},     {"a\r\nb", false}, {"a\nb", false},
        {"a\rb", false}, {"a'b;c", true}, {"[x] = \ty", true}, {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
        OpenText(kExampleProject);
        PRJ_SetString("Password", "Contents", c.value);
        char back[100];
        EXPECT_EQ(PRJ_GetString("Password", "Contents", back, sizeof back), 0);
        EXPECT_EQ(std::string(back), c.stored ? c.value : "");   // the example's empty password
        if (c.stored) {
            EXPECT_TRUE(APP_RecordedErrors().empty());
        } else {
            // A refused value changes nothing: the text equals the example, the change count stays
            // 0, and the report names the file, the section and the key.
            EXPECT_EQ(PRJ_Snapshot().text, kExampleProject);
            EXPECT_EQ(PRJ_Snapshot().modified, 0u);
            EXPECT_EQ(APP_RecordedErrors(),
                      Strings{"Could not save project file [" + Path("p.tamrin") +
                              "]\nThe text for [Password] Contents holds a double quote or a line break!"});
        }
        PRJ_Close();
        APP_RecordClear();
    }
}

// A save with nothing changed returns true without creating the file; a save to another path
// writes the copy and clears the change count while the project keeps its own path.
TEST_F(ProjectFile, SavesOnlyAChangedTextToItsOwnOrTheGivenPath)
{
    Write(Path("p.tamrin"), kExampleProject);
    ASSERT_TRUE(PRJ_Open(Path("p.tamrin").c_str()));
    EXPECT_TRUE(PRJ_Save(Path("copy.tamrin").c_str()));   // unchanged: nothing written
    EXPECT_FALSE(std::filesystem::exists(Path("copy.tamrin")));
    PRJ_SetInt("COM", "Parity", 2);
    EXPECT_TRUE(PRJ_Save(Path("copy.tamrin").c_str()));
    EXPECT_EQ(PRJ_Snapshot().modified, 0u);
    EXPECT_NE(Read(Path("copy.tamrin")).find("  Parity = 2\r\n"), std::string::npos);
    EXPECT_EQ(Read(Path("p.tamrin")), kExampleProject);
    EXPECT_EQ(PRJ_Snapshot().path, Path("p.tamrin"));
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

// Create reports an existing name and leaves that file and the open state untouched. For a new
// name it only prepares an empty project counted as one change, so the first save writes an empty
// file.
TEST_F(ProjectFile, CreateRefusesANameThatExistsAndOtherwiseWritesAnEmptyFile)
{
    Write(Path("p.tamrin"), kExampleProject);
    EXPECT_FALSE(PRJ_Create(Path("p.tamrin").c_str()));
    EXPECT_EQ(APP_RecordedErrors(), Strings{"File already exist:\n" + Path("p.tamrin")});
    EXPECT_FALSE(PRJ_Snapshot().opened);
    EXPECT_EQ(Read(Path("p.tamrin")), kExampleProject);
    APP_RecordClear();

    EXPECT_TRUE(PRJ_Create(Path("new.tamrin").c_str()));
    EXPECT_FALSE(std::filesystem::exists(Path("new.tamrin")));   // nothing before the save
    const PrjSnapshot s = PRJ_Snapshot();
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.modified, 1u);
    // Even the empty text has a buffer in steps of 8192.
    EXPECT_EQ(s.capacity % 8192, 0u);
    EXPECT_TRUE(PRJ_Save(nullptr));
    EXPECT_TRUE(std::filesystem::exists(Path("new.tamrin")));
    EXPECT_EQ(Read(Path("new.tamrin")), "");
    PRJ_Close();
    EXPECT_TRUE(APP_RecordedErrors().empty());
    EXPECT_TRUE(Notices().empty());
}

// With no project open, each operation shows a warning notice rather than an error, leaves the run
// unfailed and leaves its out parameters as they were.
TEST_F(ProjectFile, WithoutAProjectEveryOperationWarnsAndDoesNothing)
{
    char text[10] = "kept";
    int32_t number = 5;
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the buffers come
        // in as arguments.
        void (*run)(char*, int32_t*);
    } operations[] = {
        {"save", [](char*, int32_t*) { EXPECT_FALSE(PRJ_Save("x")); }},
        {"close", [](char*, int32_t*) { PRJ_Close(); }},
        {"get string", [](char* t, int32_t*) { EXPECT_EQ(PRJ_GetString("COM", "VPort", t, 10), 1); }},
        {"get number", [](char*, int32_t* n) { EXPECT_EQ(PRJ_GetInt("COM", "Port", n), 1); }},
        {"set string", [](char*, int32_t*) { PRJ_SetString("COM", "VPort", "COM1"); }},
        {"set number", [](char*, int32_t*) { PRJ_SetInt("COM", "Port", 1); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        op.run(text, &number);
        const auto notices = APP_RecordedNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, "No project file opened.");
        EXPECT_EQ(notices[0].caption, " Warning");
        EXPECT_EQ(notices[0].style, APP_MB_ICONEXCLAMATION);
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_EQ(APP_GetRunFailed(), 0);
        EXPECT_FALSE(PRJ_Snapshot().opened);
        APP_RecordClear();
    }
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(number, 5);
    // The attempted save under the relative name x must not have created a file.
    EXPECT_FALSE(std::filesystem::exists("x"));
}

}   // namespace
