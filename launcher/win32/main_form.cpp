/*
 * Implements the launcher's main window. It registers its class, builds its controls scaled to the
 * window's DPI, and on creation scans its own folder: it deletes *.ini files, then loads an *.rtf
 * info text, a *.mot firmware file and an *.init launch configuration. FLASH is enabled only when
 * both a command template and a firmware file were found. A click fills the template, runs the
 * loader, and either ends the launcher on success or reports why not. The port box is rebuilt at
 * start, on port arrivals and removals, and on resume from suspend.
 */
#include "win32/main_form.h"

#include <dbt.h>
#include <richedit.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "hour_glass.h"
#include "ignis_text.h"
#include "ini_file.h"
#include "launch_config.h"
#include "port_list.h"
#include "win32/ignis_resource.h"
#include "win32/msgbx.h"
#include "win32/support_win32.h"
#include "win32/ui_app.h"
#include "win32/ui_controls.h"
#include "win32/ui_system.h"

// Records handed to the system whose sizes must not depend on the word size.
static_assert(sizeof(DCB) == 28, "DCB");
static_assert(sizeof(COMMCONFIG) == 52, "COMMCONFIG");
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_devicetype) == 4, "device type is the second 32-bit field");

namespace {

const char kClassName[] = "TMainForm";
const char kPortsKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The form as designed at 96 DPI; it grows with the DPI it is shown at.
constexpr int kClientWidth = 492;
constexpr int kClientHeight = 348;
constexpr UiBounds kOkBounds{168, 284, 153, 41};
constexpr UiBounds kCloseBounds{328, 284, 153, 41};
constexpr UiBounds kInfoBounds{6, 6, 473, 211};
constexpr UiBounds kPortBounds{356, 234, 123, 29};
constexpr UiBounds kPortLabelBounds{8, 238, 37, 21};
constexpr UiBounds kFileLabelBounds{6, 328, 19, 14};
constexpr int kPortDropDown = 10;
// The colour bits 4 to 6 are zero, so the message area is silver.
constexpr uint32_t kWarningOk = 0x104;   // caption "Warnung", one "Ok" button

const char kFailedText[] = "^C|Programmierung fehlgeschlagen./n/n^C|Programming failed.";
const char kNotStartedText[] =
    "^C|Das Ladeprogramm konnte nicht gestartet werden./n/n^C|The loader could not be started.";
// 8-bit text: "\xE4" is a-umlaut, "\xFC" u-umlaut.
const char kQuotedValueText[] =
    "^C|%s enth\xE4lt ein Anf\xFChrungszeichen (\")./n^C|Das Ladeprogramm wurde nicht "
    "gestartet./n/n^C|The %s holds a double quote (\")./n^C|The loader was not started.";
const char kNoFolderText[] = "Der Ordner des Programms wurde nicht gefunden.\n\n"
                             "The launcher's own folder could not be found.";

}   // namespace

