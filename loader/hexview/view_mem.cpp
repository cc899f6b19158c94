// The hex dump view's model: everything the view computes, without windows.
#include "hexview/view_mem.h"

#include <algorithm>
#include <cstring>

#include "support/report.h"
#include "support/texts.h"

namespace {

// The top of the 32-bit address space as a 64-bit value, so sums such as start + size can be
// compared with it without wrapping.
constexpr uint64_t kTop = 0xFFFFFFFFull;
const char kHexDigits[] = "0123456789ABCDEF";

// The wheel's remainder below one notch: one accumulator for all views,
// remembered with the view that left it.
struct {
    const ViewMemState* owner = nullptr;
    // Remainder in wheel units; after each ViewMem_Wheel it stays below 120 in magnitude.
    int accumulated = 0;
} g_wheel;   // GUI thread only

// Quotient rounded toward minus infinity where C++ division truncates toward zero: FloorDiv(-3, 4)
// is -1, not 0. ViewMem_CaretRange needs this when high - u + 1 is negative.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Writes exactly digits upper-case hex characters, most significant first, then a NUL, so out
// needs digits + 1 chars; higher bits of value are dropped.
void PutHex(char* out, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    out[digits] = '\0';
}

int HexValue(unsigned c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Assembles u bytes with the lowest address least significant: {0x34, 0x12} with u = 2 gives
// 0x1234.
uint32_t FromBytes(const uint8_t* bytes, uint32_t u)
{
    uint32_t v = 0;
    for (uint32_t i = u; i-- > 0;) v = (v << 8) | bytes[i];
    return v;
}

// Reads one unit through slot 2, 3 or 4; bytes lowest address first, all
// ones when the unit has no data.
int8_t ReadUnit(const ViewMemState& s, uint32_t address, uint32_t u, uint8_t* bytes)
{
    const ViewMemSource* src = s.source;
    // Stays -1 when there is no source or no slot for the size, which callers see as no data.
    int r = -1;
    uint32_t v = 0xFFFFFFFFu;
    if (u == 1) {
        uint8_t b = 0xFF;
        if (src && src->readU8) r = src->readU8(s.context, address, &b);
        v = b;
    } else if (u == 2) {
        uint16_t w = 0xFFFF;
        if (src && src->readU16) r = src->readU16(s.context, address, &w);
        v = w;
    } else {
        if (src && src->readU32) r = src->readU32(s.context, address, &v);
    }
    // A failed read may have left part of the value written, so it is reset to all ones.
    if (r < 0) v = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < u; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    // Normalised to -1 no data, 0 data, 1 pending write, as the panel reads it.
    return static_cast<int8_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// The unit's value as the source holds it now, whether or not it is cached.
// A unit of which only some bytes have data takes those bytes as they are
// and all ones for the others, so that typing into one byte never changes
// another.
uint32_t CurrentUnitValue(const ViewMemState& s, uint32_t address, uint32_t u, int8_t* result)
{
    uint8_t bytes[4];
    *result = ReadUnit(s, address, u, bytes);
    // Only when the whole-unit read fails is each byte read alone. *result becomes 1 only if some
    // byte is pending; bytes with plain data alone leave it -1.
    if (*result < 0 && u > 1 && s.source && s.source->readU8) {
        for (uint32_t i = 0; i < u; ++i) {
            uint8_t b = 0xFF;
            const int r = s.source->readU8(s.context, address + i, &b);
            bytes[i] = r < 0 ? 0xFF : b;
            if (r > 0) *result = 1;
        }
    }
    return FromBytes(bytes, u);
}

// Refills count slots from firstUnit on; slot i covers the unit at cacheStart + i * u. The vectors
// must already be sized for them.
void ReadUnits(ViewMemState* s, uint32_t u, uint32_t firstUnit, uint32_t count)
{
    for (uint32_t i = firstUnit; i < firstUnit + count; ++i) {
        s->cacheResults[i] = ReadUnit(*s, s->cacheStart + i * u, u, &s->cacheValues[i * u]);
    }
}

// Highest top row the scroll bar allows: 0 while it is hidden.
uint32_t MaxTop(const ViewMemLayout& l)
{
    if (static_cast<int64_t>(l.lastRow) < l.V) return 0;
    // With lastRow 100 and V 20 the top can reach 81, so rows 81 to 100 fill the V rows.
    return l.lastRow - static_cast<uint32_t>(l.V > 0 ? l.V - 1 : 0);
}

// Aligns down to a multiple of u counted from address 0, not from the lowest address.
uint32_t UnitAddress(uint32_t address, uint32_t u) { return address - address % u; }

}   // namespace

// -- source and layout -------------------------------------------------------

bool ViewMem_CanRead(const ViewMemState& s, uint32_t size)
{
    // Only sizes 1, 2 and 4 are known; any other size cannot be read.
    if (!s.source) return false;
    switch (size) {
    case 1:
        return s.source->readU8 != nullptr;
    case 2:
        return s.source->readU16 != nullptr;
    case 4:
        return s.source->readU32 != nullptr;
    default:
        return false;
    }
}

// The chosen size when the source can read it, else the smallest it can, else 1.
uint32_t ViewMem_EffectiveUnitSize(const ViewMemState& s)
{
    if (ViewMem_CanRead(s, s.unitSize)) return s.unitSize;
    for (uint32_t size : {1u, 2u, 4u})
        if (ViewMem_CanRead(s, size)) return size;
    return 1;
}

// Recomputed from the source and the state on every call; nothing is kept, so callers that must
// hold a place across a change take one layout before it and one after.
ViewMemLayout ViewMem_Layout(const ViewMemState& s)
{
    ViewMemLayout l{};
    // Without a source the whole address space is shown.
    l.low = s.source && s.source->getLowestAddress ? s.source->getLowestAddress(s.context) : 0;
    l.high = s.source && s.source->getHighestAddress ? s.source->getHighestAddress(s.context) : 0xFFFFFFFFu;
    if (l.high < l.low) l.high = l.low;
    l.u = ViewMem_EffectiveUnitSize(s);
    l.cw = std::max(1, s.cw);
    // Row pitch: character height plus 2 pixels.
    l.H = std::max(1, s.ch) + 2;
    l.inner.left = 2;
    l.inner.top = 2;
    l.inner.right = std::max(l.inner.left, s.panelWidth - 2 - (s.scrollBarVisible ? s.scrollBarWidth : 0));
    l.inner.bottom = std::max(l.inner.top, s.panelHeight - 2);
    const int64_t width = l.inner.right - l.inner.left;
    // Bytes per row: halved from the maximum until the address column, hex cells and ASCII column
    // fit the inner width or n reaches u. With cw 8 and u 1, 16 bytes need (48 + 8) * 8 + 16 * 10
    // + 16 = 624 pixels.
    uint32_t n = VIEWMEM_MAX_ROW_BYTES;
    for (;;) {
        const int64_t need = (3 * static_cast<int64_t>(n) + 8) * l.cw + (n / l.u) * 10 + 16;
        if (need <= width || n <= l.u) break;
        n /= 2;
    }
    l.n = std::max<uint32_t>(n, 2);
    // Rows that fit below the header row; 0 when the panel is too low.
    l.V = std::max(0, (s.panelHeight - 4) / l.H - 1);
    l.addressWidth = 8 * l.cw + 10;
    l.unitWidth = 2 * static_cast<int32_t>(l.u) * l.cw + 10;
    l.asciiLeft = l.inner.left + l.addressWidth + static_cast<int32_t>(l.n / l.u) * l.unitWidth;
    // Rows are counted from the row holding the lowest address: low 0x1005, high 0x1234 and n 16
    // give rowBase 0x1000 and lastRow 0x23.
    l.rowBase = l.low / l.n * l.n;
    l.lastRow = l.high / l.n - l.low / l.n;
    // Modulo 2^32: the end of the last row of the full space is 0xFFFFFFFF.
    uint32_t end = (l.high / l.n + 1) * l.n - 1;
    // Address digits from the end of the last row, at least 4: 0x123F gives 4, 0x1234F gives 5.
    l.digits = 1;
    while (end >>= 4) ++l.digits;
    l.digits = std::max(l.digits, 4);
    return l;
}

uint32_t ViewMem_RowAddress(const ViewMemLayout& l, uint32_t row) { return l.rowBase + row * l.n; }

uint32_t ViewMem_RowOf(const ViewMemLayout& l, uint32_t address)
{
    // Addresses below the lowest one map to row 0.
    return address < l.low ? 0 : (address - l.rowBase) / l.n;
}

// First and last caret addresses: the lowest address rounded up to a unit boundary, and the end of
// the last whole unit at or below the highest. With u 4, low 0x1001 and high 0x100A the range is
// 0x1004 to 0x1007.
void ViewMem_CaretRange(const ViewMemLayout& l, uint32_t* first, uint32_t* last)
{
    const int64_t u = l.u;
    int64_t f = (static_cast<int64_t>(l.low) + u - 1) / u * u;
    // No whole unit above the lowest address: the caret stays on it.
    if (f + u - 1 > static_cast<int64_t>(kTop)) f = l.low;
    int64_t t = u * (FloorDiv(static_cast<int64_t>(l.high) - u + 1, u) + 1) - 1;
    // No whole unit at or above the first caret address: its unit is the range.
    if (t < f) t = std::min<int64_t>(f + u - 1, static_cast<int64_t>(kTop));
    *first = static_cast<uint32_t>(f);
    *last = static_cast<uint32_t>(t);
}

// -- unit cache --------------------------------------------------------------

void ViewMem_DropCache(ViewMemState* s)
{
    // Swapping with empty vectors gives the memory back; cacheSize 0 marks the cache as empty.
    std::vector<uint8_t>().swap(s->cacheValues);
    std::vector<int8_t>().swap(s->cacheResults);
    s->cacheStart = 0;
    s->cacheSize = 0;
}

// Makes the cache cover start to start + size, cut at the top of the space and trimmed to whole
// units, reading from the source only the units it does not already hold.
void ViewMem_FillCache(ViewMemState* s, uint32_t start, uint32_t size)
{
    const uint32_t u = ViewMem_EffectiveUnitSize(*s);
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + size, kTop + 1);
    uint32_t want = static_cast<uint32_t>(end - start);
    want -= want % u;
    if (want == 0) {
        ViewMem_DropCache(s);
        return;
    }
    // The vectors must agree with cacheSize; otherwise the cache is rebuilt from scratch.
    const bool held = s->cacheSize != 0 && s->cacheValues.size() == s->cacheSize &&
                      s->cacheResults.size() == s->cacheSize / u;
    if (!held) {
        s->cacheValues.assign(want, 0xFF);
        s->cacheResults.assign(want / u, -1);
        s->cacheStart = start;
        s->cacheSize = want;
        ReadUnits(s, u, 0, want / u);
        return;
    }
    // Same size: an overlapping window is shifted in place and only uncovered units are read.
    // Moving a 0x100-byte cache from 0x1000 to 0x1010 keeps 0xF0 bytes and reads the last 0x10.
    if (want == s->cacheSize) {
        if (start == s->cacheStart) return;
        if (start > s->cacheStart && start - s->cacheStart < want) {
            const uint32_t shift = start - s->cacheStart;
            std::memmove(s->cacheValues.data(), s->cacheValues.data() + shift, want - shift);
            std::memmove(s->cacheResults.data(), s->cacheResults.data() + shift / u, (want - shift) / u);
            s->cacheStart = start;
            ReadUnits(s, u, (want - shift) / u, shift / u);
        } else if (start < s->cacheStart && s->cacheStart - start < want) {
            const uint32_t shift = s->cacheStart - start;
            std::memmove(s->cacheValues.data() + shift, s->cacheValues.data(), want - shift);
            std::memmove(s->cacheResults.data() + shift / u, s->cacheResults.data(), (want - shift) / u);
            s->cacheStart = start;
            ReadUnits(s, u, 0, shift / u);
        } else {
            s->cacheStart = start;
            ReadUnits(s, u, 0, want / u);
        }
        return;
    }
    // Another size: a new cache that takes over the part both windows share.
    std::vector<uint8_t> values(want, 0xFF);
    std::vector<int8_t> results(want / u, -1);
    const uint64_t newEnd = static_cast<uint64_t>(start) + want;
    const uint64_t oldEnd = static_cast<uint64_t>(s->cacheStart) + s->cacheSize;
    const uint64_t from = std::max<uint64_t>(start, s->cacheStart);
    const uint64_t to = std::min(newEnd, oldEnd);
    const uint32_t oldStart = s->cacheStart;
    // After the swaps, values and results hold the old cache, from which the shared range is
    // copied.
    s->cacheValues.swap(values);
    s->cacheResults.swap(results);
    s->cacheStart = start;
    s->cacheSize = want;
    if (from < to) {
        std::memcpy(s->cacheValues.data() + (from - start), values.data() + (from - oldStart),
                    static_cast<size_t>(to - from));
        std::memcpy(s->cacheResults.data() + (from - start) / u, results.data() + (from - oldStart) / u,
                    static_cast<size_t>((to - from) / u));
        // Units before and after the shared range are read anew.
        ReadUnits(s, u, 0, static_cast<uint32_t>((from - start) / u));
        ReadUnits(s, u, static_cast<uint32_t>((to - start) / u), static_cast<uint32_t>((newEnd - to) / u));
    } else {
        ReadUnits(s, u, 0, want / u);
    }
}

// Fills the panel for V + 1 rows from the top row, read through the cache. Once a unit holding or
// passing the highest address has been drawn, every later cell and row is blank.
void ViewMem_BuildPanel(ViewMemState* s, ViewMemPanel* out)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    out->layout = l;
    const uint32_t u = l.u;
    const uint32_t units = l.n / u;
    for (uint32_t j = 0; j < units; ++j) {
        // Header labels are each unit's offset in the row, one hex digit below 0x10, two from
        // there on.
        PutHex(out->unitHeaders[j], j * u, j * u >= 0x10 ? 2 : 1);
    }
    // topRow is clamped to lastRow for drawing only; the state keeps its value.
    const uint32_t top = std::min(s->topRow, l.lastRow);
    const uint32_t rows = static_cast<uint32_t>(l.V) + 1;
    const uint64_t first = ViewMem_RowAddress(l, top);
    ViewMem_FillCache(s, static_cast<uint32_t>(first),
                      static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(rows) * l.n, kTop)));
    out->rows.resize(rows);
    bool ended = false;
    for (uint32_t i = 0; i < rows; ++i) {
        ViewMemRow& row = out->rows[i];
        const uint64_t a0 = first + static_cast<uint64_t>(i) * l.n;
        // Rows past the end of the data or past the address space are empty: no address text and
        // no cells.
        row.empty = ended || a0 > kTop;
        row.address = static_cast<uint32_t>(a0);
        row.unitCount = units;
        row.anyPending = false;
        if (row.empty) {
            row.addressText[0] = '\0';
            row.ascii[0] = '\0';
            row.unitCount = 0;
            continue;
        }
        PutHex(row.addressText, row.address, l.digits);
        for (uint32_t j = 0; j < units; ++j) {
            const uint32_t a = row.address + j * u;
            ViewMemUnitCell& cell = row.units[j];
            char* ascii = row.ascii + j * u;
            int8_t r = -1;
            const uint8_t* bytes = nullptr;
            if (s->cacheSize && a >= s->cacheStart && a - s->cacheStart < s->cacheSize) {
                const uint32_t index = (a - s->cacheStart) / u;
                r = s->cacheResults[index];
                bytes = &s->cacheValues[index * u];
            }
            if (r >= 0 && bytes) {
                // The hex text shows the most significant byte first, and the ASCII characters
                // follow the same order, highest address first; bytes outside 0x20 to 0x7F show as
                // '.'.
                PutHex(cell.text, FromBytes(bytes, u), static_cast<int>(2 * u));
                cell.kind = r > 0 ? VIEWMEM_CELL_PENDING : VIEWMEM_CELL_DATA;
                for (uint32_t k = 0; k < u; ++k) {
                    const uint8_t b = bytes[u - 1 - k];
                    ascii[k] = b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.';
                    row.asciiPending[j * u + k] = r > 0;
                }
                row.anyPending = row.anyPending || r > 0;
            } else {
                // Cells before the lowest address or after the end are blank; cells inside the
                // range without data show as '-' digits and '.' characters.
                const bool blank = a < l.low || ended;
                cell.kind = blank ? VIEWMEM_CELL_BLANK : VIEWMEM_CELL_GAP;
                std::memset(cell.text, blank ? ' ' : '-', 2 * u);
                cell.text[2 * u] = '\0';
                std::memset(ascii, blank ? ' ' : '.', u);
                for (uint32_t k = 0; k < u; ++k) row.asciiPending[j * u + k] = 0;
            }
            if (static_cast<uint64_t>(a) + u > l.high) ended = true;
        }
        row.ascii[l.n] = '\0';
    }
}

