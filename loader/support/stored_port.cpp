// The port settings of the settings store.
#include "support/stored_port.h"

#include "support/settings.h"

// A flag is true only on result 0; a missing key leaves its field at 0.
AppStoredPort APP_ReadStoredPort()
{
    AppStoredPort p;
    p.hasBaudrate = APP_GetSettingInt("COM", "Baudrate", &p.baudrate) == 0;
    p.hasParity = APP_GetSettingInt("COM", "Parity", &p.parity) == 0;
    p.hasStopBits = APP_GetSettingInt("COM", "StopBits", &p.stopBits) == 0;
    p.hasPort = APP_GetSettingInt("COM", "Port", &p.port) == 0;
    // Result ignored: vport is cleared first, so a miss leaves it empty.
    APP_GetSettingString("COM", "VPort", p.vport, sizeof p.vport);
    return p;
}
