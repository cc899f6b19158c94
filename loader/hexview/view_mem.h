#pragma once
// The hex dump view without its window: layout numbers, the unit cache, the
// text and colour of every cell, the title, the caret and everything the
// keys, the mouse, the scroll bar and the address entry do to them. The
// window layer (win32/) keeps the geometry fields current, calls these
// operations under the view's lock and draws what they compute.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/mem_image.h"
#include "support/util_sys.h"

// Most bytes a row can show.
constexpr uint32_t VIEWMEM_MAX_ROW_BYTES = 32;

// Caret columns.
constexpr uint32_t VIEWMEM_COLUMN_ASCII = 0;
constexpr uint32_t VIEWMEM_COLUMN_HIGH = 1;   // high digit of a byte pair in the hex cells
constexpr uint32_t VIEWMEM_COLUMN_LOW = 2;

// Keys, with the virtual-key codes of the Windows API.
enum : int {
    VIEWMEM_KEY_BACK = 0x08,
    VIEWMEM_KEY_TAB = 0x09,
    VIEWMEM_KEY_PRIOR = 0x21,   // Page Up
    VIEWMEM_KEY_NEXT = 0x22,    // Page Down
    VIEWMEM_KEY_END = 0x23,
    VIEWMEM_KEY_HOME = 0x24,
    VIEWMEM_KEY_LEFT = 0x25,
    VIEWMEM_KEY_UP = 0x26,
    VIEWMEM_KEY_RIGHT = 0x27,
    VIEWMEM_KEY_DOWN = 0x28,
};
// Modifier bits of a key.
enum : unsigned {
    VIEWMEM_MOD_SHIFT = 1,
    VIEWMEM_MOD_CTRL = 2,
    VIEWMEM_MOD_ALT = 4,
};

// What the window must do after a key: nothing (the key was not handled and
// gets the default handling), place the caret and redraw, or one of the
// actions that need windows.
enum ViewMemAction : int {
    VIEWMEM_NOT_HANDLED = 0,
    VIEWMEM_REDRAW = 1,        // the caret or the top row may have moved; place the caret, redraw
    VIEWMEM_FOCUS_ENTRY = 2,   // focus the address entry
    VIEWMEM_UNIT_1 = 3,        // ViewMem_SetUnitSize 1, 2 or 4
    VIEWMEM_UNIT_2 = 4,
    VIEWMEM_UNIT_4 = 5,
    VIEWMEM_RELOAD = 6,   // drop the cache and redraw
};

// Scroll bar requests, with the values of the Windows API.
enum : int {
    VIEWMEM_SB_LINEUP = 0,
    VIEWMEM_SB_LINEDOWN = 1,
    VIEWMEM_SB_PAGEUP = 2,
    VIEWMEM_SB_PAGEDOWN = 3,
    VIEWMEM_SB_THUMBPOSITION = 4,
    VIEWMEM_SB_THUMBTRACK = 5,
    VIEWMEM_SB_TOP = 6,
    VIEWMEM_SB_BOTTOM = 7,
};

struct ViewMemRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// One per view window, attached to the window. GUI thread only, under lock.
struct ViewMemState {
    UtilMutex lock = nullptr;   // the view's own lock, taken before the image's
    const ViewMemSource* source = nullptr;
    void* context = nullptr;            // the source's context, passed to every slot
    std::vector<uint8_t> cacheValues;   // each unit as read, lowest byte first
    std::vector<int8_t> cacheResults;   // per unit: -1 no data, 0 data, 1 pending write
    uint32_t cacheStart = 0;
    uint32_t cacheSize = 0;     // bytes; a multiple of the unit size
    uint32_t unitSize = 0;      // 1, 2 or 4; 0 until a source is attached
    uint32_t caretOffset = 0;   // caret address - low address
    uint32_t caretColumn = VIEWMEM_COLUMN_HIGH;
    bool caretShown = false;
    void* lastFocus = nullptr;      // the child window that last had the focus
    uint8_t shownModified = 0xFF;   // 0xFF: no title shown yet
    std::string fileName;           // empty: none
    std::string caption;

