// The values of the options that queue a command: the check that kflash runs
// before anything happens and the command's body, when the list runs it,
// read them with one reader and refuse the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/mem_image.h"
#include "doubles/report_record.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/unattended.h"
#include "support/report.h"
#include "support/resource_ids.h"

namespace {

MemImage* g_image = nullptr;
std::vector<int> g_ran;

void Execute(int id, int)
{
    g_ran.push_back(id);
    if (id != IDM_EXIT) APP_RunListCommand(id);
    CMDLINE_CommandDone();
}

TEST(QueuedValues, TheCheckAndTheCommandRefuseTheSameValues)
{
    const struct {
        const char* option;
        std::string checked;              // what the check notes
        std::vector<std::string> shown;   // what the command's run shows
    } cases[] = {
        {"readback100", "Separator has to be -", {"Separator has to be -"}},
        {"readback200-100", "the end must lie above the start", {"End Address < Start Address!"}},
        {"readback10x-20", "Not a hex value", {}},   // the reader's box, not an error
        {"saveasout.txt", "Unknown filetype. Use *.HEX or *.MOT", {"Unknown filetype. Use *.HEX or *.MOT"}},
        {"saveasOUT.S19", "Unknown filetype. Use *.HEX or *.MOT", {"Unknown filetype. Use *.HEX or *.MOT"}},
        {"saveas", "Missing string", {"Unknown filetype. Use *.HEX or *.MOT"}},
    };
    g_image = MEM_Create();
    const uint8_t byte = 0x5A;
    ASSERT_EQ(MEM_AddBytes(g_image, 0x100, 1, &byte), 0);
    APP_SetImageFinder([] { return g_image; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::string problem;
        bool job = false;
        EXPECT_FALSE(CMDLINE_CheckOption(c.option, CMDLINE_MainOptions, &problem, &job));
        EXPECT_EQ(problem, c.checked);

        APP_ResetReportState();
        APP_RecordClear();
        g_ran.clear();
        CMDLINE_Init("Tamrin", "", IDM_EXIT, Execute);
        CMDLINE_Execute(c.option, CMDLINE_MainOptions);
        for (int tick = 0; tick < 3; ++tick) CMDLINE_RunNext();
        ASSERT_EQ(g_ran.size(), 1u);
        EXPECT_EQ(APP_RecordedErrors(), c.shown);
        // Nothing was read back or saved: the image is the one there was.
        EXPECT_EQ(APP_CurrentImage(), g_image);
    }
    CMDLINE_Init("", "", 0, nullptr);
    APP_SetImageFinder(nullptr);
    MEM_Free(g_image);
    g_image = nullptr;
    APP_RecordClear();
    APP_ResetReportState();
}

}   // namespace
