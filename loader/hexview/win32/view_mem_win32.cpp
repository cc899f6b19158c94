// The hex dump view's windows: the MDI child, its tool strip, the data panel
// and its scroll bar. Every number and text it draws comes from the model
// (hexview/view_mem.h); this file turns messages into model operations and
// the model's results into pixels, all under the view's lock.
#include "hexview/win32/view_mem_win.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "hexview/view_mem.h"
#include "support/resource_ids.h"
#include "support/util_sys.h"
#include "support/win32/util_dpi_win.h"
#include "support/win32/util_win.h"

// ViewMem_Key receives WM_KEYDOWN's wParam without any translation, so each model key must equal
// its virtual-key code; the build stops if one of them drifts.
static_assert(VIEWMEM_KEY_BACK == VK_BACK && VIEWMEM_KEY_TAB == VK_TAB && VIEWMEM_KEY_PRIOR == VK_PRIOR &&
                  VIEWMEM_KEY_NEXT == VK_NEXT && VIEWMEM_KEY_END == VK_END && VIEWMEM_KEY_HOME == VK_HOME &&
                  VIEWMEM_KEY_LEFT == VK_LEFT && VIEWMEM_KEY_UP == VK_UP && VIEWMEM_KEY_RIGHT == VK_RIGHT &&
                  VIEWMEM_KEY_DOWN == VK_DOWN,
              "the model's keys are the virtual-key codes");
// PanelProc hands LOWORD of WM_VSCROLL's wParam to ViewMem_Scroll unchanged, so each model scroll
// request must carry the system's value.
static_assert(VIEWMEM_SB_LINEUP == SB_LINEUP && VIEWMEM_SB_LINEDOWN == SB_LINEDOWN &&
                  VIEWMEM_SB_PAGEUP == SB_PAGEUP && VIEWMEM_SB_PAGEDOWN == SB_PAGEDOWN &&
                  VIEWMEM_SB_THUMBPOSITION == SB_THUMBPOSITION && VIEWMEM_SB_THUMBTRACK == SB_THUMBTRACK &&
                  VIEWMEM_SB_TOP == SB_TOP && VIEWMEM_SB_BOTTOM == SB_BOTTOM,
              "the model's scroll requests are the Windows ones");
// Records handed to the system, the same on both word sizes.
static_assert(sizeof(SCROLLINFO) == 28, "SCROLLINFO");
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA");
// The class record holds pointers and handles, so its size follows the pointer width, unlike the
// two records above.
static_assert(sizeof(WNDCLASSEXA) == (sizeof(void*) == 8 ? 80 : 48), "WNDCLASSEXA");

