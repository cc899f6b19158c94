#pragma once
// The values of the options sheet and what applying them does, without the
// sheet itself (win32/options_win32.cpp).
#include <string>

#include "link/com.h"
#include "support/settings.h"

// Compared and copied as a whole, byte by byte: every writer keeps the unused
// rest of the texts zero.
struct OptionsRecord {
    COM_Settings port;
    char password[APP_PASSWORD_SIZE];
};

// The sheet's two records: what is in force, and what the pages show.
struct OptionsState {
    OptionsRecord current{};
    OptionsRecord pending{};
};
extern OptionsState g_options;

bool APP_OptionsDiffer(const OptionsRecord& a, const OptionsRecord& b);
// Texts of at most 99 characters into a record's zero-filled field.
void APP_OptionsSetPort(OptionsRecord& r, const char* name);
void APP_OptionsSetPassword(OptionsRecord& r, const char* password);

// Applies pending: stops the link worker, reconfigures the port, starts the
// worker again and takes the password over. When the port cannot take the
// new settings (the serial module has reported why), the old port is put
// back in force, pending's port goes back to current's and nothing else
// changes. A port name that holds a double quote or a line break is reported
// and goes back to current's; the other values apply. While a target job or
// a command list runs nothing applies (APP_RefuseIfBusy) and pending stays;
// `busy` then gets the reason, which no box has shown yet.
// 0 applied or nothing to do, 1 refused (in whole or in part).
int APP_ApplyOptions(std::string* busy = nullptr);
