// The recent lists: order, the case-insensitive match that moves an entry up,
// the capacity, and the menu items' ids and texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/project_view.h"
#include "shell/recent.h"

namespace {

// Copies only the first count entries, so a whole list can be compared in one expectation.
std::vector<std::string> Entries(const RecentList& l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l.count; ++i) v.emplace_back(l.entries[i]);
    return v;
}

TEST(RecentList, KeyOfEachList)
{
    RecentList l;
    // The key is the base key followed by "Recent File List " and the list number, here 1.
    APP_RecentSetup(l, "Software\\DRAVIK\\Tamrin V3.04j\\", 1, 6, 800, RECENT_OWNS_MENU);
    EXPECT_STREQ(l.key, "Software\\DRAVIK\\Tamrin V3.04j\\Recent File List 1\\");
}

TEST(RecentList, SevenFilesLeaveSixTheLastFirst)
{
    RecentList l;
    APP_RecentSetup(l, "", 0, 6, 700, RECENT_OWNS_MENU);
    // Seven puts into a list of capacity 6 push out the oldest, 1.mot, and leave the newest first.
    for (int i = 1; i <= 7; ++i) APP_RecentPut(l, ("C:\\fw\\" + std::to_string(i) + ".mot").c_str());
    EXPECT_EQ(Entries(l), (std::vector<std::string>{"C:\\fw\\7.mot", "C:\\fw\\6.mot", "C:\\fw\\5.mot",
                                                    "C:\\fw\\4.mot", "C:\\fw\\3.mot", "C:\\fw\\2.mot"}));
    char text[300];
    APP_RecentItemText(l, 0, text, sizeof text);
    EXPECT_STREQ(text, "&1 C:\\fw\\7.mot");
    // Item ids are the base id plus the index: 700 for entry 0 and 705 for entry 5.
    EXPECT_EQ(APP_RecentItemId(l, 0), 700);
    EXPECT_EQ(APP_RecentItemId(l, 5), 705);
}

TEST(RecentList, TheSamePathInOtherLettersMovesUpSpelledAsNew)
{
    RecentList l;
    APP_RecentSetup(l, "", 0, 6, 700, RECENT_OWNS_MENU);
    APP_RecentPut(l, "c:\\a\\fw.mot");
    APP_RecentPut(l, "c:\\b\\other.hex");
    // This matches the first entry without regard to case, so it moves to the front in its new
    // spelling and the count stays at two.
    APP_RecentPut(l, "C:\\A\\FW.MOT");
    EXPECT_EQ(Entries(l), (std::vector<std::string>{"C:\\A\\FW.MOT", "c:\\b\\other.hex"}));
    EXPECT_FALSE(APP_RecentPut(l, "")) << "an empty name is never listed";
    EXPECT_EQ(l.count, 2);
}

TEST(RecentList, CommandIdsFindTheirEntries)
{
    RecentList l;
    APP_RecentSetup(l, "", 1, 6, 800, RECENT_OWNS_MENU);
    ASSERT_TRUE(APP_RecentAppend(l, "a.tamrin"));
    ASSERT_TRUE(APP_RecentAppend(l, "b.tamrin"));
    // Lookup maps an id back to its index: 800 gives 0 and 801 gives 1, while 802 (past count) and
    // 799 (below the base) give -1.
    EXPECT_EQ(APP_RecentLookup(l, 800), 0);
    EXPECT_EQ(APP_RecentLookup(l, 801), 1);
    EXPECT_EQ(APP_RecentLookup(l, 802), -1) << "no third entry";
    EXPECT_EQ(APP_RecentLookup(l, 799), -1);
    EXPECT_STREQ(APP_RecentGetName(l, 1), "b.tamrin");
    // Without the whole submenu the ids follow the separator's place.
    RecentList s;
    APP_RecentSetup(s, "", 0, 4, 700, RECENT_SEPARATOR);
    APP_RecentPut(s, "x.mot");
    // With RECENT_SEPARATOR and base 700, entry 0 gets id 702, and lookup maps 702 back to index
    // 0.
    EXPECT_EQ(APP_RecentItemId(s, 0), 702);
    EXPECT_EQ(APP_RecentLookup(s, 702), 0);
}

TEST(RecentList, AppendingStopsAtTheCapacity)
{
    RecentList l;
    APP_RecentSetup(l, "", 0, 2, 700, RECENT_OWNS_MENU);
    EXPECT_TRUE(APP_RecentAppend(l, "1"));
    EXPECT_TRUE(APP_RecentAppend(l, "2"));
    // Unlike Put, which drops the oldest, Append refuses a third name once the capacity of 2 is
    // reached.
    EXPECT_FALSE(APP_RecentAppend(l, "3"));
    EXPECT_EQ(l.count, 2);
}

TEST(ProjectView, TextsAndTitle)
{
    COM_Settings port{};
    port.baud_rate = 57600;
    std::snprintf(port.port_name, sizeof port.port_name, "COM3");
    const ProjectViewTexts t = ViewProject_Texts("C:\\fw\\fw.mot", port);
    // Only the part after the last backslash is kept as the file text.
    EXPECT_EQ(t.file, "fw.mot");
    EXPECT_EQ(t.port, "COM3");
    EXPECT_EQ(t.baud, "57600");
    EXPECT_EQ(ViewProject_Texts("", port).file, "");
    // The bracketed name is added only when a path is given; an empty path leaves the bare title.
    EXPECT_EQ(ViewProject_Title("Project", "D:\\jobs\\job.tamrin"), "Project - [job.tamrin]");
    EXPECT_EQ(ViewProject_Title("Project", ""), "Project");
}

}   // namespace
