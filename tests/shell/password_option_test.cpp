// The launcher's path into the loader: a password from a launch
// configuration reaches the loader as -password<text>. One that the settings
// file could not keep is refused, and the run fails whatever the order of the
// options: never a flash with another password, never a status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "shell/cmdline.h"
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

TEST(PasswordOption, AQuoteInThePasswordFailsTheRun)
{
    const struct {
        const char* name;
        std::vector<const char*> options;
        bool unattended;   // an exit is on the command line
    } cases[] = {
        {"password, auto, exit", {"passwordab\"c", "auto", "exit"}, true},
        {"exit first", {"exit", "passwordab\"c", "auto"}, true},
        {"a line break", {"passwordab\nc", "auto", "exit"}, true},
        {"interactive", {"passwordab\"c"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        APP_ResetReportState();
        APP_RecordClear();
        g_ran.clear();
        g_frameGone = false;
        CMDLINE_Init("Tamrin", "", IDM_EXIT, Execute);
        CMDLINE_SetUnattended(c.unattended);
        ASSERT_EQ(APP_SetPassword("old", 3), 0);
        for (const char* option : c.options) CMDLINE_Execute(option, CMDLINE_MainOptions);
        for (int tick = 0; tick < 4; ++tick) CMDLINE_RunNext();

        EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{APP_PASSWORD_REFUSED_TEXT});
        EXPECT_EQ(APP_GetRunFailed(), 1);
        char password[APP_PASSWORD_SIZE];
        APP_GetPassword(password);
        EXPECT_EQ(std::string(password), "old");
        EXPECT_EQ(g_ran, c.unattended ? std::vector<int>{IDM_EXIT} : std::vector<int>{});
        EXPECT_FALSE(CMDLINE_IsActive());
    }
    CMDLINE_SetUnattended(false);
    CMDLINE_Init("", "", 0, nullptr);
    APP_RecordClear();
    APP_ResetReportState();
}

}   // namespace
