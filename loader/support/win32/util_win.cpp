/*
 * Handles the Win32 window chores of the loader: child controls in the DPI-matched stock font,
 * centring, a nested busy cursor, a value-entry dialog, a self-closing info box and the open and
 * save file dialogs. The value dialog builds its controls at run time on a blank dialog resource
 * and keeps its EntryDialog in DWLP_USER. It also subclasses each edit, so every typed character
 * passes UTIL_ValueCharAllowed before the original procedure sees it. The file dialogs share one
 * OPENFILENAMEA record, the last filter index and the last save folder in g_files, so they run on
 * the GUI thread one at a time. The save hook keeps the name's extension in step with the chosen
 * filter.
 */
#include "support/win32/util_win.h"

#include <commdlg.h>

#include <cstring>

#include <string>
#include <vector>

#include "support/util.h"
#include "support/resource_ids.h"
#include "support/texts.h"
#include "support/win32/util_dpi_win.h"

namespace {
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }
}   // namespace

HWND UTIL_CreateControl(HWND parent, const char* cls, const char* text, int x, int y, int width, int height,
                        int id, DWORD style, DWORD exStyle)
{
    // WS_CHILD and WS_VISIBLE are always added, so callers pass only the control's own styles; the
    // id travels in the HMENU slot, as child windows require.
    HWND w = CreateWindowExA(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x, y, width,
                             height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                             nullptr);
    // The font is ANSI_VAR_FONT at the parent's DPI, the same font UTIL_ShowInfo measures its text
    // with; FALSE skips a redraw of the new control.
    if (w)
        SendMessageA(w, WM_SETFONT,
                     reinterpret_cast<WPARAM>(UTIL_StockFont(ANSI_VAR_FONT, UTIL_WindowDpi(parent))), FALSE);
    return w;
}

HWND UTIL_CreateScaledControl(HWND parent, const char* cls, const char* text, int x, int y, int width,
                              int height, int id, DWORD style, DWORD exStyle)
{
    const UINT dpi = UTIL_WindowDpi(parent);
    // Position and size are given at 96 DPI; at 144 DPI, for example, x = 10 becomes 15 and a
    // width of 100 becomes 150.
    return UTIL_CreateControl(parent, cls, text, UTIL_Scale(x, dpi), UTIL_Scale(y, dpi),
                              UTIL_Scale(width, dpi), UTIL_Scale(height, dpi), id, style, exStyle);
}

