// kflash: the loader's unattended command line as a native program for one
// or several instruments, and the production bench's station. `kflash
// --help` tells how to use it.
#include <string>
#include <vector>

#include "args.h"
#include "check.h"
#include "console.h"
#include "fleet.h"
#include "platform.h"
#include "run.h"

namespace {

int Usage(const std::string& message)
{
    KF_Write(KF_STDERR, (message.empty() ? "" : "Error: " + message + "\n") + FLASH_UsageHint());
    return FLASH_USAGE;
}

// The same device twice would make the second run fail to open it; a link
// and the device it names are the same device.
std::string Twice(const std::vector<std::string>& devices)
{
    std::vector<std::string> seen;
    for (const std::string& d : devices) {
        const std::string key = KF_DeviceKey(d);
        const std::string same = key.empty() ? d : key;
        for (const std::string& s : seen)
            if (s == same) return d;
        seen.push_back(same);
    }
    return "";
}

}   // namespace

int main(int argc, char** argv)
{
    // Before any thread exists (console.h, children.h).
    KF_BlockStops();
    CONSOLE_Install();

    const FlashArguments a = FLASH_SplitArguments(argc, argv);
    if (a.none) return Usage("");
    if (a.help) {
        KF_Write(KF_STDOUT, FLASH_HelpText());
        return FLASH_OK;
    }
    if (a.version) {
        KF_Write(KF_STDOUT, FLASH_VersionText());
        return FLASH_OK;
    }
    if (a.probe) {
        if (!a.error.empty()) return Usage(a.error);
        return FLASH_Probe(a);
    }
    // Everything the run will use is checked before any device is opened:
    // what no row knows first, then the command line's own shape, the values
    // and the job, the settings file.
    const std::string unknown = FLASH_UnknownOption(a);
    if (!unknown.empty()) return Usage(unknown);
    if (!a.error.empty()) return Usage(a.error);
    if (!a.child) {
        for (const std::string& p : FLASH_Ports(a)) {
            const std::string problem = KF_CheckPattern(p);
            if (!problem.empty()) return Usage("--ports " + p + ": " + problem);
        }
        const std::string twice = Twice(a.devices);
        if (!twice.empty()) return Usage("device given twice: " + twice);
    }
    const std::string words = FLASH_CheckWords(a);
    if (!words.empty()) return Usage(words);
    if (a.hasSettings) {
        const std::string settings = FLASH_CheckSettingsFile(a.settings);
        if (!settings.empty()) return Usage(settings);
    }
    if (a.child) return FLASH_Run(a);
    if (a.watch) return STATION_Run(a);
    if (a.list) return FLEET_List(a);
    // A log file is kept by the parent of runs: one device runs as one of several.
    if (a.autoDevice || a.devices.size() > 1 || !a.log.empty()) return FLEET_Run(a);
    return FLASH_Run(a);
}
