// The caret, its keys, typing, Backspace, the mouse, the wheel, the scroll
// bar, the address entry and the unit size.
#include "hexview_test_util.h"

namespace {

// One input: a character typed, or a key with its modifiers.
struct Input {
    // True for a typed character, which goes to ViewMem_Char; false for a key, which goes to
    // ViewMem_Key with mods.
    bool isChar;
    int code;
    unsigned mods;
};
Input Ch(int c) { return {true, c, 0}; }
Input Key(int k, unsigned mods = 0) { return {false, k, mods}; }

// The byte at an address as MEM_GetByte gives it: value + 256 when pending, -1 without data.
struct Byte {
    uint32_t address;
    int value;
};

}   // namespace

class HexViewEdit : public HexViewTest {
protected:
    // Feeds the inputs in order through the view's own entry points, so each case plays as the
    // window would deliver them.
    void Play(const std::vector<Input>& inputs)
    {
        for (const Input& in : inputs) {
            if (in.isChar)
                ViewMem_Char(&view_, static_cast<unsigned>(in.code));
            else
                ViewMem_Key(&view_, in.code, in.mods);
        }
    }
    // The column is set before the move, and the address is passed as an offset from the layout's
    // low address, not as an absolute address.
    void PutCaret(uint32_t address, uint32_t column)
    {
        view_.caretColumn = column;
        ViewMem_MoveCaret(&view_, address - Layout().low, column, 0);
    }
    void ExpectBytes(const std::vector<Byte>& bytes)
    {
        for (const Byte& b : bytes) {
            // The trace names the failing address in hex, since one case checks several bytes.
            SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << b.address);
            EXPECT_EQ(MEM_GetByte(image_, b.address), b.value);
        }
    }
};

// Column 0 is the ASCII column, 1 a high digit and 2 a low digit. With units of u, a caret address
// of s + k stands on the k-th pair from the left, which holds byte s + u - 1 - k. A gap types as
// if it held 0xFF: '1' on its high digit gives 0x1F, and 'F' leaves the value as it was, so
// nothing is written, yet the caret still steps to the low digit.
TEST_F(HexViewEdit, TypingDigitsAndCharacters)
{
    struct Case {
        const char* name;
        std::vector<Byte> image;   // one-byte areas; -1: leave a gap
        uint32_t u;
        uint32_t caret, column;
        std::vector<Input> inputs;
        std::vector<Byte> after;
        uint32_t caretAfter, columnAfter;
    };
    const Case cases[] = {
        {"4 on 0xFF gives 0x4F",
         {{0x10, 0xFF}, {0x11, 0x00}},
         1,
         0x10,
         1,
         {Ch('4')},
         {{0x10, 0x14F}, {0x11, 0x00}},
         0x10,
         2},
        {"then 1 gives 0x41, caret on the next byte's high digit",
         {{0x10, 0xFF}, {0x11, 0x00}},
         1,
         0x10,
         1,
         {Ch('4'), Ch('1')},
         {{0x10, 0x141}, {0x11, 0x00}},
         0x11,
         1},
        {"lower-case digits", {{0x10, 0xFF}}, 1, 0x10, 1, {Ch('a'), Ch('b')}, {{0x10, 0x1AB}}, 0x10, 2},
        {"1 on a gap gives 0x1F",
         {{0x10, 0x00}, {0x12, 0x00}},
         1,
         0x11,
         1,
         {Ch('1')},
         {{0x11, 0x11F}},
         0x11,
         2},
        {"F on a gap writes nothing",
         {{0x10, 0x00}, {0x12, 0x00}},
         1,
         0x11,
         1,
         {Ch('F')},
         {{0x11, -1}},
         0x11,
         2},
        {"A in the ASCII column",
         {{0x10, 0x00}, {0x11, 0x00}},
         1,
         0x10,
         0,
         {Ch('A')},
         {{0x10, 0x141}},
         0x11,
         0},
        {"a digit is a character in the ASCII column",
         {{0x10, 0x00}, {0x11, 0x00}},
         1,
         0x10,
         0,
         {Ch('7'), Ch(0x7F)},
         {{0x10, 0x137}, {0x11, 0x17F}},
         0x11,
         0},
        {"not a digit in the hex cells",
         {{0x10, 0x00}},
         1,
         0x10,
         1,
         {Ch('G'), Ch(' ')},
         {{0x10, 0x00}},
         0x10,
         1},
        {"no control character in the ASCII column",
         {{0x10, 0x00}},
         1,
         0x10,
         0,
         {Ch(0x1F), Ch(0x80)},
         {{0x10, 0x00}},
         0x10,
         0},
        {"units of 2: the leftmost digit is the byte at s + 1, both bytes pending",
         {{0x10, 0x00}, {0x11, 0x01}, {0x12, 0x02}, {0x13, 0x03}},
         2,
         0x10,
         1,
         {Ch('9')},
         {{0x10, 0x100}, {0x11, 0x191}, {0x12, 0x02}},
         0x10,
         2},
        {"units of 2: the second pair is the byte at s",
         {{0x10, 0x00}, {0x11, 0x01}},
         2,
         0x11,
         1,
         {Ch('5'), Ch('6')},
         {{0x10, 0x156}, {0x11, 0x101}},
         0x11,
         2},
        {"units of 4: the leftmost pair is the byte at s + 3",
         {{0x00, 0x00}, {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x03}},
         4,
         0x00,
         1,
         {Ch('A'), Ch('B')},
         {{0x00, 0x100}, {0x01, 0x101}, {0x02, 0x102}, {0x03, 0x1AB}},
         0x01,
         1},
        {"units of 4 in the ASCII column",
         {{0x00, 0x00}, {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x03}},
         4,
         0x00,
         0,
         {Ch('Z')},
         {{0x00, 0x100}, {0x03, 0x15A}},
         0x01,
         0},
        {"a unit with a gap keeps the byte that has data",
         {{0x10, 0x12}, {0x12, 0x34}, {0x13, 0x56}},
         2,
         0x10,
         1,
         {Ch('3')},
         {{0x10, 0x112}, {0x11, 0x13F}},
         0x10,
         2},
    };
    // Each case builds a new image and a default view, so no pending write, cache or caret carries
    // over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        for (const Byte& b : c.image) {
            const uint8_t v = static_cast<uint8_t>(b.value);
            ASSERT_EQ(MEM_AddBytes(image_, b.address, 1, &v), 0);
        }
        // Only the unit size varies here; rows stay 16 bytes wide with four visible rows.
        Attach(c.u);
        PutCaret(c.caret, c.column);
        Play(c.inputs);
        ExpectBytes(c.after);
        EXPECT_EQ(CaretAddress(), c.caretAfter);
        EXPECT_EQ(view_.caretColumn, c.columnAfter);
    }
}