    // Where the view stands on the screen; the window layer keeps these current.
    int32_t cw = 8;           // average character width of the OEM fixed font
    int32_t ch = 12;          // its height plus external leading
    int32_t panelWidth = 0;   // client size of the data panel
    int32_t panelHeight = 0;
    int32_t scrollBarWidth = 0;
    bool scrollBarVisible = false;
    uint32_t topRow = 0;   // the scroll position: index of the row at the top
};

// The numbers the view derives from its state and its source.
struct ViewMemLayout {
    uint32_t low;    // lowest address (slot 0), 0 without a source
    uint32_t high;   // highest address (slot 1), 0xFFFFFFFF without a source
    uint32_t u;      // effective unit size
    uint32_t n;      // bytes per row
    int32_t cw;
    int32_t H;           // row height
    int32_t V;           // fully visible rows below the header
    ViewMemRect inner;   // R: the panel's client rectangle less the border and the scroll bar
    int32_t addressWidth;
    int32_t unitWidth;
    int32_t asciiLeft;   // left edge of the ASCII column
    uint32_t rowBase;    // address of row 0: n x floor(low / n)
    uint32_t lastRow;    // index of the last row
    int digits;          // L: hexadecimal digits of an address
};

enum ViewMemCellKind : uint8_t {
    VIEWMEM_CELL_DATA = 0,      // a value, black on the window colour
    VIEWMEM_CELL_PENDING = 1,   // a pending write, white on red
    VIEWMEM_CELL_GAP = 2,       // no data inside the shown range: "--" and '.'
    VIEWMEM_CELL_BLANK = 3,     // below the lowest or after the highest address
};

struct ViewMemUnitCell {
    char text[9];   // 2u characters
    uint8_t kind;   // ViewMemCellKind
};

struct ViewMemRow {
    bool empty;   // after the end: no address, no data
    uint32_t address;
    char addressText[9];   // L digits
    uint32_t unitCount;    // n / u
    std::array<ViewMemUnitCell, VIEWMEM_MAX_ROW_BYTES> units;
    char ascii[VIEWMEM_MAX_ROW_BYTES + 1];   // n characters
    std::array<uint8_t, VIEWMEM_MAX_ROW_BYTES> asciiPending;
    bool anyPending;
};

// Everything the panel shows: the header line and V + 1 rows from the top row on.
struct ViewMemPanel {
    ViewMemLayout layout;
    std::array<char[4], VIEWMEM_MAX_ROW_BYTES> unitHeaders;   // "%X" of each unit's offset in a row
    std::vector<ViewMemRow> rows;
};

struct ViewMemCaretPlace {
    bool visible;
    int32_t x;
    int32_t y;
};

// -- source and layout -------------------------------------------------------
// Whether the source has the read slot for `size` (1, 2 or 4).
bool ViewMem_CanRead(const ViewMemState& s, uint32_t size);
uint32_t ViewMem_EffectiveUnitSize(const ViewMemState& s);
ViewMemLayout ViewMem_Layout(const ViewMemState& s);
// Address of row `row`; row index of `address` (0 below the lowest address).
uint32_t ViewMem_RowAddress(const ViewMemLayout& l, uint32_t row);
uint32_t ViewMem_RowOf(const ViewMemLayout& l, uint32_t address);
// The caret range: first and last caret address.
void ViewMem_CaretRange(const ViewMemLayout& l, uint32_t* first, uint32_t* last);

// -- unit cache --------------------------------------------------------------
// Makes the cache hold the units of start to start + size - 1 (cut at
// 0xFFFFFFFF), reading only what it does not hold yet.
void ViewMem_FillCache(ViewMemState* s, uint32_t start, uint32_t size);
void ViewMem_DropCache(ViewMemState* s);
// Fills `out` with what the panel shows now, filling the cache first.
void ViewMem_BuildPanel(ViewMemState* s, ViewMemPanel* out);