UtilPlacement UTIL_PlaceChild(HWND parent, const RECT* rect, int fromRight, int fromBottom, int width,
                              int height)
{
    // A given rectangle wins and becomes position and size. Otherwise the child is anchored in
    // from the client's bottom-right corner: in a 400x300 client, fromRight 90 and fromBottom 40
    // put it at (310, 260).
    if (rect) return {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    RECT client{};
    GetClientRect(parent, &client);
    return {client.right - fromRight, client.bottom - fromBottom, width, height};
}

void UTIL_CenterWindow(HWND reference, HWND window, int width, int height)
{
    RECT ref{};
    // Without a reference window, or when its rectangle cannot be read, the window is centred over
    // the work area instead.
    if (!reference || !GetWindowRect(reference, &ref)) SystemParametersInfoA(SPI_GETWORKAREA, 0, &ref, 0);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int32_t x = 0, y = 0;
    UTIL_CenterPosition({ref.left, ref.top, ref.right, ref.bottom},
                        {work.left, work.top, work.right, work.bottom}, width, height, &x, &y);
    // The window is resized to width x height as well as moved; SWP_NOACTIVATE leaves the
    // activation where it is.
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// -- busy cursor -------------------------------------------------------------
namespace {
struct {
    int depth = 0;
    HCURSOR previous = nullptr;
} g_busy;   // GUI thread only
}   // namespace

void UTIL_BeginBusy()
{
    // Nested calls only count up; the cursor shown before the outermost call is kept for
    // UTIL_EndBusy.
    if (g_busy.depth++ == 0) g_busy.previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
}

void UTIL_EndBusy()
{
    // An unmatched end is ignored, so depth never goes below zero; the saved cursor comes back
    // only when the count reaches zero.
    if (g_busy.depth == 0) return;
    if (--g_busy.depth == 0) SetCursor(g_busy.previous);
}

// -- value entry -------------------------------------------------------------
namespace {

// Edit i gets id kFirstFieldId + i, so a field's index is its id minus this base; the ids stay
// clear of IDOK, IDCANCEL and the labels' -1.
constexpr int kFirstFieldId = 180;

// Lives on UTIL_EnterValues's stack for the whole modal loop; oldProcs holds each edit's original
// procedure, indexed like fields.
struct EntryDialog {
    const char* title;
    ValueField* fields;
    int count;
    std::vector<WNDPROC> oldProcs;
};

LRESULT CALLBACK ValueEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The EntryDialog comes from the dialog's DWLP_USER, which WM_INITDIALOG sets before any edit
    // is subclassed.
    HWND dlg = GetParent(edit);
    auto* d = reinterpret_cast<EntryDialog*>(GetWindowLongPtrA(dlg, DWLP_USER));
    const int index = GetDlgCtrlID(edit) - kFirstFieldId;
    WNDPROC old = d->oldProcs[static_cast<size_t>(index)];
    if (msg == WM_CHAR) {
        const ValueField& f = d->fields[index];
        DWORD selStart = 0;
        // EM_GETSEL writes the selection start through wParam; a two-byte buffer reads just the
        // first character, enough to see a leading "-".
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), 0);
        char first[2] = {};
        GetWindowTextA(edit, first, sizeof first);
        if (!UTIL_ValueCharAllowed(static_cast<char>(wParam), f.radix, f.minimum, static_cast<int>(selStart),
                                   first[0] == '-')) {
            // A refused character is swallowed with a beep; allowed characters and every other
            // message go on to the edit's own procedure.
            Beep(440, 100);
            return 0;
        }
    }
    return CallWindowProcA(old, edit, msg, wParam, lParam);
}

