#pragma once
// The values the data commands take from outside, checked before anything
// is read or written: the file type a name asks for, and a read back range.
// The command line checks its options with them as the data commands do.
#include <cstdint>

// APP_FILE_HEX for the extension .hex, APP_FILE_MOT for .mot (any case), -1
// otherwise; an extension longer than 10 characters counts as none.
int APP_FileTypeFromName(const char* path);

// A read back from start to end (both inclusive).
enum AppReadBackCheck {
    APP_READBACK_OK = 0,
    APP_READBACK_EMPTY,       // end is not above start
    APP_READBACK_TOO_LARGE,   // more bytes than a 32-bit count holds
};
AppReadBackCheck APP_CheckReadBack(int64_t start, int64_t end, uint32_t* count);
