// Program and settings folders on Windows.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "support/util.h"
#include "support/util_sys.h"

namespace {
// The callers' sizes are ints; none is negative, and none may become a huge one.
size_t Room(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }
}   // namespace

void UTIL_GetProgramFile(char* dest, int size)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    UTIL_CopyText(dest, Room(size), path);
}

void UTIL_GetProgramFolder(char* dest, int size)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    const UtilPathParts parts = UTIL_SplitPath(path);
    UTIL_CopyText(dest, Room(size), parts.drive + parts.folder);
}

void UTIL_GetDataFolder(char* dest, int size)
{
    char folder[MAX_PATH] = {};
    UTIL_GetProgramFolder(folder, sizeof folder);
    // Can a file be created here? Try a temporary one and remove it again.
    char probe[MAX_PATH] = {};
    bool writable = false;
    if (GetTempFileNameA(folder, "DRAVIK", 0, probe) != 0) {
        const UtilFile f = UTIL_OpenFile(probe, UTIL_OPEN_WRITE | UTIL_OPEN_CREATE | UTIL_OPEN_TRUNCATE);
        writable = f != UTIL_INVALID_FILE;
        if (writable) UTIL_CloseFile(f);
        UTIL_DeleteFile(probe);
    }
    if (writable) {
        UTIL_CopyText(dest, Room(size), folder);
        return;
    }
    char appData[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, appData);
    std::string result = std::string(appData) + "\\DRAVIK\\";
    CreateDirectoryA(result.c_str(), nullptr);   // an existing folder is fine
    UTIL_CopyText(dest, Room(size), result);
}
