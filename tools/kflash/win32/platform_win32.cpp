// kflash's system services on Windows: stop requests from the console's
// control handler (and, in a child, from events its parent holds), children
// started with CreateProcess whose output a thread each reads from a pipe,
// the COM ports from the registry's serial-port key with a change
// notification on that key, records appended with FILE_APPEND_DATA and
// FlushFileBuffers.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "win_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// Where serial drivers list their ports while they are there: value data
// "COM3" under a name such as \Device\VCP0. The launcher lists the same.
constexpr const char* kSerialKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kSerialParent = "HARDWARE\\DEVICEMAP";
// The environment variable through which a parent hands its child the two
// events that pass Ctrl+C and Ctrl+Break on (children have no console).
constexpr const wchar_t* kStopEventsVariable = L"KFLASH_STOP_EVENTS";
// The console is closing: the process ends once the handler returns, or
// after five seconds at the latest. This much is left for the running jobs
// to stop at a frame boundary and for their records.
constexpr DWORD kCloseGraceMs = 4500;

// -- text ------------------------------------------------------------------------

std::wstring Wide(const std::string& text, UINT codePage = CP_ACP)
{
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring(text.begin(), text.end());
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& text, UINT codePage)
{
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The system's text for an error code, without the line end and the full
// stop (as strerror has it).
std::string SystemText(DWORD error)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// -- stop requests ---------------------------------------------------------------

std::atomic<int> g_interrupts{0};
std::atomic<int> g_terminates{0};
// Set with each request, so that a wait for children ends at once.
HANDLE g_stopEvent = nullptr;
// A child's: the events its parent sets to pass a stop on; null otherwise.
HANDLE g_parentInterrupt = nullptr;
HANDLE g_parentTerminate = nullptr;

// The control handler runs on a thread of its own, made by the system: it
// only counts the request and wakes the waits. The program takes it at its
// next tick.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        g_interrupts.fetch_add(1);
        SetEvent(g_stopEvent);
        return TRUE;
    case CTRL_BREAK_EVENT:
        g_terminates.fetch_add(1);
        SetEvent(g_stopEvent);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_terminates.fetch_add(1);
        SetEvent(g_stopEvent);
        // The process ends when this returns: the program ends it earlier
        // once its runs have stopped and their records are written.
        Sleep(kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

bool TakeOne(std::atomic<int>& count)
{
    int n = count.load();
    while (n > 0)
        if (count.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A child's stop events, handed down by its parent.
void TakeParentEvents()
{
    wchar_t value[64];
    const DWORD n = GetEnvironmentVariableW(kStopEventsVariable, value, 64);
    if (n == 0 || n >= 64) return;
    // Not for the children's children, should there ever be any.
    SetEnvironmentVariableW(kStopEventsVariable, nullptr);
    wchar_t* comma = nullptr;
    const unsigned long long interrupt = wcstoull(value, &comma, 10);
    if (!comma || *comma != L',') return;
    const unsigned long long terminate = wcstoull(comma + 1, nullptr, 10);
    const HANDLE i = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(interrupt));
    const HANDLE t = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(terminate));
    if (WaitForSingleObject(i, 0) == WAIT_FAILED || WaitForSingleObject(t, 0) == WAIT_FAILED) return;
    g_parentInterrupt = i;
    g_parentTerminate = t;
}

// -- output ----------------------------------------------------------------------

struct Stream {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;
    bool escapes = false;   // the console takes VT escape sequences itself
    DWORD mode = 0;         // its mode before this program changed it
};
Stream g_streams[3];

void RestoreConsoles()
{
    for (int s = KF_STDOUT; s <= KF_STDERR; ++s)
        if (g_streams[s].console) SetConsoleMode(g_streams[s].handle, g_streams[s].mode);
}

void LookAtStreams()
{
    bool changed = false;
    for (int s = KF_STDOUT; s <= KF_STDERR; ++s) {
        Stream& st = g_streams[s];
        st.handle = GetStdHandle(s == KF_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (st.handle == INVALID_HANDLE_VALUE || !st.handle || !GetConsoleMode(st.handle, &mode)) continue;
        st.console = true;
        st.mode = mode;
        // Windows 10 and later draw the board's escape sequences themselves;
        // older consoles are moved through the console functions.
        st.escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                     SetConsoleMode(st.handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        changed = changed || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
    }
    if (changed) std::atexit(RestoreConsoles);
}

void KnowStreams()
{
    static const bool known = (LookAtStreams(), true);
    (void)known;
}

void WriteConsoleText(HANDLE h, const std::string& text)
{
    const std::wstring w = Wide(text);
    size_t done = 0;
    while (done < w.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
        if (!WriteConsoleW(h, w.data() + done, chunk, &n, nullptr) || n == 0) return;
        done += n;
    }
}

// A console without escape sequences: erase and cursor moves by hand.
void WriteOldConsole(HANDLE h, const std::string& text)
{
    for (const KfConsolePiece& p : KF_SplitConsoleText(text)) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (p.kind == KfConsolePiece::TEXT) {
            WriteConsoleText(h, p.text);
        } else if (GetConsoleScreenBufferInfo(h, &info)) {
            COORD at = info.dwCursorPosition;
            if (p.kind == KfConsolePiece::ERASE_LINE) {
                const DWORD rest = static_cast<DWORD>(info.dwSize.X - at.X);
                DWORD n = 0;
                FillConsoleOutputCharacterW(h, L' ', rest, at, &n);
                FillConsoleOutputAttribute(h, info.wAttributes, rest, at, &n);
            } else {
                at.Y = static_cast<SHORT>(std::max(0, at.Y - p.lines));
                SetConsoleCursorPosition(h, at);
            }
        }
    }
}

// -- child processes -------------------------------------------------------------

// What the parent holds of a child: its process, the events that pass stops
// on, and the thread that reads its output into `data`.
struct Child {
    HANDLE process = nullptr;
    HANDLE interrupt = nullptr;
    HANDLE terminate = nullptr;
    HANDLE pipe = nullptr;     // read end
    HANDLE reader = nullptr;   // the thread
    std::mutex lock;           // guards data and ended
    std::string data;
    bool ended = false;   // the pipe is closed: the child has ended or is ending
};

// Keyed by the process handle's value, which is also the KfProcess's id and
// output. Main thread only; the readers touch only their own Child.
std::map<intptr_t, std::unique_ptr<Child>> g_children;
// Set by a reader whenever output or an end came.
HANDLE g_outputEvent = nullptr;

DWORD WINAPI ReadChild(void* parameter)
{
    Child* c = static_cast<Child*>(parameter);
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        const bool ok = ReadFile(c->pipe, buffer, sizeof buffer, &n, nullptr) != 0;
        {
            std::lock_guard<std::mutex> hold(c->lock);
            if (ok && n > 0)
                c->data.append(buffer, n);
            else if (!ok)
                c->ended = true;   // broken pipe: every writer has closed it
        }
        SetEvent(g_outputEvent);
        if (!ok) return 0;
    }
}

Child* Find(intptr_t id)
{
    const auto at = g_children.find(id);
    return at == g_children.end() ? nullptr : at->second.get();
}

std::wstring ProgramFile()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

HANDLE InheritableEvent()
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateEventW(&sa, FALSE, FALSE, nullptr);
}

void CloseIf(HANDLE& h)
{
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

// Starts the program with only `inherit` handed down, where the system lets
// a list name them; otherwise every inheritable handle goes along.
bool Create(const std::wstring& program, std::wstring& line, HANDLE output, std::vector<HANDLE> inherit,
            PROCESS_INFORMATION* pi)
{
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = output;
    // No console of its own: stops come from the parent, and no window opens.
    const DWORD flags = DETACHED_PROCESS;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list(size ? size : 1);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (size && InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        const bool listed =
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                      inherit.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
        if (listed) {
            si.lpAttributeList = attributes;
            const bool ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                           flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                           &si.StartupInfo, pi) != 0;
            DeleteProcThreadAttributeList(attributes);
            if (ok) return true;
        } else {
            DeleteProcThreadAttributeList(attributes);
        }
    }
    si.StartupInfo.cb = sizeof si.StartupInfo;
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &si.StartupInfo, pi) != 0;
}

