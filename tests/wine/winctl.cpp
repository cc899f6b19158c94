// winctl: looks into and pokes at the windows of another program under Wine.
//
//   winctl wait TITLE [MS]        wait until a top-level window TITLE exists
//   winctl gone TITLE [MS]        wait until no top-level window TITLE exists
//   winctl close TITLE            post WM_CLOSE to it
//   winctl command TITLE ID       post WM_COMMAND ID (as a menu command)
//   winctl key TITLE VK [alt|ctrl] post a key press (accelerators see it)
//   winctl tree TITLE             print its child windows, one per line:
//                                 depth<TAB>class<TAB>text<TAB>visible<TAB>x,y,w,h
//   winctl menu TITLE             print its menu bar: depth<TAB>id<TAB>flags<TAB>text
//   winctl client TITLE           print the size of its client area: W,H
//   winctl rect TITLE             print its window rectangle: X,Y,W,H
//   winctl titles                 print the titles of all visible top-level windows
//   winctl layout TITLE           print it and its child windows, one per line, each as
//                                 depth<TAB>class<TAB>id<TAB>visible<TAB>x,y,w,h<TAB>cw,ch:
//                                 its rectangle in its parent's client coordinates (the
//                                 window itself: on the screen) and its client size
//   winctl dpichange TITLE DPI X Y W H  send WM_DPICHANGED for DPI with the suggested window
//                                 rectangle X,Y,W,H, which the program reads from its own memory
//                                 as it does when the system sends it (a move to a monitor of
//                                 that DPI)
//   winctl resmenu EXE ID         print menu resource ID of EXE as `menu` does
//   winctl hasmenu TITLE          exit status 0 when the window has a menu bar
//   winctl comwrite PORT TEXT     open PORT (e.g. COM5) and write TEXT to it
//   winctl log TITLE              print the text of its log view as it is
// ---- launcher helpers (tests/wine/test_ignis.py) ----
//   winctl controls TITLE         print its direct child windows in z-order (tab order):
//                                 id<TAB>class<TAB>text<TAB>visible<TAB>enabled<TAB>tabstop<TAB>x,y,w,h
//   winctl focus TITLE            print the id of its child that holds the keyboard focus
//                                 (0: the window itself, -1: none of its windows)
//   winctl combo TITLE ID         print a combo box: text<TAB>T, sel<TAB>N, then item<TAB>T per item
//   winctl select TITLE ID INDEX  select item INDEX of a combo box
//   winctl pick TITLE ID INDEX    select it and tell the owner (CBN_SELCHANGE), as a user would
//   winctl click TITLE ID         post BM_CLICK to a button
//   winctl defid TITLE            print the id its DM_GETDEFID names, or "none"
//   winctl clientorigin TITLE     print its client area in screen coordinates: X,Y,W,H
//   winctl cursor                 print the mouse position: X,Y
//   winctl post TITLE MSG WP LP   post a message (numbers in C notation)
//   winctl devchange TITLE EVENT TYPE  send WM_DEVICECHANGE EVENT with a device header of TYPE
//   winctl isenabled TITLE        exit status 0 when the window takes input
//   winctl boxtext TITLE          print the text of the message box titled TITLE
//   winctl boxok TITLE            press its OK button
//   winctl style TITLE            print its window style and extended style: 0xSTYLE<TAB>0xEXSTYLE
//   winctl charformat TITLE ID    select the whole text of a rich edit box and print the
//                                 character format of it: face<TAB>height in twips<TAB>0xMASK
//                                 (the mask says which of the two are the same all through)
// ---- end of the launcher helpers ----
//
//   winctl lockfile PATH MS       open PATH sharing nothing, as another program that holds it,
//                                 print "locked" and keep it so for MS milliseconds
//   winctl readfile PATH MS       open PATH for reading, letting others read it too, as another
//                                 program reading it does; print "reading", keep it MS milliseconds
//
// ---- hex dump view helpers (tests/wine/test_hexview.py) ----
// ID is a control id; the first descendant of TITLE with that id is meant.
//   winctl ids TITLE              like tree, with the control id first:
//                                 depth<TAB>id<TAB>class<TAB>text<TAB>visible<TAB>x,y,w,h
//   winctl childchars TITLE ID TEXT   post WM_CHAR for each character of TEXT
//   winctl childkey TITLE ID VK [alt] post a key press (WM_KEYDOWN, or WM_SYSKEYDOWN with alt)
//   winctl childclick TITLE ID X Y    post a left click at X,Y (client coordinates)
//   winctl childtext TITLE ID TEXT    set its text (WM_SETTEXT)
//   winctl edittext TITLE ID TEXT     set the text of its edit field (a combo box's) or its own
//   winctl childmsg TITLE ID MSG WPARAM LPARAM  post any message (numbers in C notation)
//   winctl scrollpos TITLE ID     print position, page and maximum of that scroll bar control
//   winctl focusclass TITLE       print the control id and class of the focus window of TITLE's thread
//   winctl waitchild TITLE CLASS TEXT MS  wait until the first descendant of class
//                                 CLASS has exactly TEXT; prints the milliseconds waited
// ---- end of the hex dump view helpers ----
//
// ---- helpers of the tests of jobs and what the user does meanwhile (tests/wine/test_jobs.py) ----
//   winctl classmsg TITLE CLASS MSG WP LP  post a message to the first descendant of class CLASS
//   winctl dropfile TITLE PATH    drop the file PATH on the window, as the shell does (WM_DROPFILES)
// ---- end of those helpers ----
//
// ---- helpers of the tests of the session's end and the options at start-up (tests/wine/test_session.py)
// ----
//   winctl queryend TITLE LPARAM  send WM_QUERYENDSESSION and print the answer (1 may end, 0 refused)
//   winctl endsession TITLE WPARAM LPARAM  send WM_ENDSESSION; print the milliseconds it took to answer
//   winctl optionsrace TITLE MS   ask the frame for its options sheet again and again (Options, 600)
//                                 for MS milliseconds or until its status bar tells that they were
//                                 refused; every sheet that opens is given another baud rate after
//                                 300 ms, applied, and closed with OK after another second, with
//                                 the next request posted right behind the OK. Prints "sheets N"
//                                 and then "refused" or "time".
// ---- end of those helpers ----
//
// Exit status 0 on success, 1 when the window is not found, 2 on bad usage.
// Texts are printed with CR and LF escaped as \r and \n so one line stays one line.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <commctrl.h>
#include <richedit.h>
#include <dbt.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string WindowText(HWND w)
{
    // WM_GETTEXT is marshalled across processes; GetWindowText is not for controls.
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) return {};
    std::string text(len + 1, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                        2000, &got);
    text.resize(got);
    return text;
}

