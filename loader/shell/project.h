#pragma once
// The project module: one project file (*.tamrin) at a time, held in memory
// while a shell operation transfers its keys, guarded by its own lock.
//
// The file is INI-like text: "[Section]" headers (names compared without
// regard to case, the line ended by a line break), entries "  Key = 123",
// "  Key = 0x1F" or "  Key = \"text\"" (keys compared with regard to case,
// an optional index "Key[3] = ..." is read and ignored). New keys go into
// their section in alphabetical order, new sections at the end.
//
// Every operation but PRJ_Open, PRJ_Create and PRJ_Close shows the warning
// "No project file opened." and does nothing while no project is open;
// PRJ_Close shows it when there is nothing to close. Failures are reported
// with APP_Error.
#include <cstdint>
#include <string>

// The largest project file the module reads or writes (1 MiB): a project
// holds a few short keys, so anything near this is not one of ours.
constexpr uint32_t PRJ_TEXT_MAX = 1u << 20;

// Closes any open project, then reads the file. True when it is open.
bool PRJ_Open(const char* path);
// Closes any open project; refuses a name that exists ("File already
// exist:\n%s"), else opens an empty project that the next PRJ_Save writes.
bool PRJ_Create(const char* path);
// Writes the text if it changed since it was read or last written: to
// `path`, or to the open project's own path when `path` is null or empty.
bool PRJ_Save(const char* path);
void PRJ_Close();

// 0 read, 1 otherwise (missing, a syntax error that was reported, or no
// project open). `dest` is cleared (size bytes) and receives at most
// size - 1 characters; `out` is set to 0 first.
int PRJ_GetString(const char* section, const char* key, char* dest, int size);
int PRJ_GetInt(const char* section, const char* key, int32_t* out);
// Replaces the key's line in place, or inserts a new entry. A text holding a
// double quote or a line break would not read back as written: it is
// refused with a report and the project stays as it was.
void PRJ_SetString(const char* section, const char* key, const char* text);
void PRJ_SetInt(const char* section, const char* key, int32_t value);

// -- reads that report nothing and show no box --------------------------------
enum PrjRead { PRJ_READ_OK = 0, PRJ_READ_MISSING = 1, PRJ_READ_BAD = 2 };
// As PRJ_GetString / PRJ_GetInt; on PRJ_READ_BAD `error` holds the message
// that the Get functions would report. PRJ_READ_MISSING when nothing is open.
PrjRead PRJ_PeekString(const char* section, const char* key, char* dest, int size, std::string& error);
PrjRead PRJ_PeekInt(const char* section, const char* key, int32_t* out, std::string& error);