// -- serial ports --------------------------------------------------------------------

// The port names the registry lists now ("COM3"), as the drivers wrote them.
std::vector<std::string> RegistryPorts()
{
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameSize = sizeof name;
        BYTE data[512];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataSize] = 0;
        std::string port(reinterpret_cast<char*>(data));
        while (!port.empty() && port.back() == '\0') port.pop_back();
        if (!port.empty()) ports.push_back(port);
    }
    RegCloseKey(key);
    return ports;
}

// COM2 before COM10; names without a number after those, by name.
bool PortOrder(const std::string& a, const std::string& b)
{
    const int na = KF_ComPortNumber(a), nb = KF_ComPortNumber(b);
    if ((na == 0) != (nb == 0)) return na != 0;
    if (na != nb) return na < nb;
    return Upper(a) < Upper(b);
}

std::vector<KfDevice> Matching(const std::vector<std::string>& ports,
                               const std::vector<std::string>& patterns)
{
    std::vector<std::string> sorted = ports;
    std::sort(sorted.begin(), sorted.end(), PortOrder);
    std::vector<KfDevice> found;
    std::set<std::string> seen;
    for (const std::string& pattern : patterns) {
        const std::string p = KF_StripDevicePrefix(pattern);
        for (const std::string& port : sorted) {
            const std::string key = Upper(port);
            if (KF_MatchPortName(p, port) && seen.insert(key).second) found.push_back({port, key});
        }
    }
    return found;
}

}   // namespace