HWND FindTop(const char* title, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND w = FindWindowA(nullptr, title);
        if (w || GetTickCount() - start >= ms) return w;
        Sleep(50);
    }
}

void PrintTree(HWND parent, int depth)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[128] = "";
        GetClassNameA(c, cls, sizeof cls);
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        std::string text = WindowText(c);
        // A status bar answers WM_GETTEXT with the text of its part 0. Its
        // SB_GETTEXT is not marshalled between processes: the foreign
        // buffer address would be written inside the program under test.
        std::printf("%d\t%s\t%s\t%d\t%ld,%ld,%ld,%ld\n", depth, cls, Escape(text).c_str(),
                    IsWindowVisible(c) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
        PrintTree(c, depth + 1);
    }
}

void PrintLayoutOf(HWND w, HWND parent, int depth)
{
    char cls[128] = "";
    GetClassNameA(w, cls, sizeof cls);
    RECT r{}, c{};
    GetWindowRect(w, &r);
    if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(w, &c);
    std::printf("%d\t%s\t%d\t%d\t%ld,%ld,%ld,%ld\t%ld,%ld\n", depth, cls, GetDlgCtrlID(w),
                IsWindowVisible(w) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top, c.right,
                c.bottom);
    for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        PrintLayoutOf(child, w, depth + 1);
}

int DpiChange(HWND w, char** args)
{
    const UINT dpi = static_cast<UINT>(std::strtoul(args[0], nullptr, 10));
    const LONG x = std::strtol(args[1], nullptr, 10), y = std::strtol(args[2], nullptr, 10);
    const RECT suggested{x, y, x + std::strtol(args[3], nullptr, 10), y + std::strtol(args[4], nullptr, 10)};
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 1;
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    int rc = 1;
    if (remote && WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr)) {
        DWORD_PTR result = 0;
        rc = SendMessageTimeoutA(w, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                                 reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &result)
                 ? 0
                 : 1;
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return rc;
}

