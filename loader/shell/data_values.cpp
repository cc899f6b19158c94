// The file type a name asks for and the check of a read back range.
#include "shell/data_values.h"

#include <cctype>
#include <cstring>

#include "shell/app_data.h"
#include "support/util.h"

int APP_FileTypeFromName(const char* path)
{
    char ext[11] = {};   // an extension of up to 10 characters, dot included
    UTIL_GetFileExt(path, ext, sizeof ext);
    for (char* c = ext; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    if (std::strcmp(ext, ".hex") == 0) return APP_FILE_HEX;
    if (std::strcmp(ext, ".mot") == 0) return APP_FILE_MOT;
    return -1;
}

AppReadBackCheck APP_CheckReadBack(int64_t start, int64_t end, uint32_t* count)
{
    if (end <= start) return APP_READBACK_EMPTY;
    const int64_t n = end - start + 1;
    // The job counts in a signed 32-bit number; a larger count would read
    // nothing and call it done.
    if (n > 0x7FFFFFFF) return APP_READBACK_TOO_LARGE;
    *count = static_cast<uint32_t>(n);
    return APP_READBACK_OK;
}