// -- stop requests -------------------------------------------------------------

void KF_BlockStops()
{
    // No box may ever wait for a click: a crash ends the process, a missing
    // medium is an error.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_outputEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TakeParentEvents();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    KnowStreams();
}

int KF_TakeStop()
{
    if (TakeOne(g_terminates) || Signalled(g_parentTerminate)) return KF_STOP_TERMINATE;
    if (TakeOne(g_interrupts) || Signalled(g_parentInterrupt)) return KF_STOP_INTERRUPT;
    return 0;
}

const char* KF_StopName(int stop) { return stop == KF_STOP_TERMINATE ? "Ctrl+Break" : "Ctrl+C"; }

// -- output ----------------------------------------------------------------------

bool KF_IsTerminal(int stream)
{
    KnowStreams();
    return g_streams[stream == KF_STDERR ? KF_STDERR : KF_STDOUT].console;
}

int KF_TerminalWidth()
{
    KnowStreams();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (g_streams[KF_STDOUT].console && GetConsoleScreenBufferInfo(g_streams[KF_STDOUT].handle, &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 1) return width - 1;
    }
    return 79;
}

void KF_Write(int stream, const std::string& text)
{
    KnowStreams();
    const Stream& st = g_streams[stream == KF_STDERR ? KF_STDERR : KF_STDOUT];
    if (st.handle == INVALID_HANDLE_VALUE || !st.handle) return;
    if (st.console) {
        if (st.escapes)
            WriteConsoleText(st.handle, text);
        else
            WriteOldConsole(st.handle, text);
        return;
    }
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        // A reader that went away: the run goes on without output.
        if (!WriteFile(st.handle, text.data() + done, chunk, &n, nullptr) || n == 0) return;
        done += n;
    }
}

// -- child processes -------------------------------------------------------------

