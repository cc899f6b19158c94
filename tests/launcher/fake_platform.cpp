/*
 * Implements the launcher's platform services on the one shared fake: ticks and sleeps move a
 * counter the test controls, pumps and cursors are recorded, and colours are read or written only
 * for controls present in the map, each write counted.
 */
#include "fake_platform.h"

FakePlatform& Fake()
{
    static FakePlatform f;
    return f;
}

void FakeReset() { Fake() = FakePlatform{}; }

uint32_t IGNIS_TickCount() { return Fake().tick; }

void IGNIS_Sleep(uint32_t ms)
{
    Fake().sleeps.push_back(ms);
    // Unsigned addition lets the counter pass 2^32 and start again from small values.
    Fake().tick += ms + Fake().sleepExtra;   // wraps like the real counter
}

bool IGNIS_ApplicationExists() { return Fake().applicationExists; }

void IGNIS_ProcessMessages() { ++Fake().pumps; }

void IGNIS_SetScreenCursor(int cursor) { Fake().cursors.push_back(cursor); }

bool IGNIS_GetControlColour(UiControl control, uint32_t* colour)
{
    auto it = Fake().colours.find(control);
    if (it == Fake().colours.end()) return false;
    *colour = it->second;
    return true;
}

bool IGNIS_SetControlColour(UiControl control, uint32_t colour)
{
    auto it = Fake().colours.find(control);
    if (it == Fake().colours.end()) return false;
    it->second = colour;
    ++Fake().colourWrites;
    return true;
}