void PrintMenu(HMENU menu, int depth)
{
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        char text[256] = "";
        MENUITEMINFOA mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING;
        mi.dwTypeData = text;
        mi.cch = sizeof text;
        if (!GetMenuItemInfoA(menu, i, TRUE, &mi)) continue;
        const char* kind = (mi.fType & MFT_SEPARATOR) ? "separator" : mi.hSubMenu ? "popup" : "item";
        std::printf("%d\t%u\t%s%s\t%s\n", depth, mi.wID, kind, (mi.fState & MFS_GRAYED) ? ",grayed" : "",
                    Escape(text).c_str());
        if (mi.hSubMenu) PrintMenu(mi.hSubMenu, depth + 1);
    }
}

BOOL CALLBACK PrintTitle(HWND w, LPARAM)
{
    if (IsWindowVisible(w)) {
        std::string t = WindowText(w);
        if (!t.empty()) std::printf("%s\n", Escape(t).c_str());
    }
    return TRUE;
}

// ---- hex dump view helpers ----

void PrintIds(HWND parent, int depth)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[128] = "";
        GetClassNameA(c, cls, sizeof cls);
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        std::printf("%d\t%d\t%s\t%s\t%d\t%ld,%ld,%ld,%ld\n", depth, GetDlgCtrlID(c), cls,
                    Escape(WindowText(c)).c_str(), IsWindowVisible(c) ? 1 : 0, r.left, r.top,
                    r.right - r.left, r.bottom - r.top);
        PrintIds(c, depth + 1);
    }
}

HWND FindById(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND d = FindById(c, id)) return d;
    }
    return nullptr;
}

HWND FindByClass(HWND parent, const char* wanted)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[128] = "";
        GetClassNameA(c, cls, sizeof cls);
        if (std::strcmp(cls, wanted) == 0) return c;
        if (HWND d = FindByClass(c, wanted)) return d;
    }
    return nullptr;
}

// ---- end of the hex dump view helpers ----

HWND Child(HWND parent, const char* id)
{
    return GetDlgItem(parent, static_cast<int>(std::strtol(id, nullptr, 0)));
}

// The format record lives in the box's own process: the message carries a
// pointer that only means something there.
int PrintCharFormat(HWND box)
{
    if (!box) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 1;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(CHARFORMATA), MEM_COMMIT, PAGE_READWRITE);
    int rc = 1;
    if (remote) {
        CHARFORMATA cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = CFM_FACE | CFM_SIZE;
        DWORD_PTR r = 0;
        SIZE_T done = 0;
        if (WriteProcessMemory(process, remote, &cf, sizeof cf, &done) &&
            SendMessageTimeoutA(box, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 2000, &r) &&
            SendMessageTimeoutA(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(remote),
                                SMTO_ABORTIFHUNG, 2000, &r) &&
            ReadProcessMemory(process, remote, &cf, sizeof cf, &done) && done == sizeof cf) {
            std::printf("%s\t%ld\t0x%08lX\n", cf.szFaceName, static_cast<long>(cf.yHeight),
                        static_cast<unsigned long>(cf.dwMask));
            rc = 0;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return rc;
}

void PrintControls(HWND parent)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[128] = "";
        GetClassNameA(c, cls, sizeof cls);
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        const LONG_PTR style = GetWindowLongPtrA(c, GWL_STYLE);
        std::printf("%d\t%s\t%s\t%d\t%d\t%d\t%ld,%ld,%ld,%ld\n", GetDlgCtrlID(c), cls,
                    Escape(WindowText(c)).c_str(), IsWindowVisible(c) ? 1 : 0, IsWindowEnabled(c) ? 1 : 0,
                    (style & WS_TABSTOP) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
}

int PrintFocus(HWND w)
{
    GUITHREADINFO gi{};
    gi.cbSize = sizeof gi;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gi)) return 1;
    HWND f = gi.hwndFocus;
    if (f == w) {
        std::printf("0\n");
        return 0;
    }
    // The combo box's edit field holds the focus for the combo box.
    while (f && GetParent(f) != w) f = GetParent(f);
    std::printf("%d\n", f ? GetDlgCtrlID(f) : -1);
    return 0;
}