bool KF_SpawnSelf(const std::vector<std::string>& args, bool, KfProcess* out)
{
    // `ownGroup` needs nothing here: no child has a console, so no Ctrl+C
    // reaches one but through its parent.
    const std::wstring program = ProgramFile();
    if (program.empty()) return false;
    std::wstring line = KF_QuoteWord(program);
    for (const std::string& a : args) line += L" " + KF_QuoteWord(Wide(a));

    auto c = std::make_unique<Child>();
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&c->pipe, &write, &sa, 0)) return false;
    SetHandleInformation(c->pipe, HANDLE_FLAG_INHERIT, 0);
    c->interrupt = InheritableEvent();
    c->terminate = InheritableEvent();
    if (!c->interrupt || !c->terminate) {
        CloseIf(write);
        CloseIf(c->pipe);
        CloseIf(c->interrupt);
        CloseIf(c->terminate);
        return false;
    }
    const std::wstring events = std::to_wstring(reinterpret_cast<uintptr_t>(c->interrupt)) + L"," +
                                std::to_wstring(reinterpret_cast<uintptr_t>(c->terminate));
    SetEnvironmentVariableW(kStopEventsVariable, events.c_str());
    PROCESS_INFORMATION pi{};
    const bool started = Create(program, line, write, {write, c->interrupt, c->terminate}, &pi);
    SetEnvironmentVariableW(kStopEventsVariable, nullptr);
    // The child has its copies; the parent's must not reach the next child,
    // and the pipe ends once the child's end is closed.
    CloseIf(write);
    SetHandleInformation(c->interrupt, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(c->terminate, HANDLE_FLAG_INHERIT, 0);
    if (!started) {
        CloseIf(c->pipe);
        CloseIf(c->interrupt);
        CloseIf(c->terminate);
        return false;
    }
    CloseHandle(pi.hThread);
    c->process = pi.hProcess;
    c->reader = CreateThread(nullptr, 64 * 1024, ReadChild, c.get(), 0, nullptr);
    if (!c->reader) {
        // Without its reader nobody would take its output: stop it now.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseIf(c->process);
        CloseIf(c->pipe);
        CloseIf(c->interrupt);
        CloseIf(c->terminate);
        return false;
    }
    const intptr_t id = reinterpret_cast<intptr_t>(pi.hProcess);
    g_children[id] = std::move(c);
    out->id = id;
    out->output = id;
    return true;
}

long KF_ReadOutput(KfProcess& p, char* buffer, size_t size)
{
    if (p.output < 0) return 0;
    Child* c = Find(p.output);
    if (!c) return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    if (!c->data.empty()) {
        const size_t n = std::min(size, c->data.size());
        std::memcpy(buffer, c->data.data(), n);
        c->data.erase(0, n);
        return static_cast<long>(n);
    }
    return c->ended ? 0 : -1;
}

void KF_CloseOutput(KfProcess& p)
{
    Child* c = p.output >= 0 ? Find(p.output) : nullptr;
    p.output = -1;
    if (!c || !c->reader) return;
    bool ended;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        ended = c->ended;
    }
    // A reader still waiting in ReadFile is woken first; only a thread that
    // has ended may see its pipe closed.
    if (!ended) CancelSynchronousIo(c->reader);
    if (WaitForSingleObject(c->reader, 5000) == WAIT_OBJECT_0) {
        CloseIf(c->reader);
        CloseIf(c->pipe);
    }
}

int KF_WaitExit(KfProcess& p)
{
    Child* c = p.id > 0 ? Find(p.id) : nullptr;
    if (!c) return 127;
    if (p.output >= 0) KF_CloseOutput(p);
    WaitForSingleObject(c->process, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(c->process, &code)) code = 1;
    CloseIf(c->process);
    CloseIf(c->interrupt);
    CloseIf(c->terminate);
    // A reader that never ended keeps its record: its thread may still use it.
    if (c->reader) (void)g_children[p.id].release();
    g_children.erase(p.id);
    p.id = -1;
    return static_cast<int>(code);
}

