/*
 * Finds the running program's folder and starts a child process, optionally waiting for it while
 * the GUI message queue keeps being handled so the launcher's windows stay painted. Process and
 * thread handles are held by owner objects, so both are closed on every return.
 */
#include "win32/support_win32.h"

#include <windows.h>

#include <vector>

#include "win32/ui_app.h"
#include "win32/ui_handles.h"

std::string GetAppDir()
{
    std::string path(MAX_PATH, '\0');
    // GetModuleFileNameA returns the buffer size when the path was cut short, so only a count
    // below the size proves the whole path fit; a 300-character path into 260 bytes returns 260,
    // the buffer grows to 520 and the call repeats.
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);   // cut short: try a larger buffer
    }
    // Keeps everything up to and including the last separator; the colon covers a bare drive
    // prefix. A name with no separator gives an empty folder.
    const std::string::size_type slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

RunResult RunProcessAndWait(const std::string& cmdLine, const std::string& currentDir, bool noWait,
                            uint32_t* exitCode)
{
    *exitCode = 0;
    std::vector<char> line(cmdLine.begin(), cmdLine.end());
    line.push_back('\0');   // CreateProcess may write into the command line
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        currentDir.empty() ? nullptr : currentDir.c_str(), &si, &pi))
        return kRunNotStarted;
    UiKernelHandle process(pi.hProcess);
    UiKernelHandle thread(pi.hThread);
    if (!noWait) {
        while (WaitForSingleObject(process.Get(), 2) == WAIT_TIMEOUT) UI_ProcessMessages();
    }
    DWORD code = 0;
    // Also reached with noWait while the process may still run; GetExitCodeProcess then reports
    // STILL_ACTIVE (259) as the code.
    if (!GetExitCodeProcess(process.Get(), &code)) return kRunCodeUnreadable;
    *exitCode = code;
    return kRunExited;
}
