// POSIX stand-ins of the memory and file wrappers, for the native
// tests and tools. Windows sharing modes have no POSIX counterpart and are
// ignored; everything else follows the Win32 behaviour the callers expect.
#include "support/util_sys.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// malloc(0) may return null, so a zero size asks for one byte; a null result then always means the
// allocation failed and is reported on stderr.
void* UTIL_Alloc(uint32_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        std::fprintf(stderr, "Error: Failed to allocate 0x%.8X bytes of memory!\n",
                     static_cast<unsigned>(size));
    }
    return block;
}

// Size 0 becomes 1 for the same reason, so the block stays valid rather than being freed.
void* UTIL_Realloc(void* block, uint32_t size) { return std::realloc(block, size ? size : 1); }

void UTIL_Free(void* block) { std::free(block); }

namespace {

// Maps errno to the loader's open-error kinds; any code not listed becomes UTIL_OPEN_ERR_OTHER,
// e.g. EEXIST from an exclusive create.
UtilOpenError OpenErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
        return UTIL_OPEN_ERR_FILE_NOT_FOUND;
    case ENOTDIR:
        return UTIL_OPEN_ERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return UTIL_OPEN_ERR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return UTIL_OPEN_ERR_BAD_NAME;
    default:
        return UTIL_OPEN_ERR_OTHER;
    }
}
}   // namespace

UtilFile UTIL_OpenFile(const char* path, uint32_t flags)
{
    if (!path || !*path) {
        UTIL_NoteOpenError(UTIL_OPEN_ERR_FILE_NOT_FOUND);
        return UTIL_INVALID_FILE;
    }
    int mode;
    // Both access bits give O_RDWR; neither gives O_RDONLY.
    if ((flags & UTIL_OPEN_READ) && (flags & UTIL_OPEN_WRITE)) {
        mode = O_RDWR;
    } else if (flags & UTIL_OPEN_WRITE) {
        mode = O_WRONLY;
    } else {
        mode = O_RDONLY;
    }
    if (flags & UTIL_OPEN_CREATE) {
        mode |= O_CREAT;
        // UTIL_OPEN_NEW wins over UTIL_OPEN_TRUNCATE: with O_EXCL an existing file makes open
        // fail, so there is nothing to truncate.
        if (flags & UTIL_OPEN_NEW) {
            mode |= O_EXCL;
        } else if (flags & UTIL_OPEN_TRUNCATE) {
            mode |= O_TRUNC;
        }
    } else if (flags & UTIL_OPEN_TRUNCATE) {
        mode |= O_TRUNC;
    }
    // O_CLOEXEC keeps the descriptor out of programs started by exec; 0666 is then narrowed by the
    // umask.
    mode |= O_CLOEXEC;
    int fd = ::open(path, mode, 0666);
    if (fd < 0) {
        UTIL_NoteOpenError(OpenErrorFromErrno(errno));
        return UTIL_INVALID_FILE;
    }
    // A directory opens on POSIX but not as a Windows file.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        UTIL_NoteOpenError(UTIL_OPEN_ERR_ACCESS_DENIED);
        return UTIL_INVALID_FILE;
    }
    // The offset is moved to the end once, at open.
    if (flags & UTIL_OPEN_APPEND) {
        ::lseek(fd, 0, SEEK_END);
    }
    // Success is noted too, so a caller reading the last open error never sees a stale failure.
    UTIL_NoteOpenError(UTIL_OPEN_ERR_NONE);
    return static_cast<UtilFile>(fd);
}

int32_t UTIL_ReadFile(UtilFile file, void* buffer, uint32_t count)
{
    if (file == UTIL_INVALID_FILE) {
        return -1;
    }
    // Capped so the byte count fits the int32_t result; a larger request gives a short read.
    if (count > 0x7FFFFFFFu) {
        count = 0x7FFFFFFFu;
    }
    // Retries only on EINTR; 0 is end of file.
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, count);
        if (n >= 0) {
            return static_cast<int32_t>(n);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int32_t UTIL_WriteFile(UtilFile file, const void* buffer, uint32_t count)
{
    if (file == UTIL_INVALID_FILE) {
        return -1;
    }
    if (count > 0x7FFFFFFFu) {
        count = 0x7FFFFFFFu;
    }
    // Like WriteFile on a disk file: the whole count or a failure.
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    // write may take fewer bytes than asked, so it loops until the whole count is out.
    while (done < count) {
        ssize_t n = ::write(static_cast<int>(file), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already written are reported as a short count rather than as -1.
            return done ? static_cast<int32_t>(done) : -1;
        }
        // A write of zero bytes ends the loop, so it cannot spin forever.
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

void UTIL_CloseFile(UtilFile file)
{
    if (file != UTIL_INVALID_FILE) {
        ::close(static_cast<int>(file));
    }
}

uint32_t UTIL_GetFileSize(UtilFile file)
{
    struct stat st;
    // 0xFFFFFFFF is the failure value, so a size that large or larger also reads as failure.
    if (file == UTIL_INVALID_FILE || fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) >= 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(st.st_size);
}

uint32_t UTIL_GetFileAttributes(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        return 0xFFFFFFFFu;
    }
    // The Windows attribute bits: read-only 0x01, directory 0x10, normal 0x80.
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= 0x10;
    }
    // Read-only only when no write bit is set for owner, group or others.
    if ((st.st_mode & 0222) == 0) {
        attributes |= 0x01;
    }
    // With no bit set, a plain file is given the normal bit 0x80 instead of 0.
    return attributes ? attributes : 0x80;
}

// A null path gives false without calling unlink.
bool UTIL_DeleteFile(const char* path) { return path && ::unlink(path) == 0; }
