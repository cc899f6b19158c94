/*
 * Shows a modal message dialog. ShowMsgBx creates a TMsgBx window, BuildMsgBx fills and lays it
 * out from the text, its format arguments and the flag bits, and ShowModal runs a message loop
 * until a nonzero modal result is set by a button, Escape, Return, IDCANCEL or closing. Build
 * formats and prepares the text, measures it in the chosen font on the screen DC, and places the
 * message area, the optional input box and the buttons from the MSGBX_ layout helpers.
 * FormActivate restores the text and its paragraph alignment and bullets on each activation. The
 * object lives in the window's GWLP_USERDATA from WM_NCCREATE until the destructor clears it, and
 * WndProc routes messages to it through that pointer.
 */
#include "win32/msgbx.h"

#include <windows.h>
#include <richedit.h>

#include <memory>

#include "msgbx_layout.h"
#include "win32/glyph_button.h"
#include "win32/ignis_resource.h"
#include "win32/ui_app.h"
#include "win32/ui_controls.h"
#include "win32/ui_system.h"

// Handed to the RichEdit box by size: the same on 32 and 64 bits.
static_assert(sizeof(PARAFORMAT) == 156, "PARAFORMAT");
static_assert(sizeof(CHARRANGE) == 8, "CHARRANGE");

namespace {

// Posted by the dialog to itself once it shows. Above the DM_ messages that
// the dialog-key handling sends, so the two never meet.
constexpr UINT WM_SNAPCURSOR = WM_USER + 429;

const char kClassName[] = "TMsgBx";
// Pixels at 96 DPI; the dialog grows them with the DPI it is shown at.
constexpr int kDesignClientWidth = 304;
constexpr int kDesignClientHeight = 135;
constexpr int kBevel = 5;          // lowered frame around the message area
constexpr int kInnerBorder = 10;   // between that frame and the text
// What the frame and inner border add across the message area, both sides together: 2 × (5 + 10) =
// 30 at 96 DPI, passed through Px before it reaches the layout.
constexpr int kTextFrame = 2 * (kBevel + kInnerBorder);
constexpr int kInputHeight = 23;
// Modal result for Escape, closing, IDCANCEL and an ended message loop, and what ShowMsgBx returns
// when the dialog cannot be made.
constexpr int kCancel = 2;

// One dialog. Made only through Create, so the window and its two edit controls exist before
// BuildMsgBx fills them and ShowModal runs it.
class TMsgBx {
public:
    static std::unique_ptr<TMsgBx> Create(HWND owner);
    ~TMsgBx();
    void BuildMsgBx(const std::string& text, const std::vector<MsgArg>& args, uint32_t flags,
                    int defaultIndex, bool wantInput, int maxLength);
    int ShowModal();

private:
    TMsgBx() = default;
    int Build(HDC screen, const std::string& text, const std::vector<MsgArg>& args, int defaultIndex,
              bool wantInput, int maxLength, std::string* error);
    void ApplyTextFont();
    void FormActivate();
    void FormShow();
    bool FormKeyDown(WPARAM key);
    void WMSnapCursor();
    void PaintBevel(HDC dc);
    void SetTextRect();
    void CreateFonts();
    void WMDpiChanged(UINT dpi, const RECT* suggested);
    // A size designed at 96 DPI, scaled to the DPI the dialog is laid out for.
    int Px(int designed) const { return UI_Scale(designed, FDpi); }
    GlyphButton* ButtonOf(HWND w);
    static LRESULT CALLBACK WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    static bool PreTranslate(HWND form, MSG* msg);

