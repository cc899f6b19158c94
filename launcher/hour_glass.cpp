/*
 * Keeps a nesting count of busy sections for the GUI thread. StartHourGlass raises the count and
 * shows the hourglass cursor. Only the section that takes the count from 0 to 1 may colour a
 * control lime, after saving the control's colour. StopHourGlass lowers the count, and at zero it
 * restores the default cursor and the saved colour. RefreshHourGlass and WaitPumping process
 * messages meanwhile and show the hourglass again while a section is open, so each Start must be
 * matched by one Stop.
 */
#include "hour_glass.h"

namespace {
struct {
    int32_t count = 0;
    UiControl control = nullptr;   // marked by the outermost section
    uint32_t savedColour = 0;
} g_hourGlass;   // GUI thread only
}   // namespace

void StartHourGlass(UiControl control)
{
    ++g_hourGlass.count;
    IGNIS_SetScreenCursor(crHourGlass);
    if (g_hourGlass.count != 1) return;
    g_hourGlass.control = nullptr;
    uint32_t colour = 0;
    // A control whose colour cannot be read is left unmarked, and inner sections never mark one
    // later.
    if (control && IGNIS_GetControlColour(control, &colour)) {
        g_hourGlass.control = control;
        g_hourGlass.savedColour = colour;
        IGNIS_SetControlColour(control, clLime);
        RefreshHourGlass();
    }
}

void StopHourGlass()
{
    --g_hourGlass.count;
    if (g_hourGlass.count > 0) {
        IGNIS_SetScreenCursor(crHourGlass);
        return;
    }
    g_hourGlass.count = 0;
    IGNIS_SetScreenCursor(crDefault);
    if (g_hourGlass.control) IGNIS_SetControlColour(g_hourGlass.control, g_hourGlass.savedColour);
    g_hourGlass.control = nullptr;
    RefreshHourGlass();
}

void RefreshHourGlass()
{
    IGNIS_ProcessMessages();
    if (g_hourGlass.count != 0) IGNIS_SetScreenCursor(crHourGlass);
}

void WaitPumping(uint32_t ms)
{
    if (ms == 0) return;
    const uint32_t step = ms < 10 ? 5 : 20;
    uint32_t last = IGNIS_TickCount();
    uint64_t elapsed = 0;
    // Unsigned differences stay right across the wrap of the counter.
    auto passed = [&]() {
        const uint32_t now = IGNIS_TickCount();
        elapsed += static_cast<uint32_t>(now - last);
        last = now;
        // Strictly greater, so at least `ms` has passed when this returns true.
        return elapsed > ms;
    };
    for (;;) {
        if (passed()) return;
        if (IGNIS_ApplicationExists()) IGNIS_ProcessMessages();
        IGNIS_Sleep(step);
        if (passed()) return;
    }
}
