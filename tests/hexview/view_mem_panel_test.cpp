// What the panel shows: layout numbers, the text and kind of every cell, the
// unit cache and the title.
#include <cstring>

#include "hexview_test_util.h"

namespace {

// One run of bytes for Fill: its start address, its length and the value of its first byte. The
// cell cases show the following bytes counting up from that value, so 0x30 over three bytes gives
// 30 31 32.
struct Area {
    uint32_t address;
    uint32_t length;
    uint8_t first;
};

// Gives the text of `units` empty cells, each `width` characters plus one separating space. For
// example, Blanks(6, 2) is 18 spaces, which fills out the six missing byte cells after "44 45" in
// a row of 8.
std::string Blanks(int units, int width)
{
    return std::string(static_cast<size_t>(units * (width + 1)), ' ');
}

}   // namespace

using HexViewLayout = HexViewTest;

// Here n is bytes per row, and lastRow is the index of the last row counted from rowBase. Worked
// example: the area 0x12300 to 0x12345 needs five hex digits and spans rows 0x12300, 0x12320 and
// 0x12340 at 32 bytes, so lastRow is 2. The whole address space at 16 bytes has 2^32/16 rows, so
// lastRow is 0x0FFFFFFF.
TEST_F(HexViewLayout, NumbersFollowTheImageAndThePanel)
{
    struct Case {
        const char* name;
        std::vector<Area> areas;
        uint32_t u;
        int32_t width;   // panel width; 0: narrower than any row
        uint32_t n, rowBase, lastRow;
        int digits;
    };
    const Case cases[] = {
        {"0 to 0x1FFF, 32 bytes wide", {{0, 0x2000, 0}}, 1, WidthFor(32, 1), 32, 0, 0xFF, 4},
        {"highest 0x12345: five digits", {{0x12300, 0x46, 0}}, 1, WidthFor(32, 1), 32, 0x12300, 2, 5},
        {"lowest 0x11: rows start at 0x10", {{0x11, 0x20, 0}}, 1, WidthFor(16, 1), 16, 0x10, 2, 4},
        {"one row short of 32", {{0, 0x100, 0}}, 1, WidthFor(32, 1) - 1, 16, 0, 15, 4},
        {"units of 2 fit 32 sooner", {{0, 0x100, 0}}, 2, WidthFor(32, 2), 32, 0, 7, 4},
        {"units of 4 never below 4", {{0, 0x100, 0}}, 4, 0, 4, 0, 63, 4},
        {"bytes at least 2 per row", {{0, 0x100, 0}}, 1, 0, 2, 0, 127, 4},
        {"top of the address space", {{0xFFFFFF00, 0x100, 0}}, 1, WidthFor(16, 1), 16, 0xFFFFFF00, 15, 8},
        {"whole address space", {{0, 1, 0}, {0xFFFFFFFF, 1, 0}}, 1, WidthFor(16, 1), 16, 0, 0x0FFFFFFF, 8},
        {"empty image", {}, 1, WidthFor(16, 1), 16, 0, 0, 4},
    };
    // The image and view are rebuilt for each case so that no area or state from one case carries
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        for (const Area& a : c.areas) Fill(a.address, a.length, a.first);
        Attach(c.u);
        // Only the width changes here. A width of 0 shows the floor on bytes per row: 4 for units
        // of 4, and 2 for single bytes, so 256 bytes give 128 rows and lastRow 127.
        ViewMem_Resize(&view_, c.width, view_.panelHeight);
        const ViewMemLayout l = Layout();
        EXPECT_EQ(l.u, c.u);
        EXPECT_EQ(l.n, c.n);
        EXPECT_EQ(l.rowBase, c.rowBase);
        EXPECT_EQ(l.lastRow, c.lastRow);
        EXPECT_EQ(l.digits, c.digits);
        EXPECT_EQ(l.V, 4);
    }
}