    HWND FHandle = nullptr;
    HWND TextDisp = nullptr;
    HWND InputEdit = nullptr;
    UINT FDpi = 96;      // the DPI the dialog is laid out for; font sizes below at 96 DPI
    UiFont FFormFont;    // Arial 13
    UiFont FTextFont;    // Times New Roman 19
    UiFont FInputFont;   // Arial 15
    UiFont FFixedFont;   // Courier New 19 bold, for flag bit 30
    std::vector<std::unique_ptr<GlyphButton>> FButtons;
    // Index into FButtons, or -1 for no default button; each use checks for -1 first.
    int FDefaultButton = -1;
    std::string FDisplayText;
    std::string FMarkedText;
    uint32_t FFlags = 0;
    // Whether the cursor position read in BuildMsgBx is usable; FormShow only posts the cursor
    // snap when it is.
    bool FCursorValid = false;
    int FCursorX = 0;
    int FCursorY = 0;
    bool FInputShown = false;
    RECT FTextBounds{};   // the message area with its frame, in client coordinates
    COLORREF FBackground = RGB(192, 192, 192);
    // 0 while the dialog runs; any other value ends ShowModal's loop.
    int FModalResult = 0;
    // Set while FormActivate runs, because the messages it pumps can bring another activation.
    bool FActivating = false;
};

// Enumeration callback: adds each visible, enabled window of the thread to the vector passed in
// lp; TRUE keeps the enumeration going.
BOOL CALLBACK CollectEnabled(HWND w, LPARAM lp)
{
    auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
    if (IsWindowVisible(w) && IsWindowEnabled(w)) list->push_back(w);
    return TRUE;
}

// Root window of the thread's active window, or null when none is active.
HWND Owner()
{
    HWND a = GetActiveWindow();
    return a ? GetAncestor(a, GA_ROOT) : nullptr;
}

// The class is registered on the first call only; a failed registration leaves atom at 0, so a
// later call tries again. The object is handed over as the create parameter, so WndProc binds it
// and sets FHandle before CreateWindowExA returns. Any failure returns null, and the unique_ptr
// then destroys what was made.
std::unique_ptr<TMsgBx> TMsgBx::Create(HWND owner)
{
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = WndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kClassName;
        atom = RegisterClassA(&wc);
        if (!atom) return nullptr;
    }
    std::unique_ptr<TMsgBx> f(new TMsgBx);
    f->FDpi = UI_SystemDpi();
    f->CreateFonts();

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    // Client size scaled from the design size, grown by AdjustWindowRectEx to the outer size the
    // window needs.
    RECT r{0, 0, f->Px(kDesignClientWidth), f->Px(kDesignClientHeight)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    HWND w = CreateWindowExA(exStyle, kClassName, UI_Title().c_str(), style, 0, 0, r.right - r.left,
                             r.bottom - r.top, owner, nullptr, GetModuleHandleA(nullptr), f.get());
    if (!w) return nullptr;
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(f->FFormFont.Get()), FALSE);
    // The window can land on a monitor whose DPI differs from the system DPI; the fonts are remade
    // before the children are created so they get fonts for that DPI.
    if (const UINT dpi = UI_WindowDpi(w); dpi != f->FDpi) {
        f->FDpi = dpi;   // the monitor it was made on has a DPI of its own
        f->CreateFonts();
    }
    // The bounds here are only a start; Build sizes and places both edit controls.
    f->TextDisp = UI_CreateRichEdit(w, IDC_TEXTDISP, UI_ScaleBounds({kBevel, kBevel, 100, 50}, f->FDpi),
                                    ES_MULTILINE | ES_READONLY | ES_NOHIDESEL | ES_AUTOVSCROLL |
                                        ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL,
                                    0);
    f->InputEdit = UI_CreateInputEdit(w, IDC_INPUTEDIT, UI_ScaleBounds({10, 10, 100, kInputHeight}, f->FDpi),
                                      f->FInputFont.Get());
    if (!f->TextDisp || !f->InputEdit) return nullptr;   // the destructor destroys the window
    // Stays hidden until Build is asked for input.
    ShowWindow(f->InputEdit, SW_HIDE);
    SendMessageA(f->TextDisp, WM_SETFONT, reinterpret_cast<WPARAM>(f->FTextFont.Get()), FALSE);
    // PreTranslate receives this form's messages and passes WM_KEYDOWN to FormKeyDown; the
    // destructor removes the registration.
    UI_RegisterForm(w, PreTranslate);
    return f;
}

