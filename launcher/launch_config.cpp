/*
 * Builds a LaunchConfig from the launch section of an INI file, checks that a command template
 * holds all five placeholders, fills them from FlashValues, reports which value holds a double
 * quote, and maps a run result to a flash outcome. A template is kept only when the Sign key
 * equals kLaunchSignature and every placeholder is present; otherwise CmdTemplate stays empty. The
 * password and the baud rate are read in either case, with their defaults when missing.
 */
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
        // This applies to a template read from the file and to kDefaultCmdLine alike.
        if (!LCFG_HasAllPlaceholders(c.CmdTemplate)) c.CmdTemplate.clear();
    }
    c.Password = ini.ReadString(kLaunchSection, "PWD", kDefaultPassword);
    c.BaudRate = ini.ReadString(kLaunchSection, "BAUD", kDefaultBaudRate);
    return c;
}

std::string LCFG_FillTemplate(const std::string& cmdTemplate, const FlashValues& values)
{
    std::string line = cmdTemplate;
    // The replacements run in this fixed order, and each later one searches the text produced by
    // the earlier ones.
    ReplaceAllText(line, "%DIR%", values.AppDir);
    ReplaceAllText(line, "%FILE%", values.FirmwareFile);
    // The port is inserted in lower case, so "COM3" becomes "com3".
    ReplaceAllText(line, "%COM%", LowerCaseAscii(values.PortText));
    ReplaceAllText(line, "%PWD%", values.Password);
    ReplaceAllText(line, "%BAUD%", values.BaudRate);
    return line;
}

QuotedValue LCFG_QuotedValue(const FlashValues& values)
{
    const std::string* inOrder[] = {&values.AppDir, &values.FirmwareFile, &values.PortText, &values.Password,
                                    &values.BaudRate};
    // The first value in this order that holds '"' is reported. Its index is cast straight to
    // QuotedValue, so the enum's values 0 to 4 must follow this order.
    for (int i = 0; i < 5; ++i)
        if (inOrder[i]->find('"') != std::string::npos) return static_cast<QuotedValue>(i);
    return kQuoteNone;
}

const char* LCFG_ValueNameDe(QuotedValue which)
{
    static const char* const names[] = {"Der Ordner", "Die Firmware-Datei", "Der Port", "Das Passwort",
                                        "Die Baudrate"};
    // Any value outside 0 to 4 gives an empty string.
    return which >= 0 && which < 5 ? names[which] : "";
}

const char* LCFG_ValueNameEn(QuotedValue which)
{
    static const char* const names[] = {"folder", "firmware file", "port", "password", "baud rate"};
    return which >= 0 && which < 5 ? names[which] : "";
}

FlashOutcome LCFG_Outcome(RunResult run, uint32_t exitCode)
{
    switch (run) {
    case kRunExited:
        // Any nonzero exit code counts as a failed flash. An unreadable exit code and any run
        // result not listed here also count as failed.
        return exitCode == 0 ? kFlashSucceeded : kFlashFailed;
    case kRunNotStarted:
        return kFlashNotStarted;
    case kRunCodeUnreadable:
    default:
        return kFlashFailed;
    }
}