// A port counts as present when the system has a default configuration for it, when opening fails
// with access denied, or when it opens and its configuration can be read.
bool IsComPortPresent(int32_t n)
{
    char name[24];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(n));
    COMMCONFIG cc;
    DWORD size = 0;
    auto prepare = [&]() {
        ZeroMemory(&cc, sizeof cc);
        cc.dwSize = sizeof cc;
        cc.dcb.DCBlength = sizeof(DCB);
        size = sizeof cc;
    };
    // The probe leaves no error code behind.
    SetLastError(0);
    prepare();
    const BOOL hasDefault = GetDefaultCommConfigA(name, &cc, &size);
    SetLastError(0);
    if (hasDefault) return true;

    UiFileHandle port(CreateFileA((std::string("\\\\.\\") + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!port.Valid()) {
        const DWORD error = GetLastError();
        SetLastError(0);
        return error == ERROR_ACCESS_DENIED;   // held open by another program
    }
    SetLastError(0);
    prepare();
    const BOOL readable = GetCommConfig(port.Get(), &cc, &size);
    SetLastError(0);
    port.Reset();
    SetLastError(0);
    return readable != 0;
}

TMainForm::~TMainForm()
{
    // Clearing the user data first makes WndProc pass the messages sent during destruction to
    // DefWindowProcA instead of to this form.
    if (FHandle) {
        UI_UnregisterForm(FHandle);
        SetWindowLongPtrA(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
}

bool TMainForm::Create(HINSTANCE instance)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_IGNIS));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc)) return false;

    // A fixed-size dialog, centred on the screen: the client area is what the
    // layout is drawn for. The system menu and the close box, nothing else.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    const UINT dpi = UI_SystemDpi();
    RECT r{0, 0, UI_Scale(kClientWidth, dpi), UI_Scale(kClientHeight, dpi)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    // this travels as the creation parameter; WndProc stores it and sets FHandle at WM_NCCREATE,
    // so FHandle is valid once this call returns.
    if (!CreateWindowExA(exStyle, kClassName, UI_Title().c_str(), style, x, y, w, h, nullptr, nullptr,
                         instance, this))
        return false;

    // Fonts and control bounds follow the window's own DPI, which can differ from the system DPI
    // used to size the window.
    FDpi = UI_WindowDpi(FHandle);
    FFont = UI_CreateFont("Times New Roman", 19, false, FDpi);
    FLabel1Font = UI_CreateFont("Arial", 11, false, FDpi);
    HFONT font = FFont.Get();
    auto at = [this](UiBounds b) { return UI_ScaleBounds(b, FDpi); };
    // Created in tab order, labels last. Labels fit their width to their text.
    bOk = UI_CreatePushButton(FHandle, IDC_BOK, "FLASH", at(kOkBounds), font, false);
    bClose = UI_CreatePushButton(FHandle, IDC_BCLOSE, "CLOSE", at(kCloseBounds), font, false);
    // The form's font is the box's default: a plain text, or a text without a
    // font table, shows in it.
    RichEdit1 =
        UI_CreateRichEdit(FHandle, IDC_RICHEDIT1, at(kInfoBounds),
                          WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL,
                          WS_EX_CLIENTEDGE, font);
    cbSelCom = UI_CreateComboBox(FHandle, IDC_CBSELCOM, at(kPortBounds), font, kPortDropDown);
    lSelCom = UI_CreateLabel(FHandle, IDC_LSELCOM, "Com", at(kPortLabelBounds), font, true);
    Label1 = UI_CreateLabel(FHandle, IDC_LABEL1, "File:", at(kFileLabelBounds), FLabel1Font.Get(), true);
    // Any missing control ends creation before FormCreate, so no file in the folder is touched.
    if (!bOk || !bClose || !RichEdit1 || !cbSelCom || !lSelCom || !Label1) {
        UI_ShowError("The controls of the main window could not be created");
        return false;
    }
    SendMessageA(RichEdit1, EM_SETTARGETDEVICE, 0, 0);   // the information text wraps at the box's width
    FLastFocus = cbSelCom;
    UI_RegisterForm(FHandle, nullptr);
    FormCreate();
    return true;
}

