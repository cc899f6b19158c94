// The shell's project transfers: Save Project As, saving into an existing
// project, and copying a project into the settings store.
#include "doubles/fake_device.h"
#include "link/com.h"
#include "project_fixture.h"
#include "shell/com_settings.h"
#include "shell/project_ops.h"
#include "support/settings.h"

namespace {

using Strings = std::vector<std::string>;

// A settings file holding what the example project holds.
const char kExampleSettings[] =
    "[HexFile]\r\nFilename=\"C:\\fw\\fw.mot\"\r\n"
    "[Password]\r\nContents=\"\"\r\n"
    "[COM]\r\nTimeout = 30000\r\nStopBits = 0\r\nParity = 1\r\nBaudrate = 57600\r\n"
    "Port = 2\r\nVPort=\"COM3\"\r\nTimeoutConnect = 4000\r\n";

// Other values in every key, to see what a transfer changes.
const char kOtherSettings[] = "[HexFile]\r\nFilename=\"old.hex\"\r\n"
                              "[Password]\r\nContents=\"pw\"\r\n"
                              "[COM]\r\nTimeout = 1000\r\nStopBits = 2\r\nParity = 3\r\nBaudrate = 9600\r\n"
                              "Port = 7\r\nVPort=\"COM8\"\r\nTimeoutConnect = 4000\r\n";

// Only the first match is replaced; a missing pattern fails the test, so a typo in a case cannot
// quietly leave the text unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class ProjectOps : public ProjectTest {
protected:
    // The settings store reads `text` as its file from now on.
    void StoreSettings(const std::string& text)
    {
        // The file is written before the reset, so the store starts over from this text.
        Write(SettingsFile(), text);
        APP_SettingsReset();
    }
    // The eight keys of a project as the settings store holds them, in the
    // table's order; "-" for a missing key.
    static Strings StoredKeys()
    {
        Strings values;
        // The rows follow the order of APP_ProjectSettings, and any getter result other than 0 is
        // shown as missing.
        for (const PrjSetting& row : APP_ProjectSettings) {
            if (row.type == PRJ_TYPE_TEXT) {
                char text[1000];
                values.push_back(APP_GetSettingString(row.section, row.key, text, sizeof text) == 0 ? text
                                                                                                    : "-");
            } else {
                int32_t n = 0;
                values.push_back(APP_GetSettingInt(row.section, row.key, &n) == 0 ? std::to_string(n) : "-");
            }
        }
        return values;
    }
    static int32_t Stored(const char* key)
    {
        // -1 stays when the key cannot be read, because the getter's result is ignored here.
        int32_t n = -1;
        APP_GetSettingInt("COM", key, &n);
        return n;
    }
    void ExpectQuiet()
    {
        // No errors and no notices are expected, and a transfer must never mark the project as
        // opened.
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(PRJ_Snapshot().opened);
    }
};

TEST_F(ProjectOps, TheSettingsTableHasTheEightKeysInOrder)
{
    Strings rows;
    for (const PrjSetting& row : APP_ProjectSettings)
        rows.push_back(std::string(row.section) + "/" + row.key +
                       (row.type == PRJ_TYPE_TEXT ? " text" : " number"));
    // Baudrate comes after VPort in the table, not in the order the settings file lists the keys.
    EXPECT_EQ(rows, (Strings{"HexFile/Filename text", "Password/Contents text", "COM/StopBits number",
                             "COM/Parity number", "COM/Port number", "COM/VPort text", "COM/Baudrate number",
                             "COM/Timeout number"}));
}

