// Program and settings folders of the native builds. Tests choose the
// settings folder with KAL_DATA_FOLDER; otherwise it is the program's folder.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/util.h"

namespace {
// The callers' sizes are ints; none is negative, and none may become a huge one.
size_t Room(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }

std::string ProgramFile()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("program");
}
}   // namespace

void UTIL_GetProgramFile(char* dest, int size) { UTIL_CopyText(dest, Room(size), ProgramFile()); }

void UTIL_GetProgramFolder(char* dest, int size)
{
    const std::string file = ProgramFile();
    const size_t slash = file.rfind('/');
    UTIL_CopyText(dest, Room(size),
                  slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1));
}

void UTIL_GetDataFolder(char* dest, int size)
{
    const char* env = std::getenv("KAL_DATA_FOLDER");
    if (env && *env) {
        std::string folder = env;
        if (folder.back() != '/') folder += '/';
        UTIL_CopyText(dest, Room(size), folder);
        return;
    }
    UTIL_GetProgramFolder(dest, size);
}