void TMainForm::WMDpiChanged(UINT dpi, const RECT* suggested)
{
    // The same DPI again changes nothing, so fonts are not recreated.
    if (dpi == FDpi) return;
    FDpi = dpi;
    UiFont font = UI_CreateFont("Times New Roman", 19, false, dpi);
    UiFont labelFont = UI_CreateFont("Arial", 11, false, dpi);
    // The suggested rectangle is applied first. The controls are then placed from their 96 DPI
    // bounds rather than their current sizes, so repeated changes do not add up rounding.
    if (suggested)
        SetWindowPos(FHandle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    const struct {
        HWND control;
        UiBounds bounds;
        HFONT font;
    } controls[] = {{bOk, kOkBounds, font.Get()},
                    {bClose, kCloseBounds, font.Get()},
                    {RichEdit1, kInfoBounds, font.Get()},
                    {cbSelCom, kPortBounds, font.Get()},
                    {lSelCom, kPortLabelBounds, font.Get()},
                    {Label1, kFileLabelBounds, labelFont.Get()}};
    for (const auto& c : controls) {
        SendMessageA(c.control, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
        const UiBounds b = UI_ScaleBounds(c.bounds, dpi);
        // The combo box goes through UI_PlaceComboBox, which also takes its drop-down item count.
        if (c.control == cbSelCom)
            UI_PlaceComboBox(cbSelCom, b, kPortDropDown);
        else
            SetWindowPos(c.control, nullptr, b.Left, b.Top, b.Width, b.Height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Setting the captions again fits the labels' widths to their text in the new font.
    UI_SetLabelCaption(lSelCom, UI_GetText(lSelCom), true);
    UI_SetLabelCaption(Label1, UI_GetText(Label1), true);
    // The controls hold the new fonts now; the old ones may go.
    FFont = std::move(font);
    FLabel1Font = std::move(labelFont);
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TMainForm::Show(int showCommand)
{
    ShowWindow(FHandle, showCommand);
    UpdateWindow(FHandle);
    SetFocus(cbSelCom);
}

void TMainForm::FormCreate()
{
    FAppDir = AddTrailingBackslash(GetAppDir());
    FCmdTemplate.clear();
    // FLASH waits for the decision below; a start-up error before it leaves FLASH off.
    EnableWindow(bOk, FALSE);
    if (FAppDir.empty()) {
        // Without its own folder the searches, and the deletion of *.ini
        // files, would run in whatever folder is current.
        UI_ShowError(kNoFolderText);
        return;
    }
    std::string error;
    // Deleting *.ini files comes before any other read, so each start begins without them.
    DeleteIniFiles();
    if (LoadInfoText(&error) != 0) {
        UI_ShowError(error);
        return;
    }
    // A folder without firmware leaves FFirmwareFile empty and the file label unchanged.
    FindFirmware();
    if (ReadLaunchConfig(&error) != 0) {
        UI_ShowError(error);
        return;
    }
    // FLASH is switched on only here, with both a template and a firmware file; a port list
    // failure below is shown but leaves it as set.
    EnableWindow(bOk, !FCmdTemplate.empty() && !FFirmwareFile.empty());
    if (RefreshPortList(&error) != 0) UI_ShowError(error);
}

void TMainForm::DeleteIniFiles()
{
    if (FAppDir.empty()) return;   // never in another folder
    // Only names whose extension HasExactExtension accepts as .INI are deleted, since the pattern
    // alone can also match longer extensions such as .init through their short names.
    for (const std::string& name : UI_FindEntries(FAppDir, "*.ini"))
        if (HasExactExtension(name, ".INI")) DeleteFileA((FAppDir + name).c_str());   // failures are ignored
}

int TMainForm::LoadInfoText(std::string* errorText)
{
    // Only the first *.rtf found is loaded, and its load result is returned; with none the result
    // is 0.
    for (const std::string& name : UI_FindEntries(FAppDir, "*.rtf"))
        if (HasExactExtension(name, ".RTF")) return UI_RichEditLoadFile(RichEdit1, FAppDir + name, errorText);
    return 0;
}

void TMainForm::FindFirmware()
{
    for (const std::string& name : UI_FindEntries(FAppDir, "*.mot")) {
        if (!HasExactExtension(name, ".MOT")) continue;
        // The first *.mot found wins; FFirmwareFile holds the full path, and the label shows only
        // the name.
        FFirmwareFile = FAppDir + name;
        UI_SetLabelCaption(Label1, name, true);
        return;
    }
}

int TMainForm::ReadLaunchConfig(std::string* errorText)
{
    const std::vector<std::string> names = UI_FindEntries(FAppDir, "*.init");
    // Without an *.init file the template stays empty, which keeps FLASH off; with several, only
    // the first found is read.
    if (names.empty()) return 0;
    std::string text;
    if (UI_ReadWholeFile(FAppDir + names.front(), &text, errorText) != 0) return -1;
    const LaunchConfig c = LCFG_Read(TAppIniFile(text));
    FCmdTemplate = c.CmdTemplate;
    FPassword = c.Password;
    FBaudRate = c.BaudRate;
    return 0;
}

int TMainForm::RefreshPortList(std::string* errorText)
{
    // The current text is read before the box is cleared, so the same port can be selected again
    // after the rebuild.
    const std::string remembered = UI_GetText(cbSelCom);
    SendMessageA(cbSelCom, CB_RESETCONTENT, 0, 0);
    SetWindowTextA(cbSelCom, "");
    StartHourGlass(nullptr);
    // The guard stops the hourglass on every return, including the error return below.
    struct Guard {
        ~Guard() { StopHourGlass(); }
    } guard;

    std::vector<PortEntry> ports;
    {
        UiRegKey key;
        std::vector<std::string> names;
        if (UI_RegOpenRead(HKEY_LOCAL_MACHINE, kPortsKey, &key)) names = UI_RegValueNames(key.Get());
        auto read = [&key](const std::string& name, std::string* data, std::string* error) {
            const int r = UI_RegReadString(key.Get(), name, data, error);
            if (r == kRegMissing) {   // gone since it was listed: an empty name
                data->clear();
                return 0;
            }
            return r;
        };
        const int r = PORTS_Build(names, read, IsComPortPresent, &ports, errorText);
        // On a read error the box stays empty and the error goes to the caller.
        if (r != 0) return r;
    }
    std::vector<std::string> items;
    for (const PortEntry& p : ports) items.push_back(p.Text);
    UI_ComboSetItems(cbSelCom, items);
    const int index = PORTS_SelectIndex(ports, remembered);
    // With no ports nothing is selected and the box's text stays empty.
    if (index >= 0) SendMessageA(cbSelCom, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return 0;
}

void TMainForm::bOkClick()
{
    // FLASH stays disabled for the whole run, so a second click cannot start another loader; every
    // path that does not end the launcher enables it again.
    EnableWindow(bOk, FALSE);
    const FlashValues values{FAppDir, FFirmwareFile, UI_GetText(cbSelCom), FPassword, FBaudRate};
    // The check runs before anything is deleted or started, so a value holding a double quote
    // leaves the folder unchanged.
    const QuotedValue quoted = LCFG_QuotedValue(values);
    if (quoted != kQuoteNone) {
        EnableWindow(bOk, TRUE);
        // The German and English value names fill the text's two %s in that order.
        ShowMsgBx(kQuotedValueText,
                  {std::string(LCFG_ValueNameDe(quoted)), std::string(LCFG_ValueNameEn(quoted))}, kWarningOk,
                  0);
        return;
    }
    const std::string cmdLine = LCFG_FillTemplate(FCmdTemplate, values);
    // *.ini files are deleted again right before the loader starts.
    DeleteIniFiles();
    uint32_t exitCode = 0;
    const RunResult run = RunProcessAndWait(cmdLine, FAppDir, false, &exitCode);
    WaitPumping(200);
    // Exit code 0 ends the launcher; otherwise the outcome picks the failed or not-started text.
    const FlashOutcome outcome = LCFG_Outcome(run, exitCode);
    if (outcome == kFlashSucceeded) {
        bCloseClick();
        return;
    }
    EnableWindow(bOk, TRUE);
    ShowMsgBx(outcome == kFlashNotStarted ? kNotStartedText : kFailedText, {}, kWarningOk, 0);
}

void TMainForm::bCloseClick() { UI_Terminate(); }

void TMainForm::WMDeviceChange(WPARAM wp, LPARAM lp)
{
    // The event is looked at first: only arrivals and removals carry a header.
    if (wp != DBT_DEVICEARRIVAL && wp != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
    // Only port devices rebuild the list; any other device type is ignored.
    if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT) return;
    std::string error;
    if (RefreshPortList(&error) != 0) UI_ShowError(error);
}

void TMainForm::WMPowerBroadcast(WPARAM wp)
{
    // Only resume from suspend rebuilds the list, since ports may have come or gone while the
    // machine slept.
    if (wp != PBT_APMRESUMESUSPEND) return;
    std::string error;
    if (RefreshPortList(&error) != 0) UI_ShowError(error);
}

LRESULT CALLBACK TMainForm::WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    // The form pointer arrives with WM_NCCREATE; messages before it find no form and go to
    // DefWindowProcA.
    if (msg == WM_NCCREATE) {
        auto* f = static_cast<TMainForm*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        f->FHandle = w;
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
    }
    auto* f = reinterpret_cast<TMainForm*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (!f) return DefWindowProcA(w, msg, wp, lp);
    switch (msg) {
    case WM_COMMAND:
        // The trailing null test keeps a command without a control handle (lp 0) from matching a
        // button that was never created.
        if (HIWORD(wp) == BN_CLICKED && reinterpret_cast<HWND>(lp) == f->bOk && f->bOk) {
            f->bOkClick();
        } else if (HIWORD(wp) == BN_CLICKED && reinterpret_cast<HWND>(lp) == f->bClose && f->bClose) {
            f->bCloseClick();
        }
        // Enter reaches here as the focused button's click (the message loop's
        // IsDialogMessage); the IDOK and IDCANCEL that Enter without a focused
        // button and Escape send do nothing: FLASH and closing take a click.
        return 0;
    case WM_CLOSE:
        f->bCloseClick();
        return 0;
    case WM_DESTROY:
        UI_Terminate();
        return 0;
    case WM_ACTIVATE:
        // On deactivation the focused child is remembered; on activation it gets the focus back
        // while it still exists and is enabled, otherwise the default handling decides.
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(w, focus)) f->FLastFocus = focus;
        } else if (f->FLastFocus && IsWindow(f->FLastFocus) && IsWindowEnabled(f->FLastFocus)) {
            SetFocus(f->FLastFocus);
            return 0;
        }
        break;
    case WM_DEVICECHANGE: {
        // The default handling runs first and its result is returned; the list is rebuilt
        // afterwards.
        const LRESULT r = DefWindowProcA(w, msg, wp, lp);
        f->WMDeviceChange(wp, lp);
        return r;
    }
    case WM_POWERBROADCAST: {
        const LRESULT r = DefWindowProcA(w, msg, wp, lp);
        f->WMPowerBroadcast(wp);
        return r;
    }
    case WM_SETCURSOR:
        if (UI_ApplyScreenCursor()) return TRUE;
        break;
    case WM_DPICHANGED:
        f->WMDpiChanged(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        return reinterpret_cast<LRESULT>(
            UI_ControlBrush(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp)));
    default:
        break;
    }
    return DefWindowProcA(w, msg, wp, lp);
}
