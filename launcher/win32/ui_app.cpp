/*
 * Keeps the launcher's application state in one GUI-thread global: title, whether a quit was seen,
 * registered forms, screen cursor and a cache of solid brushes by colour. Both message loops pass
 * each message through Dispatch, which lets the owning form's hook and then IsDialogMessage
 * consume it before normal translation. UI_Terminate posts WM_QUIT, and whichever loop retrieves
 * it sets the terminated flag, after which UI_Terminate posts nothing more. Control colours live
 * as a window property on each child control and become cached brushes when parents answer
 * WM_CTLCOLOR messages.
 */
#include "win32/ui_app.h"

#include <richedit.h>

#include <map>
#include <vector>

#include "ignis_platform.h"

namespace {

struct Form {
    HWND handle;
    UiPreTranslate preTranslate;
};

struct {
    bool exists = false;
    bool terminated = false;
    std::string title;
    std::vector<Form> forms;
    int cursor = crDefault;
    // Brushes are created once per colour and kept until the program ends, so the handles
    // UI_SolidBrush hands out must not be deleted by callers.
    std::map<COLORREF, UiBrush> brushes;
} g_app;   // GUI thread only

const char kColourProp[] = "IgnisColour";
// Marks a stored colour, so that black (0) is told apart from "none".
constexpr uintptr_t kColourSet = uintptr_t{1} << 24;

void Dispatch(MSG& msg)
{
    // Messages are addressed to controls, so the top-level ancestor identifies the form; thread
    // messages with no window have no root and go straight to translation.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    for (const Form& f : g_app.forms) {
        if (f.handle != root) continue;
        if (f.preTranslate && f.preTranslate(f.handle, &msg)) return;
        if (IsDialogMessageA(f.handle, &msg)) return;
        // Only the first registration of a root is tried; a message neither the hook nor
        // IsDialogMessage consumes falls through to normal dispatch.
        break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

}   // namespace

void UI_InitApplication(const char* title)
{
    g_app.exists = true;
    g_app.title = title;
}

bool UI_ApplicationExists() { return g_app.exists; }
const std::string& UI_Title() { return g_app.title; }

void UI_Terminate()
{
    // Does nothing once a loop has retrieved WM_QUIT.
    if (!g_app.terminated) PostQuitMessage(0);
}

bool UI_Terminated() { return g_app.terminated; }

void UI_RegisterForm(HWND form, UiPreTranslate preTranslate) { g_app.forms.push_back({form, preTranslate}); }

void UI_UnregisterForm(HWND form)
{
    for (auto it = g_app.forms.begin(); it != g_app.forms.end(); ++it) {
        // Removes only the first entry with this handle.
        if (it->handle == form) {
            g_app.forms.erase(it);
            return;
        }
    }
}

bool UI_HandleMessage()
{
    MSG msg;
    const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    // GetMessage returns -1 on failure; treating that like WM_QUIT ends the loop instead of
    // retrying forever.
    if (r == 0 || r == -1) {
        g_app.terminated = true;
        return false;
    }
    Dispatch(msg);
    return true;
}

void UI_ProcessMessages()
{
    // Also after the end was asked for: a caller that still waits (for the
    // loader) keeps its windows painted until it returns to the main loop.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is not dispatched; the flag alone reports it, and messages still queued wait for
        // the next call.
        if (msg.message == WM_QUIT) {
            g_app.terminated = true;
            return;
        }
        Dispatch(msg);
    }
}

void UI_ShowError(const std::string& text)
{
    std::string t = text;
    // Only a last byte above '.' in value gets a period: "Not found" becomes "Not found.", while
    // text ending in '.', '!', ')' or a quote mark stays as it is.
    if (!t.empty() && static_cast<unsigned char>(t.back()) > '.') t += '.';
    MessageBoxA(GetActiveWindow(), t.c_str(), g_app.title.c_str(), MB_OK | MB_ICONERROR);
}

UINT UI_SystemDpi()
{
    // Measured once on first use; a missing screen DC or a nonpositive answer falls back to 96,
    // the design DPI.
    static const UINT dpi = [] {
        HDC dc = GetDC(nullptr);
        const int y = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
        if (dc) ReleaseDC(nullptr, dc);
        return y > 0 ? static_cast<UINT>(y) : 96u;
    }();
    return dpi;
}

UINT UI_WindowDpi(HWND w)
{
    // Looked up once: Windows 10 1607 has it, earlier systems do not.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const GetDpiForWindowFn dpiForWindow = [] {
        HMODULE user = GetModuleHandleA("user32.dll");
        return user ? reinterpret_cast<GetDpiForWindowFn>(
                          reinterpret_cast<void (*)()>(GetProcAddress(user, "GetDpiForWindow")))
                    : nullptr;
    }();
    // A null window, a missing export or a zero answer all fall back to the system DPI.
    const UINT dpi = w && dpiForWindow ? dpiForWindow(w) : 0;
    return dpi > 0 ? dpi : UI_SystemDpi();
}