INT_PTR CALLBACK EntryProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        auto* d = reinterpret_cast<EntryDialog*>(lParam);
        SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
        const UINT dpi = UTIL_WindowDpi(dlg);
        auto px = [dpi](int designed) { return UTIL_Scale(designed, dpi); };
        // 26 pixels per field plus 68, with a floor of 125: two fields give 120 and so 125, three
        // give 146.
        const int height = 26 * d->count + 68 > 125 ? 26 * d->count + 68 : 125;
        UTIL_CenterWindow(GetParent(dlg), dlg, px(305), px(height));
        SetWindowTextA(dlg, d->title ? d->title : "");
        UTIL_CreateControl(dlg, "BUTTON", "OK", px(210), px(24), px(75), px(23), IDOK,
                           BS_DEFPUSHBUTTON | WS_TABSTOP, 0);
        UTIL_CreateControl(dlg, "BUTTON", "Cancel", px(210), px(53), px(75), px(23), IDCANCEL, WS_TABSTOP, 0);
        // Sized before the loop, because ValueEditProc indexes it as soon as an edit is
        // subclassed.
        d->oldProcs.assign(static_cast<size_t>(d->count), nullptr);
        for (int i = 0; i < d->count; ++i) {
            const ValueField& f = d->fields[i];
            UTIL_CreateControl(dlg, "STATIC", f.label ? f.label : "", px(10), px(27 + 26 * i), px(70), px(30),
                               -1, 0, 0);
            char text[68];
            // A field without a value pointer starts at 0; 68 bytes exceed the 66 that
            // UTIL_FormatNumber may need.
            UTIL_FormatNumber(text, f.value ? *f.value : 0, f.radix);
            HWND edit = UTIL_CreateControl(dlg, "EDIT", text, px(85), px(24 + 26 * i), px(100), px(21),
                                           kFirstFieldId + i, WS_TABSTOP | ES_UPPERCASE | ES_AUTOHSCROLL,
                                           WS_EX_CLIENTEDGE);
            // 79 characters leave room for the terminator in the 80-byte buffer that the OK branch
            // reads into.
            SendMessageA(edit, EM_LIMITTEXT, 79, 0);
            // SetWindowLongPtrA returns the previous procedure, which ValueEditProc forwards to.
            d->oldProcs[static_cast<size_t>(i)] = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ValueEditProc)));
        }
        if (d->count > 0) {
            HWND first = GetDlgItem(dlg, kFirstFieldId);
            SetFocus(first);
            SendMessageA(first, EM_SETSEL, 0, -1);
            // FALSE tells the dialog manager not to move the focus again; with no fields, TRUE
            // lets it choose.
            return FALSE;   // the focus is set
        }
        return TRUE;
    }
    case WM_COMMAND: {
        auto* d = reinterpret_cast<EntryDialog*>(GetWindowLongPtrA(dlg, DWLP_USER));
        if (LOWORD(wParam) == IDOK) {
            // Values are gathered first and written back only after all fields pass, so a rejected
            // field leaves every caller value untouched.
            std::vector<int64_t> values(static_cast<size_t>(d->count));
            for (int i = 0; i < d->count; ++i) {
                const ValueField& f = d->fields[i];
                char text[80] = {};
                GetDlgItemTextA(dlg, kFirstFieldId + i, text, sizeof text);
                values[static_cast<size_t>(i)] = UTIL_ParseValue(text, f.radix);
                const std::string message = UTIL_RangeMessage(
                    f.label ? f.label : "", values[static_cast<size_t>(i)], f.minimum, f.maximum, f.radix);
                if (!message.empty()) {
                    MessageBoxA(dlg, message.c_str(), TXT_VALUE_OUT_OF_RANGE, MB_OK | MB_ICONWARNING);
                    HWND edit = GetDlgItem(dlg, kFirstFieldId + i);
                    SetFocus(edit);
                    SendMessageA(edit, EM_SETSEL, 0, -1);
                    // The dialog stays open, with the out-of-range field focused and its text
                    // selected.
                    return TRUE;
                }
            }
            for (int i = 0; i < d->count; ++i)
                if (d->fields[i].value) *d->fields[i].value = values[static_cast<size_t>(i)];
            // OK ends with 0 and Cancel with 1; UTIL_EnterValues passes 0 on and turns any other
            // result, -1 from a failed DialogBoxParamA included, into 1.
            EndDialog(dlg, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dlg, 1);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

}   // namespace

int UTIL_EnterValues(HWND owner, const char* title, ValueField* fields, int count)
{
    // A negative count is treated as no fields.
    EntryDialog d{title, fields, count < 0 ? 0 : count, {}};
    const INT_PTR r = DialogBoxParamA(Instance(), MAKEINTRESOURCEA(IDD_BLANK), owner, EntryProc,
                                      reinterpret_cast<LPARAM>(&d));
    return r == 0 ? 0 : 1;
}

// -- info box ------------------------------------------------------------------
namespace {
INT_PTR CALLBACK InfoProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    // The box is modeless: OK or Cancel destroys it, and UTIL_WaitInfo notices this through
    // IsWindow.
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        DestroyWindow(dlg);
        return TRUE;
    }
    return FALSE;
}
}   // namespace

