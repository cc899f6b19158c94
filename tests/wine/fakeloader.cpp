// fakeloader.exe: stands in for the loader in the launcher's Wine tests.
//
// Copied into a delivery folder under the name the launch configuration's
// template names, it writes fakeloader.out next to itself:
//   cmdline=<its command line as received>
//   cwd=<its current directory>
//   entry=<name>            one line per entry of the current directory
// then sleeps for the milliseconds in fakeloader.sleep (if that file exists)
// and exits with the status in fakeloader.status (0 without that file).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string OwnFolder()
{
    char path[MAX_PATH * 2] = "";
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    const std::string::size_type slash = p.find_last_of('\\');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

long ReadNumber(const std::string& path, long otherwise)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return otherwise;
    char buf[32] = "";
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    return std::strtol(buf, nullptr, 10);
}

}   // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string folder = OwnFolder();
    std::string out = "cmdline=" + std::string(GetCommandLineA()) + "\r\n";
    char cwd[MAX_PATH * 2] = "";
    GetCurrentDirectoryA(sizeof cwd, cwd);
    out += "cwd=" + std::string(cwd) + "\r\n";
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA("*", &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            out += "entry=" + std::string(fd.cFileName) + "\r\n";
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    // Written under another name first, so a test never reads half a file.
    const std::string part = folder + "fakeloader.part", done = folder + "fakeloader.out";
    if (std::FILE* f = std::fopen(part.c_str(), "wb")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        MoveFileExA(part.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const long sleep = ReadNumber(folder + "fakeloader.sleep", 0);
    if (sleep > 0) Sleep(static_cast<DWORD>(sleep));
    return static_cast<int>(ReadNumber(folder + "fakeloader.status", 0));
}