namespace {

// CreateChildren gives the four strip buttons kUnit1Id + i for i from 0 to 3. These four ids must
// therefore stay consecutive and in this order, because the WM_COMMAND range check and
// CheckRadioButton's range both rely on it.
enum : int {
    kStripId = 100,
    kEntryId = 101,
    kUnit1Id = 102,
    kUnit2Id = 103,
    kUnit4Id = 104,
    kRefreshId = 105,
    kPanelId = 200,
    kScrollId = 201,
};
// Sizes at 96 DPI; the view grows them with the DPI it is shown at.
constexpr int kStripHeight = 30;
// The smallest view that KeepMinimum allows while the user drags an edge, scaled by the view's DPI
// like the other sizes.
constexpr int kMinWidth = 209;
constexpr int kMinHeight = 103;
// The tool strip: "Address:", the entry, x1 x2 x4 and Refresh.
constexpr RECT kLabelBox{5, 8, 45, 28};
// These are left, top, right and bottom in strip coordinates; UTIL_ScaleRect turns them into
// pixels for the current DPI in both CreateChildren and ChangeDpi.
constexpr RECT kEntryBox{50, 5, 120, 25};
constexpr int kButtonsLeft = 130;   // right of the address entry
constexpr int kButtonTop = 5;
constexpr int kUnitButtonSize = 20;
// Each visible unit button sits this far right of the previous visible one. With only x1 and x4
// shown at 96 DPI, they land at 130 and 154 with no gap where x2 would be.
constexpr int kUnitButtonStep = 24;
// Refresh keeps a fixed place right of the third unit slot, which ends at 130 + 2 * 24 + 20 = 198.
constexpr int kRefreshLeft = 210;
constexpr int kRefreshWidth = 60;
// This is the id of the periodic title check; WM_TIMER messages with any other id fall through to
// default handling.
constexpr UINT_PTR kTitleTimer = 1;
constexpr UINT kTitleMs = 200;
// Every Hold hands this timeout to UTIL_WaitMutex.
constexpr DWORD kForever = 0xFFFFFFFF;
constexpr COLORREF kBlack = RGB(0, 0, 0);
// Cells the model marks pending are drawn white on red; all other cells are drawn black on the
// window colour.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The record attached to a view window (GWLP_USERDATA): the model's state
// plus the view's child windows.
struct ViewRecord {
    // This holds the model's state, including the lock that every Hold takes; handlers touch it
    // only while holding that lock.
    ViewMemState state;
    HWND view = nullptr;
    HWND strip = nullptr;
    HWND entry = nullptr;
    // Indexes 0 to 2 are the x1, x2 and x4 radio buttons and index 3 is Refresh. The loops in
    // CreateChildren, PlaceUnitButtons, ChangeDpi and ViewMem_SetSource rely on this order.
    HWND buttons[4] = {};   // 102, 103, 104, 105
    HWND panel = nullptr;
    HWND scroll = nullptr;
    HWND handBack = nullptr;   // where a clicked button returns the focus
    HWND label = nullptr;
    UINT dpi = 96;         // the DPI the children are laid out for
    ViewMemPanel shown;    // reused by every paint
    int depth = 0;         // handlers running under the lock
    bool closed = false;   // detached; freed when the outermost handler returns
};

// This process-wide state is shared by every view: one class registration and one saved original
// procedure per control class serve them all.
struct {
    bool registered = false;
    bool shutDown = false;
    ViewRecord* creating = nullptr;   // handed from ViewMem_Create to WM_NCCREATE
    WNDPROC staticProc = nullptr;     // the system procedures behind the subclassed children
    WNDPROC editProc = nullptr;
    WNDPROC buttonProc = nullptr;
    ViewMemGuard guard = nullptr;   // asked before the user frees or changes a source
} g_view;                           // GUI thread only

// Registered with std::atexit after the first successful registration. From then on, Register and
// EntryRecord refuse, so no view is created or reached through the entry points during exit.
void ShutDown() { g_view.shutDown = true; }

// A window's user data is taken as a record only after its class name matches. The result is also
// null after Close, because Close clears the user data.
ViewRecord* RecordOf(HWND view)
{
    if (!view) return nullptr;
    // A longer class name is cut to fit the buffer and then fails the comparison.
    char cls[32] = "";
    if (!GetClassNameA(view, cls, sizeof cls) || std::strcmp(cls, VIEWMEM_CLASS_NAME) != 0) return nullptr;
    return reinterpret_cast<ViewRecord*>(GetWindowLongPtrA(view, GWLP_USERDATA));
}

// Holds the view's lock for one handler. The lock is re-entrant: handlers
// cause further messages to the view on the same thread. A view closed
// while handlers run is freed when the outermost one returns.
class Hold {
public:
    // The wait has no limit; depth counts how deeply handlers are nested on this thread.
    explicit Hold(ViewRecord* r) : r_(r)
    {
        UTIL_WaitMutex(r_->state.lock, kForever);
        ++r_->depth;
    }
    ~Hold()
    {
        --r_->depth;
        // The decision to free is made before the release, while the lock still covers depth and
        // closed; the lock itself is closed only after it has been released.
        const bool free = r_->closed && r_->depth == 0;
        UTIL_ReleaseMutex(r_->state.lock);
        if (free) {
            UTIL_CloseMutex(&r_->state.lock);
            delete r_;
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    ViewRecord* r_;
};

// Views are created with WS_EX_MDICHILD and get DefMDIChildProcA; any other window gets
// DefWindowProcA.
LRESULT Default(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_MDICHILD) return DefMDIChildProcA(w, msg, wParam, lParam);
    return DefWindowProcA(w, msg, wParam, lParam);
}

// The view's record seen from one of its children (panel: parent; strip
// controls: grandparent).
ViewRecord* RecordOfChild(HWND child, int levels)
{
    // The walk stops at a missing parent, so RecordOf then receives null and returns null.
    HWND w = child;
    for (int i = 0; i < levels && w; ++i) w = GetParent(w);
    return RecordOf(w);
}

// -- showing the model -------------------------------------------------------

void ApplyScrollBar(ViewRecord* r)
{
    // Places the bar inside the panel's 2-pixel sunken edge at the right, then pushes the range,
    // page and position from the model. A hidden bar gets all three as zero because si stays
    // zeroed.
    const ViewMemState& s = r->state;
    const ViewMemLayout l = ViewMem_Layout(s);
    // For a 400 by 300 panel and a 17-pixel bar, the bar goes to x = 381, y = 2 with height 296. A
    // panel 4 pixels high or less gives height 0 rather than a negative one.
    MoveWindow(r->scroll, s.panelWidth - 2 - s.scrollBarWidth, 2, s.scrollBarWidth,
               s.panelHeight > 4 ? s.panelHeight - 4 : 0, TRUE);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (s.scrollBarVisible) {
        si.nMax = static_cast<int>(l.lastRow);   // n >= 2: at most 0x7FFFFFFF
        si.nPage = static_cast<UINT>(l.V);
        si.nPos = static_cast<int>(s.topRow);
    }
    // The bar is redrawn only when it is shown.
    SetScrollInfo(r->scroll, SB_CTL, &si, s.scrollBarVisible);
    ShowWindow(r->scroll, s.scrollBarVisible ? SW_SHOWNA : SW_HIDE);
}

// Only the position is updated here; this serves moves where the range and page stay the same.
void SyncScrollPosition(ViewRecord* r)
{
    if (r->state.scrollBarVisible) SetScrollPos(r->scroll, SB_CTL, static_cast<int>(r->state.topRow), TRUE);
}

// The caret exists only while the panel has the focus.
void PlaceCaret(ViewRecord* r)
{
    // The panel owns a caret only between its WM_SETFOCUS and WM_KILLFOCUS, so without the focus
    // there is nothing to move.
    if (GetFocus() != r->panel) return;
    const ViewMemCaretPlace p = ViewMem_CaretPlace(r->state);
    if (p.visible) {
        SetCaretPos(p.x, p.y);
        // caretShown pairs each ShowCaret with one HideCaret, because the system counts hides; a
        // doubled call would leave the caret wrongly visible or hidden.
        if (!r->state.caretShown) {
            ShowCaret(r->panel);
            r->state.caretShown = true;
        }
    } else if (r->state.caretShown) {
        HideCaret(r->panel);
        r->state.caretShown = false;
    }
}

// The panel is not erased first: WM_ERASEBKGND is refused because Paint covers every pixel.
void Redraw(ViewRecord* r) { InvalidateRect(r->panel, nullptr, FALSE); }

// After the caret or the top row moved.
void ShowMoves(ViewRecord* r)
{
    SyncScrollPosition(r);
    PlaceCaret(r);
    Redraw(r);
}

void ShowUnitSize(ViewRecord* r)
{
    const uint32_t u = r->state.unitSize;
    // Any size other than 2 or 4 checks x1.
    const int id = u == 4 ? kUnit4Id : u == 2 ? kUnit2Id : kUnit1Id;
    // Checks one button in the 102 to 104 range and clears the other two.
    CheckRadioButton(r->strip, kUnit1Id, kUnit4Id, id);
    ApplyScrollBar(r);
    PlaceCaret(r);
    Redraw(r);
}

void SetUnitSizeHeld(ViewRecord* r, uint32_t size)
{
    // ShowUnitSize runs only when the model accepts the size; a refused size, such as 3 or one the
    // source cannot read, leaves the view as it is.
    if (ViewMem_ChangeUnitSize(&r->state, size)) ShowUnitSize(r);
}

void SetTitle(ViewRecord* r, const std::string& title) { SetWindowTextA(r->view, title.c_str()); }

void FillCell(HDC dc, const RECT& rc, COLORREF colour)
{
    // ExtTextOutA with ETO_OPAQUE and no text fills rc with the background colour. This leaves
    // that colour set on the DC, which later cells set again.
    SetBkColor(dc, colour);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
}

// A header or address cell: button face, raised soft edge, centred text.
void DrawFaceCell(HDC dc, RECT rc, const char* text, UINT align)
{
    FillCell(dc, rc, GetSysColor(COLOR_BTNFACE));
    DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT | BF_SOFT);
    // Transparent mode keeps the face colour under the text. OPAQUE is restored afterwards so
    // later text drawn without ETO_OPAQUE still paints its background.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    // rc is a copy, so the 4-pixel indent for left-aligned text affects only this call.
    if (align == DT_LEFT) rc.left += 4;
    DrawTextA(dc, text, -1, &rc, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetBkMode(dc, OPAQUE);
}

// Draws the sunken edge first, then asks the model for the visible rows and draws the header, rows
// and ASCII column clipped to the inner rectangle. SaveDC and RestoreDC undo the clip and the
// font.
void Paint(ViewRecord* r)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(r->panel, &ps);
    RECT client{};
    GetClientRect(r->panel, &client);
    DrawEdge(dc, &client, EDGE_SUNKEN, BF_RECT);