// -- title -------------------------------------------------------------------

namespace {
// Zeros when there is no source or no status slot; byte 0 asks for a refresh, byte 1 is the
// modified flag.
void SourceStatus(const ViewMemState& s, uint8_t out[2])
{
    out[0] = 0;
    out[1] = 0;
    if (s.source && s.source->getStatus) s.source->getStatus(s.context, out);
}
}   // namespace

uint8_t ViewMem_SourceModified(const ViewMemState& s)
{
    uint8_t status[2];
    SourceStatus(s, status);
    return status[1];
}

bool ViewMem_SourceWantsRefresh(const ViewMemState& s)
{
    uint8_t status[2];
    SourceStatus(s, status);
    return status[0] != 0;
}

// With caption "Memory" and file "a.mot", a modified source gives "Memory - [a.mot *]"; without
// caption "a.mot *"; without file "Memory *".
std::string ViewMem_Title(const ViewMemState& s, uint8_t modified)
{
    std::string t = s.caption;
    const bool named = !s.fileName.empty();
    if (named) {
        if (!s.caption.empty()) t += " - [";
        t += s.fileName;
    }
    if (modified) t += " *";
    if (named && !s.caption.empty()) t += "]";
    return t;
}

// Builds a title only when the modified flag differs from the one last shown; true tells the
// caller to set *title.
bool ViewMem_TitleTick(ViewMemState* s, std::string* title)
{
    const uint8_t modified = ViewMem_SourceModified(*s);
    if (modified == s->shownModified) return false;
    s->shownModified = modified;
    *title = ViewMem_Title(*s, modified);
    return true;
}

