#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/report.h"
#include "doubles/report_record.h"
#include "support/settings.h"
#include "support/settings_store.h"

namespace fs = std::filesystem;

namespace {

// Each test gets an empty data folder; the store reads it afresh.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/settings-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("KAL_DATA_FOLDER", folder_.c_str(), 1);
        APP_SettingsReset();
        APP_RecordClear();
    }
    void TearDown() override
    {
        APP_SettingsReset();
        APP_RecordClear();
        unsetenv("KAL_DATA_FOLDER");
        fs::remove_all(folder_);
    }
    std::string Path() const { return folder_ + "/support_tests.ini"; }
    void WriteFile(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string ReadFile() const
    {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string folder_;
};

TEST_F(SettingsFile, LivesInTheDataFolderNamedAfterTheProgram)
{
    EXPECT_EQ(APP_SetSettingInt("COM", "Parity", 1), 0);
    EXPECT_EQ(APP_SettingsPath(), Path());
    EXPECT_EQ(ReadFile(), "[COM]\r\nParity = 1\r\n");
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

TEST_F(SettingsFile, EveryWriteSavesTheWholeFileReadsAddHeaders)
{
    WriteFile("[COM]\r\nTimeout = 1234\r\n");
    char text[100];
    EXPECT_EQ(APP_GetSettingString("PrjFile", "Filename", text, sizeof text), -1);
    EXPECT_EQ(ReadFile(), "[COM]\r\nTimeout = 1234\r\n");   // the header lives in memory until a save
    EXPECT_EQ(APP_SetSettingString("HexFile", "Filename", "C:\\fw\\fw.mot"), 0);
    EXPECT_EQ(ReadFile(),
              "[COM]\r\nTimeout = 1234\r\n[PrjFile]\r\n[HexFile]\r\nFilename=\"C:\\fw\\fw.mot\"\r\n");
    int32_t v = 0;
    EXPECT_EQ(APP_GetSettingInt("COM", "Timeout", &v), 0);
    EXPECT_EQ(v, 1234);
}

TEST_F(SettingsFile, TimeoutsGetTheirDefaultsWrittenBack)
{
    WriteFile("[COM]\r\nTimeoutConnect = 0\r\nTimeout = -1\r\n");
    APP_LoadTimeouts();
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT), -1);   // only the magnitude is checked
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_GET_CRC), 10000);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CHECK_BLANK), 10000);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), 5000);
    EXPECT_EQ(ReadFile(),
              "[COM]\r\nTimeoutConnect = 5000\r\nTimeoutGetCRC = 10000\r\nTimeoutCheckBlank = 10000\r\n"
              "Timeout = -1\r\n");
    EXPECT_TRUE(APP_RecordedErrors().empty());
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

TEST_F(SettingsFile, ABadValueIsReportedAndTheDefaultStays)
{
    WriteFile("[COM]\r\nTimeout = abc\r\n");
    APP_LoadTimeouts();
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Expecting a number");
    EXPECT_EQ(APP_GetRunFailed(), 1);
    // Read as 0, so the default takes over and is written on top of the bad line.
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT), 30000);
}

// The command line's -exit,<ms> changes the wait of this run only: the
// stored value stays in the file for the next run.
TEST_F(SettingsFile, ARunOnlyTimeoutLeavesTheFileAlone)
{
    WriteFile("[COM]\r\nTimeoutConnect = 7000\r\n");
    APP_LoadTimeouts();
    const std::string before = ReadFile();
    EXPECT_EQ(APP_SetTimeout(APP_TIMEOUT_CONNECT, 0), 0);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), 0);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT), 30000);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_NE(before.find("TimeoutConnect = 7000"), std::string::npos);
    EXPECT_EQ(APP_SetTimeout(4, 1), 1);
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

