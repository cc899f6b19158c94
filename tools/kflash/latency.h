#pragma once
// The port kflash opens: the platform's serial device with low latency asked
// for right after each open. USB serial adapters hand received bytes on in
// slices of their latency timer (16 ms) unless asked; with one exchange per
// block that costs much of a flash. A driver that refuses leaves the port as
// it was: nothing else changes.
#include <string>

#include "link/com.h"

// How low latency is asked for: the system's call (KF_AskLowLatency), or a
// test's. `path` is the device as the port opened it.
using FlashLatencyAsk = std::string (*)(const std::string& path, bool* granted);

// The device table that opens through `inner` and then asks; every other
// operation is `inner`'s own. Install it with COM_SetDeviceOps.
const ComDeviceOps* FLASH_LowLatencyPort(const ComDeviceOps* inner, FlashLatencyAsk ask);

// What the last open's request came to, for the log; "" before any open.
std::string FLASH_LatencyOutcome();
bool FLASH_LatencyGranted();