// -- scrolling ---------------------------------------------------------------

void ViewMem_SetTop(ViewMemState* s, int64_t row)
{
    // Clamped to 0 to MaxTop, so callers may pass any row, INT64_MAX for the bottom.
    const ViewMemLayout l = ViewMem_Layout(*s);
    const int64_t most = MaxTop(l);
    s->topRow = static_cast<uint32_t>(std::clamp<int64_t>(row, 0, most));
}

void ViewMem_UpdateScrollBar(ViewMemState* s)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    // Decided from a layout whose width used the current visibility. A hidden bar resets the top
    // row to 0.
    s->scrollBarVisible = static_cast<int64_t>(l.lastRow) >= l.V;
    ViewMem_SetTop(s, s->scrollBarVisible ? s->topRow : 0);
}

void ViewMem_ScrollToAddress(ViewMemState* s, uint32_t address)
{
    // Puts the address's row at the top, as far as the clamping in ViewMem_SetTop allows.
    ViewMem_SetTop(s, ViewMem_RowOf(ViewMem_Layout(*s), address));
}

void ViewMem_Resize(ViewMemState* s, int32_t width, int32_t height)
{
    // The top address is taken before the size changes, since the bytes per row and so every row
    // number may change; the same address is then brought back to the top.
    const ViewMemLayout before = ViewMem_Layout(*s);
    const uint32_t topAddress = ViewMem_RowAddress(before, std::min(s->topRow, before.lastRow));
    s->panelWidth = width;
    s->panelHeight = height;
    ViewMem_UpdateScrollBar(s);
    ViewMem_ScrollToAddress(s, topAddress);
}