// A typed digit must show in the very next panel, not only after a later repaint: '4' on 0xFF
// shows "4F" as pending, and '1' then gives "41", whose ASCII is 'A'.
TEST_F(HexViewEdit, TypedUnitShowsAsPendingAtOnce)
{
    Fill(0x10, 2, 0xFF);
    Attach();
    PutCaret(0x10, 1);
    // Built first so the row cache holds the bytes before any typing.
    Build();
    ASSERT_EQ(ViewMem_Char(&view_, '4'), 1);
    ViewMemPanel p = Build();
    EXPECT_STREQ(p.rows[0].units[0].text, "4F");
    EXPECT_EQ(p.rows[0].units[0].kind, VIEWMEM_CELL_PENDING);
    ASSERT_EQ(ViewMem_Char(&view_, '1'), 1);
    p = Build();
    EXPECT_STREQ(p.rows[0].units[0].text, "41");
    EXPECT_EQ(p.rows[0].ascii[0], 'A');
    EXPECT_EQ(p.rows[0].units[1].kind, VIEWMEM_CELL_DATA);
}

// The byte under the caret is read from the image when typing, not from the cache: 0xFF cached,
// 0x00 stored, '4' gives 0x40, pending as 0x140, not 0x14F.
TEST_F(HexViewEdit, TypingStartsFromTheCurrentValueNotTheCachedOne)
{
    Fill(0x10, 0x20, 0xFF);
    Attach();
    PutCaret(0x10, 1);
    Build();                           // 0x10 cached as 0xFF
    MEM_WriteU8(image_, 0x10, 0x00);   // changed behind the view's back
    ASSERT_EQ(ViewMem_Char(&view_, '4'), 1);
    EXPECT_EQ(MEM_GetByte(image_, 0x10), 0x140);

    // A unit far below the cached rows: typing scrolls to it, but the paint
    // that would cache it has not happened yet.
    Fill(0x100, 0x1000, 0xF0);
    // After the drop and rebuild, the cache covers only the rows in sight near the top of the
    // data.
    ViewMem_DropCache(&view_);
    Build();
    // Set directly instead of through PutCaret, so nothing scrolls or paints before the character
    // arrives.
    view_.caretOffset = 0x801 - 0x10;   // the byte at 0x801 is 0xF0 + 0x701 = 0xF1
    // Column 2 is the low digit: '3' turns 0xF1 into 0xF3, pending as 0x1F3, while the byte before
    // it stays as it was.
    view_.caretColumn = 2;
    ASSERT_EQ(ViewMem_Char(&view_, '3'), 1);
    EXPECT_EQ(MEM_GetByte(image_, 0x801), 0x1F3);
    EXPECT_EQ(MEM_GetByte(image_, 0x800), 0xF0);
}

