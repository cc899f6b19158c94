// The parts of the system wrappers that are the same on every platform.
#include "support/util_sys.h"

namespace {
// Per thread: the link worker opens the port while the GUI thread opens files.
thread_local UtilOpenError t_lastOpenError = UTIL_OPEN_ERR_NONE;
}   // namespace

UtilOpenError UTIL_LastOpenError() { return t_lastOpenError; }

void UTIL_NoteOpenError(UtilOpenError reason) { t_lastOpenError = reason; }

bool UTIL_FileExists(const char* path)
{
    // A test for existence must not change the reason a caller is about to report.
    const UtilOpenError saved = t_lastOpenError;
    const UtilFile f = UTIL_OpenFile(path, UTIL_OPEN_READ);
    t_lastOpenError = saved;
    if (f == UTIL_INVALID_FILE) return false;
    UTIL_CloseFile(f);
    return true;
}