HWND UTIL_ShowInfo(HWND owner, const char* text, const char* title)
{
    if (!text) text = "";
    HWND box = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(IDD_INFO), owner, InfoProc, 0);
    if (!box) return nullptr;
    // Measure the lines with the font the text is shown in.
    HDC dc = GetDC(box);
    const UINT dpi = UTIL_WindowDpi(box);
    HGDIOBJ oldFont = SelectObject(dc, UTIL_StockFont(ANSI_VAR_FONT, dpi));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int width = 0, lines = 0;
    // Each "\n"-separated line is measured; width keeps the widest and lines the count, so "a\nbc"
    // gives two lines and a trailing "\n" adds an empty one.
    for (const char* p = text;;) {
        const char* end = p;
        while (*end && *end != '\n') ++end;
        SIZE s{};
        GetTextExtentPoint32A(dc, p, static_cast<int>(end - p), &s);
        if (s.cx > width) width = s.cx;
        ++lines;
        if (!*end) break;
        p = end + 1;
    }
    SelectObject(dc, oldFont);
    ReleaseDC(box, dc);
    const int height = lines * tm.tmHeight;
    const int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
    const int margin = UTIL_Scale(14, dpi);
    // Text up to 100 scaled pixels wide gets the fixed 128 width; wider text gets its width plus a
    // margin on each side, and both add the dialog frames.
    const int boxW = (width <= UTIL_Scale(100, dpi) ? UTIL_Scale(128, dpi) : width + 2 * margin) + 2 * frameX;
    const int boxH = height + 2 * margin + GetSystemMetrics(SM_CYCAPTION) + 2 * frameY;
    // Centred over the window of class "MainWindow" when one exists, else over the owner.
    HWND main = FindWindowA("MainWindow", nullptr);
    UTIL_CenterWindow(main ? main : owner, box, boxW, boxH);
    UTIL_CreateControl(box, "STATIC", text, margin, margin, width + margin, height, 100, 0, 0);
    SetWindowTextA(box, title ? title : "");
    return box;
}