void KF_SendStop(const KfProcess& p, int stop)
{
    Child* c = p.id > 0 ? Find(p.id) : nullptr;
    if (c) SetEvent(stop == KF_STOP_TERMINATE ? c->terminate : c->interrupt);
}

void KF_KillProcess(const KfProcess& p)
{
    Child* c = p.id > 0 ? Find(p.id) : nullptr;
    if (c && c->process) TerminateProcess(c->process, 1);
}

std::string KF_EndText(int status)
{
    const DWORD code = static_cast<DWORD>(status);
    // An exception's code (0xC0000005 access violation, ...): the child crashed.
    if (code >= 0xC0000000u) {
        char text[64];
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(code));
        return text;
    }
    return "ended without a result, status " + std::to_string(status);
}

// -- serial devices ---------------------------------------------------------------

std::string KF_CheckPattern(const std::string& pattern)
{
    const std::string p = KF_StripDevicePrefix(pattern);
    if (p.empty()) return "an empty pattern";
    if (p.find_first_of("\\/:") != std::string::npos)
        return "a pattern names COM ports, such as COM* or COM1?";
    return "";
}

const std::vector<std::string>& KF_DefaultPorts()
{
    static const std::vector<std::string> ports{"COM*"};
    return ports;
}

std::vector<KfDevice> KF_ListDevices(const std::vector<std::string>& patterns)
{
    return Matching(RegistryPorts(), patterns);
}

std::string KF_FullPath(const std::string& path)
{
    if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return "";
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : std::string();
}

// COM5, com5 and \\.\COM5 are one port.
std::string KF_DeviceKey(const std::string& path) { return Upper(KF_StripDevicePrefix(path)); }

std::string KF_PortName(const std::string& device) { return KF_StripDevicePrefix(device); }

// Windows has no stable name beside the port's own.
std::string KF_StableName(const std::string&) { return ""; }

bool KF_IsStableLink(const std::string&) { return false; }

// A thread waits for the registry to tell of a change of the serial-port key
// (or of the folder above it while the key does not exist) and then lists
// the ports, so that a port that went away is noted even when it comes back
// before the program looks.
struct KfDeviceWatch {
    std::vector<std::string> patterns;
    HANDLE changed = nullptr;   // set by the thread after each change
    HANDLE quit = nullptr;
    HANDLE thread = nullptr;
    std::mutex lock;   // guards gone and dirty
    std::vector<std::string> gone;
    bool dirty = false;
};

namespace {

// `seen`: the ports matching the patterns at the last look, key -> name.
void NoteChange(KfDeviceWatch* w, std::map<std::string, std::string>* seen, bool first)
{
    std::map<std::string, std::string> now;
    for (const KfDevice& d : Matching(RegistryPorts(), w->patterns)) now[d.key] = d.path;
    std::vector<std::string> gone;
    for (const auto& [key, name] : *seen)
        if (!now.count(key)) gone.push_back(name);
    const bool changed = now != *seen;
    *seen = now;
    if (first || !changed) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->gone.insert(w->gone.end(), gone.begin(), gone.end());
        w->dirty = true;
    }
    SetEvent(w->changed);
}

