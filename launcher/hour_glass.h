#pragma once
// The busy indicator (an hourglass cursor that nests, the outermost section
// optionally marking a control in lime) and the pause that keeps the window
// alive. GUI thread only.
#include <cstdint>

#include "ignis_platform.h"

inline constexpr uint32_t clLime = 0x00FF00;

// Opens a busy section; the outermost one colours `control` lime (nullptr: none).
void StartHourGlass(UiControl control);
// Closes one section; after the last one the cursor and the control's colour
// are restored. A surplus call leaves the count at 0.
void StopHourGlass();
// Processes pending messages, then shows the hourglass again if a section is open.
void RefreshHourGlass();

// Returns after at least `ms` milliseconds, processing messages meanwhile in
// steps of 20 ms (5 ms below 10). The time is summed from the differences of
// successive tick counts, so a wrap of the counter neither ends the pause
// early nor lengthens it.
void WaitPumping(uint32_t ms);
