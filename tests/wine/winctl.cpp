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
//   winctl resmenu EXE ID         print menu resource ID of EXE as `menu` does
//   winctl hasmenu TITLE          exit status 0 when the window has a menu bar
//   winctl comwrite PORT TEXT     open PORT (e.g. COM5) and write TEXT to it
//   winctl log TITLE              print the text of its log view as it is
//
// ---- hex dump view helpers (tests/wine/test_hexview.py) ----
// ID is a control id; the first descendant of TITLE with that id is meant.
//   winctl ids TITLE              like tree, with the control id first:
//                                 depth<TAB>id<TAB>class<TAB>text<TAB>visible<TAB>x,y,w,h
//   winctl childchars TITLE ID TEXT   post WM_CHAR for each character of TEXT
//   winctl childkey TITLE ID VK [alt] post a key press (WM_KEYDOWN, or WM_SYSKEYDOWN with alt)
//   winctl childclick TITLE ID X Y    post a left click at X,Y (client coordinates)
//   winctl childtext TITLE ID TEXT    set its text (WM_SETTEXT)
//   winctl childmsg TITLE ID MSG WPARAM LPARAM  post any message (numbers in C notation)
//   winctl scrollpos TITLE ID     print position, page and maximum of that scroll bar control
//   winctl focus TITLE            print the control id and class of the focus window of TITLE's thread
//   winctl waitchild TITLE CLASS TEXT MS  wait until the first descendant of class
//                                 CLASS has exactly TEXT; prints the milliseconds waited
// ---- end of the hex dump view helpers ----
//
// Exit status 0 on success, 1 when the window is not found, 2 on bad usage.
// Texts are printed with CR and LF escaped as \r and \n so one line stays one line.
#include <windows.h>
#include <commctrl.h>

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
    if (cmd == "log") {
        // The whole text of the log view, unescaped, as it stands now.
        HWND view = FindByClass(w, "ViewLog_FrameClass");
        HWND edit = view ? GetWindow(view, GW_CHILD) : nullptr;
        if (!edit) return 1;
        std::fputs(WindowText(edit).c_str(), stdout);
        return 0;
    }
    if (cmd == "hasmenu") return GetMenu(w) ? 0 : 1;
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
    if (cmd == "focus") {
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
    if ((cmd.rfind("child", 0) == 0 || cmd == "scrollpos") && argc > 3) {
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
        if (cmd == "childtext" && argc > 4) {
            DWORD_PTR done = 0;
            return SendMessageTimeoutA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]), SMTO_ABORTIFHUNG,
                                       2000, &done)
                       ? 0
                       : 1;
        }
    }
    // ---- end of the hex dump view helpers ----
    return Usage();
}