DWORD WINAPI WatchPorts(void* parameter)
{
    auto* w = static_cast<KfDeviceWatch*>(parameter);
    HANDLE note = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::map<std::string, std::string> seen;
    bool first = true;
    HKEY key = nullptr;
    bool parent = false;   // watching the folder above a key that does not exist yet
    for (;;) {
        if (!key) {
            parent = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_NOTIFY | KEY_READ, &key) !=
                     ERROR_SUCCESS;
            if (parent &&
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialParent, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
                key = nullptr;
        }
        // Armed before the list is taken: no change between the two is lost.
        const bool armed = key && RegNotifyChangeKeyValue(key, parent ? TRUE : FALSE,
                                                          REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                          note, TRUE) == ERROR_SUCCESS;
        NoteChange(w, &seen, first);
        first = false;
        // Without a notification (no key to watch, or a key deleted under
        // it), the list is looked at again every second.
        const HANDLE waits[2] = {w->quit, note};
        const DWORD r = WaitForMultipleObjects(2, waits, FALSE, armed ? INFINITE : 1000);
        if (r == WAIT_OBJECT_0) break;
        if (!armed || parent) {
            // The key may exist now, or have been deleted: open it anew.
            if (key) RegCloseKey(key);
            key = nullptr;
        }
    }
    if (key) RegCloseKey(key);
    CloseHandle(note);
    return 0;
}

}   // namespace

KfDeviceWatch* KF_WatchDevices(const std::vector<std::string>& patterns, std::string* error)
{
    auto* w = new KfDeviceWatch;
    w->patterns = patterns;
    w->changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w->quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w->changed && w->quit) w->thread = CreateThread(nullptr, 64 * 1024, WatchPorts, w, 0, nullptr);
    if (!w->thread) {
        *error = SystemText(GetLastError());
        CloseIf(w->changed);
        CloseIf(w->quit);
        delete w;
        return nullptr;
    }
    return w;
}

void KF_CloseWatch(KfDeviceWatch* watch)
{
    if (!watch) return;
    SetEvent(watch->quit);
    WaitForSingleObject(watch->thread, INFINITE);
    CloseIf(watch->thread);
    CloseIf(watch->changed);
    CloseIf(watch->quit);
    delete watch;
}

bool KF_TakeDeviceEvents(KfDeviceWatch* watch, std::vector<std::string>* gone)
{
    if (!watch) return false;
    std::lock_guard<std::mutex> hold(watch->lock);
    if (!watch->dirty) return false;
    gone->insert(gone->end(), watch->gone.begin(), watch->gone.end());
    watch->gone.clear();
    watch->dirty = false;
    return true;
}