void UTIL_WaitInfo(HWND box, uint32_t ms)
{
    if (!box || !IsWindow(box)) return;
    ShowWindow(box, SW_SHOW);
    if (ms == 0) return;
    const DWORD start = GetTickCount();
    // The tick difference is unsigned, so the elapsed time stays right across the counter's wrap;
    // the loop ends when the box is gone or hidden, or after ms.
    while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() - start < ms) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The WM_QUIT was taken off the queue, so it is posted again with the same exit
                // code for the main loop.
                PostQuitMessage(static_cast<int>(msg.wParam));   // keep it for the main loop
                break;
            }
            if (!IsDialogMessageA(box, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        } else {
            // With nothing queued, it waits up to 10 ms for input instead of spinning.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    // The box is destroyed also when the time ran out or the box was only hidden.
    if (IsWindow(box)) DestroyWindow(box);
}

void UTIL_CloseInfo(HWND box)
{
    if (box && IsWindow(box)) DestroyWindow(box);
}

// -- file dialogs -----------------------------------------------------------------
namespace {
struct {
    OPENFILENAMEA record{};
    DWORD filterIndex = 1;
    std::string defaultExt;
    char title[260] = {};
    char initialFolder[500] = {};
} g_files;   // GUI thread only; shared by every file dialog

void FillRecord(char* path, const char* filters, HWND owner)
{
    OPENFILENAMEA& r = g_files.record;
    // The record is reset each time, so the hook, default extension and flags set for a save
    // dialog do not reach the next dialog.
    r = OPENFILENAMEA{};
    r.lStructSize = sizeof r;
    r.hwndOwner = owner;
    r.lpstrFilter = filters;
    r.nFilterIndex = g_files.filterIndex;
    r.lpstrFile = path;
    // path must hold 500 bytes, the size the dialog is told it may write.
    r.nMaxFile = 500;
    r.lpstrFileTitle = g_files.title;
    r.nMaxFileTitle = sizeof g_files.title;
    // A folder is offered only after a successful save has stored one; until then the system
    // chooses.
    r.lpstrInitialDir = g_files.initialFolder[0] ? g_files.initialFolder : nullptr;
    r.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY;
}

void FollowFilter(HWND dialog, const char* filters, DWORD index)
{
    // The record's nFilterIndex is 1-based, as UTIL_FilterExtension expects.
    g_files.defaultExt = UTIL_FilterExtension(filters, static_cast<int>(index));
    char name[500] = {};
    // The explorer dialog's file-name field (edt1 or the combo cmb13).
    HWND parent = GetParent(dialog);
    // A negative answer means the name could not be read, and the name is left as it is.
    if (SendMessageA(parent, CDM_GETSPEC, sizeof name, reinterpret_cast<LPARAM>(name)) < 0) return;
    const std::string next = UTIL_ApplyExtension(name, g_files.defaultExt);
    // Both name controls are set, since either may be the one shown.
    SendMessageA(parent, CDM_SETCONTROLTEXT, 0x047c /* cmb13 */, reinterpret_cast<LPARAM>(next.c_str()));
    SendMessageA(parent, CDM_SETCONTROLTEXT, 0x0480 /* edt1 */, reinterpret_cast<LPARAM>(next.c_str()));
    // Also makes this the extension the dialog appends to a name typed without one.
    SendMessageA(parent, CDM_SETDEFEXT, 0, reinterpret_cast<LPARAM>(g_files.defaultExt.c_str()));
}

UINT_PTR CALLBACK SaveHook(HWND dialog, UINT msg, WPARAM, LPARAM lParam)
{
    if (msg == WM_NOTIFY) {
        auto* n = reinterpret_cast<OFNOTIFYA*>(lParam);
        // Runs once when the dialog is ready and again on each change of file type.
        if (n->hdr.code == CDN_INITDONE || n->hdr.code == CDN_TYPECHANGE)
            FollowFilter(dialog, n->lpOFN->lpstrFilter, n->lpOFN->nFilterIndex);
    }
    return 0;
}
}   // namespace

int UTIL_LastFilterIndex() { return static_cast<int>(g_files.filterIndex); }

bool UTIL_OpenFileDialog(char* path, const char* filters, HWND owner)
{
    FillRecord(path, filters, owner);
    const bool ok = GetOpenFileNameA(&g_files.record) != 0;
    // A zero index leaves the remembered one in place.
    if (g_files.record.nFilterIndex != 0) g_files.filterIndex = g_files.record.nFilterIndex;
    return ok;
}

bool UTIL_SaveFileDialog(char* path, const char* filters, HWND owner)
{
    FillRecord(path, filters, owner);
    g_files.defaultExt = UTIL_FilterExtension(filters, static_cast<int>(g_files.filterIndex));
    const UtilPathParts parts = UTIL_SplitPath(path);
    if (!g_files.defaultExt.empty() && !parts.name.empty()) {
        const std::string renamed = parts.drive + parts.folder + parts.name + "." + g_files.defaultExt;
        // The path is rewritten only when it has a name and the result, with its terminator, fits
        // the 500 bytes.
        if (renamed.size() < 500) std::memcpy(path, renamed.c_str(), renamed.size() + 1);
    }
    g_files.record.lpstrDefExt = g_files.defaultExt.c_str();
    // The hook is set only for saving; FillRecord clears it again for the next open dialog.
    g_files.record.Flags |= OFN_ENABLEHOOK;
    g_files.record.lpfnHook = SaveHook;
    const bool ok = GetSaveFileNameA(&g_files.record) != 0;
    if (g_files.record.nFilterIndex != 0) g_files.filterIndex = g_files.record.nFilterIndex;
    if (ok) {
        const UtilPathParts chosen = UTIL_SplitPath(path);
        const std::string folder = chosen.drive + chosen.folder;
        // The chosen file's folder becomes the next start folder when it fits the buffer.
        if (folder.size() < sizeof g_files.initialFolder)
            std::memcpy(g_files.initialFolder, folder.c_str(), folder.size() + 1);
    }
    return ok;
}
