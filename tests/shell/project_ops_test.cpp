// The shell's project transfers: Save Project As, saving into an existing
// project, and copying a project into the settings store.
#include "doubles/fake_device.h"
#include "link/com.h"
#include "project_fixture.h"
#include "shell/app_data.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "shell/project_ops.h"
#include "shell/project_view.h"
#include "shell/session.h"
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

// Replaces only the first match. A missing `from` fails the current case but returns the text
// unchanged, so the remaining checks of that case still run.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Turns each CR LF into a bare LF by erasing the CR. The next search starts at `at`, which now
// holds the LF, so no character is skipped. For example, "a\r\nb\r\n" becomes "a\nb\n".
std::string LfOnly(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// Adds helpers that put a chosen settings file in place and read back what the settings store
// holds, for checking what a transfer copied.
class ProjectOps : public ProjectTest {
protected:
    // The settings store reads `text` as its file from now on.
    void StoreSettings(const std::string& text)
    {
        // The file is written before the reset, so the store's next read sees `text` and no values
        // cached from an earlier case.
        Write(SettingsFile(), text);
        APP_SettingsReset();
    }
    // The eight keys of a project as the settings store holds them, in the
    // table's order; "-" for a missing key.
    static Strings StoredKeys()
    {
        // The rows of APP_ProjectSettings decide both the order and the type of each read. A text
        // row goes through the string getter and a number row through the int getter.
        Strings values;
        for (const PrjSetting& row : APP_ProjectSettings) {
            if (row.type == PRJ_TYPE_TEXT) {
                char text[1000];
                // A nonzero return from the getter is recorded as "-", so a missing key is not
                // confused with an empty text.
                values.push_back(APP_GetSettingString(row.section, row.key, text, sizeof text) == 0 ? text
                                                                                                    : "-");
            } else {
                // Starts at 0 only so the variable is defined; a failed read pushes "-" and n is
                // not used.
                int32_t n = 0;
                values.push_back(APP_GetSettingInt(row.section, row.key, &n) == 0 ? std::to_string(n) : "-");
            }
        }
        return values;
    }
    static int32_t Stored(const char* key)
    {
        // Starts at -1 and the getter's return is ignored, so a key the getter does not fill shows
        // up as -1.
        int32_t n = -1;
        APP_GetSettingInt("COM", key, &n);
        return n;
    }
    // Checks that a transfer made no error and no notice, and left the project module closed. Each
    // test that uses this helper expects the module never to stay open.
    void ExpectQuiet()
    {
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(PRJ_Snapshot().opened);
    }
};

// Pins the table's order, which StoredKeys and every expected list in these tests depend on.
// Reordering the table changes what those lists mean.
TEST_F(ProjectOps, TheSettingsTableHasTheEightKeysInOrder)
{
    Strings rows;
    for (const PrjSetting& row : APP_ProjectSettings)
        rows.push_back(std::string(row.section) + "/" + row.key +
                       (row.type == PRJ_TYPE_TEXT ? " text" : " number"));
    EXPECT_EQ(rows, (Strings{"HexFile/Filename text", "Password/Contents text", "COM/StopBits number",
                             "COM/Parity number", "COM/Port number", "COM/VPort text", "COM/Baudrate number",
                             "COM/Timeout number"}));
}

// A new file receives the example layout. Saving over it, first with Save As and then with Save,
// must give the same bytes, because each value is rewritten in the line it already has.
TEST_F(ProjectOps, SaveProjectAsWritesTheExampleForANewFile)
{
    StoreSettings(kExampleSettings);
    const std::string path = Path("new.tamrin");
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(Read(path), kExampleProject);
    ExpectQuiet();
    // Saved again, the file stays byte for byte: every value is replaced in place.
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_DONE);
    // Saving into the file just written also finds every key and changes nothing.
    EXPECT_EQ(APP_SaveProject(path.c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(Read(path), kExampleProject);
    ExpectQuiet();
}

// Saving into a hand-made file rewrites only the table's keys. The comment line, the unknown
// sections and keys, and `Offset` stay as they were.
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
    // The expected result. The lower-case [com] header is matched and its lines are normalised:
    // `Baudrate[0] = 0x2580` becomes `Baudrate = 57600`, `Parity=2` gains spaces, and the tab
    // before Port becomes two spaces. The missing [Password] section is appended at the end.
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
    // Save (not Save As) is used, because the file already exists.
    EXPECT_EQ(APP_SaveProject(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
    EXPECT_EQ(Read(Path("p.tamrin")), after);
    ExpectQuiet();
}

// Opening copies the table's keys into the store. A missing number key is stored as 0. `Timeout[0]
// = 0x7530` reads as 30000. A lower-case section header matches, but a lower-case key does not, so
// `baudrate` counts as missing and is stored as 0.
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
    // Each case starts from kOtherSettings, so every expected value must have come from the
    // project and not from what was stored before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(kOtherSettings);
        Write(Path("p.tamrin"), c.project);
        EXPECT_EQ(APP_LoadProjectSettings(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
        EXPECT_EQ(StoredKeys(), c.stored);
        // TimeoutConnect is not in the table, so opening leaves the 4000 from kOtherSettings
        // alone.
        EXPECT_EQ(Stored("TimeoutConnect"), 4000);   // not a project's key
        // Opening only reads the project file; its bytes stay as written.
        EXPECT_EQ(Read(Path("p.tamrin")), c.project);
        ExpectQuiet();
    }
}

// Opening a project without Baudrate stores 0. When the port settings are loaded next, 0 is
// reported as illegal and replaced by 9600, while the port name COM3 from the project is kept.
TEST_F(ProjectOps, AProjectWithoutBaudrateGivesTheResetMessageOnReload)
{
    // Installs the fake device and resets the port module before the port settings are loaded, so
    // loading them does not touch a real port.
    COM_SetDeviceOps(FAKE_DeviceOps());
    COM_ResetModule();
    FAKE_DeviceReset();
    StoreSettings(kOtherSettings);
    Write(Path("p.tamrin"), Replace(kExampleProject, "  Baudrate = 57600\r\n", ""));
    EXPECT_EQ(APP_LoadProjectSettings(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
    APP_LoadComSettings();
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Illegal baudrate! Baudrate has been reset to 9600"});
    COM_Settings s{};
    EXPECT_EQ(COM_GetSettings(&s), 0);
    EXPECT_EQ(s.baud_rate, 9600u);
    EXPECT_STREQ(s.port_name, "COM3");
    // Undoes the device setup so later tests start with the default device operations.
    COM_ResetModule();
    COM_SetDeviceOps(nullptr);
}

// A null path, an empty path and a path in a missing folder all give NO_FILE, for both opening and
// saving.
TEST_F(ProjectOps, WithoutAFileNothingHappens)
{
    StoreSettings(kOtherSettings);
    const Strings before = StoredKeys();
    // The cast gives the initializer list one element type, const char*, so that null can sit
    // beside the literals.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/tmp/no-such-folder-here/x.tamrin"}) {
        EXPECT_EQ(APP_LoadProjectSettings(path), APP_PROJECT_NO_FILE);
        EXPECT_EQ(APP_SaveProject(path), APP_PROJECT_NO_FILE);
    }
    // Plain Save does not create a file: a missing project gives NO_FILE, and no file appears
    // afterwards.
    EXPECT_EQ(APP_SaveProject(Path("none.tamrin").c_str()), APP_PROJECT_NO_FILE);
    EXPECT_FALSE(std::filesystem::exists(Path("none.tamrin")));
    EXPECT_EQ(StoredKeys(), before);
    // The settings file is compared byte for byte, so even a rewrite with the same values would
    // fail this check.
    EXPECT_EQ(Read(SettingsFile()), kOtherSettings);
    ExpectQuiet();
}

// A number key removed from the store is written as 0. Parity 3 and Baudrate 19200 differ from
// their example values, so a value leaking in from an earlier row would show up in the file.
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
        // Each case starts without a project file, or with the example project when `existing` is
        // set. This covers both a new file and in-place replacement.
        std::filesystem::remove(Path("p.tamrin"));
        if (c.existing) Write(Path("p.tamrin"), c.existing);
        EXPECT_EQ(APP_SaveProjectAs(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
        // The file expected when nothing is missing, given the changed Parity and Baudrate.
        const std::string want = Replace(Replace(kExampleProject, "  Parity = 1", "  Parity = 3"),
                                         "  Baudrate = 57600", "  Baudrate = 19200");
        // The key with its leading spaces, such as "  Port ". Searching for "  Port " does not
        // match inside "  VPort", because that line has only two spaces before the V.
        const std::string key = c.projectLine.substr(0, c.projectLine.find('='));
        const size_t at = want.find(key);
        ASSERT_NE(at, std::string::npos);
        // Swaps the whole line of that key, up to and including its '\n', for the case's line. For
        // example, "  Port = 2\r\n" becomes "  Port = 0\r\n".
        EXPECT_EQ(Read(Path("p.tamrin")),
                  want.substr(0, at) + c.projectLine + want.substr(want.find('\n', at) + 1));
        ExpectQuiet();
    }
}

// A project reads key by key, as users write it: a value that does not read
// is reported with its own message and stored cleared, the other keys are
// taken, and a file cut short is read as far as it goes.
TEST_F(ProjectOps, OpeningReadsKeyByKeyWithEachValuesOwnMessage)
{
    // The expected results are in table order: Filename, Contents, StopBits, Parity, Port, VPort,
    // Baudrate, Timeout.
    const std::string example = kExampleProject;
    const Strings all = {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "57600", "30000"};
    const Strings none = {"", "", "0", "0", "0", "", "0", "0"};
    // Filename, Contents, StopBits, Parity, Port, VPort, Baudrate, Timeout
    auto with = [&all](int row, const std::string& value) {
        Strings s = all;
        s[static_cast<size_t>(row)] = value;
        return s;
    };
    const struct {
        const char* name;
        std::string project;
        // The expected store after the open, with a bad value stored cleared.
        Strings stored;
        // The expected error messages, in the order the reader reports them.
        Strings errors;
    } cases[] = {
        {"an empty file is an empty project", "", none, {}},
        {"a last line without a line break is a line", example.substr(0, example.size() - 2), all, {}},
        {"lines ended by LF alone", LfOnly(example), all, {}},
        {"a number out of range",
         Replace(example, "57600", "2147483648"),
         with(6, "0"),
         {"Expected a value <= 2147483647"}},
        {"a value that is no number",
         Replace(example, "Port = 2", "Port = two"),
         with(4, "0"),
         {"Expecting a number"}},
        {"a text not closed on its line",
         Replace(example, "\"COM3\"", "\"COM3"),
         with(5, ""),
         {"Expected '\"', got '\r'"}},
        {"an index out of range",
         Replace(example, "Timeout =", "Timeout[40000] ="),
         with(7, "0"),
         {"Expected a value <= 32767"}},
        {"two bad values, in the order of the table",
         Replace(Replace(example, "57600", "fast"), "Contents = \"\"", "Contents = secret"),
         {"C:\\fw\\fw.mot", "", "0", "1", "2", "COM3", "0", "30000"},
         {"Expected '\"', got 's'", "Expecting a number"}},
        {"cut inside a number",
         example.substr(0, example.find("57600") + 3),
         {"C:\\fw\\fw.mot", "", "0", "0", "0", "", "576", "0"},
         {}},
        {"cut inside a text", example.substr(0, example.find("fw.mot")), none, {"Expected '\"', got ''"}},
    };
    // Each case starts from kOtherSettings, so a key that is not read shows as cleared instead of
    // keeping an old value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(kOtherSettings);
        Write(Path("p.tamrin"), c.project);
        // A file that reads, even with bad values, still gives DONE. Bad values only produce
        // errors and cleared rows.
        EXPECT_EQ(APP_LoadProjectSettings(Path("p.tamrin").c_str()), APP_PROJECT_DONE);
        EXPECT_EQ(StoredKeys(), c.stored);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(PRJ_Snapshot().opened);
        EXPECT_EQ(Stored("TimeoutConnect"), 4000);
        EXPECT_EQ(Read(Path("p.tamrin")), c.project);
        // The errors are cleared after each case, because the next case compares the whole list.
        APP_RecordClear();
    }
}

// What cannot be trusted as a whole is refused with one message and changes
// nothing in the settings store.
TEST_F(ProjectOps, AFileRefusedAsAWholeLeavesTheSettingsStoreAsItWas)
{
    // A file refused as a whole gives FAILED with a single message that names the file and the
    // reason. The store and the settings file stay as they were.
    const std::string example = kExampleProject;
    const std::string open = "Could not open project file [" + Path("p.tamrin") + "]\n";
    // A folder with a project name, used as a path that exists but is not a file.
    std::filesystem::create_directory(Path("folder.tamrin"));
    const struct {
        const char* name;
        std::string project;
        std::string error;
        // A default member initializer, so only the folder case needs to name its path.
        const char* path = "p.tamrin";
    } cases[] = {
        {"binary", Replace(example, "COM3", std::string("CO\0\x01", 4)), open + "File contains binary data!"},
        {"a zero byte at the end", example + std::string(1, '\0'), open + "File contains binary data!"},
        {"too large", example + std::string(PRJ_TEXT_MAX, '\n'), open + "File is too large!"},
        {"not a file", "", "Could not open project file [" + Path("folder.tamrin") + "]\nAccess is denied!",
         "folder.tamrin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(kOtherSettings);
        const Strings before = StoredKeys();
        // Only the cases that use p.tamrin write a file; the folder case opens the folder made
        // above.
        if (std::string(c.path) == "p.tamrin") Write(Path("p.tamrin"), c.project);
        EXPECT_EQ(APP_LoadProjectSettings(Path(c.path).c_str()), APP_PROJECT_FAILED);
        // One clear message, no warnings about a project that is not open.
        EXPECT_EQ(APP_RecordedErrors(), Strings{c.error});
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(PRJ_Snapshot().opened);
        EXPECT_EQ(StoredKeys(), before);
        // Besides the values, the settings file's bytes must not change, so a refused open writes
        // nothing.
        EXPECT_EQ(Read(SettingsFile()), kOtherSettings);
        APP_RecordClear();
    }
}

// Both kinds of save refuse to merge into a binary file. The file keeps its bytes, and each call
// reports one error.
TEST_F(ProjectOps, SavingIntoAFileThatDoesNotReadLeavesItAsItWas)
{
    StoreSettings(kExampleSettings);
    // The literal is split because a hex escape would otherwise swallow the following 'E', which
    // is a hex digit. The explicit length 7 keeps the three zero bytes, which a C string would end
    // at.
    const std::string binary("\x7f"
                             "ELF\0\0\0",
                             7);
    Write(Path("p.tamrin"), binary);
    EXPECT_EQ(APP_SaveProject(Path("p.tamrin").c_str()), APP_PROJECT_FAILED);
    EXPECT_EQ(APP_SaveProjectAs(Path("p.tamrin").c_str()), APP_PROJECT_FAILED);
    EXPECT_EQ(Read(Path("p.tamrin")), binary);
    const std::string error =
        "Could not open project file [" + Path("p.tamrin") + "]\nFile contains binary data!";
    EXPECT_EQ(APP_RecordedErrors(), (Strings{error, error}));
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(PRJ_Snapshot().opened);
}

// The folder "gone" does not exist, so creating the file fails and the error reports "File not
// found!".
TEST_F(ProjectOps, SaveProjectAsReportsAFileThatCannotBeCreated)
{
    StoreSettings(kExampleSettings);
    const std::string path = Path("gone/p.tamrin");
    EXPECT_EQ(APP_SaveProjectAs(path.c_str()), APP_PROJECT_FAILED);
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Could not save project file [" + path + "]\nFile not found!"});
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(PRJ_Snapshot().opened);
}

// The shell's side of an opening, with the program's parts recorded: the
// current data, the recent projects list and the project view.
MemImage* g_data = nullptr;
// Records what the shell asked of its host: the paths added to the recent list, the number of
// refreshes and the number of data closes.
Strings g_listed;
int g_refreshed = 0, g_closed = 0;

MemImage* CurrentData() { return g_data; }
// Takes ownership of `image` and frees the previous data, unless the same pointer is passed again,
// so storing the current image twice does not free it.
void ReplaceData(MemImage* image)
{
    if (image != g_data) MEM_Free(g_data);
    g_data = image;
}

// Wires the opening code to the fake device and to recording host callbacks. Each callback only
// counts or records its call, and closing the data also frees the image.
class ProjectOpening : public ProjectOps {
protected:
    void SetUp() override
    {
        ProjectOps::SetUp();
        COM_SetDeviceOps(FAKE_DeviceOps());
        COM_ResetModule();
        FAKE_DeviceReset();
        // The opening code finds the current data through CurrentData and replaces it through
        // ReplaceData, so g_data always mirrors what the shell holds.
        APP_SetImageFinder(CurrentData);
        AppDataHost data;
        data.replace = ReplaceData;
        APP_SetDataHost(data);
        host_.closeData = [] {
            ++g_closed;
            ReplaceData(nullptr);
        };
        host_.listed = [](const char* path) { g_listed.push_back(path); };
        host_.refresh = [] { ++g_refreshed; };
    }
    void TearDown() override
    {
        // Frees the data while the host is still set, then undoes the setup in reverse order
        // before the base class removes the folder.
        Forget();
        APP_SetDataHost(AppDataHost{});
        APP_SetImageFinder(nullptr);
        COM_ResetModule();
        COM_SetDeviceOps(nullptr);
        ProjectOps::TearDown();
    }
    // Simulates a fresh run: no data, default app data, and zeroed counters.
    static void Forget()
    {
        ReplaceData(nullptr);
        g_appData = AppData{};
        g_listed.clear();
        g_refreshed = g_closed = 0;
    }
    // What the shell shows of the current state, to compare before and after.
    static Strings State()
    {
        // The password buffer is zero-filled, so it reads as an empty string even if nothing is
        // copied into it.
        char password[APP_PASSWORD_SIZE] = {};
        APP_GetPassword(password);
        COM_Settings port{};
        COM_GetSettings(&port);
        // The title comes from the same formatter the view uses; an empty project name gives just
        // "Project".
        return {g_appData.projectFileName, ViewProject_Title("Project", g_appData.projectFileName),
                g_appData.dataFileName, password,
                std::string(port.port_name) + "@" + std::to_string(port.baud_rate)};
    }
    AppProjectHost host_;
};

// A file refused as a whole switches nothing: the project's name and title,
// the recent list, the data, the port and the password stay as they were.
// At start-up the run goes on without a project, with the stored settings,
// and keeps the file's name for the next run. A file that reads, even with a
// bad value, switches.
TEST_F(ProjectOpening, AFileRefusedAsAWholeSwitchesNothing)
{
    const std::string example = kExampleProject;
    // The current state: old.tamrin with its data old.hex, COM1 at 19200, "pw".
    Write(Path("old.hex"), ":0100000001FE\r\n:00000001FF\r\n");
    Write(Path("new.hex"), ":0100100002ED\r\n:00000001FF\r\n");
    // The old project points to old.hex, with password "pw", COM1 and 19200 baud.
    const std::string old = Replace(Replace(Replace(Replace(example, "C:\\fw\\fw.mot", Path("old.hex")),
                                                    "Contents = \"\"", "Contents = \"pw\""),
                                            "COM3", "COM1"),
                                    "57600", "19200");
    const std::string fresh = Replace(Replace(example, "C:\\fw\\fw.mot", Path("new.hex")), "Contents = \"\"",
                                      "Contents = \"secret\"");
    const std::string refused = "Could not open project file [" + Path("p.tamrin") + "]\n";
    const Strings before = {Path("old.tamrin"), "Project - [old.tamrin]", Path("old.hex"), "pw",
                            "COM1@19200"};
    // The expected state after a refused start-up open. The project name is cleared, while the
    // data, port and password are those held in the store. The store holds the old project's
    // values, because opening old.tamrin copied them there.
    const Strings forgotten = {"", "Project", Path("old.hex"), "pw", "COM1@19200"};
    const Strings switched = {Path("p.tamrin"), "Project - [p.tamrin]", Path("new.hex"), "secret",
                              "COM3@57600"};
    const struct {
        const char* name;
        std::string project;
        bool startUp;   // the quiet open of the last project
        int result;
        Strings state, errors;
    } cases[] = {
        {"binary",
         Replace(fresh, "COM3", std::string("CO\0M3", 5)),
         false,
         APP_PROJECT_FAILED,
         before,
         {refused + "File contains binary data!"}},
        {"huge",
         fresh + std::string(PRJ_TEXT_MAX, '\n'),
         false,
         APP_PROJECT_FAILED,
         before,
         {refused + "File is too large!"}},
        {"binary at start-up",
         Replace(fresh, "COM3", std::string("CO\0M3", 5)),
         true,
         APP_PROJECT_FAILED,
         forgotten,
         {refused + "File contains binary data!"}},
        {"without a final line break",
         fresh.substr(0, fresh.size() - 2),
         false,
         APP_PROJECT_DONE,
         switched,
         {}},
        {"a bad Baudrate value",
         Replace(fresh, "57600", "2147483648"),
         false,
         APP_PROJECT_DONE,
         {Path("p.tamrin"), "Project - [p.tamrin]", Path("new.hex"), "secret", "COM3@9600"},
         {"Expected a value <= 2147483647", "Illegal baudrate! Baudrate has been reset to 9600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        StoreSettings(kOtherSettings);
        Write(Path("old.tamrin"), old);
        // Opening old.tamrin sets the state before each case. The counters and errors are then
        // cleared, so only the second open is measured.
        ASSERT_EQ(APP_OpenProjectFile(Path("old.tamrin").c_str(), host_), APP_PROJECT_DONE);
        ASSERT_EQ(State(), before);
        ASSERT_NE(g_data, nullptr);
        // Keeps the pointer so the refused case can check that the same data object is still
        // current.
        const MemImage* data = g_data;
        const std::string settings = Read(SettingsFile());
        g_listed.clear();
        g_refreshed = g_closed = 0;
        APP_RecordClear();

        Write(Path("p.tamrin"), c.project);
        // Quiet open is set only around this call, so the opening of old.tamrin in the next case
        // is not quiet.
        g_appData.quietOpen = c.startUp;
        EXPECT_EQ(APP_OpenProjectFile(Path("p.tamrin").c_str(), host_), c.result);
        g_appData.quietOpen = false;
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_FALSE(PRJ_Snapshot().opened);
        // A switch adds the file to the recent list once, closes the old data once, refreshes
        // twice and loads new.hex.
        if (c.result == APP_PROJECT_DONE) {
            EXPECT_EQ(g_listed, Strings{Path("p.tamrin")});
            EXPECT_EQ(g_closed, 1);
            EXPECT_EQ(g_refreshed, 2);
            ASSERT_NE(g_data, nullptr);
            EXPECT_EQ(MEM_GetLowestAddress(g_data), 0x10u);
        } else if (c.startUp) {
            // As a start without a project: the stored settings and data file.
            EXPECT_TRUE(g_listed.empty());
            EXPECT_EQ(g_closed, 1);
            EXPECT_EQ(g_refreshed, 2);
            ASSERT_NE(g_data, nullptr);
            EXPECT_EQ(MEM_GetLowestAddress(g_data), 0u);
            EXPECT_FALSE(g_appData.openFailed);
            EXPECT_EQ(g_appData.keptProjectFileName, Path("p.tamrin"));
        } else {
            EXPECT_TRUE(g_listed.empty());
            EXPECT_EQ(g_closed, 0);
            EXPECT_EQ(g_refreshed, 0);
            EXPECT_EQ(g_data, data);   // the same data, never reloaded
            EXPECT_EQ(Read(SettingsFile()), settings);
        }
    }
}

// The last project, refused at start-up, perhaps only for a moment (a sync
// tool holding it): the session runs without it and never saves into it,
// and its name stays the last project for the next run, until another
// project becomes current.
TEST_F(ProjectOpening, ARefusedLastProjectIsKeptByName)
{
    const std::string example = kExampleProject;
    const std::string binary = Replace(example, "COM3", std::string("CO\0M3", 5));
    // COM8 is changed to COM1 because, with the fake device, COM1 is a port that opens.
    StoreSettings(Replace(kOtherSettings, "COM8", "COM1"));   // a port that opens
    Write(Path("last.tamrin"), binary);
    g_appData.quietOpen = true;
    EXPECT_EQ(APP_OpenProjectFile(Path("last.tamrin").c_str(), host_), APP_PROJECT_FAILED);
    g_appData.quietOpen = false;
    EXPECT_EQ(APP_RecordedErrors(), Strings{"Could not open project file [" + Path("last.tamrin") +
                                            "]\nFile contains binary data!"});
    EXPECT_STREQ(g_appData.projectFileName, "");
    EXPECT_EQ(ViewProject_Title("Project", g_appData.projectFileName), "Project");
    EXPECT_TRUE(g_listed.empty());
    // Saving the session writes the refused file's name as the last project. The refused file
    // itself keeps its binary bytes, as the check below shows.
    APP_SaveSession();
    char last[APP_PATH_SIZE];
    ASSERT_EQ(APP_GetSettingString("PrjFile", "Filename", last, sizeof last), 0);
    EXPECT_EQ(last, Path("last.tamrin"));
    EXPECT_EQ(Read(Path("last.tamrin")), binary);

    // The next run: the file reads again, and is the project.
    Forget();
    Write(Path("last.tamrin"), example);
    g_appData.quietOpen = true;
    EXPECT_EQ(APP_OpenProjectFile(last, host_), APP_PROJECT_DONE);
    g_appData.quietOpen = false;
    EXPECT_EQ(g_appData.projectFileName, Path("last.tamrin"));

    // Another project that becomes current is the last one from then on.
    Forget();
    Write(Path("last.tamrin"), binary);
    Write(Path("other.tamrin"), example);
    g_appData.quietOpen = true;
    APP_OpenProjectFile(Path("last.tamrin").c_str(), host_);
    g_appData.quietOpen = false;
    EXPECT_EQ(APP_OpenProjectFile(Path("other.tamrin").c_str(), host_), APP_PROJECT_DONE);
    APP_SaveSession();
    ASSERT_EQ(APP_GetSettingString("PrjFile", "Filename", last, sizeof last), 0);
    EXPECT_EQ(last, Path("other.tamrin"));
}

// A settings file that was not read whole is never written; the run goes on
// with the values it is given, as with a borrowed one. Opening a project
// then puts the project's values in force: its port, password and data
// file. The only message is the one about the settings file.
TEST_F(ProjectOpening, AnUnusableSettingsStoreStillTakesTheProjectsValues)
{
    // The project is opened while the settings store is unusable. The project's values must still
    // take effect, and the store's file must never be written.
    const std::string example = kExampleProject;
    Write(Path("new.hex"), ":0100100002ED\r\n:00000001FF\r\n");
    const std::string project = Replace(Replace(example, "C:\\fw\\fw.mot", Path("new.hex")),
                                        "Contents = \"\"", "Contents = \"secret\"");
    Write(Path("p.tamrin"), project);
    const struct {
        const char* name;
        std::string settings;   // empty: a folder in the file's place
        const char* reason;
    } cases[] = {
        {"a zero byte", std::string(kOtherSettings) + std::string(1, '\0') + "[Notes]\r\n",
         "File contains binary data!"},
        {"cannot be opened", "", "Access is denied!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        APP_RecordClear();
        // Removes the file or folder left by the previous case, then puts this case's file or
        // folder in place.
        std::filesystem::remove_all(SettingsFile());
        if (c.settings.empty())
            std::filesystem::create_directory(SettingsFile());
        else
            Write(SettingsFile(), c.settings);
        // The reset makes the store reread its file, which fails for both cases and produces the
        // message checked below.
        APP_SettingsReset();

        EXPECT_EQ(APP_OpenProjectFile(Path("p.tamrin").c_str(), host_), APP_PROJECT_DONE);
        EXPECT_EQ(State(), (Strings{Path("p.tamrin"), "Project - [p.tamrin]", Path("new.hex"), "secret",
                                    "COM3@57600"}));
        ASSERT_NE(g_data, nullptr);
        EXPECT_EQ(MEM_GetLowestAddress(g_data), 0x10u);
        // The single error is about the settings file; opening the project adds none.
        EXPECT_EQ(APP_RecordedErrors(), Strings{"Could not open file [" + SettingsFile() + "]\n" + c.reason});
        // The end of the run writes nothing either.
        APP_SaveSession();
        if (c.settings.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
        } else {
            EXPECT_EQ(Read(SettingsFile()), c.settings);
        }
        // Still one error, so saving the session reports nothing either.
        EXPECT_EQ(APP_RecordedErrors().size(), 1u);
    }
    // Removes the folder or damaged file left in the settings file's place after the last case.
    std::filesystem::remove_all(SettingsFile());
}

}   // namespace