void KF_WaitForEvents(const std::vector<KfProcess*>& processes, KfDeviceWatch* watch, int timeoutMs,
                      std::vector<char>* ready)
{
    auto scan = [&] {
        bool any = false;
        ready->assign(processes.size(), 0);
        for (size_t i = 0; i < processes.size(); ++i) {
            Child* c = processes[i]->output >= 0 ? Find(processes[i]->output) : nullptr;
            if (!c) continue;
            std::lock_guard<std::mutex> hold(c->lock);
            (*ready)[i] = !c->data.empty() || c->ended;
            any = any || (*ready)[i];
        }
        return any;
    };
    if (scan()) return;
    HANDLE waits[3];
    DWORD count = 0;
    waits[count++] = g_outputEvent;
    waits[count++] = g_stopEvent;
    if (watch) waits[count++] = watch->changed;
    // The watch's event only ends the wait: KF_TakeDeviceEvents looks at
    // the thread's flag, not at the event.
    WaitForMultipleObjects(count, waits, FALSE, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
    scan();
}

// The ports are those the registry lists: serial devices all.
std::string KF_NotADevice(const std::string&) { return ""; }

std::string KF_DeviceProblem(const std::string& path)
{
    const std::string name = KF_StripDevicePrefix(path);
    if (name.empty()) return "no port name";
    const std::string device = "\\\\.\\" + name;
    const HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return "in use by another program (" + SystemText(error) + ")";
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "no such port (" + SystemText(error) + ")";
        return SystemText(error);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool serial = GetCommState(h, &dcb) != 0;
    CloseHandle(h);
    return serial ? "" : "not a serial device";
}

std::string KF_AskLowLatency(const std::string&, bool* granted)
{
    // A USB adapter's latency timer is a setting of its Windows driver (the
    // port's advanced properties); a program has no call to ask for it.
    *granted = false;
    return "not asked on Windows (the adapter driver's latency timer)";
}

std::string KF_FileProblem(const std::string& path)
{
    // As the readers open it: others may read it too, nobody may write it.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SystemText(GetLastError());
    char c;
    DWORD n = 0;
    const bool read = ReadFile(h, &c, 1, &n, nullptr) != 0;
    const DWORD error = GetLastError();
    CloseHandle(h);
    return read ? "" : SystemText(error);
}

// -- records -------------------------------------------------------------------------

struct KfRecordFile {
    HANDLE file = INVALID_HANDLE_VALUE;
};

KfRecordFile* KF_OpenRecordFile(const std::string& path, std::string* error)
{
    // Read access for the last byte, write access to take back a short
    // record; every write goes to the end of the file (KF_AppendRecord).
    const HANDLE h =
        CreateFileA(path.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = SystemText(GetLastError());
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *error = "not a regular file";
        CloseHandle(h);
        return nullptr;
    }
    auto* f = new KfRecordFile;
    f->file = h;
    return f;
}

std::string KF_AppendRecord(KfRecordFile* file, const std::string& line)
{
    if (!file) return "no record file";
    // A file whose last line was cut gets its line end first.
    std::string whole = line;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file->file, &size) && size.QuadPart > 0) {
        char last = '\n';
        DWORD got = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size.QuadPart - 1);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        if (ReadFile(file->file, &last, 1, &got, &at) && got == 1 && last != '\n') whole.insert(0, 1, '\n');
    }
    // One write at the end of the file (the offset 0xFFFFFFFF:0xFFFFFFFF
    // appends): the line lands whole, whatever else appends. A full disk
    // makes it short: what came of it is taken back.
    DWORD n = 0;
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFF;
    end.OffsetHigh = 0xFFFFFFFF;
    const BOOL wrote = WriteFile(file->file, whole.data(), static_cast<DWORD>(whole.size()), &n, &end);
    const DWORD error = wrote ? 0 : GetLastError();
    if (wrote && n == whole.size()) {
        if (!FlushFileBuffers(file->file)) return SystemText(GetLastError());
        return "";
    }
    const std::string why =
        !wrote ? SystemText(error)
               : "only " + std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes written";
    if (n > 0 && GetFileSizeEx(file->file, &size) && size.QuadPart >= n) {
        LARGE_INTEGER back{};
        back.QuadPart = size.QuadPart - n;
        if (!SetFilePointerEx(file->file, back, nullptr, FILE_BEGIN) || !SetEndOfFile(file->file))
            return why + "; the cut line could not be taken back: " + SystemText(GetLastError());
    }
    return why;
}

void KF_CloseRecordFile(KfRecordFile* file)
{
    if (!file) return;
    if (file->file != INVALID_HANDLE_VALUE) CloseHandle(file->file);
    delete file;
}

// -- time --------------------------------------------------------------------------

std::string KF_IsoTime(std::chrono::system_clock::time_point when)
{
    // 100 ns steps since 1601, as FILETIME counts.
    const int64_t unix100ns =
        std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
            when.time_since_epoch())
            .count();
    const uint64_t ticks = static_cast<uint64_t>(unix100ns + 116444736000000000LL);
    FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&utcFile, &utc)) return "";
    // The offset of that moment, summer time included.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME localFile{};
    SystemTimeToFileTime(&local, &localFile);
    const int64_t localTicks =
        static_cast<int64_t>((uint64_t(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime);
    const int64_t minutes = (localTicks - static_cast<int64_t>(ticks)) / 600000000LL;
    const long offset = static_cast<long>(minutes < 0 ? -minutes : minutes);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds,
                  minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

// -- the station -----------------------------------------------------------------

std::string KF_HostName()
{
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return "";
    return std::string(name, size);
}

// -- text ----------------------------------------------------------------------------

std::string KF_Utf8(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return Narrow(Wide(text), CP_UTF8);
    return text;
}
