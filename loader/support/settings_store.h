#pragma once
// Internals of the settings store that tests and the shell's start-up use.
#include <string>

// The full path of the settings file (empty before the first operation).
std::string APP_SettingsPath();
// Forgets the text and the path, so that the next operation reads the
// file again from the current data folder.
void APP_SettingsReset();
// A program that only borrows the defaults of a settings file: the next
// operation reads `path` (none when empty), and every change from then on
// stays in memory, so the file is never written. Until APP_SettingsReset.
void APP_SettingsUseReadOnly(const std::string& path);