TEST_F(HexViewEdit, TypingBeyondTheHighestAddressIsNotHandled)
{
    // Units of 2 over 0x0F to 0x10: the caret range is the unit at 0x10, whose
    // second byte lies beyond the data.
    Fill(0x0F, 2, 0x20);
    Attach(2);
    // Units of 2 over 0x0F to 0x10 put the caret at 0x11 in the unit at 0x10; ViewMem_Char returns
    // 0 there and no write is left pending.
    PutCaret(0x11, 1);
    EXPECT_EQ(CaretAddress(), 0x11u);
    EXPECT_EQ(ViewMem_Char(&view_, '1'), 0);
    EXPECT_EQ(image_->pendingCount, 0u);
}

// Backspace reverts the whole unit it lands on and puts the caret on that unit's first digit. In
// the second case '5' has already written 0x11, so Backspace reverts 0x11 and keeps 0x10 at 0x41.
TEST_F(HexViewEdit, BackspaceRevertsTheWholeUnit)
{
    struct Case {
        const char* name;
        uint32_t u;
        uint32_t caret, column;
        std::vector<Input> inputs;
        std::vector<Byte> after;
        uint32_t caretAfter, columnAfter;
    };
    const Case cases[] = {
        {"one byte",
         1,
         0x10,
         1,
         {Ch('4'), Ch('1'), Key(VIEWMEM_KEY_BACK)},
         {{0x10, 0x00}, {0x11, 0x01}},
         0x10,
         1},
        {"from a low digit back to the high digit",
         1,
         0x10,
         1,
         {Ch('4'), Ch('1'), Ch('5'), Key(VIEWMEM_KEY_BACK)},
         {{0x10, 0x141}, {0x11, 0x01}},
         0x11,
         1},
        {"both bytes of a unit of 2",
         2,
         0x10,
         1,
         {Ch('9'), Ch('9'), Key(VIEWMEM_KEY_BACK)},
         {{0x10, 0x00}, {0x11, 0x01}},
         0x10,
         1},
        {"ASCII column: one character back",
         1,
         0x10,
         0,
         {Ch('A'), Ch('B'), Key(VIEWMEM_KEY_BACK)},
         {{0x10, 0x141}, {0x11, 0x01}},
         0x11,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        // Bytes 0x00 to 0x0F at 0x10 to 0x1F, so an after-value without 0x100 is the original
        // byte: 0x11 holds 0x01.
        Fill(0x10, 0x10);
        Attach(c.u);
        PutCaret(c.caret, c.column);
        Play(c.inputs);
        ExpectBytes(c.after);
        EXPECT_EQ(CaretAddress(), c.caretAfter);
        EXPECT_EQ(view_.caretColumn, c.columnAfter);
    }
}

// With no write at the gap, Backspace only steps one byte back, to 0x12, and still asks for a
// redraw.
TEST_F(HexViewEdit, BackspaceOnAGapWithoutWritesChangesNothing)
{
    Fill(0x10, 1);
    Fill(0x14, 1);
    Attach();
    PutCaret(0x13, 1);
    EXPECT_EQ(ViewMem_Key(&view_, VIEWMEM_KEY_BACK, 0), VIEWMEM_REDRAW);
    EXPECT_EQ(CaretAddress(), 0x12u);
    EXPECT_EQ(image_->pendingCount, 0u);
}

TEST_F(HexViewEdit, BackspaceRevertsAPendingByteBesideAGap)
{
    // A pending byte at 0x12 and no data at 0x13: the unit of 2 reads as no
    // data, yet its pending write must still be revertible.
    Fill(0x10, 1);
    Fill(0x14, 1);
    Attach(1);
    PutCaret(0x12, 1);
    ASSERT_EQ(ViewMem_Char(&view_, '1'), 1);
    ASSERT_EQ(MEM_GetByte(image_, 0x12), 0x11F);
    // At units of 2, 0x12 and 0x13 share one unit; a caret at 0x13 stands in that unit, so
    // Backspace reaches the pending write at 0x12.
    ViewMem_ChangeUnitSize(&view_, 2);
    PutCaret(0x13, 1);
    ViewMem_Key(&view_, VIEWMEM_KEY_BACK, 0);
    EXPECT_EQ(MEM_GetByte(image_, 0x12), -1);
}

// The first and last caret addresses narrow with the unit size: 0x11 to 0x3E at units of 1, 0x12
// to 0x3D at 2, 0x14 to 0x3B at 4. Up from 0x15 would go to 0x05, below the data, so the caret
// ends on the first caret address.
TEST_F(HexViewEdit, CaretMovesAndClamps)
{
    // Data 0x11 to 0x3E: rows 0x10, 0x20, 0x30 at 16 bytes; two visible rows.
    struct Case {
        const char* name;
        uint32_t u;
        uint32_t caret, column;
        std::vector<Input> inputs;
        uint32_t caretAfter, columnAfter;
    };
    const unsigned ctrl = VIEWMEM_MOD_CTRL;
    const Case cases[] = {
        {"Right: low digit", 1, 0x20, 1, {Key(VIEWMEM_KEY_RIGHT)}, 0x20, 2},
        {"Right: next byte", 1, 0x20, 2, {Key(VIEWMEM_KEY_RIGHT)}, 0x21, 1},
        {"Left: previous byte's low digit", 1, 0x20, 1, {Key(VIEWMEM_KEY_LEFT)}, 0x1F, 2},
        {"Left on the first caret address stays", 1, 0x11, 1, {Key(VIEWMEM_KEY_LEFT)}, 0x11, 1},
        {"Right on the last caret address stays", 1, 0x3E, 2, {Key(VIEWMEM_KEY_RIGHT)}, 0x3E, 2},
        {"units of 2: first caret address 0x12", 2, 0x12, 1, {Key(VIEWMEM_KEY_LEFT)}, 0x12, 1},
        {"units of 2: last caret address 0x3D", 2, 0x3D, 2, {Key(VIEWMEM_KEY_RIGHT)}, 0x3D, 2},
        {"units of 4: first 0x14", 4, 0x20, 1, {Key(VIEWMEM_KEY_HOME, ctrl)}, 0x14, 1},
        {"units of 4: last 0x3B", 4, 0x20, 1, {Key(VIEWMEM_KEY_END, ctrl)}, 0x3B, 2},
        {"Down: one row", 1, 0x12, 2, {Key(VIEWMEM_KEY_DOWN)}, 0x22, 2},
        {"Up past the start: offset 0, then into range", 1, 0x15, 2, {Key(VIEWMEM_KEY_UP)}, 0x11, 1},
        {"Down in the ASCII column", 1, 0x12, 0, {Key(VIEWMEM_KEY_DOWN)}, 0x22, 0},
        {"Page Down near the end: last caret address, low digit",
         1,
         0x30,
         1,
         {Key(VIEWMEM_KEY_NEXT)},
         0x3E,
         2},
        {"Page Down near the end in the ASCII column", 1, 0x30, 0, {Key(VIEWMEM_KEY_NEXT)}, 0x3E, 0},
        {"Page Up: two rows", 1, 0x35, 2, {Key(VIEWMEM_KEY_PRIOR)}, 0x15, 2},
        {"Home in the first row: not below low", 1, 0x18, 2, {Key(VIEWMEM_KEY_HOME)}, 0x11, 1},
        {"Home", 1, 0x28, 2, {Key(VIEWMEM_KEY_HOME)}, 0x20, 1},
        {"End", 1, 0x28, 1, {Key(VIEWMEM_KEY_END)}, 0x2F, 2},
        {"End in the last row", 1, 0x31, 1, {Key(VIEWMEM_KEY_END)}, 0x3E, 2},
        {"Ctrl+Home", 1, 0x28, 2, {Key(VIEWMEM_KEY_HOME, ctrl)}, 0x11, 1},
        {"Ctrl+End", 1, 0x28, 1, {Key(VIEWMEM_KEY_END, ctrl)}, 0x3E, 2},
        {"Ctrl+End in the ASCII column", 1, 0x28, 0, {Key(VIEWMEM_KEY_END, ctrl)}, 0x3E, 0},
        {"Tab to the ASCII column", 1, 0x28, 2, {Key(VIEWMEM_KEY_TAB)}, 0x28, 0},
        {"Shift+Tab to the hex cells", 1, 0x28, 0, {Key(VIEWMEM_KEY_TAB, VIEWMEM_MOD_SHIFT)}, 0x28, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        Fill(0x11, 0x2E);
        // Two visible rows, so Page Up and Page Down move two rows: 0x35 goes to 0x15.
        Attach(c.u, 16, 2);
        PutCaret(c.caret, c.column);
        Play(c.inputs);
        EXPECT_EQ(CaretAddress(), c.caretAfter);
        EXPECT_EQ(view_.caretColumn, c.columnAfter);
        // Always in range and in sight.
        const uint32_t row = ViewMem_RowOf(Layout(), CaretAddress());
        EXPECT_GE(row, view_.topRow);
        EXPECT_LT(row, view_.topRow + 2);
    }
}

// These keys return an action for the window to take and leave the caret column alone. Tab leaves
// for the address entry only from the ASCII column and Shift+Tab only from the hex cells; the
// other way round they switch columns, as in CaretMovesAndClamps.
TEST_F(HexViewEdit, KeysThatNeedTheWindow)
{
    Fill(0, 0x100);
    Attach();
    struct Case {
        int key;
        unsigned mods;
        uint32_t column;
        int action;
    };
    const Case cases[] = {
        {VIEWMEM_KEY_TAB, 0, 0, VIEWMEM_FOCUS_ENTRY},
        {VIEWMEM_KEY_TAB, VIEWMEM_MOD_SHIFT, 1, VIEWMEM_FOCUS_ENTRY},
        {'1', VIEWMEM_MOD_ALT, 1, VIEWMEM_UNIT_1},
        {'2', VIEWMEM_MOD_ALT, 1, VIEWMEM_UNIT_2},
        {'4', VIEWMEM_MOD_ALT, 0, VIEWMEM_UNIT_4},
        {'D', VIEWMEM_MOD_ALT, 1, VIEWMEM_FOCUS_ENTRY},
        {'3', VIEWMEM_MOD_ALT, 1, VIEWMEM_NOT_HANDLED},
        {'X', 0, 1, VIEWMEM_NOT_HANDLED},
        {0x2E, 0, 1, VIEWMEM_NOT_HANDLED},   // Delete
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case starts from its own column, so the check after it shows the key did not move
        // it.
        view_.caretColumn = c.column;
        EXPECT_EQ(ViewMem_Key(&view_, c.key, c.mods), c.action);
        EXPECT_EQ(view_.caretColumn, c.column);
    }
}

// Data at 0 and at the top 16 bytes: the last row is 0xFFFFFFF0 / 16 = 0x0FFFFFFF, and with two
// visible rows Ctrl+End puts the top one row before it.
TEST_F(HexViewEdit, ArithmeticAtTheTopOfTheAddressSpace)
{
    Fill(0, 1);
    Fill(0xFFFFFFF0, 0x10);
    Attach(1, 16, 2);
    EXPECT_EQ(Layout().lastRow, 0x0FFFFFFFu);

    ViewMem_Key(&view_, VIEWMEM_KEY_END, VIEWMEM_MOD_CTRL);
    EXPECT_EQ(CaretAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(view_.caretColumn, 2u);
    EXPECT_EQ(view_.topRow, 0x0FFFFFFEu);
    // Right, Down and Page Down on the last byte must not wrap to address 0; the caret stays on
    // 0xFFFFFFFF, low digit.
    ViewMem_Key(&view_, VIEWMEM_KEY_RIGHT, 0);
    ViewMem_Key(&view_, VIEWMEM_KEY_DOWN, 0);
    ViewMem_Key(&view_, VIEWMEM_KEY_NEXT, 0);
    EXPECT_EQ(CaretAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(view_.caretColumn, 2u);

    // Typing the last byte: the step after it cannot pass the top.
    PutCaret(0xFFFFFFFF, 1);
    // '1' and '2' write 0x12; the step after the low digit would pass 0xFFFFFFFF, so the caret
    // stays and byte 0 keeps 0x00.
    ViewMem_Char(&view_, '1');
    ViewMem_Char(&view_, '2');
    EXPECT_EQ(MEM_GetByte(image_, 0xFFFFFFFF), 0x112);
    EXPECT_EQ(MEM_GetByte(image_, 0), 0x00);
    EXPECT_EQ(CaretAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(view_.caretColumn, 2u);

    // The top row starts at 0xFFFFFFE0 and the one below it at 0xFFFFFFF0; the third row would lie
    // beyond the address space and is empty. The cache of 0x20 bytes from 0xFFFFFFE0 ends exactly
    // at the top.
    const ViewMemPanel p = Build();
    EXPECT_STREQ(p.rows[1].addressText, "FFFFFFF0");
    EXPECT_EQ(p.rows[1].units[15].kind, VIEWMEM_CELL_PENDING);
    EXPECT_TRUE(p.rows[2].empty);
    EXPECT_EQ(view_.cacheStart, 0xFFFFFFE0u);
    EXPECT_EQ(view_.cacheSize, 0x20u);

    // The caret row is the second row in sight: 2 for the panel edge plus 14 for the header line
    // plus 14 for one row above it.
    const ViewMemCaretPlace place = ViewMem_CaretPlace(view_);
    EXPECT_TRUE(place.visible);
    EXPECT_EQ(place.y, 2 + 14 * 2);

    ViewMem_Key(&view_, VIEWMEM_KEY_HOME, VIEWMEM_MOD_CTRL);
    EXPECT_EQ(CaretAddress(), 0u);
    EXPECT_EQ(view_.topRow, 0u);
    // Left on address 0 stays on the high digit; no wrap to the top of the space.
    ViewMem_Key(&view_, VIEWMEM_KEY_LEFT, 0);
    EXPECT_EQ(CaretAddress(), 0u);
    EXPECT_EQ(view_.caretColumn, 1u);

    // Units of 4 in the last unit of the space.
    ViewMem_ChangeUnitSize(&view_, 4);
    PutCaret(0xFFFFFFFC, 1);
    ViewMem_Char(&view_, '7');
    EXPECT_EQ(MEM_GetByte(image_, 0xFFFFFFFF), 0x172);
    EXPECT_EQ(MEM_GetByte(image_, 0xFFFFFFFC), 0x10C);   // the other bytes pending as they were
}

TEST_F(HexViewEdit, CaretPlaceInTheCells)
{
    Fill(0, 0x1000);
    Attach(1, 16, 4);
    // Low is 0, so row 1 starts at 0x10 and the rows in sight are 0x10 to 0x40; 0x0F lies above
    // them and 0x50 below.
    ViewMem_SetTop(&view_, 1);
    struct Case {
        uint32_t u;
        uint32_t caret, column;
        bool visible;
        int32_t x, y;
    };
    // R.left 2, address column 74; cells 26 (u 1) or 42 (u 2) wide; ASCII at
    // 2 + 74 + 16 x 26 = 492 (u 1) or 2 + 74 + 8 x 42 = 412 (u 2).
    const Case cases[] = {
        {1, 0x23, 2, true, 76 + 3 * 26 + 5 + 8, 2 + 14 * 2},
        {1, 0x23, 0, true, 492 + 4 + 3 * 8, 2 + 14 * 2},
        {2, 0x23, 1, true, 76 + 42 + 5 + 8 * 2, 2 + 14 * 2},
        {2, 0x23, 0, true, 412 + 4 + 3 * 8, 2 + 14 * 2},
        {1, 0x10, 1, true, 76 + 5, 2 + 14},
        {1, 0x0F, 1, false, 0, 0},
        {1, 0x50, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u " << c.u << " caret 0x" << std::hex << c.caret);
        ViewMem_ChangeUnitSize(&view_, c.u);
        // Set directly; with low at 0, the offset is the address itself.
        view_.caretOffset = c.caret;
        view_.caretColumn = c.column;
        const ViewMemCaretPlace p = ViewMem_CaretPlace(view_);
        EXPECT_EQ(p.visible, c.visible);
        if (c.visible) {
            EXPECT_EQ(p.x, c.x);
            EXPECT_EQ(p.y, c.y);
        }
    }
}

TEST_F(HexViewEdit, ClickPutsTheCaret)
{
    // Data 0x11 to 0x3E at 16 bytes per row, four visible rows; rows 0 to 2.
    struct Case {
        const char* name;
        uint32_t u;
        int32_t x, y;
        int handled;
        uint32_t caretAfter, columnAfter;
    };
    // Three pixels into the first and second data rows, below the 2-pixel edge and the 14-pixel
    // header line.
    const int32_t row0 = 2 + 14 + 3, row1 = row0 + 14;
    // A click below low clamps to the first caret address: x 76 is cell 0 at 0x10, so the caret
    // goes to 0x11. A click that is not handled leaves the caret where PutCaret put it, 0x30 on
    // the low digit.
    const Case cases[] = {
        {"left of the first digit of a cell below low", 1, 76, row0, 1, 0x11, 1},
        {"second digit", 1, 76 + 26 + 5 + 8, row0, 1, 0x11, 2},
        {"left of a cell's first digit", 1, 76 + 2 * 26 + 1, row0, 1, 0x12, 1},
        {"second row", 1, 76 + 5 * 26 + 6, row1, 1, 0x25, 1},
        {"units of 2: third digit", 2, 76 + 42 + 5 + 2 * 8, row1, 1, 0x23, 1},
        {"units of 2: the unit below low", 2, 76 + 20, row0, 1, 0x12, 1},
        {"ASCII column", 1, 492 + 4 + 3 * 8 + 2, row1, 1, 0x23, 0},
        {"ASCII column left of the indent", 1, 493, row0, 1, 0x11, 0},
        {"far right: the last character", 1, 850, row1, 1, 0x2F, 0},
        {"right of the inner rectangle", 1, 898, row1, 0, 0x30, 2},   // R.right: 900 - 2
        {"header line", 1, 100, 10, 0, 0x30, 2},
        {"address column", 1, 50, row0, 0, 0x30, 2},
        {"row after the last", 1, 100, row0 + 3 * 14, 0, 0x30, 2},
        {"below the visible rows", 1, 100, 2 + 14 * 5 + 1, 0, 0x30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEM_Free(image_);
        image_ = MEM_Create();
        view_ = ViewMemState{};
        Fill(0x11, 0x2E);
        Attach(c.u, 16, 4);
        // A wider panel leaves space right of the ASCII column; the scroll bar update and the
        // assert below make sure rows still hold 16 bytes.
        view_.panelWidth = 900;   // room beyond the ASCII column; still 16 bytes per row
        ViewMem_UpdateScrollBar(&view_);
        ASSERT_EQ(Layout().n, 16u);
        PutCaret(0x30, 2);
        EXPECT_EQ(ViewMem_Click(&view_, c.x, c.y), c.handled);
        EXPECT_EQ(CaretAddress(), c.caretAfter);
        EXPECT_EQ(view_.caretColumn, c.columnAfter);
    }
}

TEST_F(HexViewEdit, ScrollBarRequests)
{
    // 0x1000 bytes make rows 0 to 255, and the top clamps at 255 - 3 = 252. A page is four rows: 9
    // goes to 5, 2 clamps at 0, and 250 clamps at 252. A thumb position of 300 clamps the same
    // way.
    Fill(0, 0x1000);   // last row 255, four visible rows: top at most 252
    Attach(1, 16, 4);
    struct Case {
        uint32_t top;
        int request;
        int32_t position;
        int handled;
        uint32_t topAfter;
    };
    const Case cases[] = {
        {0, VIEWMEM_SB_LINEUP, 0, 1, 0},
        {0, VIEWMEM_SB_LINEDOWN, 0, 1, 1},
        {250, VIEWMEM_SB_PAGEDOWN, 0, 1, 252},
        {2, VIEWMEM_SB_PAGEUP, 0, 1, 0},
        {9, VIEWMEM_SB_PAGEUP, 0, 1, 5},
        {0, VIEWMEM_SB_THUMBTRACK, 100, 1, 100},
        {0, VIEWMEM_SB_THUMBPOSITION, 300, 1, 252},
        {100, VIEWMEM_SB_TOP, 0, 1, 0},
        {0, VIEWMEM_SB_BOTTOM, 0, 1, 252},
        {7, 8 /* end of scroll */, 0, 0, 7},
    };
    // Put before the loop; each case checks it is still there, since only topRow is reset per
    // case.
    PutCaret(0x40, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        view_.topRow = c.top;
        EXPECT_EQ(ViewMem_Scroll(&view_, c.request, c.position), c.handled);
        EXPECT_EQ(view_.topRow, c.topAfter);
        EXPECT_EQ(CaretAddress(), 0x40u);   // scrolling never moves the caret
    }
}

// 120 is one notch; a negative delta scrolls down. The return value is the rows moved with the
// wheel's sign, and half a notch is kept until a second half completes it: 60 returns 0, another
// 60 returns 1.
TEST_F(HexViewEdit, WheelNotchesAndTheSharedRemainder)
{
    Fill(0, 0x1000);
    Attach(1, 16, 4);
    view_.topRow = 10;
    EXPECT_EQ(ViewMem_Wheel(&view_, -120), -1);
    EXPECT_EQ(view_.topRow, 11u);
    EXPECT_EQ(ViewMem_Wheel(&view_, 60), 0);
    EXPECT_EQ(view_.topRow, 11u);
    EXPECT_EQ(ViewMem_Wheel(&view_, 60), 1);
    EXPECT_EQ(view_.topRow, 10u);
    EXPECT_EQ(ViewMem_Wheel(&view_, -360), -3);
    EXPECT_EQ(view_.topRow, 13u);

    // Half a notch left behind by a view that closes scrolls no other view.
    EXPECT_EQ(ViewMem_Wheel(&view_, 60), 0);
    // Forgetting drops the half notch left by view_, so the copy needs a full notch of its own: 60
    // returns 0 and its top stays at 13.
    ViewMem_WheelForget(&view_);
    ViewMemState next = view_;
    EXPECT_EQ(ViewMem_Wheel(&next, 60), 0);
    EXPECT_EQ(next.topRow, 13u);
    // The copy is forgotten too before it goes out of scope, as TearDown does for view_.
    ViewMem_WheelForget(&next);
}

TEST_F(HexViewEdit, AddressEntry)
{
    // Data from 0x11 puts row 0 at 0x10 and the last row at (0x1010 - 0x10) / 16 = 0x100, so the
    // top clamps at 0x100 - 3. 0x1FF gives (0x1FF - 0x10) / 16 = 0x1E. An empty text and a bare
    // "0x" go to row 0; leading zeros are accepted at any length, but more than eight significant
    // digits, a leading space or a stray letter are refused with one error and the top kept at 5.
    Fill(0x11, 0x1000);
    Attach(1, 16, 4);
    struct Case {
        const char* text;
        int result;
        uint32_t topAfter;   // with the top at 5 before
    };
    const Case cases[] = {
        {"0x100", 0, 0x0F},   // row of 0x100 counted from the row at 0x10
        {"100", 0, 0x0F},
        {"0X100", 0, 0x0F},
        {"0x1ff", 0, 0x1E},
        {"", 0, 0},
        {"0x", 0, 0},
        {"5", 0, 0},   // below low: row 0
        {"FFFFFFFF", 0, 0x100 - 3},
        {"00000000000100", 0, 0x0F},
        {"10G", -1, 5},
        {"0x1G0", -1, 5},
        {" 100", -1, 5},
        {"x100", -1, 5},
        {"100000000", -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared per case so each case checks only the reports it caused.
        APP_RecordClear();
        view_.topRow = 5;
        EXPECT_EQ(ViewMem_GoToAddress(&view_, c.text), c.result);
        EXPECT_EQ(view_.topRow, c.topAfter);
        if (c.result == 0) {
            EXPECT_TRUE(APP_RecordedErrors().empty());
        } else {
            EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{"Not a valid hex value !"});
        }
    }
}

TEST_F(HexViewEdit, AddressEntryTabsAndTheRowZeroText)
{
    Fill(0x11, 0x1000);
    Attach(1, 16, 4);
    // The text names the address of row 0, which is 0x10 because the data starts at 0x11.
    EXPECT_EQ(ViewMem_RowZeroText(view_), "0x10");
    PutCaret(0x500, 0);
    view_.topRow = 0;
    // Leaving the entry without Shift goes to the hex cells and brings the caret into sight: 0x500
    // is row (0x500 - 0x10) / 16 = 0x4F, made the last of four rows in sight.
    ViewMem_EntryTab(&view_, false);
    EXPECT_EQ(view_.caretColumn, 1u);
    EXPECT_EQ(CaretAddress(), 0x500u);
    EXPECT_EQ(view_.topRow, 0x4Fu - 3);
    ViewMem_EntryTab(&view_, true);
    EXPECT_EQ(view_.caretColumn, 0u);
}

TEST_F(HexViewEdit, UnitSizeChangesKeepTheCaretInRange)
{
    // Each unit adds 10 pixels beyond its digits: WidthFor(32, 4) is 948 pixels, while 32 bytes at
    // units of 1 would need 1188.
    Fill(0x11, 0x1000);
    // Wide enough for 32 bytes in units of 4 but 16 in units of 1.
    Attach(1, 16, 4);
    ViewMem_Resize(&view_, WidthFor(32, 4), view_.panelHeight);
    ASSERT_EQ(Layout().n, 16u);
    PutCaret(0x11, 2);
    view_.topRow = 0xF;   // 0x100

    EXPECT_EQ(ViewMem_ChangeUnitSize(&view_, 1), 0);   // the same size: nothing
    // The buttons keep the address at the top.
    EXPECT_EQ(ViewMem_ChangeUnitSizeKeepTop(&view_, 4), 1);
    EXPECT_EQ(Layout().n, 32u);
    EXPECT_EQ(ViewMem_RowAddress(Layout(), view_.topRow), 0x100u);
    EXPECT_EQ(CaretAddress(), 0x14u);
    EXPECT_EQ(view_.caretColumn, 1u);
    // Alt+1 keeps the top row's index instead.
    EXPECT_EQ(ViewMem_ChangeUnitSize(&view_, 1), 1);
    EXPECT_EQ(view_.topRow, 8u);
    EXPECT_EQ(ViewMem_RowAddress(Layout(), view_.topRow), 0x90u);
}

TEST_F(HexViewEdit, ResizeKeepsTheTopAddress)
{
    Fill(0, 0x1000);
    Attach(1, 16, 4);
    view_.topRow = 10;
    // The top was 10 × 16 = 0xA0; at 32 bytes per row that is row 5, and 14 more pixels fit a
    // fifth row. Back at 8 bytes per row 0xA0 is row 20.
    ViewMem_Resize(&view_, WidthFor(32, 1), view_.panelHeight + 14);
    EXPECT_EQ(Layout().n, 32u);
    EXPECT_EQ(Layout().V, 5);
    EXPECT_EQ(view_.topRow, 5u);
    ViewMem_Resize(&view_, WidthFor(8, 1), view_.panelHeight);
    EXPECT_EQ(view_.topRow, 20u);
}