// Returns 1 for a known request, 0 otherwise; page steps are V rows and the track position is
// taken as a row.
int ViewMem_Scroll(ViewMemState* s, int request, int32_t trackPosition)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    const int64_t top = s->topRow;
    switch (request) {
    case VIEWMEM_SB_LINEUP:
        ViewMem_SetTop(s, top - 1);
        return 1;
    case VIEWMEM_SB_LINEDOWN:
        ViewMem_SetTop(s, top + 1);
        return 1;
    case VIEWMEM_SB_PAGEUP:
        ViewMem_SetTop(s, top - l.V);
        return 1;
    case VIEWMEM_SB_PAGEDOWN:
        ViewMem_SetTop(s, top + l.V);
        return 1;
    case VIEWMEM_SB_THUMBTRACK:
    case VIEWMEM_SB_THUMBPOSITION:
        ViewMem_SetTop(s, trackPosition);
        return 1;
    case VIEWMEM_SB_TOP:
        ViewMem_SetTop(s, 0);
        return 1;
    case VIEWMEM_SB_BOTTOM:
        ViewMem_SetTop(s, INT64_MAX);
        return 1;
    default:
        return 0;
    }
}

int ViewMem_Wheel(ViewMemState* s, int delta)
{
    // A delta for another view starts from zero, so a remainder never carries over between views.
    if (g_wheel.owner != s) {
        g_wheel.owner = s;
        g_wheel.accumulated = 0;
    }
    // Clamped so that no storm of messages can overflow the sum.
    g_wheel.accumulated =
        std::clamp(g_wheel.accumulated + std::clamp(delta, -0x10000, 0x10000), -0x100000, 0x100000);
    // 120 units make one row and positive deltas scroll up. 90 plus a delta of 60 gives one row
    // and leaves 30; -150 gives -1 row and leaves -30, since division truncates toward zero.
    const int rows = g_wheel.accumulated / 120;
    g_wheel.accumulated -= rows * 120;
    if (rows) ViewMem_SetTop(s, static_cast<int64_t>(s->topRow) - rows);
    return rows;
}