int PrintCombo(HWND combo)
{
    if (!combo) return 1;
    std::printf("text\t%s\n", Escape(WindowText(combo)).c_str());
    DWORD_PTR sel = 0, count = 0;
    SendMessageTimeoutA(combo, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &sel);
    SendMessageTimeoutA(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
    std::printf("sel\t%d\n", static_cast<int>(static_cast<LRESULT>(sel)));
    for (WPARAM i = 0; i < count; ++i) {
        // Wine hands list texts across processes as UTF-16 only: ask in UTF-16.
        DWORD_PTR len = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &len);
        std::wstring wide(len + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&wide[0]), SMTO_ABORTIFHUNG,
                            2000, &got);
        wide.resize(static_cast<LRESULT>(got) > 0 ? got : 0);
        std::string item(wide.size() * 3 + 1, '\0');
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &item[0],
                                          static_cast<int>(item.size()), nullptr, nullptr);
        item.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::printf("item\t%s\n", Escape(item).c_str());
    }
    return 0;
}

int SendDeviceChange(HWND w, WPARAM event, DWORD type)
{
    // A port header with a name; the system copies it by its size into the receiver.
    alignas(DEV_BROADCAST_PORT_A) unsigned char buf[sizeof(DEV_BROADCAST_PORT_A) + 16] = {};
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_A*>(buf);
    port->dbcp_size = sizeof buf;
    port->dbcp_devicetype = type;
    std::memcpy(buf + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), "COM8", 5);
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                               10000, &result)
               ? 0
               : 1;
}

// A drop as the shell makes it: the DROPFILES block must lie in the
// receiver's memory, so it is written there; the receiver's DragQueryFile
// reads it through the handle it gets.
int DropFile(HWND w, const char* path)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 1;
    const size_t n = std::strlen(path);
    std::string block(sizeof(DROPFILES) + n + 2, '\0');
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    head.fWide = FALSE;
    std::memcpy(&block[0], &head, sizeof head);
    std::memcpy(&block[sizeof head], path, n);
    void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T written = 0;
    const bool ok = remote && WriteProcessMemory(process, remote, block.data(), block.size(), &written) &&
                    written == block.size() &&
                    PostMessageA(w, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
    CloseHandle(process);
    return ok ? 0 : 1;
}

// As a user picks item `index` of the combo box: the selection changes and
// the owner hears of it.
bool Pick(HWND combo, WPARAM index)
{
    DWORD_PTR r = 0;
    if (!combo || !SendMessageTimeoutA(combo, CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 2000, &r) ||
        static_cast<LRESULT>(r) == CB_ERR)
        return false;
    // A pick by hand sends both; the file dialogs act on the second.
    for (WORD code : {static_cast<WORD>(CBN_SELCHANGE), static_cast<WORD>(CBN_SELENDOK)}) {
        if (!SendMessageTimeoutA(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), code),
                                 reinterpret_cast<LPARAM>(combo), SMTO_ABORTIFHUNG, 5000, &r))
            return false;
    }
    return true;
}