TEST_F(ProjectOps, SaveProjectAsWritesTheExampleForANewFile)
{
    StoreSettings(kExampleSettings);
    const std::string path = Path("new.tamrin");
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_DONE);
    // A new file gets exactly the fixture's example text.
    EXPECT_EQ(Read(path), kExampleProject);
    ExpectQuiet();
    // Saved again, the file stays byte for byte: every value is replaced in place.
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(APP_SaveProject(path.c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(Read(path), kExampleProject);
    ExpectQuiet();
}

TEST_F(ProjectOps, SavingIntoAnExistingProjectKeepsWhatTheLoaderDoesNotKnow)
{
    StoreSettings(kExampleSettings);
    const std::string before = "; made by hand\r\n"
                               "[General]\r\n"
                               "  Comment = \"bench 3\"\r\n"
                               "[com]\r\n"
                               "  Baudrate[0] = 0x2580\r\n"
                               "  Extra = 7\r\n"
                               "  Parity=2\r\n"
                               "\tPort = 5\r\n"
                               "  StopBits = 1\r\n"
                               "  Timeout = 1000\r\n"
                               "  VPort = \"COM9\"\r\n"
                               "[HexFile]\r\n"
                               "  Filename = \"old.hex\"\r\n"
                               "  Offset = 0x100\r\n"
                               "[Notes]\r\n"
                               "  Line = \"keep\"\r\n";
    // Only the eight table keys change. The lower-case [com] header is matched and its keys are
    // rewritten in place as "key = value" with decimal numbers, so Baudrate[0] = 0x2580 loses its
    // index and hex form and the tab before Port becomes two spaces. Comments, unknown keys such
    // as Extra and Offset, and other sections stay. Password, absent before, is appended as a new
    // section at the end.
    const std::string after = "; made by hand\r\n"
                              "[General]\r\n"
                              "  Comment = \"bench 3\"\r\n"
                              "[com]\r\n"
                              "  Baudrate = 57600\r\n"
                              "  Extra = 7\r\n"
                              "  Parity = 1\r\n"
                              "  Port = 2\r\n"
                              "  StopBits = 0\r\n"
                              "  Timeout = 30000\r\n"
                              "  VPort = \"COM3\"\r\n"
                              "[HexFile]\r\n"
                              "  Filename = \"C:\\fw\\fw.mot\"\r\n"
                              "  Offset = 0x100\r\n"
                              "[Notes]\r\n"
                              "  Line = \"keep\"\r\n"
                              "[Password]\r\n"
                              "  Contents = \"\"\r\n";
    Write(Path("p.tamrin"), before);
    EXPECT_EQ(APP_SaveProject(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(Read(Path("p.tamrin")), after);
    ExpectQuiet();
}

TEST_F(ProjectOps, OpeningCopiesTheEightKeysIntoTheSettingsStore)
{
    const std::string noBaudrate = Replace(kExampleProject, "  Baudrate = 57600\r\n", "");
    const struct {
        const char* name;
        std::string project;
        Strings stored;   // Filename, Contents, StopBits, Parity, Port, VPort, Baudrate, Timeout
    } cases[] = {
        {"the example", kExampleProject, {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "57600", "30000"}},
        {"without Baudrate", noBaudrate, {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "0", "30000"}},
        {"an index and a hexadecimal number",
         Replace(kExampleProject, "  Timeout = 30000", "  Timeout[0] = 0x7530"),
         {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "57600", "30000"}},
        {"a lower-case section header is found, a lower-case key is not",
         Replace(Replace(kExampleProject, "[COM]", "[com]"), "  Baudrate", "  baudrate"),
         {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "0", "30000"}},
        {"none of the keys", "[Other]\r\n  Port = 4\r\n", {"", "", "0", "0", "0", "", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(kOtherSettings);
        Write(Path("p.tamrin"), c.project);
        EXPECT_EQ(APP_LoadProjectSettings(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
        EXPECT_EQ(StoredKeys(), c.stored);
        // TimeoutConnect keeps the store's 4000 because it is not in the table.
        EXPECT_EQ(Stored("TimeoutConnect"), 4000);   // not a project's key
        EXPECT_EQ(Read(Path("p.tamrin")), c.project);
        ExpectQuiet();
    }
}

TEST_F(ProjectOps, AProjectWithoutBaudrateGivesTheResetMessageOnReload)
{
    // The port module is reset around the test so the fake device ops do not leak into other
    // tests.
    COM_SetDeviceOps(FAKE_DeviceOps());
    COM_ResetModule();
    FAKE_DeviceReset();
    StoreSettings(kOtherSettings);
    Write(Path("p.tamrin"), Replace(kExampleProject, "  Baudrate = 57600\r\n", ""));
    EXPECT_EQ(APP_LoadProjectSettings(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
    // The stored Baudrate 0 is rejected, 9600 is used in its place and the message is recorded,
    // while the project's COM3 still reaches the port settings.
    APP_LoadComSettings();
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Illegal baudrate! Baudrate has been reset to 9600"});
    COM_Settings s{};
    EXPECT_EQ(COM_GetSettings(&s), 0);
    EXPECT_EQ(s.baud_rate, 9600u);
    EXPECT_STREQ(s.port_name, "COM3");
    COM_ResetModule();
    COM_SetDeviceOps(nullptr);
}

TEST_F(ProjectOps, WithoutAFileNothingHappens)
{
    StoreSettings(kOtherSettings);
    const Strings before = StoredKeys();
    // A null path, an empty path and a path in a missing folder are each NO_FILE for both load and
    // save.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/tmp/no-such-folder-here/x.tamrin"}) {
        EXPECT_EQ(APP_LoadProjectSettings(path), APP_PROJECT_NO_FILE);
        EXPECT_EQ(APP_SaveProject(path), APP_PROJECT_NO_FILE);
    }
    // SaveProject never creates a file; only SaveProjectAs does.
    EXPECT_EQ(APP_SaveProject(Path("none.tamrin").c_str()), APP_PROJECT_NO_FILE);
    EXPECT_FALSE(std::filesystem::exists(Path("none.tamrin")));
    EXPECT_EQ(StoredKeys(), before);
    EXPECT_EQ(Read(SettingsFile()), kOtherSettings);
    ExpectQuiet();
}

TEST_F(ProjectOps, ANumberKeyMissingFromTheStoreIsSavedAsZeroNeverAsAnotherKeysValue)
{
    const struct {
        const char* name;
        std::string settingsLine;   // taken out of the settings file
        std::string projectLine;    // the project's line for that key
        const char* existing;       // the project file before, or null for a new one
    } cases[] = {
        {"Port after Parity", "Port = 2\r\n", "  Port = 0\r\n", nullptr},
        {"StopBits, the first number", "StopBits = 0\r\n", "  StopBits = 0\r\n", nullptr},
        {"Timeout after Baudrate", "Timeout = 30000\r\n", "  Timeout = 0\r\n", nullptr},
        {"a text", "VPort=\"COM3\"\r\n", "  VPort = \"\"\r\n", nullptr},
        {"Port in a project that had one", "Port = 2\r\n", "  Port = 0\r\n", kExampleProject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Distinct values in the rows before the missing ones.
        StoreSettings(
            Replace(Replace(Replace(kExampleSettings, c.settingsLine, ""), "Parity = 1", "Parity = 3"),
                    "Baudrate = 57600", "Baudrate = 19200"));
        // Each case starts with no file unless existing gives one.
        std::filesystem::remove(Path("p.tamrin"));
        if (c.existing) Write(Path("p.tamrin"), c.existing);
        EXPECT_EQ(APP_SaveProjectAs(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
        const std::string want = Replace(Replace(kExampleProject, "  Parity = 1", "  Parity = 3"),
                                         "  Baudrate = 57600", "  Baudrate = 19200");
        // The key is the text up to '=', leading spaces included, so "  Port " finds the line in
        // want to swap for projectLine.
        const std::string key = c.projectLine.substr(0, c.projectLine.find('='));
        const size_t at = want.find(key);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(Read(Path("p.tamrin")),
                  want.substr(0, at) + c.projectLine + want.substr(want.find('\n', at) + 1));
        ExpectQuiet();
    }
}

TEST_F(ProjectOps, AProjectThatDoesNotReadLeavesTheSettingsStoreAsItWas)
{
    const std::string example = kExampleProject;
    // Every read failure is reported as this line followed by the reason.
    const std::string open = "Could not open project file [" + Path("p.tamrin") + "]\n";
    std::filesystem::create_directory(Path("folder.tamrin"));
    const struct {
        const char* name;
        std::string project;
        std::string error;
        const char* path = "p.tamrin";
    } cases[] = {
        {"empty", "", open + "File is truncated!"},
        {"cut inside a number", example.substr(0, example.find("57600") + 3), open + "File is truncated!"},
        {"cut inside a text", example.substr(0, example.find("fw.mot")), open + "File is truncated!"},
        {"cut behind a header", example.substr(0, example.find("[COM]") + 5), open + "File is truncated!"},
        {"a number out of range", Replace(example, "57600", "2147483648"),
         open + "[COM] Baudrate: Expected a value <= 2147483647"},
        {"a text not closed on its line", Replace(example, "\"COM3\"", "\"COM3"),
         open + "[COM] VPort: Expected '\"', got '\r'"},
        {"an index out of range", Replace(example, "Timeout =", "Timeout[40000] ="),
         open + "[COM] Timeout: Expected a value <= 32767"},
        {"a value that is no number", Replace(example, "Port = 2", "Port = two"),
         open + "[COM] Port: Expecting a number"},
        {"binary", Replace(example, "COM3", std::string("CO\0\x01", 4)), open + "File contains binary data!"},
        {"too large", example + std::string(PRJ_TEXT_MAX, '\n'), open + "File is too large!"},
        {"not a file", "", "Could not open project file [" + Path("folder.tamrin") + "]\nAccess is denied!",
         "folder.tamrin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(kOtherSettings);
        const Strings before = StoredKeys();
        // The folder was made once before the loop, so only p.tamrin cases write a file.
        if (std::string(c.path) == "p.tamrin") Write(Path("p.tamrin"), c.project);
        EXPECT_EQ(APP_LoadProjectSettings(Path(c.path).c_str()), APP_PROJECT_FAILED);
        // One clear message, no warnings about a project that is not open.
        EXPECT_EQ(APP_RecordedErrors(), Strings{c.error});
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(PRJ_Snapshot().opened);
        // A file that fails partway applies none of its keys, not even those before the fault.
        EXPECT_EQ(StoredKeys(), before);
        EXPECT_EQ(Read(SettingsFile()), kOtherSettings);
        // Clearing here leaves the next case only its own message.
        APP_RecordClear();
    }
}

TEST_F(ProjectOps, SavingIntoAFileThatDoesNotReadLeavesItAsItWas)
{
    StoreSettings(kExampleSettings);
    // The explicit length of 7 keeps the NUL bytes, where a plain C string would stop at the first
    // one.
    const std::string binary("\x7f"
                             "ELF\0\0\0",
                             7);
    Write(Path("p.tamrin"), binary);
    EXPECT_EQ(APP_SaveProject(Path("p.tamrin").c_str()), APP_PROJECT_FAILED);
    EXPECT_EQ(APP_SaveProjectAs(Path("p.tamrin").c_str()), APP_PROJECT_FAILED);
    EXPECT_EQ(Read(Path("p.tamrin")), binary);
    const std::string error =
        "Could not open project file [" + Path("p.tamrin") + "]\nFile contains binary data!";
    // Each of the two calls records the same error once, and the file stays as it was.
    EXPECT_EQ(APP_RecordedErrors(), (Strings{error, error}));
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(PRJ_Snapshot().opened);
}

TEST_F(ProjectOps, SaveProjectAsReportsAFileThatCannotBeCreated)
{
    StoreSettings(kExampleSettings);
    const std::string path = Path("gone/p.tamrin");
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_FAILED);
    // A missing folder is reported as "Could not save" followed by "File not found!".
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Could not save project file [" + path + "]\nFile not found!"});
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(PRJ_Snapshot().opened);
}

}   // namespace