    ViewMemPanel& p = r->shown;
    // Rebuilt on every paint; reusing r->shown keeps its buffers.
    ViewMem_BuildPanel(&r->state, &p);
    const ViewMemLayout& l = p.layout;
    const RECT inner{l.inner.left, l.inner.top, l.inner.right, l.inner.bottom};
    const int saved = SaveDC(dc);
    // Clipping keeps cells off the sunken edge drawn above.
    IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    SelectObject(dc, UTIL_StockFont(OEM_FIXED_FONT, r->dpi));
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    // The number of unit columns is l.n / l.u; for example, 16 / 4 gives 4 header cells.
    const int32_t units = static_cast<int32_t>(l.n / l.u);
    // Centres text of height ch inside the row pitch l.H; with l.H = 16 and ch = 12, text starts 2
    // pixels down.
    const int32_t textDy = (l.H - r->state.ch) / 2;

    // Header line.
    int32_t y = inner.top;
    DrawFaceCell(dc, {inner.left, y, inner.left + l.addressWidth, y + l.H}, "Address", DT_CENTER);
    for (int32_t j = 0; j < units; ++j) {
        const int32_t x = inner.left + l.addressWidth + j * l.unitWidth;
        DrawFaceCell(dc, {x, y, x + l.unitWidth, y + l.H}, p.unitHeaders[j], DT_CENTER);
    }
    // std::max turns an ASCII column starting beyond the inner right edge into an empty rectangle
    // instead of an inverted one.
    DrawFaceCell(dc, {l.asciiLeft, y, std::max<LONG>(inner.right, l.asciiLeft), y + l.H}, "ASCII", DT_LEFT);

    for (const ViewMemRow& row : p.rows) {
        y += l.H;
        const RECT address{inner.left, y, inner.left + l.addressWidth, y + l.H};
        // An empty row gets a blank address cell, and the rest of its line is filled with the
        // window colour.
        DrawFaceCell(dc, address, row.empty ? "" : row.addressText, DT_CENTER);
        if (row.empty) {
            FillCell(dc, {address.right, y, inner.right, y + l.H}, window);
            continue;
        }
        for (uint32_t j = 0; j < row.unitCount; ++j) {
            const ViewMemUnitCell& cell = row.units[j];
            const int32_t x = address.right + static_cast<int32_t>(j) * l.unitWidth;
            const RECT rc{x, y, x + l.unitWidth, y + l.H};
            const bool pending = cell.kind == VIEWMEM_CELL_PENDING;
            SetBkColor(dc, pending ? kRed : window);
            SetTextColor(dc, pending ? kWhite : kBlack);
            const int len = static_cast<int>(std::strlen(cell.text));
            // Centres the text in its cell. With unitWidth 40, two characters and cw 8, the text
            // starts at x + 12.
            ExtTextOutA(dc, x + (l.unitWidth - len * l.cw) / 2, y + textDy, ETO_OPAQUE | ETO_CLIPPED, &rc,
                        cell.text, static_cast<UINT>(len), nullptr);
        }
        const RECT ascii{l.asciiLeft, y, std::max<LONG>(inner.right, l.asciiLeft), y + l.H};
        FillCell(dc, ascii, window);
        SetTextColor(dc, kBlack);
        const int32_t tx = l.asciiLeft + 4;
        // Without pending bytes, the whole ASCII line is drawn in one call; otherwise each
        // character is drawn alone so a pending one gets its own red cell.
        if (!row.anyPending) {
            // Exactly l.n characters are drawn, so row.ascii needs no terminator.
            ExtTextOutA(dc, tx, y + textDy, ETO_CLIPPED, &ascii, row.ascii, l.n, nullptr);
        } else {
            for (uint32_t k = 0; k < l.n; ++k) {
                const bool pending = row.asciiPending[k] != 0;
                const int32_t x = tx + static_cast<int32_t>(k) * l.cw;
                const RECT rc{x, y, x + l.cw, y + l.H};
                SetBkColor(dc, pending ? kRed : window);
                SetTextColor(dc, pending ? kWhite : kBlack);
                ExtTextOutA(dc, x, y + textDy, ETO_OPAQUE | ETO_CLIPPED, &rc, &row.ascii[k], 1, nullptr);
            }
        }
    }
    RestoreDC(dc, saved);
    EndPaint(r->panel, &ps);
}

// -- actions shared by the panel and the address entry ------------------------

void DoAction(ViewRecord* r, int action)
{
    // Turns the model's action codes into window work; any other code is ignored. Reloading only
    // redraws, since Paint rebuilds everything from the model.
    switch (action) {
    case VIEWMEM_REDRAW:
        ShowMoves(r);
        break;
    case VIEWMEM_FOCUS_ENTRY:
        SetFocus(r->entry);
        break;
    case VIEWMEM_UNIT_1:
        SetUnitSizeHeld(r, 1);
        break;
    case VIEWMEM_UNIT_2:
        SetUnitSizeHeld(r, 2);
        break;
    case VIEWMEM_UNIT_4:
        SetUnitSizeHeld(r, 4);
        break;
    case VIEWMEM_RELOAD:
        Redraw(r);
        break;
    default:
        break;
    }
}

unsigned Modifiers()
{
    unsigned m = 0;
    // A negative GetKeyState means the key was down when the message was posted. Alt is not read
    // here: it arrives as WM_SYSKEYDOWN and AltKey.
    if (GetKeyState(VK_SHIFT) < 0) m |= VIEWMEM_MOD_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) m |= VIEWMEM_MOD_CTRL;
    return m;
}

