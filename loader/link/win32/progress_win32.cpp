// The progress dialog: a modeless dialog from the empty template, laid out at
// initialisation. The worker moves its bar by storing the numbers in the
// dialog's record and posting one notice that the GUI thread's job loop
// serves: a worker that waited for the GUI thread at every step would add
// that wait to every block of a job.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "link/progress.h"
#include "link/win32/progress_win.h"
#include "support/resource_ids.h"
#include "support/win32/util_dpi_win.h"

namespace {

// Allocated by PROGRESS_Open, attached to the dialog, freed on its destruction.
struct ProgressRecord {
    ProgressBarState bar_state;   // its lock guards the fields below too
    HWND dialog = nullptr;        // fixed at initialisation
    HWND bar = nullptr;
    char* text = nullptr;
    char* title = nullptr;
    int percent = 0;                         // worker (SetPos)
    bool rangeChanged = false;               // worker sets, GUI clears when it shows the range
    std::atomic<bool> noticePosted{false};   // one notice at a time is enough
};

// Posted by the worker: the record holds numbers the controls do not show yet.
constexpr UINT kShowNumbers = WM_APP + 1;

// The record of the open dialog as the worker may reach it. The worker looks
// it up and uses it only with `g_recordLock` held, and the dialog's
// destruction detaches it under the same lock before freeing it, so a
// progress update never finds a freed record (the frame may destroy its
// owned dialog at any time). Lock order: g_recordLock, then the record's lock.
std::mutex g_recordLock;
ProgressRecord* g_record = nullptr;   // guarded by g_recordLock

// GUI thread: the controls take the record's latest numbers.
void ShowNumbers(HWND dlg, ProgressRecord* rec)
{
    rec->noticePosted.store(false);
    int32_t lo, hi, pos;
    int percent;
    bool range;
    {
        std::lock_guard<std::mutex> hold(rec->bar_state.lock);
        lo = rec->bar_state.minimum;
        hi = rec->bar_state.maximum;
        pos = rec->bar_state.position;
        percent = rec->percent;
        range = rec->rangeChanged;
        rec->rangeChanged = false;
    }
    if (range) SendMessageA(rec->bar, PBM_SETRANGE32, static_cast<WPARAM>(lo), static_cast<LPARAM>(hi));
    SendMessageA(rec->bar, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    char text[16];
    wsprintfA(text, "%d%%", percent);
    SetDlgItemTextA(dlg, 102, text);
}

void PostNotice(HWND dlg, ProgressRecord* rec)
{
    if (!rec->noticePosted.exchange(true)) PostMessageA(dlg, kShowNumbers, 0, 0);
}

std::atomic<HWND> g_dialog{nullptr};   // GUI thread writes; the worker reads it
int g_open_count = 0;                  // GUI thread

ProgressRecord* Record(HWND dlg)
{
    return reinterpret_cast<ProgressRecord*>(GetWindowLongPtrA(dlg, DWLP_USER));
}

char* Copy(const char* text)
{
    size_t n = std::strlen(text ? text : "") + 1;
    char* c = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
    if (c) std::memcpy(c, text ? text : "", n);
    return c;
}

void FreeText(char*& t)
{
    if (t) HeapFree(GetProcessHeap(), 0, t);
    t = nullptr;
}

DWORD Align(uint32_t flags, uint32_t centre, uint32_t right)
{
    if (flags & centre) return SS_CENTER;
    if (flags & right) return SS_RIGHT;
    return SS_LEFT;
}

void Init(HWND dlg, ProgressRecord* rec)
{
    SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(rec));
    rec->dialog = dlg;
    uint32_t flags = rec->bar_state.flags;
    // Designed at 96 DPI, grown with the DPI the dialog is shown at.
    const UINT dpi = UTIL_WindowDpi(dlg);
    int width = UTIL_Scale(393, dpi);
    int height = UTIL_Scale((flags & PROGRESS_WITH_CANCEL) ? 160 : 127, dpi);
    RECT parent{};
    HWND owner = GetParent(dlg);
    if (owner)
        GetWindowRect(owner, &parent);
    else
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &parent, 0);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int x = parent.left + (parent.right - parent.left - width) / 2;
    int y = parent.top + (parent.bottom - parent.top - height) / 2;
    if (x > work.right - width) x = work.right - width;
    if (y > work.bottom - height) y = work.bottom - height;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    MoveWindow(dlg, x, y, width, height, FALSE);
    SetWindowTextA(dlg, rec->title ? rec->title : "");

    HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dlg, GWLP_HINSTANCE));
    HFONT font = UTIL_StockFont(ANSI_VAR_FONT, dpi);
    struct Ctl {
        int id;
        const char* cls;
        const char* text;
        int x, y, w, h;
        DWORD style;
    } ctls[] = {
        {100, "STATIC", rec->text ? rec->text : "", 11, 8, 364, 30,
         Align(flags, PROGRESS_CENTRE_MESSAGE, PROGRESS_RIGHT_MESSAGE)},
        {103, "STATIC", "", 13, 40, 360, 14, Align(flags, PROGRESS_CENTRE_DETAIL, PROGRESS_RIGHT_DETAIL)},
        {102, "STATIC", "0%", 13, 54, 360, 14, Align(flags, PROGRESS_CENTRE_PERCENT, PROGRESS_RIGHT_PERCENT)},
        {101, PROGRESS_CLASSA, nullptr, 11, 68, 364, 20, PBS_SMOOTH},
        {IDCANCEL, "BUTTON", "Cancel", 153, 100, 80, 23, WS_TABSTOP | BS_DEFPUSHBUTTON},
    };
    for (const Ctl& c : ctls) {
        if (c.id == IDCANCEL && !(flags & PROGRESS_WITH_CANCEL)) continue;
        HWND w = CreateWindowExA(0, c.cls, c.text, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | c.style,
                                 UTIL_Scale(c.x, dpi), UTIL_Scale(c.y, dpi), UTIL_Scale(c.w, dpi),
                                 UTIL_Scale(c.h, dpi), dlg,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), inst, nullptr);
        if (w) SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (c.id == 101) rec->bar = w;
    }
    int32_t lo, hi, pos;
    {
        std::lock_guard<std::mutex> hold(rec->bar_state.lock);
        lo = rec->bar_state.minimum;
        hi = rec->bar_state.maximum;
        pos = rec->bar_state.position;
    }
    SendMessageA(rec->bar, PBM_SETRANGE32, static_cast<WPARAM>(lo), static_cast<LPARAM>(hi));
    SendMessageA(rec->bar, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    if (flags & PROGRESS_WITH_CANCEL) SetFocus(GetDlgItem(dlg, IDCANCEL));
    RemoveMenu(GetSystemMenu(dlg, FALSE), 1, MF_BYPOSITION);
}

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        Init(dlg, reinterpret_cast<ProgressRecord*>(lParam));
        return FALSE;   // the focus was set here
    case kShowNumbers:
        if (ProgressRecord* rec = Record(dlg)) ShowNumbers(dlg, rec);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            if (ProgressRecord* rec = Record(dlg)) PROGRESS_ApplyCancel(rec->bar_state);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (ProgressRecord* rec = Record(dlg)) {
            {
                std::lock_guard<std::mutex> hold(g_recordLock);
                if (g_record == rec) g_record = nullptr;
            }
            SetWindowLongPtrA(dlg, DWLP_USER, 0);
            FreeText(rec->text);
            FreeText(rec->title);
            delete rec;
        }
        break;
    }
    return FALSE;
}

HWND Open()
{
    HWND dlg = g_dialog;
    if (dlg && !IsWindow(dlg)) {
        g_dialog = nullptr;
        return nullptr;
    }
    return dlg;
}

int OpenDialog(AppWindow parent, const char* title, const char* text, uint32_t flags)
{
    if (g_open_count++ == 0) {
        auto* rec = new (std::nothrow) ProgressRecord;
        if (rec) {
            rec->bar_state.flags = flags;
            rec->title = Copy(title);
            rec->text = Copy(text);
            HWND dlg =
                CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_BLANK),
                                   static_cast<HWND>(parent), DialogProc, reinterpret_cast<LPARAM>(rec));
            if (dlg) {
                g_dialog = dlg;
                {
                    std::lock_guard<std::mutex> hold(g_recordLock);
                    g_record = rec;
                }
                ShowWindow(dlg, SW_SHOW);
            } else {
                FreeText(rec->title);
                FreeText(rec->text);
                delete rec;
            }
        }
    }
    return Open() ? 1 : 0;
}

void CloseDialog()
{
    if (g_open_count <= 0) return;
    if (HWND dlg = Open()) {
        g_dialog = nullptr;
        DestroyWindow(dlg);
    }
    --g_open_count;
}

int IsDialogOpen() { return Open() ? 1 : 0; }

void SetTextOf(const char* text, bool title)
{
    HWND dlg = Open();
    if (!dlg) return;
    ProgressRecord* rec = Record(dlg);
    char* copy = Copy(text);
    if (!rec || !copy) {
        FreeText(copy);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(rec->bar_state.lock);
        char*& slot = title ? rec->title : rec->text;
        FreeText(slot);
        slot = copy;
    }
    if (title)
        SetWindowTextA(dlg, text);
    else
        SetDlgItemTextA(dlg, 100, text);
}
void SetTitle(const char* text) { SetTextOf(text, true); }
void SetText(const char* text) { SetTextOf(text, false); }

// The worker's two calls: they reach the record only through g_record, under
// its lock, and only post to the window.
void SetRange(int32_t minimum, int32_t maximum)
{
    std::lock_guard<std::mutex> hold(g_recordLock);
    ProgressRecord* rec = g_record;
    if (!rec || !PROGRESS_ApplyRange(rec->bar_state, minimum, maximum)) return;
    {
        std::lock_guard<std::mutex> bar(rec->bar_state.lock);
        rec->rangeChanged = true;
        rec->percent = 0;
    }
    PostNotice(rec->dialog, rec);
}

int32_t SetPos(int32_t position)
{
    std::lock_guard<std::mutex> hold(g_recordLock);
    ProgressRecord* rec = g_record;
    if (!rec) return 0;
    int percent = 0;
    const int32_t old = PROGRESS_ApplyPos(rec->bar_state, position, &percent);
    {
        std::lock_guard<std::mutex> bar(rec->bar_state.lock);
        rec->percent = percent;
    }
    PostNotice(rec->dialog, rec);
    return old;
}

void SetCancelCallback(ProgressCancelFn fn)
{
    HWND dlg = Open();
    ProgressRecord* rec = dlg ? Record(dlg) : nullptr;
    if (!rec) return;
    std::lock_guard<std::mutex> hold(rec->bar_state.lock);
    rec->bar_state.cancel = fn;
}

}   // namespace

const ProgressBackend PROGRESS_Win32Dialog = {OpenDialog, CloseDialog, IsDialogOpen, SetTitle,
                                              SetText,    SetRange,    SetPos,       SetCancelCallback};

bool PROGRESS_IsDialogMessage(MSG* msg)
{
    HWND dlg = Open();
    return dlg && IsDialogMessageA(dlg, msg);
}