// The Options sheet as an impatient user meets it right after start-up:
// see the usage at the top.
int OptionsRace(HWND frame, DWORD ms)
{
    const char kRefused[] = "Changing the options is not possible while a job runs";
    const int kApply = 0x3021, kBaudBox = 200, kRates[2] = {4, 3};   // 19200, 9600
    HWND bar = FindByClass(frame, "msctls_statusbar32");
    const DWORD start = GetTickCount();
    int sheets = 0;
    while (GetTickCount() - start < ms) {
        if (bar && WindowText(bar) == kRefused) {
            std::printf("sheets %d\nrefused\n", sheets);
            return 0;
        }
        HWND sheet = FindWindowA(nullptr, "Options");
        if (!sheet) {
            if (!IsWindow(frame)) break;
            PostMessageA(frame, WM_COMMAND, MAKEWPARAM(600, 0), 0);
            Sleep(2);
            continue;
        }
        ++sheets;
        // Long enough for a job that began inside the sheet to be under way.
        Sleep(300);
        Pick(FindById(sheet, kBaudBox), static_cast<WPARAM>(kRates[sheets % 2]));
        if (HWND apply = GetDlgItem(sheet, kApply)) PostMessageA(apply, BM_CLICK, 0, 0);
        Sleep(1000);
        // OK, and at once the next request: it waits in the queue behind the
        // click, for whatever loop runs once the sheet has gone.
        if (HWND ok = GetDlgItem(sheet, IDOK)) PostMessageA(ok, BM_CLICK, 0, 0);
        PostMessageA(frame, WM_COMMAND, MAKEWPARAM(600, 0), 0);
        for (DWORD gone = GetTickCount(); IsWindow(sheet) && GetTickCount() - gone < 10000;) Sleep(10);
    }
    std::printf("sheets %d\ntime\n", sheets);
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: winctl wait|gone|close|command|key|tree|menu TITLE [ARG], or winctl titles\n");
    return 2;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "titles") == 0) {
        EnumWindows(PrintTitle, 0);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "cursor") == 0) {
        POINT p{};
        if (!GetCursorPos(&p)) return 1;
        std::printf("%ld,%ld\n", p.x, p.y);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "comwrite") == 0) {
        std::string path = std::string("\\\\.\\") + argv[2];
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "winctl: cannot open %s (error %lu)\n", path.c_str(), GetLastError());
            return 1;
        }
        DWORD done = 0;
        BOOL ok = WriteFile(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &done, nullptr);
        CloseHandle(h);
        return ok && done == std::strlen(argv[3]) ? 0 : 1;
    }
    if (argc == 4 && (std::strcmp(argv[1], "lockfile") == 0 || std::strcmp(argv[1], "readfile") == 0)) {
        const bool shared = std::strcmp(argv[1], "readfile") == 0;
        HANDLE h = CreateFileA(argv[2], GENERIC_READ, shared ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "winctl: cannot open %s (error %lu)\n", argv[2], GetLastError());
            return 1;
        }
        std::printf(shared ? "reading\n" : "locked\n");
        std::fflush(stdout);
        Sleep(std::strtoul(argv[3], nullptr, 10));
        CloseHandle(h);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "resmenu") == 0) {
        // Wine keeps menus inside their process, so the menu bar of another
        // program cannot be walked; its resource can.
        HMODULE m = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!m) return 1;
        HMENU menu = LoadMenuA(m, MAKEINTRESOURCEA(std::atoi(argv[3])));
        if (!menu) return 1;
        PrintMenu(menu, 0);
        return 0;
    }
    if (argc < 3) return Usage();
    const std::string cmd = argv[1];
    const char* title = argv[2];

    if (cmd == "boxtext" || cmd == "boxok") {
        // A system message box: its own class, and the text in a static with id 0xFFFF.
        HWND box = FindWindowA("#32770", title);
        if (!box) return 1;
        if (cmd == "boxok") return PostMessageA(box, WM_COMMAND, IDOK, 0) ? 0 : 1;
        HWND text = GetDlgItem(box, 0xFFFF);
        std::printf("%s\n", Escape(text ? WindowText(text) : std::string()).c_str());
        return 0;
    }

    if (cmd == "gone") {
        DWORD ms = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;
        DWORD start = GetTickCount();
        while (FindWindowA(nullptr, title)) {
            if (GetTickCount() - start >= ms) return 1;
            Sleep(50);
        }
        return 0;
    }

    DWORD wait = (cmd == "wait" && argc > 3) ? std::strtoul(argv[3], nullptr, 10) : 0;
    HWND w = FindTop(title, cmd == "wait" ? (argc > 3 ? wait : 10000) : 2000);
    if (!w) {
        std::fprintf(stderr, "winctl: no window titled \"%s\"\n", title);
        return 1;
    }
    if (cmd == "wait") return 0;
    if (cmd == "close") return PostMessageA(w, WM_CLOSE, 0, 0) ? 0 : 1;
    if (cmd == "command" && argc > 3)
        return PostMessageA(w, WM_COMMAND, MAKEWPARAM(std::atoi(argv[3]), 0), 0) ? 0 : 1;
    if (cmd == "key" && argc > 3) {
        WPARAM vk = std::strtoul(argv[3], nullptr, 0);
        bool alt = argc > 4 && std::strcmp(argv[4], "alt") == 0;
        if (alt) {
            PostMessageA(w, WM_SYSKEYDOWN, vk, 1 | (1u << 29));
            PostMessageA(w, WM_SYSKEYUP, vk, 1 | (1u << 29) | (3u << 30));
        } else {
            PostMessageA(w, WM_KEYDOWN, vk, 1);
            PostMessageA(w, WM_KEYUP, vk, 1 | (3u << 30));
        }
        return 0;
    }
    if (cmd == "client") {
        RECT r{};
        GetClientRect(w, &r);
        std::printf("%ld,%ld\n", r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "rect") {
        RECT r{};
        GetWindowRect(w, &r);
        std::printf("%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "tree") {
        PrintTree(w, 0);
        return 0;
    }
    if (cmd == "layout") {
        PrintLayoutOf(w, nullptr, 0);
        return 0;
    }
    if (cmd == "log") {
        // The whole text of the log view, unescaped, as it stands now.
        HWND view = FindByClass(w, "ViewLog_FrameClass");
        HWND edit = view ? GetWindow(view, GW_CHILD) : nullptr;
        if (!edit) return 1;
        // The text as it is: no CR added in front of its LFs.
        _setmode(_fileno(stdout), _O_BINARY);
        std::fputs(WindowText(edit).c_str(), stdout);
        return 0;
    }
    if (cmd == "hasmenu") return GetMenu(w) ? 0 : 1;
    if (cmd == "isenabled") return IsWindowEnabled(w) ? 0 : 1;
    if (cmd == "style") {
        std::printf("0x%08lX\t0x%08lX\n", static_cast<unsigned long>(GetWindowLongA(w, GWL_STYLE)),
                    static_cast<unsigned long>(GetWindowLongA(w, GWL_EXSTYLE)));
        return 0;
    }
    if (cmd == "charformat" && argc > 3) return PrintCharFormat(Child(w, argv[3]));
    if (cmd == "controls") {
        PrintControls(w);
        return 0;
    }
    if (cmd == "focus") return PrintFocus(w);
    if (cmd == "combo" && argc > 3) return PrintCombo(Child(w, argv[3]));
    if (cmd == "select" && argc > 4) {
        HWND c = Child(w, argv[3]);
        DWORD_PTR r = 0;
        return c &&
                       SendMessageTimeoutA(c, CB_SETCURSEL, std::strtoul(argv[4], nullptr, 0), 0,
                                           SMTO_ABORTIFHUNG, 2000, &r) &&
                       static_cast<LRESULT>(r) != CB_ERR
                   ? 0
                   : 1;
    }
    if (cmd == "pick" && argc > 4)
        return Pick(FindById(w, static_cast<int>(std::strtol(argv[3], nullptr, 0))),
                    std::strtoul(argv[4], nullptr, 0))
                   ? 0
                   : 1;
    if (cmd == "click" && argc > 3) {
        HWND c = Child(w, argv[3]);
        return c && PostMessageA(c, BM_CLICK, 0, 0) ? 0 : 1;
    }
    if (cmd == "defid") {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(w, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &r)) return 1;
        if (HIWORD(r) == DC_HASDEFID)
            std::printf("%u\n", static_cast<unsigned>(LOWORD(r)));
        else
            std::printf("none\n");
        return 0;
    }
    if (cmd == "clientorigin") {
        RECT r{};
        GetClientRect(w, &r);
        POINT p{0, 0};
        ClientToScreen(w, &p);
        std::printf("%ld,%ld,%ld,%ld\n", p.x, p.y, r.right, r.bottom);
        return 0;
    }
    if (cmd == "post" && argc > 5)
        return PostMessageA(w, static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)),
                            static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0)),
                            static_cast<LPARAM>(std::strtoll(argv[5], nullptr, 0)))
                   ? 0
                   : 1;
    if (cmd == "dpichange" && argc > 7) return DpiChange(w, argv + 3);
    if (cmd == "queryend" && argc > 3) {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0,
                                 static_cast<LPARAM>(std::strtoll(argv[3], nullptr, 0)), SMTO_ABORTIFHUNG,
                                 20000, &r))
            return 1;
        std::printf("%d\n", static_cast<int>(r));
        return 0;
    }
    if (cmd == "endsession" && argc > 4) {
        const DWORD start = GetTickCount();
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(w, WM_ENDSESSION, std::strtoull(argv[3], nullptr, 0),
                                 static_cast<LPARAM>(std::strtoll(argv[4], nullptr, 0)), SMTO_NORMAL, 60000,
                                 &r))
            return 1;
        std::printf("%lu\n", GetTickCount() - start);
        return 0;
    }
    if (cmd == "optionsrace" && argc > 3) return OptionsRace(w, std::strtoul(argv[3], nullptr, 10));
    if (cmd == "devchange" && argc > 4)
        return SendDeviceChange(w, std::strtoul(argv[3], nullptr, 0),
                                static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)));
    if (cmd == "menu") {
        HMENU m = GetMenu(w);
        if (!m) return 1;
        PrintMenu(m, 0);
        return 0;
    }
    // ---- hex dump view helpers ----
    if (cmd == "ids") {
        PrintIds(w, 0);
        return 0;
    }
    if (cmd == "focusclass") {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) || !info.hwndFocus) return 1;
        char cls[128] = "";
        GetClassNameA(info.hwndFocus, cls, sizeof cls);
        std::printf("%d\t%s\n", GetDlgCtrlID(info.hwndFocus), cls);
        return 0;
    }
    if (cmd == "waitchild" && argc > 5) {
        const DWORD ms = std::strtoul(argv[5], nullptr, 10);
        const DWORD start = GetTickCount();
        for (;;) {
            HWND c = FindByClass(w, argv[3]);
            if (c && WindowText(c) == argv[4]) {
                std::printf("%lu\n", GetTickCount() - start);
                return 0;
            }
            if (GetTickCount() - start >= ms) {
                std::fprintf(stderr, "winctl: \"%s\" after %lu ms\n", c ? WindowText(c).c_str() : "", ms);
                return 1;
            }
            Sleep(5);
        }
    }
    if ((cmd.rfind("child", 0) == 0 || cmd == "scrollpos" || cmd == "edittext") && argc > 3) {
        HWND c = FindById(w, std::atoi(argv[3]));
        if (!c) {
            std::fprintf(stderr, "winctl: no child %s\n", argv[3]);
            return 1;
        }
        if (cmd == "childchars" && argc > 4) {
            for (const char* p = argv[4]; *p; ++p)
                if (!PostMessageA(c, WM_CHAR, static_cast<unsigned char>(*p), 1)) return 1;
            return 0;
        }
        if (cmd == "childkey" && argc > 4) {
            const WPARAM vk = std::strtoul(argv[4], nullptr, 0);
            if (argc > 5 && std::strcmp(argv[5], "alt") == 0) {
                PostMessageA(c, WM_SYSKEYDOWN, vk, 1 | (1u << 29));
                PostMessageA(c, WM_SYSKEYUP, vk, 1 | (1u << 29) | (3u << 30));
            } else {
                PostMessageA(c, WM_KEYDOWN, vk, 1);
                PostMessageA(c, WM_KEYUP, vk, 1 | (3u << 30));
            }
            return 0;
        }
        if (cmd == "childclick" && argc > 5) {
            const LPARAM at = MAKELPARAM(std::atoi(argv[4]), std::atoi(argv[5]));
            PostMessageA(c, WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageA(c, WM_LBUTTONUP, 0, at);
            return 0;
        }
        if (cmd == "childmsg" && argc > 6) {
            return PostMessageA(c, std::strtoul(argv[4], nullptr, 0), std::strtoull(argv[5], nullptr, 0),
                                static_cast<LPARAM>(std::strtoll(argv[6], nullptr, 0)))
                       ? 0
                       : 1;
        }
        if (cmd == "scrollpos") {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_ALL;
            if (!GetScrollInfo(c, SB_CTL, &si)) return 1;
            std::printf("%d\t%u\t%d\n", si.nPos, si.nPage, si.nMax);
            return 0;
        }
        if (cmd == "edittext" && argc > 4) {
            // The edit field of a combo box (or the field itself), as if typed.
            HWND edit = FindByClass(c, "Edit");
            DWORD_PTR done = 0;
            return SendMessageTimeoutA(edit ? edit : c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]),
                                       SMTO_ABORTIFHUNG, 2000, &done)
                       ? 0
                       : 1;
        }
        if (cmd == "childtext" && argc > 4) {
            DWORD_PTR done = 0;
            return SendMessageTimeoutA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]), SMTO_ABORTIFHUNG,
                                       2000, &done)
                       ? 0
                       : 1;
        }
    }
    // ---- end of the hex dump view helpers ----
    if (cmd == "classmsg" && argc > 6) {
        HWND c = FindByClass(w, argv[3]);
        if (!c) {
            std::fprintf(stderr, "winctl: no child of class %s\n", argv[3]);
            return 1;
        }
        return PostMessageA(c, std::strtoul(argv[4], nullptr, 0), std::strtoull(argv[5], nullptr, 0),
                            static_cast<LPARAM>(std::strtoll(argv[6], nullptr, 0)))
                   ? 0
                   : 1;
    }
    if (cmd == "dropfile" && argc > 3) return DropFile(w, argv[3]);
    return Usage();
}
