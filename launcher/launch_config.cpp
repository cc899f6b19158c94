#include "launch_config.h"

#include "ignis_text.h"

bool LCFG_HasAllPlaceholders(std::string_view cmdTemplate)
{
    const std::string upper = UpperCaseAscii(cmdTemplate);
    for (const char* p : {"%DIR%", "%FILE%", "%PWD%", "%BAUD%", "%COM%"})
        if (upper.find(p) == std::string::npos) return false;
    return true;
}

LaunchConfig LCFG_Read(const TAppIniFile& ini)
{
    LaunchConfig c;
    if (ini.ReadString(kLaunchSection, "Sign", "") == kLaunchSignature) {
        c.CmdTemplate = ini.ReadString(kLaunchSection, "CMDLINE", kDefaultCmdLine);
        if (!LCFG_HasAllPlaceholders(c.CmdTemplate)) c.CmdTemplate.clear();
    }
    c.Password = ini.ReadString(kLaunchSection, "PWD", kDefaultPassword);
    c.BaudRate = ini.ReadString(kLaunchSection, "BAUD", kDefaultBaudRate);
    return c;
}

std::string LCFG_FillTemplate(const std::string& cmdTemplate, const FlashValues& values)
{
    std::string line = cmdTemplate;
    ReplaceAllText(line, "%DIR%", values.AppDir);
    ReplaceAllText(line, "%FILE%", values.FirmwareFile);
    ReplaceAllText(line, "%COM%", LowerCaseAscii(values.PortText));
    ReplaceAllText(line, "%PWD%", values.Password);
    ReplaceAllText(line, "%BAUD%", values.BaudRate);
    return line;
}

FlashOutcome LCFG_Outcome(RunResult run, uint32_t exitCode)
{
    switch (run) {
    case kRunExited:
        return exitCode == 0 ? kFlashSucceeded : kFlashFailed;
    case kRunNotStarted:
        return kFlashNotStarted;
    case kRunCodeUnreadable:
    default:
        return kFlashFailed;
    }
}
