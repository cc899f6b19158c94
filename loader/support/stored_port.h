#pragma once
// The port settings the settings store keeps in its section "COM": the one
// reader of those keys. It tells what is there and what is missing; the
// serial module's first use and the shell's loading of the settings put
// their own defaults over what is missing.
#include <cstdint>

struct AppStoredPort {
    bool hasBaudrate = false;
    bool hasParity = false;
    bool hasStopBits = false;
    bool hasPort = false;
    int32_t baudrate = 0;
    int32_t parity = 0;
    int32_t stopBits = 0;
    int32_t port = 0;       // "Port": the zero-based COM port number
    char vport[100] = {};   // "VPort": the port's name; empty when missing
};

AppStoredPort APP_ReadStoredPort();