// Alt+1, Alt+2, Alt+4, Alt+D, Alt+R in the panel or the address entry.
bool AltKey(ViewRecord* r, WPARAM key, LPARAM lParam)
{
    if (!(lParam & (1 << 29))) return false;   // context code: Alt is down
    // The model is asked with Alt as the only modifier, so Shift and Ctrl do not change these
    // shortcuts.
    const int action = ViewMem_Key(&r->state, static_cast<int>(key), VIEWMEM_MOD_ALT);
    if (action == VIEWMEM_NOT_HANDLED) return false;
    DoAction(r, action);
    return true;
}

// The character that follows a handled Alt key: no menu search, no beep.
bool IsAltCharacter(WPARAM c) { return c && std::strchr("124dDrR", static_cast<int>(c)) != nullptr; }

// Wheel handling runs on the NT platform and on the Windows platform except when its minor version
// is 0. If GetVersionExA fails, the wheel is assumed to work. Where it returns false,
// WM_MOUSEWHEEL goes to default handling.
bool WheelPlatform()
{
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return true;
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT ||
           (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion != 0);
}

// Whether the program lets the user free or change the view's source now.
bool MayChange(ViewRecord* r, int change) { return !g_view.guard || g_view.guard(r->view, change) != 0; }

// -- the data panel (subclassed STATIC 200) ------------------------------------

LRESULT CALLBACK PanelProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The panel's parent is the view. Once the record is closed, only the original static
    // procedure runs.
    ViewRecord* r = RecordOfChild(w, 1);
    if (!r || r->closed) return CallWindowProcA(g_view.staticProc, w, msg, wParam, lParam);
    Hold hold(r);
    switch (msg) {
    case WM_PAINT:
        Paint(r);
        return 0;
    case WM_ERASEBKGND:
        return 1;   // every pixel is painted
    case WM_NCHITTEST:
        // Every point counts as client area, so the panel's own procedure receives the clicks.
        return HTCLIENT;
    case WM_GETDLGCODE:
        // The panel asks for every key, including Tab and the arrows, so dialog navigation does
        // not take them.
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
    case WM_SETFOCUS:
        // Remembered so that the view's WM_SETFOCUS returns the focus here.
        r->state.lastFocus = w;
        // The caret is one cell in size. A new caret starts hidden, so caretShown is reset and
        // PlaceCaret decides whether to show it.
        CreateCaret(w, nullptr, ViewMem_Layout(r->state).cw, ViewMem_Layout(r->state).H);
        r->state.caretShown = false;
        PlaceCaret(r);
        return 0;
    case WM_KILLFOCUS:
        // The caret goes away with the focus; the next WM_SETFOCUS creates a new one.
        DestroyCaret();
        r->state.caretShown = false;
        return 0;
    case WM_KEYDOWN: {
        // Backspace drops pending writes: a change of the source.
        if (wParam == VK_BACK && !MayChange(r, VIEWMEM_CHANGE_EDIT)) return 0;
        const int action = ViewMem_Key(&r->state, static_cast<int>(wParam), Modifiers());
        // Keys the model does not handle go on to the static control's procedure.
        if (action == VIEWMEM_NOT_HANDLED) break;
        DoAction(r, action);
        return 0;
    }
    case WM_SYSKEYDOWN:
        if (AltKey(r, wParam, lParam)) return 0;
        break;
    case WM_SYSCHAR:
        if (IsAltCharacter(wParam)) return 0;
        break;
    case WM_CHAR: {
        // Only a printable character can change a byte.
        if (wParam >= 0x20 && wParam <= 0x7F && !MayChange(r, VIEWMEM_CHANGE_EDIT)) return 0;
        // Typing first brings the caret into sight, even for a character it refuses.
        const uint32_t top = r->state.topRow;
        // The top row is saved before the model runs, because ViewMem_Char may scroll even for a
        // character it refuses. Characters it does not handle go on to the static procedure.
        const int handled = ViewMem_Char(&r->state, static_cast<unsigned>(wParam));
        if (handled || top != r->state.topRow) ShowMoves(r);
        if (!handled) break;
        return 0;
    }
    case WM_MOUSEACTIVATE: {
        // Default activation runs first; the panel then takes the focus, so a click into an
        // inactive view lands in the panel.
        const LRESULT result = CallWindowProcA(g_view.staticProc, w, msg, wParam, lParam);
        SetFocus(w);
        return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The focus comes first so the caret exists before ShowMoves places it, since PlaceCaret
        // does nothing without the focus.
        SetFocus(w);
        // The coordinates are cast to signed short so that points left of or above the panel
        // arrive as negative values.
        if (ViewMem_Click(&r->state, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))))
            ShowMoves(r);
        return 0;
    case WM_VSCROLL: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(r->scroll, SB_CTL, &si);   // 32-bit, unlike the message's word
        // LOWORD of wParam is the request; nTrackPos serves the thumb requests.
        if (ViewMem_Scroll(&r->state, LOWORD(wParam), si.nTrackPos)) ShowMoves(r);
        return 0;
    }
    default:
        break;
    }
    return CallWindowProcA(g_view.staticProc, w, msg, wParam, lParam);
}