// -- title -------------------------------------------------------------------
// The source's modified flag (second byte of slot 15); 0 without it.
uint8_t ViewMem_SourceModified(const ViewMemState& s);
// Whether the source wants its Refresh button (first byte of slot 15).
bool ViewMem_SourceWantsRefresh(const ViewMemState& s);
std::string ViewMem_Title(const ViewMemState& s, uint8_t modified);
// The timer tick: true (and the new title) when the modified flag differs
// from the one shown; the flag is then taken as shown.
bool ViewMem_TitleTick(ViewMemState* s, std::string* title);

// -- scrolling ---------------------------------------------------------------
// The scroll bar update: shown when the last row index reaches V; the top
// row is held within what the bar allows.
void ViewMem_UpdateScrollBar(ViewMemState* s);
// Sets the top row, held within what the scroll bar allows.
void ViewMem_SetTop(ViewMemState* s, int64_t row);
// Makes the row holding `address` the top row (row 0 below the lowest address).
void ViewMem_ScrollToAddress(ViewMemState* s, uint32_t address);
// A new panel size: the address at the top stays at the top.
void ViewMem_Resize(ViewMemState* s, int32_t width, int32_t height);
// A scroll bar request (VIEWMEM_SB_*); 1 when it was one the view handles.
int ViewMem_Scroll(ViewMemState* s, int request, int32_t trackPosition);
// A wheel turn; returns the rows scrolled (positive: up). The remainder
// below one notch stays in an accumulator shared by all views.
int ViewMem_Wheel(ViewMemState* s, int delta);
// Forgets a remainder that `s` left in the accumulator (the view closes).
void ViewMem_WheelForget(const ViewMemState* s);

// -- unit size ---------------------------------------------------------------
// Stores `size` when the source can read it and it differs from the current
// one: drops the cache, brings the caret into range, updates the scroll bar.
// 1 when the size changed.
int ViewMem_ChangeUnitSize(ViewMemState* s, uint32_t size);
// The same, then the address that was at the top is at the top again (the
// unit size buttons).
int ViewMem_ChangeUnitSizeKeepTop(ViewMemState* s, uint32_t size);

// -- caret -------------------------------------------------------------------
void ViewMem_KeepCaretInRange(ViewMemState* s);
void ViewMem_KeepCaretInSight(ViewMemState* s);
void ViewMem_MoveCaret(ViewMemState* s, uint32_t offset, uint32_t column, int64_t delta);
ViewMemCaretPlace ViewMem_CaretPlace(const ViewMemState& s);
uint32_t ViewMem_CaretAddress(const ViewMemState& s);

// -- keys, characters, mouse, address entry ----------------------------------
// A key in the panel (VIEWMEM_KEY_* or, with VIEWMEM_MOD_ALT, '1', '2', '4',
// 'D', 'R'); returns a ViewMemAction.
int ViewMem_Key(ViewMemState* s, int key, unsigned modifiers);
// A character typed in the panel; 1 when handled.
int ViewMem_Char(ViewMemState* s, unsigned c);
// Backspace: reverts the unit left of the caret. 1 when handled.
int ViewMem_Backspace(ViewMemState* s);
// A left click at (x, y) in panel client coordinates; 1 when the caret moved.
int ViewMem_Click(ViewMemState* s, int32_t x, int32_t y);
// Parses the address entry's text: optional "0x" or "0X", then hexadecimal
// digits. 0 and the value, or -1.
int ViewMem_ParseAddress(const char* text, uint32_t* value);
// Enter in the address entry: scrolls to the address, or reports "Not a
// valid hex value !" and returns -1.
int ViewMem_GoToAddress(ViewMemState* s, const char* text);
// Tab (ascii false) or Shift+Tab (ascii true) in the address entry: the
// caret goes to that area and into sight.
void ViewMem_EntryTab(ViewMemState* s, bool ascii);
// The text the address entry shows when a source is attached: "0x%X" of row 0.
std::string ViewMem_RowZeroText(const ViewMemState& s);