void ViewMem_WheelForget(const ViewMemState* s)
{
    // Clears the remainder only when it belongs to this view.
    if (g_wheel.owner == s) {
        g_wheel.owner = nullptr;
        g_wheel.accumulated = 0;
    }
}

// -- unit size ---------------------------------------------------------------

int ViewMem_ChangeUnitSize(ViewMemState* s, uint32_t size)
{
    // Returns 0 and changes nothing for an unreadable size or the current one. Cache slots are per
    // unit, so the cache is dropped before the caret is clamped to the new unit range.
    if (!ViewMem_CanRead(*s, size) || size == s->unitSize) return 0;
    s->unitSize = size;
    ViewMem_DropCache(s);
    ViewMem_KeepCaretInRange(s);
    ViewMem_UpdateScrollBar(s);
    return 1;
}

int ViewMem_ChangeUnitSizeKeepTop(ViewMemState* s, uint32_t size)
{
    const ViewMemLayout before = ViewMem_Layout(*s);
    const uint32_t topAddress = ViewMem_RowAddress(before, std::min(s->topRow, before.lastRow));
    // The drop, clamp and scroll bar steps after it run whether or not the size changed; then the
    // address that headed the top row is brought back to the top.
    const int changed = ViewMem_ChangeUnitSize(s, size);
    ViewMem_DropCache(s);
    ViewMem_KeepCaretInRange(s);
    ViewMem_UpdateScrollBar(s);
    ViewMem_ScrollToAddress(s, topAddress);
    return changed;
}

// -- caret -------------------------------------------------------------------

uint32_t ViewMem_CaretAddress(const ViewMemState& s)
{
    const ViewMemLayout l = ViewMem_Layout(s);
    // The caret is kept as an offset from the lowest address, so its address moves with the
    // source's lowest address.
    return l.low + s.caretOffset;
}

void ViewMem_KeepCaretInRange(ViewMemState* s)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    uint32_t first = 0, last = 0;
    ViewMem_CaretRange(l, &first, &last);
    const bool hex = s->caretColumn != VIEWMEM_COLUMN_ASCII;
    // Summed in 64 bits, since low plus offset may pass the top of the space.
    const uint64_t address = static_cast<uint64_t>(l.low) + s->caretOffset;
    // Past the range the caret sits on its last byte, low nibble; before it, on the first byte,
    // high nibble. The ASCII column stays as it is.
    if (address > last) {
        s->caretOffset = last - l.low;
        if (hex) s->caretColumn = VIEWMEM_COLUMN_LOW;
    } else if (address < first) {
        s->caretOffset = first - l.low;
        if (hex) s->caretColumn = VIEWMEM_COLUMN_HIGH;
    }
}