// -- the tool strip (STATIC 100) and its controls -------------------------------

LRESULT CALLBACK StripProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The buttons report to their parent, the strip; the view acts on it.
    if (msg == WM_COMMAND) return SendMessageA(GetParent(w), msg, wParam, lParam);
    // Every other strip message goes to the original static procedure.
    return CallWindowProcA(g_view.staticProc, w, msg, wParam, lParam);
}

// The entry's parent is the strip, whose parent is the view, so the walk climbs two levels.
LRESULT CALLBACK EntryProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ViewRecord* r = RecordOfChild(w, 2);
    if (!r || r->closed) return CallWindowProcA(g_view.editProc, w, msg, wParam, lParam);
    Hold hold(r);
    switch (msg) {
    case WM_SETFOCUS: {
        const LRESULT result = CallWindowProcA(g_view.editProc, w, msg, wParam, lParam);
        r->state.lastFocus = w;
        // The whole address is selected, so typing replaces it.
        SendMessageA(w, EM_SETSEL, 0, -1);
        return result;
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            char text[20] = "";   // at most 19 characters
            // Text longer than the buffer is cut to 19 characters.
            GetWindowTextA(w, text, sizeof text);
            SendMessageA(w, EM_SETSEL, 0, -1);
            // A result of 0 moves the caret to the address; any other result leaves the view as it
            // was. The text is reselected either way so the user can retype.
            if (ViewMem_GoToAddress(&r->state, text) == 0) ShowMoves(r);
            return 0;
        }
        if (wParam == VK_TAB) {
            // The model sets the caret by direction. The panel gets the focus before ShowMoves so
            // PlaceCaret can show the caret there.
            ViewMem_EntryTab(&r->state, GetKeyState(VK_SHIFT) < 0);
            SetFocus(r->panel);
            ShowMoves(r);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == '\r' || wParam == '\t') return 0;   // handled as keys; no beep, no tab character
        break;
    case WM_SYSKEYDOWN:
        if (AltKey(r, wParam, lParam)) return 0;
        break;
    case WM_SYSCHAR:
        if (IsAltCharacter(wParam)) return 0;
        break;
    default:
        break;
    }
    return CallWindowProcA(g_view.editProc, w, msg, wParam, lParam);
}

LRESULT CALLBACK ButtonProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Like the entry, each button sits in the strip, so the view is two levels up.
    ViewRecord* r = RecordOfChild(w, 2);
    if (!r || r->closed) return CallWindowProcA(g_view.buttonProc, w, msg, wParam, lParam);
    Hold hold(r);
    // For WM_SETFOCUS, wParam is the window that lost the focus; it is where the focus returns
    // after the click.
    if (msg == WM_SETFOCUS) r->handBack = reinterpret_cast<HWND>(wParam);
    const LRESULT result = CallWindowProcA(g_view.buttonProc, w, msg, wParam, lParam);
    // A button never keeps the focus; it returns it once its click is done.
    if ((msg == WM_LBUTTONUP || msg == WM_KEYUP) && GetFocus() == w && !r->closed) {
        // Falls back to the panel when the remembered window is gone, lies outside this view or is
        // the button itself.
        HWND back = r->handBack && IsChild(r->view, r->handBack) && r->handBack != w ? r->handBack : r->panel;
        r->handBack = nullptr;
        SetFocus(back);
    }
    return result;
}

// The first call for a control class stores the system procedure; all controls of that class share
// it, so later calls keep that first value.
WNDPROC Subclass(HWND w, WNDPROC proc, WNDPROC* original)
{
    WNDPROC old =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
    if (!*original) *original = old;
    return old;
}

// -- the view window ---------------------------------------------------------

// The cells follow the data font made for the view's DPI.
void MeasureCells(ViewRecord* r)
{
    // Measures the fixed data font at the view's DPI: cw is the average character width, and ch is
    // the height plus external leading.
    HDC dc = GetDC(r->panel);
    HGDIOBJ old = SelectObject(dc, UTIL_StockFont(OEM_FIXED_FONT, r->dpi));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(r->panel, dc);
    r->state.cw = tm.tmAveCharWidth;
    r->state.ch = tm.tmHeight + tm.tmExternalLeading;
    // The scroll bar width is the system metric for this DPI, so ApplyScrollBar sizes the bar to
    // match.
    r->state.scrollBarWidth = UTIL_MetricForDpi(SM_CXVSCROLL, r->dpi);
}

