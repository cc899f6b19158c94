// Start-up: the stored port settings, checked against the ports present.
#include <cstdio>
#include <cstring>

#include "shell/com_settings.h"

#include "link/com.h"
#include "link/link.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/stored_port.h"
#include "support/texts.h"

namespace {
char g_startPort[COM_PORT_NAME_SIZE] = {};
}   // namespace

void APP_SetStartPort(const char* name)
{
    std::snprintf(g_startPort, sizeof g_startPort, "%s", name ? name : "");
}

bool APP_KnownBaudRate(int32_t baud)
{
    static const int32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (int32_t r : rates)
        if (r == baud) return true;
    return false;
}

COM_Settings APP_ReadStoredComSettings(int firstPort)
{
    AppStoredPort stored = APP_ReadStoredPort();
    COM_Settings w = COM_DefaultSettings("");
    if (stored.hasBaudrate) {
        int32_t baud = stored.baudrate;
        if (!APP_KnownBaudRate(baud)) {
            APP_Error(TXT_ILLEGAL_BAUDRATE_RESET);
            baud = 9600;
        }
        w.baud_rate = static_cast<uint32_t>(baud);
    } else {
        // The first run: its line settings are written, and then taken as
        // the store holds them.
        APP_SetSettingInt("COM", "Parity", 1);
        APP_SetSettingInt("COM", "StopBits", 0);
        stored = APP_ReadStoredPort();
    }
    int32_t port = stored.hasPort ? stored.port : firstPort;
    if (stored.hasParity) w.parity = static_cast<uint8_t>(stored.parity);
    if (stored.hasStopBits) w.stop_bits = static_cast<uint8_t>(stored.stopBits);
    std::snprintf(w.port_name, sizeof w.port_name, "%s", stored.vport);
    if (w.port_name[0] == '\0') {
        // Port numbers outside 0..255 are not COM ports; they fall back to the first present.
        if (port < 0 || port >= COM_PROBE_PORTS) port = firstPort;
        std::snprintf(w.port_name, sizeof w.port_name, "COM%d", static_cast<int>(port) + 1);
    }
    return w;
}

void APP_LoadComSettings()
{
    int present[COM_PROBE_PORTS];
    const int count = COM_ProbePorts(present);
    COM_CloseProbeHandles();
    if (count == 0) {
        APP_Error(TXT_NO_COM_PORTS_FOUND_IN_SYSTEM);
        return;
    }
    char first[16];
    std::snprintf(first, sizeof first, "COM%d", present[0] + 1);
    const COM_Settings defaults = COM_DefaultSettings(first);
    COM_Settings w = APP_ReadStoredComSettings(present[0]);
    // The port a command line names, when it is there: the stored one may be
    // gone since the last run. One that is not there is left to the option,
    // which reports it once.
    for (int i = 0; i < count && g_startPort[0]; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", present[i] + 1);
        if (std::strcmp(name, g_startPort) == 0) std::snprintf(w.port_name, sizeof w.port_name, "%s", name);
    }
    // The serial module has no lock: a running link worker must not use the
    // port while it changes (a project opened with other port settings).
    bool restart = false;
    if (LINK_IsRunning()) {
        COM_Settings now{};
        restart = COM_GetSettings(&now) != 0 || !COM_SettingsEqual(now, w);
        if (restart) LINK_Stop();
    }
    if (COM_Reconfigure(w) != 0) {
        COM_Reconfigure(defaults);
        APP_Error(TXT_ILLEGAL_COM_SETTINGS_RESET_TO_DEFAULTS);
    }
    if (restart) LINK_Start();
}