TEST_F(SettingsFile, UndefinedTimeoutKind)
{
    EXPECT_EQ(APP_GetTimeout(4), 0);
    EXPECT_EQ(APP_GetTimeout(-1), 0);
    ASSERT_EQ(APP_RecordedErrors().size(), 2u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Undefined timeout passed to APP_GetTimeout");
}

TEST_F(SettingsFile, AFileBeyondTheLimitIsReportedAndNeverOverwritten)
{
    const std::string big = "[COM]\r\nF=\"" + std::string(30000, 'x') + "\"\r\n";
    WriteFile(big);
    int32_t v = 9;
    EXPECT_EQ(APP_GetSettingInt("COM", "Timeout", &v), 1);
    EXPECT_EQ(v, 9);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Could not open file [" + Path() + "]\nFile is too large!");
    EXPECT_EQ(APP_SetSettingInt("COM", "Timeout", 5), -1);
    EXPECT_EQ(ReadFile(), big);
    EXPECT_EQ(APP_RecordedErrors().size(), 1u);   // reported once
}

// A settings file that may exist but was not read whole is never written by
// the run: the next write would replace the user's settings with defaults or
// with the part before a zero byte. The run goes on with the values it is
// given, kept in memory. Natively a folder stands for a file that cannot be
// opened (as one locked by another program), a file of the system that reads
// more than its size says for one that changed while it was read, and a link
// that points at itself for a failure other than "not found" (a network
// folder reconnecting).
TEST_F(SettingsFile, AFileThatCouldNotBeReadIsNeverOverwritten)
{
    std::string utf16;   // as an editor saves it in UTF-16
    for (char ch : std::string("[COM]\r\nParity = 0\r\n")) utf16 += std::string{ch, '\0'};
    const struct {
        const char* name;
        void (*make)(const std::string& path, const std::string& utf16);
        const char* reason;
    } cases[] = {
        {"cannot be opened", [](const std::string& path, const std::string&) { fs::create_directory(path); },
         "Access is denied!"},
        {"changed while read",
         [](const std::string& path, const std::string&) { fs::create_symlink("/proc/self/status", path); },
         "Failed to read data!"},
        {"a zero byte (saved as UTF-16)",
         [](const std::string& path, const std::string& text) {
             std::ofstream(path, std::ios::binary) << text;
         },
         "File contains binary data!"},
        {"a zero byte at the end",
         [](const std::string& path, const std::string&) {
             std::ofstream(path, std::ios::binary) << std::string("[COM]\r\nParity = 0\r\n\0", 21);
         },
         "File contains binary data!"},
        {"presence unknown",
         [](const std::string& path, const std::string&) { fs::create_symlink(path, path); },
         "Invalid file handle!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path());
        APP_SettingsReset();
        APP_RecordClear();
        c.make(Path(), utf16);
        const bool link = fs::is_symlink(Path());
        const std::string target = link ? fs::read_symlink(Path()).string() : "";
        const std::string bytes = !link && fs::is_regular_file(Path()) ? ReadFile() : "";
        int32_t v = 9;
        EXPECT_EQ(APP_GetSettingInt("COM", "Parity", &v), 1);   // read as without a file
        EXPECT_EQ(v, 9);
        EXPECT_EQ(APP_RecordedErrors(),
                  std::vector<std::string>{"Could not open file [" + Path() + "]\n" + c.reason});
        // What a run writes at start-up and at its end: nothing reaches the
        // file, but the run has the values it was given.
        APP_LoadTimeouts();
        EXPECT_EQ(APP_SetSettingString("PrjFile", "Filename", "C:\\p.tamrin"), -1);
        EXPECT_EQ(APP_SetSettingInt("COM", "Parity", 2), -1);
        EXPECT_EQ(APP_GetSettingInt("COM", "Parity", &v), 0);
        EXPECT_EQ(v, 2);
        char text[100];
        EXPECT_EQ(APP_GetSettingString("PrjFile", "Filename", text, sizeof text), 0);
        EXPECT_STREQ(text, "C:\\p.tamrin");
        EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT), 30000);
        EXPECT_EQ(APP_RecordedErrors().size(), 1u);   // reported once, when it was read
        EXPECT_EQ(fs::is_symlink(Path()), link);
        if (link) {
            EXPECT_EQ(fs::read_symlink(Path()).string(), target);
        }
        if (!bytes.empty()) {
            EXPECT_EQ(ReadFile(), bytes);
        }
    }
    fs::remove(Path());
}

