#pragma once
// The port settings of the settings store, checked against the ports present
// and applied to the serial module.
#include <cstdint>

#include "link/com.h"

// The stored port settings over the defaults (COM_DefaultSettings): a baud
// rate outside the list is reported and taken as 9600, a missing one writes
// the first-run "Parity" and "StopBits"; the port is "VPort", or COM<Port+1>
// when that is empty (`firstPort`, zero-based, for a "Port" out of range or
// missing). Read over APP_ReadStoredPort, the one reader of the keys.
COM_Settings APP_ReadStoredComSettings(int firstPort);

// Reads the stored port settings and applies them; reports a baud rate
// outside the list, settings that cannot be applied, and a system without
// COM ports. A running link worker is stopped while the port changes and
// started again afterwards. Not while a target job runs.
void APP_LoadComSettings();

// The port the start-up's APP_LoadComSettings takes instead of the stored
// one (the port a command line that ends by itself names: a stored port that
// is gone must not fail a run that brings its own), when that port is
// present. Empty: the stored one.
void APP_SetStartPort(const char* name);

// Whether `baud` is one of the nine rates the loader offers (1200 ... 230400).
bool APP_KnownBaudRate(int32_t baud);
