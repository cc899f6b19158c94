#pragma once
// The launcher's one window, TMainForm: the information text, the port box,
// FLASH and CLOSE, and the flash flow that starts the loader.
#include <windows.h>

#include <cstdint>
#include <string>

#include "win32/ui_handles.h"

// Whether port COM<n> exists: its default configuration can be read, or it
// opens and its configuration can be read, or another program holds it open.
bool IsComPortPresent(int32_t n);

class TMainForm {
public:
    TMainForm() = default;
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Creates the window and its controls and runs FormCreate. False when the
    // window or a control could not be created at all.
    bool Create(HINSTANCE instance);
    void Show(int showCommand);

private:
    void FormCreate();
    void bOkClick();
    void bCloseClick();
    void WMDeviceChange(WPARAM wp, LPARAM lp);
    void WMPowerBroadcast(WPARAM wp);
    // Moved to a monitor of another DPI: the suggested size, fonts made for
    // the new DPI and the controls laid out for it.
    void WMDpiChanged(UINT dpi, const RECT* suggested);
    int RefreshPortList(std::string* errorText);
    void DeleteIniFiles();
    int LoadInfoText(std::string* errorText);
    void FindFirmware();
    int ReadLaunchConfig(std::string* errorText);
    static LRESULT CALLBACK WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

    // Controls, in declaration order.
    HWND bOk = nullptr;
    HWND bClose = nullptr;
    HWND RichEdit1 = nullptr;
    HWND cbSelCom = nullptr;
    HWND lSelCom = nullptr;
    HWND Label1 = nullptr;

    std::string FAppDir;         // always ending in a backslash
    std::string FCmdTemplate;    // empty: no valid launch configuration
    std::string FFirmwareFile;   // FAppDir and the firmware's name; empty: none found
    std::string FPassword;
    std::string FBaudRate;

    HWND FHandle = nullptr;
    HWND FLastFocus = nullptr;   // restored when the window is activated again
    UINT FDpi = 96;              // the DPI the controls are laid out for
    UiFont FFont;                // Times New Roman 19 at 96 DPI
    UiFont FLabel1Font;          // Arial 11 at 96 DPI
};
