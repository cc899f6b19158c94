#pragma once
// The launcher's small component layer, its system services: registry reading, folder
// search and whole-file reading, with the error texts the launcher reports.
#include <windows.h>

#include <string>
#include <vector>

#include "win32/ui_handles.h"

// Opens `path` under `root` for reading. False when the key cannot be opened.
bool UI_RegOpenRead(HKEY root, const char* path, UiRegKey* key);
// The names of the key's values, in the order the registry lists them.
std::vector<std::string> UI_RegValueNames(HKEY key);

enum RegReadResult : int { kRegRead = 0, kRegWrongType = 1, kRegMissing = 2 };
// A text value (REG_SZ or REG_EXPAND_SZ). Another type gives kRegWrongType and
// the text "Invalid data type for '<name>'".
int UI_RegReadString(HKEY key, const std::string& name, std::string* value, std::string* errorText);

// The names of the entries of `folder` (ending in '\') that match `pattern`,
// in the order the file system returns them: files and folders, hidden and
// system ones included.
std::vector<std::string> UI_FindEntries(const std::string& folder, const char* pattern);

// The whole file as 8-bit text. -1 when it cannot be opened or read; the text
// then reads: Cannot open file "<path>". <system text>
int UI_ReadWholeFile(const std::string& path, std::string* data, std::string* errorText);