void ViewMem_KeepCaretInSight(ViewMemState* s)
{
    // Scrolls only as far as needed to bring the caret's row among the V visible rows.
    const ViewMemLayout l = ViewMem_Layout(*s);
    const int64_t row = ViewMem_RowOf(l, l.low + s->caretOffset);
    if (row < s->topRow) {
        ViewMem_SetTop(s, row);
    } else if (row >= static_cast<int64_t>(s->topRow) + l.V) {
        ViewMem_SetTop(s, row + 1 - l.V);
    }
}

// delta counts nibbles in the hex columns and bytes in the ASCII column, starting from offset and
// column. From the high nibble of offset 5, delta -3 gives the low nibble of offset 3 (low of 4,
// high of 4, low of 3).
void ViewMem_MoveCaret(ViewMemState* s, uint32_t offset, uint32_t column, int64_t delta)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    int64_t off = offset;
    int64_t col = VIEWMEM_COLUMN_ASCII;
    if (s->caretColumn == VIEWMEM_COLUMN_ASCII) {
        off += delta;
    } else {
        col = std::clamp<int64_t>(column, VIEWMEM_COLUMN_HIGH, VIEWMEM_COLUMN_LOW);
        off += delta / 2;
        col += delta % 2;
        if (col > VIEWMEM_COLUMN_LOW) {
            col = VIEWMEM_COLUMN_HIGH;
            ++off;
        } else if (col < VIEWMEM_COLUMN_HIGH) {
            col = VIEWMEM_COLUMN_LOW;
            --off;
        }
    }
    // Outside the 32-bit offset range the caret goes to the first byte's high nibble or the last
    // byte's low nibble; the range and sight checks follow.
    if (off < 0) {
        off = 0;
        if (col) col = VIEWMEM_COLUMN_HIGH;
    } else if (off > static_cast<int64_t>(kTop)) {
        off = l.high - l.low;
        if (col) col = VIEWMEM_COLUMN_LOW;
    }
    s->caretOffset = static_cast<uint32_t>(off);
    s->caretColumn = static_cast<uint32_t>(col);
    ViewMem_KeepCaretInRange(s);
    ViewMem_KeepCaretInSight(s);
}

ViewMemCaretPlace ViewMem_CaretPlace(const ViewMemState& s)
{
    const ViewMemLayout l = ViewMem_Layout(s);
    const uint32_t address = l.low + s.caretOffset;
    const int64_t row = ViewMem_RowOf(l, address);
    ViewMemCaretPlace p{false, 0, 0};
    // No place when the caret's row is outside the visible rows; y adds one row for the header
    // row.
    if (row < s.topRow || row >= static_cast<int64_t>(s.topRow) + l.V) return p;
    const uint32_t rowAddress = ViewMem_RowAddress(l, static_cast<uint32_t>(row));
    p.visible = true;
    p.y = l.inner.top + l.H * static_cast<int32_t>(row - s.topRow + 1);
    if (s.caretColumn == VIEWMEM_COLUMN_ASCII) {
        p.x = l.asciiLeft + 4 + l.cw * static_cast<int32_t>(address - rowAddress);
    } else {
        // In a hex cell, byte b of the unit takes digits 2b and 2b + 1 from the left after 5
        // pixels of padding, and the column picks one of the two.
        const uint32_t unit = UnitAddress(address, l.u);
        const int32_t b = static_cast<int32_t>(address - unit);
        const int32_t k = static_cast<int32_t>((unit - rowAddress) / l.u);
        const int32_t cellLeft = l.inner.left + l.addressWidth + k * l.unitWidth;
        p.x = cellLeft + 5 + l.cw * (2 * b + static_cast<int32_t>(s.caretColumn) - 1);
    }
    return p;
}

// -- keys, characters, mouse, address entry ----------------------------------

