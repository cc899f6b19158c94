// The options property sheet: "&Communication" (baud rate and port) and
// "&Password". The pages edit g_options.pending; applying is options.cpp.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link/com.h"
#include "shell/options.h"
#include "shell/win32/app_state.h"
#include "shell/win32/options_win32.h"
#include "shell/win32/views_win32.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"
#include "support/win32/util_win.h"

namespace {

constexpr int kBaudBox = 200;
constexpr int kPortBox = 201;
constexpr int kPasswordField = 180;
const uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

HWND Sheet(HWND page) { return GetParent(page); }

// Tells the sheet whether there is something to apply.
void NoteChange(HWND page)
{
    if (APP_OptionsDiffer(g_options.pending, g_options.current))
        PropSheet_Changed(Sheet(page), page);
    else
        PropSheet_UnChanged(Sheet(page), page);
}

HWND g_communicationPage = nullptr;   // while the sheet is open

// After an apply the port refused, the page shows the port settings that
// stay in force.
void ShowPendingPort()
{
    HWND page = g_communicationPage;
    if (!page) return;
    const COM_Settings& port = g_options.pending.port;
    HWND baud = GetDlgItem(page, kBaudBox);
    SendMessageA(baud, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    for (size_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
        if (kRates[i] == port.baud_rate) SendMessageA(baud, CB_SETCURSEL, i, 0);
    HWND box = GetDlgItem(page, kPortBox);
    const LRESULT at = SendMessageA(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(port.port_name));
    SendMessageA(box, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    SetWindowTextA(box, port.port_name);
    NoteChange(page);
}

// The notifications both pages answer alike; true when handled.
bool Notify(HWND page, const NMHDR* n)
{
    switch (n->code) {
    case PSN_APPLY: {
        // What could not apply keeps the sheet open, OK as well as Apply, and
        // the user learns why: a job that began while the sheet was open
        // keeps the edits for a later OK; a port that refused has reported
        // itself, and its page shows the port that stays in force.
        std::string busy;
        if (APP_ApplyOptions(&busy) == 0) {
            SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
            return true;
        }
        ShowPendingPort();
        if (!busy.empty()) APP_MessageBox(Sheet(page), busy.c_str(), "Options", APP_MB_ICONEXCLAMATION);
        SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
        return true;
    }
    case PSN_KILLACTIVE:
        SetWindowLongPtrA(page, DWLP_MSGRESULT, FALSE);   // leaving a page is always allowed
        return true;
    case PSN_SETACTIVE:
    case PSN_RESET:
    case PSN_HELP:
        SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
        return true;
    default:
        return false;
    }
}

void InitCommunication(HWND page)
{
    COM_GetSettings(&g_options.current.port);
    UTIL_CreateScaledControl(page, "STATIC", "Baudrate", 10, 20, 120, 15, -1, 0, 0);
    HWND baud = UTIL_CreateScaledControl(page, "COMBOBOX", "", 130, 18, 120, 120, kBaudBox,
                                         CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
    UTIL_CreateScaledControl(page, "STATIC", "Port", 10, 45, 120, 15, -1, 0, 0);
    HWND port =
        UTIL_CreateScaledControl(page, "COMBOBOX", "", 130, 43, 120, 100, kPortBox,
                                 CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
    for (uint32_t rate : kRates) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(rate));
        const LRESULT at = SendMessageA(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        if (rate == g_options.current.port.baud_rate)
            SendMessageA(baud, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    }
    int present[COM_PROBE_PORTS];
    const int count = COM_ProbePorts(present);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", present[i] + 1);
        const LRESULT at = SendMessageA(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageA(port, CB_SETITEMDATA, static_cast<WPARAM>(at), present[i]);
        if (lstrcmpiA(name, g_options.current.port.port_name) == 0)
            SendMessageA(port, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    }
    // A device name that is no listed COM port shows in the edit field.
    SetWindowTextA(port, g_options.current.port.port_name);
    g_options.pending.port = g_options.current.port;
}

INT_PTR CALLBACK CommunicationPage(HWND page, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        g_communicationPage = page;
        InitCommunication(page);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        HWND box = reinterpret_cast<HWND>(lParam);
        if (id == kBaudBox && code == CBN_SELCHANGE) {
            const LRESULT at = SendMessageA(box, CB_GETCURSEL, 0, 0);
            if (at >= 0 && at < static_cast<LRESULT>(sizeof kRates / sizeof kRates[0]))
                g_options.pending.port.baud_rate = kRates[at];
            NoteChange(page);
        } else if (id == kPortBox && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
            char name[COM_PORT_NAME_SIZE] = {};
            const LRESULT at = code == CBN_SELCHANGE ? SendMessageA(box, CB_GETCURSEL, 0, 0) : -1;
            if (at >= 0 &&
                SendMessageA(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0) < COM_PORT_NAME_SIZE)
                SendMessageA(box, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(name));
            else
                GetWindowTextA(box, name, sizeof name);
            APP_OptionsSetPort(g_options.pending, name);
            NoteChange(page);
        }
        return TRUE;
    }
    case WM_NOTIFY:
        return Notify(page, reinterpret_cast<const NMHDR*>(lParam)) ? TRUE : FALSE;
    case WM_DESTROY:
        g_communicationPage = nullptr;
        COM_CloseProbeHandles();
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK PasswordPage(HWND page, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        char password[APP_PASSWORD_SIZE] = {};
        APP_GetPassword(password);
        APP_OptionsSetPassword(g_options.current, password);
        APP_OptionsSetPassword(g_options.pending, password);
        UTIL_CreateScaledControl(page, "STATIC", "Password", 10, 20, 120, 15, -1, 0, 0);
        HWND field = UTIL_CreateScaledControl(page, "EDIT", "", 130, 18, 100, 21, kPasswordField,
                                              ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
        SendMessageA(field, EM_SETPASSWORDCHAR, '*', 0);
        SendMessageA(field, EM_LIMITTEXT, APP_PASSWORD_SIZE - 1, 0);
        SetWindowTextA(field, password);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kPasswordField && HIWORD(wParam) == EN_CHANGE) {
            char password[APP_PASSWORD_SIZE] = {};
            GetWindowTextA(reinterpret_cast<HWND>(lParam), password, sizeof password);
            APP_OptionsSetPassword(g_options.pending, password);
            NoteChange(page);
        }
        return TRUE;
    case WM_NOTIFY:
        return Notify(page, reinterpret_cast<const NMHDR*>(lParam)) ? TRUE : FALSE;
    case WM_DESTROY:
        COM_CloseProbeHandles();
        return FALSE;
    default:
        return FALSE;
    }
}

}   // namespace

void APP_ShowOptions(HWND owner)
{
    // One sheet at a time: a second one (a command posted to the frame while
    // the first is open) would edit the records under the first.
    static bool sheetOpen = false;
    if (sheetOpen) return;
    sheetOpen = true;
    g_options = OptionsState{};
    // Both records start from what is in force, whether or not a page has
    // initialised (Wine creates a page only when it is shown, whatever
    // PSP_PREMATURE asks): a baud rate applied from the first page must not
    // take the password away.
    {
        char password[APP_PASSWORD_SIZE] = {};
        APP_GetPassword(password);
        APP_OptionsSetPassword(g_options.current, password);
        APP_OptionsSetPassword(g_options.pending, password);
        COM_GetSettings(&g_options.current.port);
        g_options.pending.port = g_options.current.port;
    }
    PROPSHEETPAGEA pages[2]{};
    const char* titles[2] = {"&Communication", "&Password"};
    DLGPROC procs[2] = {CommunicationPage, PasswordPage};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof pages[i];
        // Both pages initialise when the sheet opens, so both records are
        // complete before the user applies anything.
        pages[i].dwFlags = PSP_USETITLE | PSP_PREMATURE;
        pages[i].hInstance = g_appState.instance;
        pages[i].pszTemplate = MAKEINTRESOURCEA(IDD_INFO);
        pages[i].pfnDlgProc = procs[i];
        pages[i].pszTitle = titles[i];
    }
    PROPSHEETHEADERA sheet{};
    sheet.dwSize = sizeof sheet;
    sheet.dwFlags = PSH_PROPSHEETPAGE;
    sheet.hwndParent = owner;
    sheet.hInstance = g_appState.instance;
    sheet.pszCaption = "Options";
    sheet.nPages = 2;
    sheet.nStartPage = 0;
    sheet.ppsp = pages;
    PropertySheetA(&sheet);
    sheetOpen = false;
    APP_RefreshProjectView();
}