// Row i starts at rowBase + i * n. For example, 0x12300 + 2 * 0x20 = 0x12340 prints as "12340" in
// five digits. Unit headers are byte offsets within the row in unpadded hex: 15 gives "F" and 31
// gives "1F".
TEST_F(HexViewLayout, RowAddressesAndAddressTexts)
{
    Fill(0, 0x2000);
    Attach(1, 32);
    const ViewMemPanel p = Build();
    ASSERT_EQ(p.rows.size(), 5u);
    EXPECT_STREQ(p.rows[0].addressText, "0000");
    EXPECT_STREQ(p.rows[1].addressText, "0020");
    EXPECT_STREQ(p.rows[2].addressText, "0040");
    EXPECT_STREQ(p.unitHeaders[0], "0");
    EXPECT_STREQ(p.unitHeaders[15], "F");
    EXPECT_STREQ(p.unitHeaders[31], "1F");

    MEM_Free(image_);
    image_ = MEM_Create();
    view_ = ViewMemState{};
    Fill(0x12300, 0x46);
    Attach(1, 32);
    EXPECT_STREQ(Build().rows[2].addressText, "12340");
}

// While every row fits, the inner area reaches panelWidth - 2. Once the bar shows, it loses
// another kScrollBar.
TEST_F(HexViewLayout, ScrollBarShowsOnlyWhenTheRowsDoNotFit)
{
    Fill(0, 0x40);   // rows 0 to 3 at 16 bytes
    Attach(1, 16, 4);
    EXPECT_FALSE(view_.scrollBarVisible);
    EXPECT_EQ(Layout().inner.right, view_.panelWidth - 2);
    Fill(0x40, 0x10);   // a fifth row: last row index 4 reaches V
    ViewMem_UpdateScrollBar(&view_);
    EXPECT_TRUE(view_.scrollBarVisible);
    EXPECT_EQ(Layout().inner.right, view_.panelWidth - 2 - kScrollBar);
}

using HexViewCells = HexViewTest;

