// The launcher's path into the loader: a password from a launch
// configuration reaches the loader as -password<text>. The bootloader takes
// any password under 100 characters, so one that the settings file could not
// keep (a double quote, a line break) is used all the same, whatever the
// order of the options: the list runs, the run does not fail, and the end of
// the program leaves the stored password as it was. An interactive user is
// told that it is not stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "doubles/temp_settings.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/session.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"

namespace {

std::vector<int> g_ran;
bool g_frameGone = false;

void Execute(int command, int)
{
    if (g_frameGone) return;
    g_ran.push_back(command);
    if (command == IDM_EXIT) g_frameGone = true;
    CMDLINE_CommandDone();
}

std::string StoredPassword()
{
    char text[APP_PASSWORD_SIZE];
    return APP_GetSettingString("Password", "Contents", text, sizeof text) == 0 ? text : "(none)";
}

TEST(PasswordOption, AQuoteInThePasswordIsUsedButNotStored)
{
    const struct {
        const char* name;
        std::vector<const char*> options;
        bool unattended;   // an exit is on the command line
        std::string password;
        std::vector<int> ran;
        int failed = 0;   // the run's status: an Auto that never ran fails it
    } cases[] = {
        {"password, auto, exit",
         {"passwordab\"c", "auto", "exit"},
         true,
         "ab\"c",
         {IDM_TARGET_AUTO, IDM_EXIT}},
        {"exit first", {"exit", "passwordab\"c", "auto"}, true, "ab\"c", {IDM_EXIT}, 1},
        {"a line break", {"passwordab\nc", "auto", "exit"}, true, "ab\nc", {IDM_TARGET_AUTO, IDM_EXIT}},
        {"interactive", {"passwordab\"c"}, false, "ab\"c", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_SettingsClear();
        ASSERT_EQ(APP_SetSettingString("Password", "Contents", "old"), 0);
        APP_ResetReportState();
        APP_RecordClear();
        g_ran.clear();
        g_frameGone = false;
        CMDLINE_Init("Tamrin", "", IDM_EXIT, Execute);
        CMDLINE_SetUnattended(c.unattended);
        ASSERT_EQ(APP_SetPassword("old", 3), 0);
        for (const char* option : c.options) CMDLINE_Execute(option, CMDLINE_MainOptions);
        for (int tick = 0; tick < 4; ++tick) CMDLINE_RunNext();

        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_EQ(APP_GetRunFailed(), c.failed);
        char password[APP_PASSWORD_SIZE];
        APP_GetPassword(password);
        EXPECT_EQ(std::string(password), c.password);
        EXPECT_EQ(g_ran, c.ran);
        // Nobody is at the screen of an unattended run; the user of an
        // interactive one learns that the next run will not have it.
        if (c.unattended) {
            EXPECT_TRUE(APP_RecordedNotices().empty());
        } else {
            ASSERT_EQ(APP_RecordedNotices().size(), 1u);
            EXPECT_EQ(APP_RecordedNotices()[0].text, APP_PASSWORD_NOT_STORED_TEXT);
        }

        // The end of the program stores the rest, and not the password.
        g_appData = AppData{};
        std::snprintf(g_appData.projectFileName, sizeof g_appData.projectFileName, "p.tamrin");
        APP_SaveSession();
        EXPECT_EQ(StoredPassword(), "old");
        char project[APP_PATH_SIZE];
        EXPECT_EQ(APP_GetSettingString("PrjFile", "Filename", project, sizeof project), 0);
        EXPECT_STREQ(project, "p.tamrin");
        EXPECT_TRUE(APP_RecordedErrors().empty());
        EXPECT_EQ(APP_GetRunFailed(), c.failed);
    }
    g_appData = AppData{};
    CMDLINE_SetUnattended(false);
    CMDLINE_Init("", "", 0, nullptr);
    APP_RecordClear();
    APP_ResetReportState();
}

// A password the settings file can keep is stored at the end as before.
TEST(PasswordOption, AStorablePasswordIsStoredAtTheEnd)
{
    TEMP_SettingsClear();
    APP_RecordClear();
    ASSERT_EQ(APP_SetPassword("new'pw", 6), 0);
    APP_SaveSession();
    EXPECT_EQ(StoredPassword(), "new'pw");
    EXPECT_TRUE(APP_RecordedNotices().empty());
    APP_SetPassword("", 0);
}

}   // namespace