// All four fonts made again at FDpi from their 96 DPI sizes; WMDpiChanged relies on this after
// changing FDpi.
void TMsgBx::CreateFonts()
{
    FFormFont = UI_CreateFont("Arial", 13, false, FDpi);
    FTextFont = UI_CreateFont("Times New Roman", 19, false, FDpi);
    FInputFont = UI_CreateFont("Arial", 15, false, FDpi);
    FFixedFont = UI_CreateFont("Courier New", 19, true, FDpi);
}

// Moved to a monitor of another DPI: the suggested size, the fonts made
// again, and every part of the dialog in proportion.
void TMsgBx::WMDpiChanged(UINT dpi, const RECT* suggested)
{
    // The same or a zero DPI changes nothing.
    if (dpi == FDpi || dpi == 0) return;
    const UINT before = FDpi;
    FDpi = dpi;
    // The old fonts stay alive in these locals until the controls hold the new ones, and are
    // released when the function returns.
    UiFont form = std::move(FFormFont), text = std::move(FTextFont), input = std::move(FInputFont),
           fixed = std::move(FFixedFont);   // held until the controls have the new ones
    CreateFonts();
    // Scales a coordinate by dpi/before with MulDiv's rounding: from 96 to 144 DPI, 15 becomes
    // 22.5, rounded to 23.
    auto at = [dpi, before](LONG n) { return MulDiv(n, static_cast<int>(dpi), static_cast<int>(before)); };
    // Each child's screen rectangle is mapped to client coordinates and scaled. Every child first
    // gets the form font; the two edit controls then get their own fonts below, which is why those
    // calls come after the loop.
    for (HWND c = GetWindow(FHandle, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, FHandle, reinterpret_cast<POINT*>(&r), 2);
        SetWindowPos(c, nullptr, at(r.left), at(r.top), at(r.right) - at(r.left), at(r.bottom) - at(r.top),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(FFormFont.Get()), FALSE);
    }
    SendMessageA(InputEdit, WM_SETFONT, reinterpret_cast<WPARAM>(FInputFont.Get()), FALSE);
    SendMessageA(TextDisp, WM_SETFONT, reinterpret_cast<WPARAM>(FTextFont.Get()), FALSE);
    // Picks the fixed or text font by flag and reapplies the text colour in the new font.
    ApplyTextFont();
    // Scaled like the controls so PaintBevel's frame stays around the message area.
    FTextBounds = {at(FTextBounds.left), at(FTextBounds.top), at(FTextBounds.right), at(FTextBounds.bottom)};
    if (suggested)
        SetWindowPos(FHandle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Called after the resize so the formatting rectangle uses the new client size and the inner
    // border at the new DPI.
    SetTextRect();
    InvalidateRect(FHandle, nullptr, TRUE);
}

// Unregisters and clears GWLP_USERDATA before DestroyWindow, so the messages sent while the window
// is destroyed go to DefWindowProcA and not to this object.
TMsgBx::~TMsgBx()
{
    if (FHandle) {
        UI_UnregisterForm(FHandle);
        SetWindowLongPtrA(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
}

// The colour is set both as the default format and on all text, so the present text and any text
// set later show it; without a colour from MSGBX_Colours the system window text colour is used.
void TMsgBx::ApplyTextFont()
{
    HFONT font = (FFlags & kMsgFixedFont) ? FFixedFont.Get() : FTextFont.Get();
    SendMessageA(TextDisp, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const MsgBxColours colours = MSGBX_Colours(FFlags);
    CHARFORMATA cf{};
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_COLOR;
    cf.crTextColor = colours.HasTextColour ? colours.Text : GetSysColor(COLOR_WINDOWTEXT);
    SendMessageA(TextDisp, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
    SendMessageA(TextDisp, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
}

// Redraw is off while Build works. A Build error is shown in a plain message box, and the dialog
// keeps what was built up to then.
void TMsgBx::BuildMsgBx(const std::string& text, const std::vector<MsgArg>& args, uint32_t flags,
                        int defaultIndex, bool wantInput, int maxLength)
{
    POINT p{};
    FCursorValid = GetCursorPos(&p) != 0;
    FCursorX = p.x;
    FCursorY = p.y;
    FFlags = flags;

    UiWindowDc screen(nullptr);
    SendMessageA(TextDisp, WM_SETREDRAW, FALSE, 0);
    std::string error;
    if (Build(screen.Get(), text, args, defaultIndex, wantInput, maxLength, &error) != 0) {
        const std::string shown = "MessageBox: " + error;
        MessageBoxA(Owner(), shown.c_str(), UI_Title().c_str(), MB_OK);
    }
    SendMessageA(TextDisp, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(TextDisp, nullptr, TRUE);
}

// Returns 0, or -1 with *error set when a button cannot be created or its glyph cannot be loaded;
// buttons made before that stay in FButtons.
int TMsgBx::Build(HDC screen, const std::string& text, const std::vector<MsgArg>& args, int defaultIndex,
                  bool wantInput, int maxLength, std::string* error)
{
    // Caption, font, stay-on-top, caption kind, colours.
    std::string caption = UI_Title();
    const std::string kind = MSGBX_CaptionKind(FFlags);
    // A caption kind from the flags is appended as "title: kind".
    if (!kind.empty()) caption += ": " + kind;
    SetWindowTextA(FHandle, caption.c_str());
    ApplyTextFont();
    HFONT measureFont = (FFlags & kMsgFixedFont) ? FFixedFont.Get() : FTextFont.Get();
    // The measuring font is selected into the screen DC, so the extents and DrawTextA below
    // measure in it.
    UiSelect canvas(screen, measureFont);
    if (FFlags & kMsgStayOnTop)
        SetWindowPos(FHandle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    FBackground = MSGBX_Colours(FFlags).Background;
    SendMessageA(TextDisp, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(FBackground));
    SetWindowTextA(TextDisp, "");

    // The text: formatted, marked up, line breaks made CR LF.
    std::string t = text;
    if (!args.empty()) {
        std::string formatted;
        // Formatting only happens with arguments. When it fails, the box shows "Format error", two
        // CRs and the raw text.
        t = MSGBX_Format(text, args, &formatted) ? formatted : "Format error\r\r" + text;
    }
    const MsgBxText prepared = MSGBX_PrepareText(t);
    // Only the measured copy gets the trailing CR LF; the shown text has none.
    const std::string measured = prepared.Display + "\r\n";

    // The message area's size from the text measured in its font.
    SIZE w{}, xg{};
    // The width of "W" serves as the character width and the height of "Xg", with an ascender and
    // a descender, as the line height.
    GetTextExtentPoint32A(screen, "W", 1, &w);
    GetTextExtentPoint32A(screen, "Xg", 2, &xg);
    const int cw = w.cx, ch = xg.cy;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The callback measures the text with DT_CALCRECT; a wrap width of 0 measures without word
    // breaks, any other value wraps at that width.
    const MsgBxTextSize size = MSGBX_SizeText(
        cw, screenWidth, screenHeight,
        [&](int32_t wrap, int32_t* width, int32_t* height) {
            RECT r{0, 0, wrap, 0};
            DrawTextA(screen, measured.c_str(), static_cast<int>(measured.size()), &r,
                      DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX | DT_NOCLIP | (wrap ? DT_WORDBREAK : 0));
            *width = r.right - r.left;
            *height = r.bottom - r.top;
        },
        static_cast<int32_t>(FDpi));
    // A line width of 0 wraps at the control's width, while 1 turns wrapping off.
    SendMessageA(TextDisp, EM_SETTARGETDEVICE, 0, size.WordWrap ? 0 : 1);

    FDisplayText = prepared.Display;
    FMarkedText = prepared.Marked;
    // The box sized to hold the text area and its inner border, for counting lines.
    SetWindowPos(TextDisp, nullptr, 0, 0, size.ClientWidth + 2 * Px(kInnerBorder),
                 size.ClientHeight + 2 * Px(kInnerBorder), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetTextRect();
    // The limit is raised to the text's length so a long message is not cut short.
    SendMessageA(TextDisp, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(FDisplayText.size()));
    SetWindowTextA(TextDisp, FDisplayText.c_str());
    // Zero values with these mask bits reset the start indent, right indent and offset of all
    // text; the caret then goes back to the start.
    PARAFORMAT pf{};
    pf.cbSize = sizeof pf;
    pf.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET;
    CHARRANGE all{0, -1};
    SendMessageA(TextDisp, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
    SendMessageA(TextDisp, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
    CHARRANGE start{0, 0};
    SendMessageA(TextDisp, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));

    // Line count after wrapping. Both scroll bars are shown or hidden together, by what
    // MSGBX_NeedsScrollBars makes of the count, the area's height and the line height.
    const int lines = static_cast<int>(SendMessageA(TextDisp, EM_GETLINECOUNT, 0, 0));
    const BOOL bars = MSGBX_NeedsScrollBars(lines, size.ClientHeight, ch) ? TRUE : FALSE;
    SendMessageA(TextDisp, EM_SHOWSCROLLBAR, SB_VERT, bars);
    SendMessageA(TextDisp, EM_SHOWSCROLLBAR, SB_HORZ, bars);

    int inputHeight = 0;
    if (wantInput) {
        FInputShown = true;
        // maxLength caps what can be typed; with the password flag each character shows as '*'.
        SendMessageA(InputEdit, EM_LIMITTEXT, static_cast<WPARAM>(maxLength), 0);
        if (FFlags & kMsgPasswordInput) SendMessageA(InputEdit, EM_SETPASSWORDCHAR, '*', 0);
        ShowWindow(InputEdit, SW_SHOW);
        inputHeight = Px(kInputHeight);
    }

    // The buttons, in ascending bit order, each as wide as its glyph and caption.
    RECT client{};
    GetClientRect(FHandle, &client);
    // The layout works from the client width, the measured text size, the frame, the input height,
    // the button widths filled in below, and the DPI.
    MsgBxLayoutIn in{client.right, size, Px(kTextFrame), inputHeight, {}, static_cast<int32_t>(FDpi)};
    int built = 0;
    for (int index : MSGBX_ButtonIndexes(FFlags)) {
        TBC def;
        GetButtonDef(index, def);
        auto b = std::make_unique<GlyphButton>();
        // Control ID from the button's bit; the bounds are only a start until the layout places
        // it.
        b->Handle = UI_CreatePushButton(FHandle, IDC_MBTN_BASE + kFirstButtonBit + index, def.Caption.c_str(),
                                        {10, 10, 10, 35}, FFormFont.Get(), true);
        if (!b->Handle) {
            *error = "Cannot create button MBTN" + std::to_string(kFirstButtonBit + index);
            return -1;
        }
        b->Caption = def.Caption;
        b->ModalResult = def.ModalResult;
        GlyphButton* raw = b.get();
        // Stored before its glyph loads, so it is already owned by FButtons if loading fails and
        // Build returns.
        FButtons.push_back(std::move(b));
        if (!def.GlyphName.empty() && GLYPH_Load(def.GlyphName.c_str(), raw, error) != 0) return -1;
        SIZE captionSize{};
        if (!def.Caption.empty())
            GetTextExtentPoint32A(screen, def.Caption.c_str(), static_cast<int>(def.Caption.size()),
                                  &captionSize);
        // The caption is measured on the screen DC as selected above; a button without a valid
        // glyph counts a glyph width of 0.
        in.ButtonWidths.push_back(MSGBX_ButtonWidth(raw->Glyph.Valid() ? raw->GlyphWidth : 0, captionSize.cx,
                                                    static_cast<int32_t>(FDpi)));
        ++built;
        UI_ProcessMessages();
    }

    // The form around it all, centred on the screen.
    const MsgBxLayout l = MSGBX_Layout(in);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(FHandle, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(FHandle, GWL_EXSTYLE));
    RECT frame{0, 0, l.ClientWidth, l.ClientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    // Centred on the primary screen: a 500 pixel wide frame on a 1920 pixel screen goes to left
    // 710.
    SetWindowPos(FHandle, nullptr, (screenWidth - fw) / 2, (screenHeight - fh) / 2, fw, fh,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // FTextBounds covers the frame; the rich edit goes inside it, one bevel width in from each
    // side.
    FTextBounds = {l.Text.Left, l.Text.Top, l.Text.Left + l.Text.Width, l.Text.Top + l.Text.Height};
    const int bevel = Px(kBevel);
    SetWindowPos(TextDisp, nullptr, l.Text.Left + bevel, l.Text.Top + bevel, l.Text.Width - 2 * bevel,
                 l.Text.Height - 2 * bevel, SWP_NOZORDER | SWP_NOACTIVATE);
    SetTextRect();
    if (FInputShown)
        SetWindowPos(InputEdit, nullptr, l.Input.Left, l.Input.Top, l.Input.Width, l.Input.Height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // l.Buttons[i] goes with FButtons[i]; both follow the order of MSGBX_ButtonIndexes.
    for (int i = 0; i < built; ++i) {
        const MsgBxRect& r = l.Buttons[static_cast<size_t>(i)];
        SetWindowPos(FButtons[static_cast<size_t>(i)]->Handle, nullptr, r.Left, r.Top, r.Width, r.Height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Chosen by MSGBX_DefaultIndex from the requested index and the count built.
    FDefaultButton = MSGBX_DefaultIndex(defaultIndex, built);
    return 0;
}

// The formatting rectangle is the client area less the inner border on every side: a 300×100
// client at 96 DPI gives 10,10 to 290,90.
void TMsgBx::SetTextRect()
{
    RECT r{};
    GetClientRect(TextDisp, &r);
    InflateRect(&r, -Px(kInnerBorder), -Px(kInnerBorder));
    SendMessageA(TextDisp, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
}

// Linear search over the buttons; null for any other window, such as the edit controls.
GlyphButton* TMsgBx::ButtonOf(HWND w)
{
    for (auto& b : FButtons)
        if (b->Handle == w) return b.get();
    return nullptr;
}

// Sets the text again and reapplies paragraph formats on every activation, then shows the default
// button and sets focus.
void TMsgBx::FormActivate()
{
    if (FActivating) return;
    FActivating = true;
    SendMessageA(TextDisp, WM_SETREDRAW, FALSE, 0);
    SetWindowTextA(TextDisp, FDisplayText.c_str());
    ApplyTextFont();   // the fixed-pitch font with flag bit 30, also for new text
    // For each mark the caret moves to its position, converted by MSGBX_RichEditPos from the
    // marked text, and the paragraph holding it gets a bullet or an alignment; any other format is
    // left aligned.
    for (const ParaMark& m : MSGBX_ParagraphMarks(FMarkedText)) {
        const LONG pos = MSGBX_RichEditPos(FDisplayText, m.Pos);
        CHARRANGE caret{pos, pos};
        SendMessageA(TextDisp, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
        PARAFORMAT pf{};
        pf.cbSize = sizeof pf;
        if (m.Format == kParaBullet) {
            pf.dwMask = PFM_NUMBERING;
            pf.wNumbering = PFN_BULLET;
        } else {
            pf.dwMask = PFM_ALIGNMENT;
            pf.wAlignment = m.Format == kParaCenter  ? PFA_CENTER
                            : m.Format == kParaRight ? PFA_RIGHT
                                                     : PFA_LEFT;
        }
        SendMessageA(TextDisp, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
    }
    CHARRANGE start{0, 0};
    SendMessageA(TextDisp, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
    SendMessageA(TextDisp, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(TextDisp, nullptr, TRUE);
    UI_ProcessMessages();

    // The default button is flagged and repainted once. Focus goes to the input box when shown,
    // otherwise to the default button.
    GlyphButton* def = FDefaultButton >= 0 ? FButtons[static_cast<size_t>(FDefaultButton)].get() : nullptr;
    if (def && !def->IsDefault) {
        def->IsDefault = true;
        InvalidateRect(def->Handle, nullptr, FALSE);
    }
    UI_ProcessMessages();
    if (FInputShown) {
        SetFocus(InputEdit);
        SendMessageA(InputEdit, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    } else if (def) {
        SetFocus(def->Handle);
    }
    UI_ProcessMessages();
    FActivating = false;
}

void TMsgBx::FormShow()
{
    // Brought to the top of the Z order without activation.
    SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Posted, so the snap runs only after the window has been shown.
    if (FCursorValid && FDefaultButton >= 0) PostMessageA(FHandle, WM_SNAPCURSOR, 0, 0);
}

// True only when the user's mouse setting reads as the string "1"; a missing key or value gives
// false.
bool SnapToDefaultButton()
{
    UiRegKey key;
    if (!UI_RegOpenRead(HKEY_CURRENT_USER, "Control Panel\\Mouse", &key)) return false;
    std::string value, error;
    return UI_RegReadString(key.Get(), "SnapToDefaultButton", &value, &error) == kRegRead && value == "1";
}

void TMsgBx::WMSnapCursor()
{
    if (FDefaultButton < 0 || !SnapToDefaultButton()) return;
    HWND b = FButtons[static_cast<size_t>(FDefaultButton)]->Handle;
    RECT r{};
    GetClientRect(b, &r);
    // Two thirds across and down the button, in integer steps: a 90×30 client gives (60, 20).
    POINT p{r.right / 3 * 2, r.bottom / 3 * 2};
    ClientToScreen(b, &p);
    SetCursorPos(p.x, p.y);
}

// Escape cancels. Return uses the focused button, else the default one; a button whose modal
// result is 0 takes the key without ending the dialog. True means the key was handled.
bool TMsgBx::FormKeyDown(WPARAM key)
{
    if (key == VK_ESCAPE) {
        FModalResult = kCancel;
        return true;
    }
    if (key == VK_RETURN) {
        // The focused button, else the default one.
        GlyphButton* b = ButtonOf(GetFocus());
        if (!b && FDefaultButton >= 0) b = FButtons[static_cast<size_t>(FDefaultButton)].get();
        if (b) {
            if (b->ModalResult != 0) FModalResult = b->ModalResult;
            return true;
        }
    }
    return false;
}

// Fills the four strips between the outer bounds and the rich edit's place, then draws the lowered
// edge. Before Build sets FTextBounds nothing is painted.
void TMsgBx::PaintBevel(HDC dc)
{
    if (IsRectEmpty(&FTextBounds)) return;
    RECT r = FTextBounds;
    // The frame's inside takes the message area's colour; the edge is drawn flat and lowered.
    HBRUSH fill = UI_SolidBrush(FBackground);
    RECT inner = r;
    InflateRect(&inner, -Px(kBevel), -Px(kBevel));
    const RECT parts[4] = {{r.left, r.top, r.right, inner.top},
                           {r.left, inner.bottom, r.right, r.bottom},
                           {r.left, inner.top, inner.left, inner.bottom},
                           {inner.right, inner.top, r.right, inner.bottom}};
    for (const RECT& p : parts) FillRect(dc, &p, fill);
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_FLAT);
    DrawEdge(dc, &r, BDR_SUNKENINNER, BF_RECT);
}

bool TMsgBx::PreTranslate(HWND form, MSG* msg)
{
    // Only key-down messages are looked at; all others go on as usual.
    if (msg->message != WM_KEYDOWN) return false;
    auto* f = reinterpret_cast<TMsgBx*>(GetWindowLongPtrA(form, GWLP_USERDATA));
    return f && f->FormKeyDown(msg->wParam);
}

LRESULT CALLBACK TMsgBx::WndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    // Binds the object first, so every later message, WM_CREATE included, reaches it.
    if (msg == WM_NCCREATE) {
        auto* f = static_cast<TMsgBx*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        f->FHandle = w;
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
    }
    auto* f = reinterpret_cast<TMsgBx*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (!f) return DefWindowProcA(w, msg, wp, lp);
    switch (msg) {
    case WM_ACTIVATE:
        // Only for activation of a window that is not minimized; default handling runs first, so
        // FormActivate's focus change comes last.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) {
            const LRESULT r = DefWindowProcA(w, msg, wp, lp);
            f->FormActivate();
            return r;
        }
        break;
    case WM_COMMAND:
        // A click on one of the buttons sets its result; every command is taken here, and IDCANCEL
        // cancels.
        if (HIWORD(wp) == BN_CLICKED) {
            if (GlyphButton* b = f->ButtonOf(reinterpret_cast<HWND>(lp))) {
                if (b->ModalResult != 0) f->FModalResult = b->ModalResult;
                return 0;
            }
        }
        if (LOWORD(wp) == IDCANCEL) f->FModalResult = kCancel;
        return 0;
    case WM_DRAWITEM:
        if (GlyphButton* b = f->ButtonOf(reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem)) {
            GLYPH_Draw(*b, *reinterpret_cast<DRAWITEMSTRUCT*>(lp));
            return TRUE;
        }
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        f->PaintBevel(dc);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_KEYDOWN:
        if (f->FormKeyDown(wp)) return 0;
        break;
    case WM_CLOSE:
        f->FModalResult = kCancel;
        return 0;
    // Tells the dialog-key handling which control is the default button; 0 when there is none.
    case DM_GETDEFID:
        if (f->FDefaultButton >= 0)
            return MAKELRESULT(GetDlgCtrlID(f->FButtons[static_cast<size_t>(f->FDefaultButton)]->Handle),
                               DC_HASDEFID);
        return 0;
    case WM_SNAPCURSOR:
        f->WMSnapCursor();
        return 0;
    case WM_DPICHANGED:
        // The new DPI comes in the high word of wp and the suggested window rectangle in lp.
        f->WMDpiChanged(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
        return 0;
    case WM_SETCURSOR:
        if (UI_ApplyScreenCursor()) return TRUE;
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        // Each control's colours come from UI_ControlBrush.
        return reinterpret_cast<LRESULT>(
            UI_ControlBrush(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp)));
    default:
        break;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

// Disables every other visible, enabled window of the thread, runs the message loop until
// FModalResult is nonzero, then enables again those that still exist. The owner is activated
// before the dialog hides, so activation goes back to it.
int TMsgBx::ShowModal()
{
    // Every other window of the thread waits while the dialog runs.
    std::vector<HWND> disabled;
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&disabled));
    for (HWND w : disabled)
        if (w != FHandle) EnableWindow(w, FALSE);
    HWND owner = GetWindow(FHandle, GW_OWNER);

    FModalResult = 0;
    FormShow();
    ShowWindow(FHandle, SW_SHOW);
    while (FModalResult == 0) {
        // Termination or an ended message loop counts as cancel, so the loop always ends.
        if (UI_Terminated() || !UI_HandleMessage()) FModalResult = kCancel;
    }
    for (HWND w : disabled)
        if (w != FHandle && IsWindow(w)) EnableWindow(w, TRUE);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    ShowWindow(FHandle, SW_HIDE);
    return FModalResult;
}

}   // namespace

// Shows a box without input. When the dialog cannot be created, the raw text appears in a plain
// message box and the result is kCancel.
int ShowMsgBx(const std::string& text, const std::vector<MsgArg>& args, uint32_t flags, uint8_t defaultIndex)
{
    int result = kCancel;
    std::unique_ptr<TMsgBx> box = TMsgBx::Create(Owner());
    if (box) {
        box->BuildMsgBx(text, args, flags, defaultIndex, false, 255);
        result = box->ShowModal();
    } else {
        const std::string shown = "Ung\xFCltige MessageBox: " + text;
        MessageBoxA(Owner(), shown.c_str(), UI_Title().c_str(), MB_OK);
    }
    return result;
}