// The unit buttons that the source can read stand side by side right of the entry.
void PlaceUnitButtons(ViewRecord* r)
{
    int x = kButtonsLeft;
    for (int i = 0; i < 3; ++i) {
        // The style bit records the ShowWindow state set in ViewMem_SetSource, even while the view
        // itself is hidden.
        if (!(GetWindowLongPtrA(r->buttons[i], GWL_STYLE) & WS_VISIBLE)) continue;
        MoveWindow(r->buttons[i], UTIL_Scale(x, r->dpi), UTIL_Scale(kButtonTop, r->dpi),
                   UTIL_Scale(kUnitButtonSize, r->dpi), UTIL_Scale(kUnitButtonSize, r->dpi), TRUE);
        x += kUnitButtonStep;
    }
}

// Declared here because ChangeDpi, defined next, ends with a full layout.
void LayOut(ViewRecord* r);

// After a change of DPI: the strip's controls, their font and the cells
// again for the new DPI; the view's size was set by the system.
void ChangeDpi(ViewRecord* r)
{
    r->dpi = UTIL_WindowDpi(r->view);
    // This font is for the strip's controls; the cells use the fixed font chosen in MeasureCells
    // and Paint.
    HFONT font = UTIL_StockFont(ANSI_VAR_FONT, r->dpi);
    const RECT lb = UTIL_ScaleRect(kLabelBox, r->dpi), eb = UTIL_ScaleRect(kEntryBox, r->dpi);
    MoveWindow(r->label, lb.left, lb.top, lb.right - lb.left, lb.bottom - lb.top, TRUE);
    MoveWindow(r->entry, eb.left, eb.top, eb.right - eb.left, eb.bottom - eb.top, TRUE);
    MoveWindow(r->buttons[3], UTIL_Scale(kRefreshLeft, r->dpi), UTIL_Scale(kButtonTop, r->dpi),
               UTIL_Scale(kRefreshWidth, r->dpi), UTIL_Scale(kUnitButtonSize, r->dpi), TRUE);
    for (HWND w : {r->label, r->entry, r->buttons[0], r->buttons[1], r->buttons[2], r->buttons[3]})
        SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    PlaceUnitButtons(r);
    MeasureCells(r);
    // The caret is rebuilt now only when the panel has the focus; otherwise the next WM_SETFOCUS
    // creates it at the new size.
    if (GetFocus() == r->panel) {
        // The caret's size is the cell's.
        DestroyCaret();
        CreateCaret(r->panel, nullptr, ViewMem_Layout(r->state).cw, ViewMem_Layout(r->state).H);
        r->state.caretShown = false;
    }
    // Gives the model the panel's new client size, then resets the scroll bar, caret and drawing
    // for the new metrics.
    LayOut(r);
}

// A false result makes WM_CREATE return -1, so window creation fails and the record is released
// with the window.
bool CreateChildren(ViewRecord* r)
{
    HWND v = r->view;
    r->dpi = UTIL_WindowDpi(v);
    auto px = [r](int designed) { return UTIL_Scale(designed, r->dpi); };
    // The strip's width is 0 here; LayOut sets it on WM_SIZE.
    r->strip = UTIL_CreateControl(v, "STATIC", "", 0, 0, 0, px(kStripHeight), kStripId, 0, 0);
    if (!r->strip) return false;
    const RECT lb = UTIL_ScaleRect(kLabelBox, r->dpi), eb = UTIL_ScaleRect(kEntryBox, r->dpi);
    // The ampersand underlines the D; Alt+D itself is handled through AltKey.
    r->label = UTIL_CreateControl(r->strip, "STATIC", "A&ddress:", lb.left, lb.top, lb.right - lb.left,
                                  lb.bottom - lb.top, -1, SS_LEFT, 0);
    r->entry = UTIL_CreateControl(r->strip, "EDIT", "0x0", eb.left, eb.top, eb.right - eb.left,
                                  eb.bottom - eb.top, kEntryId, ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE);
    const char* texts[4] = {"x&1", "x&2", "x&4", "&Refresh"};
    for (int i = 0; i < 4; ++i) {
        const DWORD style =
            i < 3 ? BS_AUTORADIOBUTTON | BS_PUSHLIKE | (i == 0 ? WS_GROUP : 0) : BS_PUSHBUTTON;
        const int x = i < 3 ? kButtonsLeft + i * kUnitButtonStep : kRefreshLeft;
        r->buttons[i] = UTIL_CreateControl(r->strip, "BUTTON", texts[i], px(x), px(kButtonTop),
                                           px(i < 3 ? kUnitButtonSize : kRefreshWidth), px(kUnitButtonSize),
                                           kUnit1Id + i, style, 0);
        if (!r->buttons[i]) return false;
        // All four stay hidden until ViewMem_SetSource learns what the source supports.
        ShowWindow(r->buttons[i], SW_HIDE);
        Subclass(r->buttons[i], ButtonProc, &g_view.buttonProc);
    }
    SendMessageA(r->buttons[0], BM_SETCHECK, BST_CHECKED, 0);
    // The panel starts below the strip with zero size; LayOut sizes it.
    r->panel = UTIL_CreateControl(v, "STATIC", "", 0, px(kStripHeight), 0, 0, kPanelId, SS_NOTIFY, 0);
    // The scroll bar is the panel's child, so ApplyScrollBar uses panel coordinates and its
    // WM_VSCROLL reaches PanelProc.
    r->scroll = r->panel ? UTIL_CreateControl(r->panel, "SCROLLBAR", "", 0, 0, 0, 0, kScrollId, SBS_VERT, 0)
                         : nullptr;
    if (!r->entry || !r->panel || !r->scroll) return false;
    // It stays hidden until the model reports scrollBarVisible.
    ShowWindow(r->scroll, SW_HIDE);
    Subclass(r->strip, StripProc, &g_view.staticProc);
    Subclass(r->panel, PanelProc, &g_view.staticProc);
    Subclass(r->entry, EntryProc, &g_view.editProc);
    // Measuring needs the panel's device context, so it comes last.
    MeasureCells(r);
    return true;
}

