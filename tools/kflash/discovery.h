#pragma once
// How long -device auto and --list wait for an instrument to answer: as long
// as a connect of a run would (TimeoutConnect, or -exit,MS / --wait), with
// one connect request only, read with the connect time-out of the rate.
#include <cstdint>

#include "link/btl.h"

// A wait without end (0) is bounded here: a look for instruments must end.
constexpr int32_t FLASH_PROBE_ENDLESS_MS = 60000;

// The rule of the probe's exchange: one send, and receives that together
// cover `connectMs` (at least the two a connect has).
BtlRule FLASH_ProbeRule(uint32_t baud, int32_t connectMs);
