// Memory and file wrappers over the Win32 kernel services.
#include <windows.h>

#include <cstdio>

#include "support/util_sys.h"
#include "support/texts.h"

void* UTIL_Alloc(uint32_t size)
{
    // HeapAlloc is asked for at least one byte, so a zero size still yields a block that UTIL_Free
    // can release.
    void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (!block) {
        char text[80];
        // The formatted message is cut to the 80-byte buffer by snprintf if it is longer.
        std::snprintf(text, sizeof text, TXT_FAILED_TO_ALLOCATE, static_cast<unsigned>(size));
        // With no owner window, MB_TOPMOST keeps the box above the other windows.
        MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONSTOP | MB_TASKMODAL | MB_TOPMOST);
    }
    return block;
}

void* UTIL_Realloc(void* block, uint32_t size)
{
    // A null block becomes a fresh allocation, as HeapReAlloc needs an existing block; on failure
    // null comes back without a message.
    if (!block) {
        return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    }
    return HeapReAlloc(GetProcessHeap(), 0, block, size ? size : 1);
}

void UTIL_Free(void* block)
{
    if (block) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

namespace {

// Maps the GetLastError codes that the open-failure messages tell apart; every other code, a
// sharing violation included, becomes UTIL_OPEN_ERR_OTHER.
UtilOpenError OpenErrorFromCode(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return UTIL_OPEN_ERR_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
        return UTIL_OPEN_ERR_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return UTIL_OPEN_ERR_ACCESS_DENIED;
    case ERROR_INVALID_DRIVE:
        return UTIL_OPEN_ERR_INVALID_DRIVE;
    case ERROR_INVALID_NAME:
        return UTIL_OPEN_ERR_BAD_NAME;
    default:
        return UTIL_OPEN_ERR_OTHER;
    }
}
}   // namespace

UtilFile UTIL_OpenFile(const char* path, uint32_t flags)
{
    DWORD access = 0;
    if (flags & UTIL_OPEN_READ) access |= GENERIC_READ;
    if (flags & UTIL_OPEN_WRITE) access |= GENERIC_WRITE;
    DWORD share = 0;
    if (flags & UTIL_OPEN_SHARE_READ) share |= FILE_SHARE_READ;
    if (flags & UTIL_OPEN_SHARE_WRITE) share |= FILE_SHARE_WRITE;
    DWORD disposition;
    // For example, READ|WRITE|CREATE|TRUNCATE (0x33) gives CREATE_ALWAYS, and NEW beats TRUNCATE
    // when both come with CREATE. TRUNCATE without CREATE gives TRUNCATE_EXISTING, which fails on
    // a missing file.
    if (flags & UTIL_OPEN_CREATE) {
        if (flags & UTIL_OPEN_NEW) {
            disposition = CREATE_NEW;
        } else if (flags & UTIL_OPEN_TRUNCATE) {
            disposition = CREATE_ALWAYS;
        } else {
            disposition = OPEN_ALWAYS;
        }
    } else if (flags & UTIL_OPEN_TRUNCATE) {
        disposition = TRUNCATE_EXISTING;
    } else {
        disposition = OPEN_EXISTING;
    }
    // A null path is passed as an empty name, so it fails like any bad name and its reason is
    // recorded below.
    HANDLE h =
        CreateFileA(path ? path : "", access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The reason is stored for this thread before returning, where UTIL_LastOpenError and
        // UTIL_FileExists read it.
        UTIL_NoteOpenError(OpenErrorFromCode(GetLastError()));
        return UTIL_INVALID_FILE;
    }
    if (flags & UTIL_OPEN_APPEND) {
        SetFilePointer(h, 0, nullptr, FILE_END);
    }
    // A successful open clears the reason left by an earlier failure on this thread.
    UTIL_NoteOpenError(UTIL_OPEN_ERR_NONE);
    return reinterpret_cast<UtilFile>(h);
}

int32_t UTIL_ReadFile(UtilFile file, void* buffer, uint32_t count)
{
    DWORD done = 0;
    // UTIL_INVALID_FILE is refused before any system call, so a handle from a failed open gives -1
    // here as in UTIL_WriteFile.
    if (file == UTIL_INVALID_FILE ||
        !ReadFile(reinterpret_cast<HANDLE>(file), buffer, count, &done, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(done);
}

int32_t UTIL_WriteFile(UtilFile file, const void* buffer, uint32_t count)
{
    DWORD done = 0;
    if (file == UTIL_INVALID_FILE ||
        !WriteFile(reinterpret_cast<HANDLE>(file), buffer, count, &done, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(done);
}

void UTIL_CloseFile(UtilFile file)
{
    if (file != UTIL_INVALID_FILE) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
    }
}

uint32_t UTIL_GetFileSize(UtilFile file)
{
    if (file == UTIL_INVALID_FILE) {
        return 0xFFFFFFFFu;
    }
    // With no high-part pointer the system returns only the low 32 bits of the size, and
    // 0xFFFFFFFF when the call fails.
    return GetFileSize(reinterpret_cast<HANDLE>(file), nullptr);
}

uint32_t UTIL_GetFileAttributes(const char* path) { return GetFileAttributesA(path ? path : ""); }

// A null path gives false without a system call.
bool UTIL_DeleteFile(const char* path) { return path && DeleteFileA(path) != 0; }