void LayOut(ViewRecord* r)
{
    RECT c{};
    GetClientRect(r->view, &c);
    const int strip = UTIL_Scale(kStripHeight, r->dpi);
    MoveWindow(r->strip, 0, 0, c.right, strip, TRUE);
    // The height is kept at zero or above when the view is shorter than the strip.
    MoveWindow(r->panel, 0, strip, c.right, std::max<LONG>(c.bottom - strip, 0), TRUE);
    RECT pc{};
    GetClientRect(r->panel, &pc);
    ViewMem_Resize(&r->state, pc.right, pc.bottom);
    ApplyScrollBar(r);
    PlaceCaret(r);
    Redraw(r);
}

// A frame that is too small grows from the edge being dragged, so the opposite edge stays put. For
// example, dragging the left edge to 150 pixels wide, with a 209-pixel minimum, sets left to right
// - 209.
void KeepMinimum(const ViewRecord* r, WPARAM edge, RECT* rc)
{
    const int minWidth = UTIL_Scale(kMinWidth, r->dpi), minHeight = UTIL_Scale(kMinHeight, r->dpi);
    if (rc->right - rc->left < minWidth) {
        if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
            rc->left = rc->right - minWidth;
        else
            rc->right = rc->left + minWidth;
    }
    if (rc->bottom - rc->top < minHeight) {
        if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
            rc->top = rc->bottom - minHeight;
        else
            rc->bottom = rc->top + minHeight;
    }
}

// Frees the source and detaches the record; the record itself goes when
// the last handler holding it returns.
void Close(ViewRecord* r)
{
    // The timer stops before the source is freed, so no title tick runs on a freed source.
    KillTimer(r->view, kTitleTimer);
    ViewMem_WheelForget(&r->state);
    ViewMem_DropCache(&r->state);
    // The source is freed through its table's free entry, when there is one. Because the user data
    // is cleared below, a WM_NCDESTROY after WM_CLOSE finds no record, so the source is freed only
    // once.
    if (r->state.source && r->state.source->free) r->state.source->free(r->state.context);
    r->state.source = nullptr;
    r->state.context = nullptr;
    SetWindowLongPtrA(r->view, GWLP_USERDATA, 0);
    // Handlers still running see closed and skip their work; the outermost Hold deletes the
    // record.
    r->closed = true;
}

// Returns true when *result holds the answer, and false when Default must handle the message.
bool HandleView(ViewRecord* r, HWND w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (msg) {
    case WM_CREATE:
        if (!CreateChildren(r)) {
            *result = -1;
            return true;
        }
        // The title timer starts only after the children exist.
        SetTimer(w, kTitleTimer, kTitleMs, nullptr);
        return false;
    case WM_SIZE:
        LayOut(r);
        return false;   // the MDI child's own handling follows
    case WM_SIZING:
        KeepMinimum(r, wParam, reinterpret_cast<RECT*>(lParam));
        *result = TRUE;
        return true;
    case WM_DPICHANGED_AFTERPARENT:
        ChangeDpi(r);
        return false;
    case WM_SETFOCUS: {
        *result = Default(w, msg, wParam, lParam);
        HWND last = static_cast<HWND>(r->state.lastFocus);
        SetFocus(last && IsChild(w, last) ? last : r->panel);
        return true;
    }
    case WM_TIMER:
        if (wParam != kTitleTimer) return false;
        {
            std::string title;
            // The title is set only when ViewMem_TitleTick reports a new one.
            if (ViewMem_TitleTick(&r->state, &title)) SetTitle(r, title);
        }
        *result = 0;
        return true;
    case WM_MOUSEWHEEL:
        if (!WheelPlatform()) return false;
        if (ViewMem_Wheel(&r->state, GET_WHEEL_DELTA_WPARAM(wParam))) ShowMoves(r);
        *result = 0;
        return true;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Only clicks on ids 102 to 105 are handled here; every other command, such as
        // notifications from the entry, goes to default handling.
        if (HIWORD(wParam) != BN_CLICKED || id < kUnit1Id || id > kRefreshId) return false;
        if (id == kRefreshId) {
            ViewMem_DropCache(&r->state);
            Redraw(r);
        } else {
            // Clicks use the variant that keeps the top row, and ShowUnitSize runs whether or not
            // the size changed.
            ViewMem_ChangeUnitSizeKeepTop(&r->state, id == kUnit1Id ? 1 : id == kUnit2Id ? 2 : 4);
            ShowUnitSize(r);
        }
        *result = 0;
        return true;
    }
    case WM_CLOSE:
        if (!MayChange(r, VIEWMEM_CHANGE_CLOSE)) {
            *result = 0;   // the view and its source stay
            return true;
        }
        // Default handling then destroys the MDI child; later messages to it find no record.
        Close(r);
        return false;   // the MDI child is destroyed by the default handling
    case WM_NCDESTROY:
        // Destroyed without a close (the frame ends): free all the same.
        Close(r);
        return false;
    default:
        return false;
    }
}

LRESULT CALLBACK ViewProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The record is attached at WM_NCCREATE, so WM_CREATE already finds it; messages before that
    // get default handling.
    if (msg == WM_NCCREATE && g_view.creating) {
        ViewRecord* r = g_view.creating;
        g_view.creating = nullptr;
        r->view = w;
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
    }
    ViewRecord* r = reinterpret_cast<ViewRecord*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    // Once detached, the view gets default handling only.
    if (!r || r->closed) return Default(w, msg, wParam, lParam);
    Hold hold(r);
    LRESULT result = 0;
    if (HandleView(r, w, msg, wParam, lParam, &result)) return result;
    return Default(w, msg, wParam, lParam);
}