int ViewMem_Key(ViewMemState* s, int key, unsigned modifiers)
{
    // Alt combinations only return a command for the caller; Alt+R drops the cache first so that
    // the reload reads the source again.
    if (modifiers & VIEWMEM_MOD_ALT) {
        switch (key) {
        case '1':
            return VIEWMEM_UNIT_1;
        case '2':
            return VIEWMEM_UNIT_2;
        case '4':
            return VIEWMEM_UNIT_4;
        case 'D':
            return VIEWMEM_FOCUS_ENTRY;
        case 'R':
            ViewMem_DropCache(s);
            return VIEWMEM_RELOAD;
        default:
            return VIEWMEM_NOT_HANDLED;
        }
    }
    const ViewMemLayout l = ViewMem_Layout(*s);
    const bool hex = s->caretColumn != VIEWMEM_COLUMN_ASCII;
    // One row in caret steps: 2n nibbles in the hex columns, n bytes in ASCII.
    const int64_t row = hex ? 2 * static_cast<int64_t>(l.n) : l.n;
    const uint32_t offset = s->caretOffset;
    const uint32_t column = s->caretColumn;
    const bool ctrl = (modifiers & VIEWMEM_MOD_CTRL) != 0;
    switch (key) {
    case VIEWMEM_KEY_LEFT:
        ViewMem_MoveCaret(s, offset, column, -1);
        break;
    case VIEWMEM_KEY_RIGHT:
        ViewMem_MoveCaret(s, offset, column, 1);
        break;
    case VIEWMEM_KEY_UP:
        ViewMem_MoveCaret(s, offset, column, -row);
        break;
    case VIEWMEM_KEY_DOWN:
        ViewMem_MoveCaret(s, offset, column, row);
        break;
    case VIEWMEM_KEY_PRIOR:
        ViewMem_MoveCaret(s, offset, column, -row * l.V);
        break;
    case VIEWMEM_KEY_NEXT:
        ViewMem_MoveCaret(s, offset, column, row * l.V);
        break;
    case VIEWMEM_KEY_HOME:
        if (ctrl) {
            ViewMem_MoveCaret(s, 0, VIEWMEM_COLUMN_HIGH, 0);
        } else {
            const uint32_t rowAddress = ViewMem_RowAddress(l, ViewMem_RowOf(l, l.low + offset));
            // Home goes to the first byte of the caret's row, or to the lowest address when the
            // row starts below it.
            ViewMem_MoveCaret(s, std::max(rowAddress, l.low) - l.low, VIEWMEM_COLUMN_HIGH, 0);
        }
        break;
    case VIEWMEM_KEY_END:
        if (ctrl) {
            // Offset 0xFFFFFFFF is clamped by ViewMem_KeepCaretInRange to the last byte of the
            // range.
            ViewMem_MoveCaret(s, 0xFFFFFFFFu, VIEWMEM_COLUMN_LOW, 0);
        } else {
            const uint32_t rowAddress = ViewMem_RowAddress(l, ViewMem_RowOf(l, l.low + offset));
            ViewMem_MoveCaret(s, rowAddress + (l.n - 1) - l.low, VIEWMEM_COLUMN_LOW, 0);
        }
        break;
    case VIEWMEM_KEY_TAB:
        // Tab from ASCII or Shift+Tab from hex leaves the panel for the address entry; otherwise
        // the caret switches column at the same offset.
        if ((modifiers & VIEWMEM_MOD_SHIFT) ? hex : !hex) return VIEWMEM_FOCUS_ENTRY;
        s->caretColumn = hex ? VIEWMEM_COLUMN_ASCII : VIEWMEM_COLUMN_HIGH;
        ViewMem_KeepCaretInRange(s);
        ViewMem_KeepCaretInSight(s);
        break;
    case VIEWMEM_KEY_BACK:
        ViewMem_Backspace(s);
        break;
    default:
        return VIEWMEM_NOT_HANDLED;
    }
    return VIEWMEM_REDRAW;
}

// Returns 0 for a character the caret column does not take, 1 otherwise. The character replaces
// one byte (ASCII) or one nibble of the unit's current value, the caret moves one step on, and the
// unit is written back only when its value changed.
int ViewMem_Char(ViewMemState* s, unsigned c)
{
    ViewMem_KeepCaretInSight(s);
    const ViewMemLayout l = ViewMem_Layout(*s);
    // A caret past the highest address takes no input.
    if (s->caretOffset > l.high - l.low) return 0;
    const bool hex = s->caretColumn != VIEWMEM_COLUMN_ASCII;
    int digit = 0;
    if (hex) {
        digit = HexValue(c);
        if (digit < 0) return 0;
    } else if (c < 0x20 || c > 0x7F) {
        return 0;
    }
    const uint32_t u = l.u;
    const uint32_t address = l.low + s->caretOffset;
    const uint32_t unit = UnitAddress(address, u);
    // The byte at the unit address is the most significant: for u 2 and the caret on the unit's
    // second byte the shift is 0.
    const uint32_t shift = 8 * (u - 1 - (address - unit));
    int8_t result = -1;
    const uint32_t old = CurrentUnitValue(*s, unit, u, &result);
    uint32_t value = old;
    if (!hex) {
        value = (old & ~(0xFFu << shift)) | (c << shift);
    } else if (s->caretColumn == VIEWMEM_COLUMN_HIGH) {
        // Missing bytes read as all ones, so typing 3 into the high nibble of a gap byte gives
        // 0x3F.
        value = (old & ~(0xF0u << shift)) | (static_cast<uint32_t>(digit) << (shift + 4));
    } else {
        value = (old & ~(0x0Fu << shift)) | (static_cast<uint32_t>(digit) << shift);
    }
    // The caret moves before the write, so it advances even when the value stays the same.
    ViewMem_MoveCaret(s, s->caretOffset, s->caretColumn, 1);
    const ViewMemSource* src = s->source;
    if (value != old && src) {
        if (u == 1 && src->writeU8) {
            src->writeU8(s->context, unit, value);
        } else if (u == 2 && src->writeU16) {
            src->writeU16(s->context, unit, value);
        } else if (u == 4 && src->writeU32) {
            src->writeU32(s->context, unit, value);
        }
        // Dropped so that the next panel reads the written unit from the source.
        ViewMem_DropCache(s);
    }
    return 1;
}