TEST_F(SettingsFile, AWriteBeyondTheLimitIsRefusedAndReported)
{
    const std::string start = "[COM]\r\nF=\"" + std::string(29980, 'x') + "\"\r\n";
    WriteFile(start);
    EXPECT_EQ(APP_SetSettingString("COM", "VPort", "COM12345678901234567890"), 1);
    EXPECT_EQ(ReadFile(), start);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Could not save file [" + Path() + "]\nFile is too large!");
}

TEST_F(SettingsFile, SaveFailureIsReportedAndTheTextStays)
{
    fs::remove_all(folder_);
    EXPECT_EQ(APP_SetSettingInt("COM", "Parity", 2), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    // Which of the two reasons a missing folder gives is the platform's word.
    const std::string e = APP_RecordedErrors()[0];
    EXPECT_TRUE(e == "Could not save file [" + Path() + "]\nPath not found!" ||
                e == "Could not save file [" + Path() + "]\nFile not found!")
        << e;
    int32_t v = 0;
    EXPECT_EQ(APP_GetSettingInt("COM", "Parity", &v), 0);
    EXPECT_EQ(v, 2);
    fs::create_directory(folder_);
}

TEST_F(SettingsFile, ABorrowedFileIsReadAndNeverWritten)
{
    const std::string borrowed = folder_ + "/Tamrin.ini";
    const std::string text = "[COM]\r\nBaudrate = 57600\r\nTimeout = 1234\r\n";
    std::ofstream(borrowed, std::ios::binary) << text;
    APP_SettingsUseReadOnly(borrowed);
    APP_LoadTimeouts();   // writes the missing defaults back
    EXPECT_EQ(APP_SetSettingInt("COM", "Baudrate", 9600), 0);
    int32_t v = 0;
    EXPECT_EQ(APP_GetSettingInt("COM", "Baudrate", &v), 0);
    EXPECT_EQ(v, 9600);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT), 1234);
    EXPECT_EQ(APP_GetTimeout(APP_TIMEOUT_CONNECT), 5000);
    std::ifstream in(borrowed, std::ios::binary);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), text);
    EXPECT_FALSE(fs::exists(Path()));   // nor a file of the program's own name

    // Without a file the store starts empty and still writes nothing.
    APP_SettingsUseReadOnly("");
    EXPECT_EQ(APP_GetSettingInt("COM", "Baudrate", &v), 1);
    EXPECT_EQ(APP_SetSettingInt("COM", "Parity", 1), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

TEST_F(SettingsFile, Password)
{
    const std::string ok(99, 'p');
    EXPECT_EQ(APP_SetPassword(ok.c_str(), 99), 0);
    const std::string tooLong(100, 'q');
    EXPECT_EQ(APP_SetPassword(tooLong.c_str(), 100), 1);
    char out[100];
    APP_GetPassword(out);
    EXPECT_EQ(std::string(out), ok);
    const auto notices = APP_RecordedNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Password to long");
    EXPECT_EQ(notices[0].caption, "Password");
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

// The link worker reads the password and the time-outs for every poll and
// job while the GUI thread sets them (options sheet, projects, command line).
// A read sees one whole value, never a mix of an old and a new one.
TEST_F(SettingsFile, TheWorkerReadsWholeValuesWhileTheGuiWritesThem)
{
    const std::string longOne(99, 'L');
    const std::string shortOne = "sh";
    const int32_t timeouts[2] = {1000, 250000};
    for (int kind = 0; kind < 4; ++kind) APP_SetTimeout(kind, timeouts[0]);
    APP_SetPassword(longOne.c_str(), static_cast<int>(longOne.size()));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread worker([&] {
        while (!done.load()) {
            char out[APP_PASSWORD_SIZE];
            APP_GetPassword(out);
            const std::string got(out);
            if (got != longOne && got != shortOne) ++torn;
            for (int kind = 0; kind < 4; ++kind) {
                const int32_t t = APP_GetTimeout(kind);
                if (t != timeouts[0] && t != timeouts[1]) ++torn;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 20000 || reads.load() < 100; ++i) {
        const std::string& p = i % 2 ? longOne : shortOne;
        APP_SetPassword(p.c_str(), static_cast<int>(p.size()));
        for (int kind = 0; kind < 4; ++kind) APP_SetTimeout(kind, timeouts[i % 2]);
    }
    done.store(true);
    worker.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 100);
}

// A text value has no escapes: one holding a double quote or a line break
// would read back cut short or not at all. The store refuses it with a clear
// message, and the file keeps the value before it.
TEST_F(SettingsFile, ATextThatWouldReadBackDifferentlyIsRefused)
{
    const std::string stored = "[Password]\r\nContents=\"old\"\r\n[COM]\r\nVPort=\"COM3\"\r\n";
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {"a\"b", false},     {"\"", false},
        {"secret\"", false}, {"a\r\nb", false},
        {"a\nb", false},     {"a\rb", false},
        {"a'b;c=d", true},   {"[x] \t%PWD%", true},
        {"", true},          {std::string(99, 'p'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        WriteFile(stored);
        APP_SettingsReset();
        APP_RecordClear();
        APP_ResetReportState();
        ASSERT_EQ(APP_SetPassword("old", 3), 0);

        // The store: the password and the port name.
        for (const char* key : {"Contents", "VPort"}) {
            const char* section = std::string(key) == "VPort" ? "COM" : "Password";
            EXPECT_EQ(APP_SetSettingString(section, key, c.value.c_str()), c.taken ? 0 : 1);
            char back[200];
            EXPECT_EQ(APP_GetSettingString(section, key, back, sizeof back), 0);
            EXPECT_EQ(std::string(back),
                      c.taken ? c.value : (section == std::string("COM") ? "COM3" : "old"));
        }
        if (!c.taken) {
            EXPECT_EQ(ReadFile(), stored);
            EXPECT_EQ(APP_RecordedErrors(),
                      (std::vector<std::string>{
                          "Could not save file [" + Path() +
                              "]\nThe text for [Password] Contents holds a double quote or a line break!",
                          "Could not save file [" + Path() +
                              "]\nThe text for [COM] VPort holds a double quote or a line break!"}));
        }

        // The password as the command line and the options set it: the
        // bootloader takes any password, so it is used all the same; the
        // user is told that it cannot be stored, and nothing fails the run.
        WriteFile(stored);
        APP_SettingsReset();
        APP_RecordClear();
        APP_ResetReportState();
        EXPECT_EQ(APP_PasswordStorable(c.value.c_str()), c.taken);
        EXPECT_EQ(APP_SetPassword(c.value.c_str(), static_cast<int>(c.value.size())), 0);
        char password[APP_PASSWORD_SIZE];
        APP_GetPassword(password);
        EXPECT_EQ(std::string(password), c.value);
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_EQ(APP_GetRunFailed(), 0);
        if (c.taken) {
            EXPECT_TRUE(APP_RecordedNotices().empty());
        } else {
            ASSERT_EQ(APP_RecordedNotices().size(), 1u);
            EXPECT_EQ(APP_RecordedNotices()[0].text, APP_PASSWORD_NOT_STORED_TEXT);
            EXPECT_EQ(APP_RecordedNotices()[0].caption, "Password");
        }
        EXPECT_EQ(ReadFile(), stored);
    }
}

TEST_F(SettingsFile, TwoThreadsWritingNeverInterleave)
{
    std::thread a([] {
        for (int i = 0; i < 200; ++i) APP_SetSettingInt("COM", "A", i);
    });
    std::thread b([] {
        for (int i = 0; i < 200; ++i) APP_SetSettingInt("Other", "B", i);
    });
    a.join();
    b.join();
    const std::string file = ReadFile();
    EXPECT_NE(file.find("A = 199\r\n"), std::string::npos);
    EXPECT_NE(file.find("B = 199\r\n"), std::string::npos);
    EXPECT_EQ(file.size(), std::string("[COM]\r\nA = 199\r\n[Other]\r\nB = 199\r\n").size());
}

}   // namespace