bool Register()
{
    if (g_view.shutDown) return false;
    if (g_view.registered) return true;
    HINSTANCE inst = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ViewProc;
    wc.hInstance = inst;
    // The large icon comes from the program's resource; the small one loads the same resource at
    // 16 by 16.
    wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(IDI_TAMRIN));
    wc.hIconSm = static_cast<HICON>(LoadImageA(inst, MAKEINTRESOURCEA(IDI_TAMRIN), IMAGE_ICON, 16, 16, 0));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // IDC_ARROW
    // The system-colour brush: the colour index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = VIEWMEM_CLASS_NAME;
    if (!RegisterClassExA(&wc)) return false;
    g_view.registered = true;
    // ShutDown is registered once, on the first successful registration.
    std::atexit(ShutDown);
    return true;
}

// The record of a view for an entry point; none after the exit handlers.
ViewRecord* EntryRecord(HWND view)
{
    if (g_view.shutDown) return nullptr;
    ViewRecord* r = RecordOf(view);
    return r && !r->closed ? r : nullptr;
}

}   // namespace

HWND ViewMem_Create(HWND mdiClient, const RECT* rect, const char* caption)
{
    if (!Register()) return nullptr;
    // The record is created without throwing and is handed to the window through g_view.creating.
    auto* r = new (std::nothrow) ViewRecord;
    if (!r) return nullptr;
    r->state.caption = caption ? caption : "";
    r->state.lock = UTIL_CreateMutex();
    if (!r->state.lock) {
        delete r;
        return nullptr;
    }
    // With no rect, CW_USEDEFAULT for all four lets the MDI client choose the place and size.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, cx = CW_USEDEFAULT, cy = CW_USEDEFAULT;
    if (rect) {
        x = rect->left;
        y = rect->top;
        cx = rect->right - rect->left;
        cy = rect->bottom - rect->top;
    }
    g_view.creating = r;
    HWND w = CreateWindowExA(WS_EX_MDICHILD, VIEWMEM_CLASS_NAME, r->state.caption.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                             x, y, cx, cy, mdiClient, nullptr, GetModuleHandleA(nullptr), nullptr);
    // If WM_NCCREATE ran, it cleared creating and the window owns the record; otherwise the record
    // is released here.
    if (g_view.creating) {
        // The window never saw its record.
        g_view.creating = nullptr;
        UTIL_CloseMutex(&r->state.lock);
        delete r;
        return nullptr;
    }
    if (!w) return nullptr;   // the record went with the window's WM_NCDESTROY
    // The new view takes the focus; its WM_SETFOCUS passes it on to the panel.
    SetFocus(w);
    return w;
}

int ViewMem_SetSource(HWND view, void* context, const ViewMemSource* table)
{
    ViewRecord* r = EntryRecord(view);
    if (!r) return -1;
    Hold hold(r);
    ViewMemState& s = r->state;
    s.source = table;
    s.context = context;
    ViewMem_DropCache(&s);
    // The Refresh button appears only when the model says the source wants it.
    ShowWindow(r->buttons[3], ViewMem_SourceWantsRefresh(s) ? SW_SHOWNA : SW_HIDE);
    int readable = 0;
    for (uint32_t size : {1u, 2u, 4u}) readable += ViewMem_CanRead(s, size) ? 1 : 0;
    const uint32_t sizes[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        // Unit buttons appear only when two or more sizes are readable. A source that reads only
        // size 1 shows none; one that reads 1 and 4 shows x1 and x4 side by side.
        const bool show = readable >= 2 && ViewMem_CanRead(s, sizes[i]);
        ShowWindow(r->buttons[i], show ? SW_SHOWNA : SW_HIDE);
    }
    PlaceUnitButtons(r);
    // When the unit size stays the same, the model still needs the caret kept in range and the
    // scroll state updated for the new source.
    if (!ViewMem_ChangeUnitSize(&s, ViewMem_EffectiveUnitSize(s))) {
        ViewMem_KeepCaretInRange(&s);
        ViewMem_UpdateScrollBar(&s);
    }
    // The entry shows the address of row zero.
    SetWindowTextA(r->entry, ViewMem_RowZeroText(s).c_str());
    // Applies the scroll bar, caret, radio check and redraw in every case.
    ShowUnitSize(r);
    return 0;
}

int ViewMem_SetFileName(HWND view, const char* name)
{
    ViewRecord* r = EntryRecord(view);
    if (!r) return -1;
    Hold hold(r);
    r->state.fileName = name ? name : "";
    const uint8_t modified = ViewMem_SourceModified(r->state);
    // The modified state used for this title is stored alongside it.
    r->state.shownModified = modified;
    SetTitle(r, ViewMem_Title(r->state, modified));
    return 0;
}

int ViewMem_Refresh(HWND view)
{
    ViewRecord* r = EntryRecord(view);
    if (!r) return -1;
    Hold hold(r);
    // The cache is dropped before the caret is kept in range and the model's scroll state updated,
    // and only then does the bar take the new values.
    ViewMem_DropCache(&r->state);
    ViewMem_KeepCaretInRange(&r->state);
    ViewMem_UpdateScrollBar(&r->state);
    ApplyScrollBar(r);
    PlaceCaret(r);
    Redraw(r);
    return 0;
}

int ViewMem_SetUnitSize(HWND view, uint32_t size)
{
    ViewRecord* r = EntryRecord(view);
    if (!r) return -1;
    Hold hold(r);
    SetUnitSizeHeld(r, size);
    return 0;
}

// A single guard serves every view; it is stored without the lock because all of this runs on the
// GUI thread.
void ViewMem_SetGuard(ViewMemGuard guard) { g_view.guard = guard; }

void* ViewMem_GetContext(HWND view)
{
    ViewRecord* r = EntryRecord(view);
    if (!r) return nullptr;
    Hold hold(r);
    // The context is read under the view's lock.
    return r->state.context;
}