// Steps back one byte: in hex, a step landing on a low nibble takes one more step to that byte's
// high nibble. Then every pending write in the caret's unit is discarded. Always returns 1.
int ViewMem_Backspace(ViewMemState* s)
{
    ViewMem_MoveCaret(s, s->caretOffset, s->caretColumn, -1);
    if (s->caretColumn == VIEWMEM_COLUMN_LOW) ViewMem_MoveCaret(s, s->caretOffset, s->caretColumn, -1);
    const ViewMemLayout l = ViewMem_Layout(*s);
    if (s->caretOffset > l.high - l.low) return 1;
    const uint32_t unit = UnitAddress(l.low + s->caretOffset, l.u);
    int8_t result = -1;
    CurrentUnitValue(*s, unit, l.u, &result);
    if (result < 0) return 1;   // nothing there, nothing pending
    if (s->source && s->source->discardWrites) {
        for (uint32_t i = 0; i < l.u; ++i) s->source->discardWrites(s->context, unit + i);
    }
    ViewMem_DropCache(s);
    return 1;
}

// Returns 1 when the click landed on a cell and moved the caret. The hit area leaves out the
// address column and the header row; lines past the visible rows or past lastRow are ignored.
int ViewMem_Click(ViewMemState* s, int32_t x, int32_t y)
{
    const ViewMemLayout l = ViewMem_Layout(*s);
    const ViewMemRect area{l.inner.left + l.addressWidth, l.inner.top + l.H, l.inner.right, l.inner.bottom};
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return 0;
    const int32_t line = (y - area.top) / l.H;
    if (line >= l.V) return 0;
    const int64_t row = static_cast<int64_t>(s->topRow) + line;
    if (row > l.lastRow) return 0;
    const uint32_t rowAddress = ViewMem_RowAddress(l, static_cast<uint32_t>(row));
    const int32_t units = static_cast<int32_t>(l.n / l.u);
    const int32_t rel = x - area.left;
    if (rel < units * l.unitWidth) {
        const int32_t k = rel / l.unitWidth;
        const int32_t cellLeft = area.left + k * l.unitWidth;
        const uint32_t target = rowAddress + static_cast<uint32_t>(k) * l.u;
        // The digit under the pointer becomes a nibble count from the unit's high nibble: u 2 and
        // digit 3 put the caret on the low nibble of the unit's second byte.
        const int32_t digit = std::clamp((x - cellLeft - 5) / l.cw, 0, static_cast<int32_t>(2 * l.u - 1));
        s->caretColumn = VIEWMEM_COLUMN_HIGH;
        // A cell before the lowest address puts the caret on the first byte.
        if (target < l.low) {
            ViewMem_MoveCaret(s, 0, VIEWMEM_COLUMN_HIGH, 0);
        } else {
            ViewMem_MoveCaret(s, target - l.low, VIEWMEM_COLUMN_HIGH, digit);
        }
    } else {
        const int32_t at = std::clamp((x - l.asciiLeft - 4) / l.cw, 0, static_cast<int32_t>(l.n - 1));
        const uint32_t target = rowAddress + static_cast<uint32_t>(at);
        s->caretColumn = VIEWMEM_COLUMN_ASCII;
        ViewMem_MoveCaret(s, std::max(target, l.low) - l.low, VIEWMEM_COLUMN_ASCII, 0);
    }
    return 1;
}

// Takes an optional 0x or 0X prefix and hex digits only; returns -1 for any other character or a
// value past 32 bits, else 0 with *value set.
int ViewMem_ParseAddress(const char* text, uint32_t* value)
{
    if (!text) return -1;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t v = 0;
    for (; *p; ++p) {
        const int d = HexValue(static_cast<unsigned char>(*p));
        if (d < 0) return -1;
        v = v * 16 + static_cast<uint64_t>(d);
        // Beyond the address space: refused rather than cut to 32 bits.
        if (v > kTop) return -1;
    }
    *value = static_cast<uint32_t>(v);
    return 0;
}

// Only scrolls; the caret stays where it is. A bad text is reported and gives -1.
int ViewMem_GoToAddress(ViewMemState* s, const char* text)
{
    uint32_t address = 0;
    if (ViewMem_ParseAddress(text, &address) != 0) {
        APP_Error(TXT_NOT_A_VALID_HEX_VALUE);
        return -1;
    }
    ViewMem_ScrollToAddress(s, address);
    return 0;
}

void ViewMem_EntryTab(ViewMemState* s, bool ascii)
{
    // Coming from the address entry: ascii chooses the ASCII column, otherwise the high nibble of
    // the hex column.
    s->caretColumn = ascii ? VIEWMEM_COLUMN_ASCII : VIEWMEM_COLUMN_HIGH;
    ViewMem_KeepCaretInRange(s);
    ViewMem_KeepCaretInSight(s);
}

std::string ViewMem_RowZeroText(const ViewMemState& s)
{
    // rowBase as 0x and its hex digits without leading zeros but at least one: 0x1000 gives
    // "0x1000", 0 gives "0x0".
    const ViewMemLayout l = ViewMem_Layout(s);
    char text[12];
    PutHex(text + 2, l.rowBase, 8);
    // "0x%X": no leading zeros.
    const char* digits = text + 2;
    while (digits[0] == '0' && digits[1]) ++digits;
    return std::string("0x") + digits;
}