UiFont UI_CreateFont(const char* face, int pixels, bool bold, UINT dpi)
{
    // A negative height asks for character height rather than cell height; 12 pixels at 144 DPI
    // becomes -18.
    return UiFont(CreateFontA(-UI_Scale(pixels, dpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                              FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face));
}

void UI_SetScreenCursor(int cursor)
{
    g_app.cursor = cursor;
    // Windows resets the cursor on each WM_SETCURSOR, so windows keep the hourglass by calling
    // UI_ApplyScreenCursor there.
    if (cursor == crHourGlass) {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));   // IDC_WAIT
        return;
    }
    // Back to the default: let the window under the pointer choose again.
    POINT p;
    HWND w = GetCursorPos(&p) ? WindowFromPoint(p) : nullptr;
    // Windows of other threads get the plain arrow instead of a synchronous message; the hit-test
    // result lets this thread's window choose its cursor as for a real mouse move.
    if (w && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
        const LRESULT hit = SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
        SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(LOWORD(hit), WM_MOUSEMOVE));
    } else {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));   // IDC_ARROW
    }
}

bool UI_ApplyScreenCursor()
{
    // False for the default cursor, so the caller lets its normal WM_SETCURSOR handling choose.
    if (g_app.cursor != crHourGlass) return false;
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
    return true;
}

namespace {
bool IsClass(HWND w, const char* name)
{
    // Longer class names are truncated to 63 characters, which still cannot match the short names
    // compared here.
    char cls[64] = "";
    GetClassNameA(w, cls, sizeof cls);
    return lstrcmpiA(cls, name) == 0;
}
bool IsRichEdit(HWND w) { return IsClass(w, "RichEdit20A") || IsClass(w, "RichEdit20W"); }
}   // namespace

bool UI_GetControlColour(HWND control, COLORREF* colour)
{
    // Only live child windows carry a colour; top-level windows are refused.
    if (!control || !IsWindow(control) || !(GetWindowLongPtrA(control, GWL_STYLE) & WS_CHILD)) return false;
    const uintptr_t stored = reinterpret_cast<uintptr_t>(GetPropA(control, kColourProp));
    // Without the marker bit a missing property, read as 0, would look like black.
    if (stored & kColourSet) {
        *colour = static_cast<COLORREF>(stored & 0xFFFFFF);
        return true;
    }
    // With no stored colour, controls with an input area report the window background and all
    // others the button face.
    const bool window = IsClass(control, "Edit") || IsClass(control, "ComboBox") ||
                        IsClass(control, "ListBox") || IsRichEdit(control);
    *colour = GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE);
    return true;
}

bool UI_SetControlColour(HWND control, COLORREF colour)
{
    if (!control || !IsWindow(control) || !(GetWindowLongPtrA(control, GWL_STYLE) & WS_CHILD)) return false;
    // The colour is packed into the property value itself with the marker bit, black becoming
    // 0x1000000, so nothing is allocated.
    SetPropA(control, kColourProp,
             reinterpret_cast<HANDLE>(static_cast<uintptr_t>(colour & 0xFFFFFF) | kColourSet));
    // A RichEdit paints its own background, so it is told directly; other controls take the colour
    // from their parent's WM_CTLCOLOR answer on the repaint.
    if (IsRichEdit(control)) SendMessageA(control, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(colour));
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

HBRUSH UI_SolidBrush(COLORREF colour)
{
    auto it = g_app.brushes.find(colour);
    if (it == g_app.brushes.end())
        it = g_app.brushes.emplace(colour, UiBrush(CreateSolidBrush(colour))).first;
    return it->second.Get();
}

HBRUSH UI_ControlBrush(HWND control, HDC dc)
{
    // Starts from the button face, so a refused lookup still yields a colour to paint with.
    COLORREF c = GetSysColor(COLOR_BTNFACE);
    UI_GetControlColour(control, &c);
    SetBkColor(dc, c);
    if (IsClass(control, "Static")) SetBkMode(dc, TRANSPARENT);
    return UI_SolidBrush(c);
}

std::string UI_SystemErrorText(DWORD error)
{
    char* buf = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    // A failed or empty lookup gives a generic text carrying the code in decimal.
    std::string text = n && buf ? std::string(buf, n) : "System error " + std::to_string(error);
    if (buf) LocalFree(buf);
    // System texts end in CR LF and sometimes a space; stripping them lets the text be joined into
    // sentences.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}