// In these rows, "--" marks a unit that has any byte missing, spaces mark units outside the
// image's range, and rows past the last row are empty strings. Multi-byte units print the byte at
// the highest address first, and the ASCII column follows that same order. For example, bytes 0x41
// and 0x42 at 0 and 1 show as "4241" and "BA". In the lowest-0x11 case, the unit at 0x10 holds
// 0x61 at 0x11, yet it is blank, so 'a' never appears.
TEST_F(HexViewCells, RowsShowValuesGapsBlanksAndTheEnd)
{
    struct Case {
        const char* name;
        std::vector<Area> areas;
        uint32_t u;
        std::vector<std::string> rows;   // rows 0 to 3 at 8 bytes per row
    };
    const Case cases[] = {
        {"gaps inside, blanks after the end, empty rows",
         {{0x00, 3, 0x30}, {0x05, 5, 0x41}},
         1,
         {"0000: 30 31 32 -- -- 41 42 43 |012..ABC|", "0008: 44 45" + Blanks(6, 2) + " |DE      |", "", ""}},
        {"lowest 0x11 in units of 2: the unit at 0x10 is blank",
         {{0x11, 5, 0x61}},
         2,
         {"0010:      6362 6564      |  cbed  |", "", "", ""}},
        {"a unit of 2 with one byte of data",
         {{0x00, 3, 0x41}},
         2,
         {"0000: 4241 ----" + Blanks(2, 4) + " |BA..    |", "", "", ""}},
        {"units of 4, most significant byte first",
         {{0x00, 8, 0x61}},
         4,
         {"0000: 64636261 68676665 |dcbahgfe|", "", "", ""}},
        {"an empty image: a single gap cell at 0",
         {},
         1,
         {"0000: --" + Blanks(7, 2) + " |.       |", "", "", ""}},
        {"the last row of the address space",
         {{0xFFFFFFF0, 16, 0x30}},
         1,
         {"FFFFFFF0: 30 31 32 33 34 35 36 37 |01234567|", "FFFFFFF8: 38 39 3A 3B 3C 3D 3E 3F |89:;<=>?|", "",
          ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        for (const Area& a : c.areas) Fill(a.address, a.length, a.first);
        Attach(c.u, 8, 3);
        EXPECT_EQ(Rows(), c.rows);
    }
}

// The first row starts at 0x10 because the lowest byte is 0x11. The blank cell before it is as
// wide as its unit: two spaces for bytes and four for units of 2. Its ASCII character is a space.
// The unit 0x10 to 0x11 stays blank even though 0x11 holds data.
TEST_F(HexViewCells, FirstRowAt0x10WithABlankFirstCell)
{
    Fill(0x11, 0x20, 0xA0);
    Attach(1, 16);
    ViewMemPanel p = Build();
    EXPECT_STREQ(p.rows[0].addressText, "0010");
    EXPECT_EQ(Kinds(p.rows[0]), "bddddddddddddddd");
    EXPECT_STREQ(p.rows[0].units[0].text, "  ");
    EXPECT_STREQ(p.rows[0].units[1].text, "A0");
    EXPECT_EQ(p.rows[0].ascii[0], ' ');

    ViewMem_ChangeUnitSize(&view_, 2);
    p = Build();
    EXPECT_EQ(Kinds(p.rows[0]), "bddddddd");
    EXPECT_STREQ(p.rows[0].units[0].text, "    ");
}

// Expected mapping: 0x20 to 0x7F show as themselves, with 0x7F included as a raw character. 0x1F,
// 0x80, 0xFF and 0x00 become '.'.
TEST_F(HexViewCells, CharactersOfTheAsciiColumn)
{
    const uint8_t bytes[] = {0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF, 0x00};
    ASSERT_EQ(MEM_AddBytes(image_, 0, sizeof bytes, bytes), 0);
    Attach(1, 8);
    EXPECT_STREQ(Build().rows[0].ascii, ". A~\x7F...");
}

// 'p' marks a cell whose byte has a write not yet committed. The cell and its character show the
// new value: 0x5A is shown as "5A" and 'Z'.
TEST_F(HexViewCells, PendingWritesAreMarkedInTheUnitAndItsCharacters)
{
    Fill(0, 8, 0x61);
    Attach(1, 8);
    MEM_WriteU8(image_, 2, 0x5A);
    // The cache is dropped so the next build reads byte 2 from the image again instead of using
    // values read earlier.
    ViewMem_DropCache(&view_);
    ViewMemPanel p = Build();
    EXPECT_EQ(Kinds(p.rows[0]), "ddpddddd");
    EXPECT_STREQ(p.rows[0].units[2].text, "5A");
    EXPECT_EQ(p.rows[0].ascii[2], 'Z');
    EXPECT_TRUE(p.rows[0].anyPending);
    EXPECT_EQ(p.rows[0].asciiPending[2], 1);
    EXPECT_EQ(p.rows[0].asciiPending[3], 0);

    // In units of 2 the pending byte makes its whole unit and both characters pending.
    ViewMem_ChangeUnitSize(&view_, 2);
    p = Build();
    // Unit 1 covers bytes 2 and 3. Byte 3 is still 0x64 and byte 2 is the pending 0x5A, giving
    // "645A".
    EXPECT_EQ(Kinds(p.rows[0]), "dpdd");
    EXPECT_STREQ(p.rows[0].units[1].text, "645A");
    EXPECT_EQ(p.rows[0].asciiPending[2], 1);
    EXPECT_EQ(p.rows[0].asciiPending[3], 1);
    EXPECT_FALSE(p.rows[1].anyPending);
}

using HexViewCache = HexViewTest;

// The panel as a view with no cache would show it.
std::vector<std::string> FreshRows(const ViewMemState& view)
{
    // The panel is built from a copy with its cache dropped, so the reference reads everything and
    // leaves the cache of the view under test untouched.
    ViewMemState copy = view;
    ViewMem_DropCache(&copy);
    ViewMemPanel p;
    ViewMem_BuildPanel(&copy, &p);
    std::vector<std::string> out;
    for (const ViewMemRow& r : p.rows) out.push_back(RowText(r));
    return out;
}

// ReadCounter counts unit reads. The first paint reads 80 units, which is 5 rows of 16. A page
// down keeps one row and reads 4 new ones (64). The move from row 0x200 to 0x1FE keeps rows 0x200
// to 0x202 and reads rows 0x1FE and 0x1FF, which are 32 reads even though those rows lie in the
// gap. Each step also compares the result with an uncached build.
TEST_F(HexViewCache, ScrollingReadsOnlyTheNewRows)
{
    Fill(0, 0x1000);
    Fill(0x2000, 0x800, 0x80);
    Attach(1, 16, 4, ReadCounter::Table());
    struct Step {
        const char* name;
        int request;
        int32_t position;
        int reads;   // units read by the next paint
    };
    const Step steps[] = {
        {"first paint", -1, 0, 80},
        {"same window", -1, 0, 0},
        {"one row down", VIEWMEM_SB_LINEDOWN, 0, 16},
        {"one row up", VIEWMEM_SB_LINEUP, 0, 16},
        {"a page down keeps one row", VIEWMEM_SB_PAGEDOWN, 0, 64},
        {"a page up", VIEWMEM_SB_PAGEUP, 0, 64},
        {"far away", VIEWMEM_SB_THUMBTRACK, 0x200, 80},
        {"into the gap and the next area", VIEWMEM_SB_THUMBTRACK, 0x1FE, 32},
        {"to the end", VIEWMEM_SB_BOTTOM, 0, 80},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.request >= 0) ViewMem_Scroll(&view_, s.request, s.position);
        ReadCounter::reads = 0;
        const std::vector<std::string> rows = Rows();
        EXPECT_EQ(ReadCounter::reads, s.reads);
        EXPECT_EQ(rows, FreshRows(view_));
    }
}

TEST_F(HexViewCache, ATallerOrShorterPanelKeepsTheSharedRows)
{
    Fill(0, 0x1000);
    Attach(1, 16, 4, ReadCounter::Table());
    // Rows are 14 pixels tall here. Growing by two rows from five reads only the two new rows (32
    // units). Shrinking by three reads nothing and trims the cache to the 4 rows that remain.
    ViewMem_SetTop(&view_, 10);
    Build();
    ReadCounter::reads = 0;
    ViewMem_Resize(&view_, view_.panelWidth, view_.panelHeight + 2 * 14);
    std::vector<std::string> rows = Rows();
    EXPECT_EQ(ReadCounter::reads, 32);
    EXPECT_EQ(rows, FreshRows(view_));
    ReadCounter::reads = 0;
    ViewMem_Resize(&view_, view_.panelWidth, view_.panelHeight - 3 * 14);
    rows = Rows();
    EXPECT_EQ(ReadCounter::reads, 0);
    EXPECT_EQ(rows, FreshRows(view_));
    EXPECT_EQ(view_.cacheSize, 4u * 16);
}

// The window stops at 0xFFFFFFFF, so only the two rows from 0xFFFFFFE0 are cached and read. The
// row after them is empty rather than wrapping to address 0.
TEST_F(HexViewCache, WindowIsCutAtTheTopOfTheAddressSpace)
{
    Fill(0xFFFFFFE0, 0x20);
    Attach(1, 16, 4, ReadCounter::Table());
    const ViewMemPanel p = Build();
    EXPECT_EQ(view_.cacheStart, 0xFFFFFFE0u);
    EXPECT_EQ(view_.cacheSize, 0x20u);
    EXPECT_EQ(ReadCounter::reads, 0x20);
    EXPECT_STREQ(p.rows[1].addressText, "FFFFFFF0");
    EXPECT_STREQ(p.rows[1].units[15].text, "1F");
    EXPECT_TRUE(p.rows[2].empty);
}

// Changing the unit size, an Alt+R reload and a typed digit each leave the cache empty. The next
// Build refills it.
TEST_F(HexViewCache, UnitSizeRefreshAndEditsDropTheCache)
{
    Fill(0, 0x100);
    Attach(1, 16, 4);
    Build();
    EXPECT_EQ(view_.cacheSize, 80u);
    ViewMem_ChangeUnitSize(&view_, 2);
    EXPECT_EQ(view_.cacheSize, 0u);
    EXPECT_TRUE(view_.cacheValues.empty());
    Build();
    EXPECT_EQ(ViewMem_Key(&view_, 'R', VIEWMEM_MOD_ALT), VIEWMEM_RELOAD);
    EXPECT_EQ(view_.cacheSize, 0u);
    Build();
    EXPECT_EQ(ViewMem_Char(&view_, '7'), 1);
    EXPECT_EQ(view_.cacheSize, 0u);
}

using HexViewTitle = HexViewTest;

// A file name is wrapped in brackets after " - " when there is a caption, and stands alone when
// there is none. The modified mark " *" goes inside the brackets or after the bare text.
TEST_F(HexViewTitle, CaptionFileNameAndModifiedMark)
{
    struct Case {
        const char* caption;
        const char* file;
        uint8_t modified;
        const char* title;
    };
    const Case cases[] = {
        {"Current data", "D:\\fw\\firmware.mot", 1, "Current data - [D:\\fw\\firmware.mot *]"},
        {"Current data", "D:\\fw\\firmware.mot", 0, "Current data - [D:\\fw\\firmware.mot]"},
        {"Current data", "", 1, "Current data *"},
        {"Current data", "", 0, "Current data"},
        {"", "fw.mot", 1, "fw.mot *"},
        {"", "fw.mot", 0, "fw.mot"},
    };
    for (const Case& c : cases) {
        view_.caption = c.caption;
        view_.fileName = c.file;
        EXPECT_EQ(ViewMem_Title(view_, c.modified), c.title);
    }
}

// A tick returns true only when the title text changes. A second tick with no change returns
// false. Committing clears the modified mark, and typing a digit writes a byte, which sets the
// mark again.
TEST_F(HexViewTitle, TimerTickRebuildsTheTitleWhenTheFlagChanges)
{
    Fill(0, 0x10);
    Attach();
    view_.caption = "Current data";
    view_.fileName = "fw.hex";
    std::string title;
    // A new image counts as modified; the first tick always sets the title.
    ASSERT_TRUE(ViewMem_TitleTick(&view_, &title));
    EXPECT_EQ(title, "Current data - [fw.hex *]");
    EXPECT_FALSE(ViewMem_TitleTick(&view_, &title));
    MEM_CommitWrites(image_);   // what a successful save does
    ASSERT_TRUE(ViewMem_TitleTick(&view_, &title));
    EXPECT_EQ(title, "Current data - [fw.hex]");
    ASSERT_EQ(ViewMem_Char(&view_, '5'), 1);
    ASSERT_TRUE(ViewMem_TitleTick(&view_, &title));
    EXPECT_EQ(title, "Current data - [fw.hex *]");
}

// With no image attached, the layout spans the whole 32-bit space with 8 digits. Every cell in row
// 0 is a gap, and typing still returns 1.
TEST_F(HexViewTitle, WithoutASourceNothingIsReadAndNothingIsModified)
{
    view_.caption = "Current data";
    view_.panelWidth = WidthFor(16, 1);
    view_.panelHeight = 4 + 14 * 5;
    std::string title;
    ASSERT_TRUE(ViewMem_TitleTick(&view_, &title));
    EXPECT_EQ(title, "Current data");
    const ViewMemPanel p = Build();
    EXPECT_EQ(p.layout.high, 0xFFFFFFFFu);
    EXPECT_EQ(p.layout.digits, 8);
    EXPECT_EQ(Kinds(p.rows[0]), std::string(16, '-'));
    EXPECT_EQ(ViewMem_Char(&view_, '1'), 1);   // nothing to write to; nothing breaks
}
