// Applying the options sheet's values.
#include "shell/options.h"

#include <cstring>

#include "link/link.h"
#include "shell/job_guard.h"
#include "support/ini_reader.h"
#include "support/report.h"
#include "support/util.h"

OptionsState g_options;

bool APP_OptionsDiffer(const OptionsRecord& a, const OptionsRecord& b)
{
    return std::memcmp(&a, &b, sizeof a) != 0;
}

void APP_OptionsSetPort(OptionsRecord& r, const char* name)
{
    std::memset(r.port.port_name, 0, sizeof r.port.port_name);
    UTIL_CopyText(r.port.port_name, sizeof r.port.port_name, name);
}

void APP_OptionsSetPassword(OptionsRecord& r, const char* password)
{
    std::memset(r.password, 0, sizeof r.password);
    UTIL_CopyText(r.password, sizeof r.password, password);
}

int APP_ApplyOptions(std::string* busy)
{
    OptionsState& o = g_options;
    if (!APP_OptionsDiffer(o.pending, o.current)) return 0;
    // A job may have begun while the sheet was open (the first command of a
    // list): stopping the worker now would cut it off. The sheet keeps what
    // the user chose, to be applied once the job has ended.
    const char* what = "Changing the options";
    if (APP_RefuseIfBusy(what)) {
        if (busy) *busy = APP_BusyText(what);
        return 1;
    }
    // A port name the settings file could not keep is refused and stays as
    // it was; the other values still apply. The serial module stores the
    // port, while a password is only used (APP_SetPassword says so).
    bool refused = false;
    if (!UTIL_IniStorableText(o.pending.port.port_name)) {
        APP_Error("The port name must not contain a double quote (\") or a line break");
        APP_OptionsSetPort(o.pending, o.current.port.port_name);
        refused = true;
    }
    if (!APP_OptionsDiffer(o.pending, o.current)) return refused ? 1 : 0;
    COM_CloseProbeHandles();
    LINK_Stop();
    const int rc = COM_Reconfigure(o.pending.port);
    // A port that does not open leaves the serial module closed under the new
    // name: the old port goes back into force before the worker polls again.
    if (rc != 0) COM_Reconfigure(o.current.port);
    if (rc == 0) {
        o.current = o.pending;
        // Taken while the worker is stopped: it reads the password at every poll.
        APP_SetPassword(o.current.password,
                        static_cast<int>(strnlen(o.current.password, sizeof o.current.password)));
    }
    // Restarted whatever the result: a changed password counts from the next poll.
    LINK_Start();
    if (rc != 0) {
        o.pending.port = o.current.port;
        return 1;
    }
    COM_CloseProbeHandles();
    return refused ? 1 : 0;
}
