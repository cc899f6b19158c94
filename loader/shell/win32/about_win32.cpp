// Help > About: the program's picture, title, build time and legal notice.
#include <string>

#include "shell/win32/about_win32.h"
#include "support/resource_ids.h"
#include "support/win32/util_dpi_win.h"
#include "support/win32/util_win.h"

namespace {

// Passed to AboutProc as WM_INITDIALOG's lParam; the pointers live while the modal DialogBoxParamA
// runs.
struct AboutTexts {
    const char* title;
    const char* second;
    const char* notice;
};

// "Compiled 10:42:07 on Sep 6 2013": the compiler pads one-digit days with a blank.
std::string BuildLine()
{
    // __DATE__ reads "Mmm dd yyyy" with a one-digit day padded by a blank, as "Sep  6 2013";
    // dropping one blank of the pair gives "Sep 6 2013", and two-digit days have no pair and stay.
    std::string date = __DATE__;
    const size_t twice = date.find("  ");
    if (twice != std::string::npos) date.erase(twice, 1);
    return std::string("Compiled ") + __TIME__ + " on " + date;
}

INT_PTR CALLBACK AboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        const auto* t = reinterpret_cast<const AboutTexts*>(lParam);
        // The sizes below are given at 96 DPI and scaled to the dialog's DPI.
        const UINT dpi = UTIL_WindowDpi(dlg);
        UTIL_CenterWindow(GetParent(dlg), dlg, UTIL_Scale(288, dpi), UTIL_Scale(269, dpi));
        SetWindowTextA(dlg, "About");
        // Id 100 lets the close path find this control again to free its bitmap.
        HWND pic = UTIL_CreateScaledControl(dlg, "STATIC", "", 11, 11, 100, 100, 100, SS_BITMAP, 0);
        HBITMAP bmp = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_ABOUT));
        if (bmp) SendMessageA(pic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp));
        UTIL_CreateScaledControl(dlg, "STATIC", t->title, 11, 84, 260, 15, 101, 0, 0);
        // The temporary string lives to the end of the full expression, so c_str stays valid for
        // the call.
        UTIL_CreateScaledControl(dlg, "STATIC", BuildLine().c_str(), 11, 97, 260, 15, 104, 0, 0);
        UTIL_CreateScaledControl(dlg, "STATIC", t->second, 11, 110, 260, 15, 102, 0, 0);
        UTIL_CreateScaledControl(dlg, "BUTTON", "", 11, 119, 261, 113, 0, BS_GROUPBOX, 0);
        UTIL_CreateScaledControl(dlg, "EDIT", t->notice, 11, 125, 261, 107, 103,
                                 ES_READONLY | ES_MULTILINE | ES_CENTER | WS_VSCROLL, WS_EX_CLIENTEDGE);
        HWND ok = UTIL_CreateScaledControl(dlg, "BUTTON", "OK", 202, 29, 70, 23, IDOK,
                                           BS_DEFPUSHBUTTON | WS_TABSTOP, 0);
        // Returning FALSE keeps the dialog manager from moving the focus away from OK.
        SetFocus(ok);
        return FALSE;
    }
    case WM_COMMAND:
        // Cancel also comes from Esc and the close box, so every way out frees the bitmap.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            HWND pic = GetDlgItem(dlg, 100);
            // Taken back from the static before the dialog ends and deleted after, so the picture
            // never shows a deleted bitmap.
            HBITMAP bmp = reinterpret_cast<HBITMAP>(SendMessageA(pic, STM_GETIMAGE, IMAGE_BITMAP, 0));
            EndDialog(dlg, 0);
            if (bmp) DeleteObject(bmp);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}   // namespace

void APP_ShowAbout(HWND owner, const char* titleLine, const char* secondLine, const char* notice)
{
    // Null texts become "", so the dialog always gets readable strings.
    AboutTexts t{titleLine ? titleLine : "", secondLine ? secondLine : "", notice ? notice : ""};
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_BLANK), owner, AboutProc,
                    reinterpret_cast<LPARAM>(&t));
}
