/*
 * Tests how the launcher turns its INI text into a run: the command template counts only under the
 * exact signature and with every placeholder, password and baud rate fall back to defaults, the
 * template is filled with the values, values holding a double quote are named, and the child's
 * exit maps to an outcome. Reading goes through TAppIniFile, so its section and key rules hold
 * here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "launch_config.h"

namespace {

// Built from the constant, so the cases follow the signature the code expects.
const std::string kSign = std::string("Sign=") + kLaunchSignature + "\r\n";
const char kTemplate[] =
    "\"%DIR%loader\\Tamrin.exe\" \"%FILE%\" -%COM% -baudrate%BAUD% \"-password%PWD%\" -auto -exit";

LaunchConfig Read(const std::string& text) { return LCFG_Read(TAppIniFile(text)); }

TEST(LaunchConfig, TemplateNeedsTheExactSignatureAndAllPlaceholders)
{
    struct Case {
        const char* what;
        std::string text;
        const char* cmdTemplate;
    };
    // The same signature in lower case, which must be rejected because the signature is compared
    // with letter case.
    const std::string lowerSign = "Sign={kaluna-flash-utility-e3088cd5-3632-4c25-a21e-c1968bc56c70}\r\n";
    // A rejected template is expected as empty text; the placeholder check ignores letter case but
    // the signature does not, and with two RUN sections only the last is read, so a signature in
    // the first does not count.
    const Case cases[] = {
        {"valid", "[RUN]\r\n" + kSign + "CMDLINE=" + kTemplate + "\r\n", kTemplate},
        {"written loosely",
         "[ RUN ]\r\nsign = " + std::string(kLaunchSignature) + "\r\ncmdline = " + kTemplate, kTemplate},
        {"sign differs in letter case", "[RUN]\r\n" + lowerSign + "CMDLINE=" + kTemplate + "\r\n", ""},
        {"sign missing", "[RUN]\r\nCMDLINE=" + std::string(kTemplate) + "\r\n", ""},
        {"sign in quotes", "[RUN]\r\nSign=\"" + std::string(kLaunchSignature) + "\"\r\nCMDLINE=" + kTemplate,
         ""},
        {"CMDLINE missing: the default has no placeholder", "[RUN]\r\n" + kSign, ""},
        {"%BAUD% missing", "[RUN]\r\n" + kSign + "CMDLINE=%DIR%x %FILE% -%COM% -password%PWD%\r\n", ""},
        {"%COM% missing", "[RUN]\r\n" + kSign + "CMDLINE=%DIR%x %FILE% -baudrate%BAUD% -password%PWD%\r\n",
         ""},
        {"lower-case placeholders pass the check",
         "[RUN]\r\n" + kSign + "CMDLINE=%dir%x %file% %com% %pwd% %baud%",
         "%dir%x %file% %com% %pwd% %baud%"},
        {"an earlier RUN section does not count", "[RUN]\r\n" + kSign + "[RUN]\r\nCMDLINE=" + kTemplate, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.text).CmdTemplate, c.cmdTemplate) << c.what;
}

TEST(LaunchConfig, PasswordAndBaudRateWithTheirDefaults)
{
    struct Case {
        const char* what;
        std::string text;
        const char* password;
        const char* baud;
    };
    // Defaults apply only when a key is absent: an empty PWD stays empty, values are taken
    // literally without removing quotes or reading the baud rate as a number, and the signature
    // plays no part.
    const Case cases[] = {
        {"no section", "", "QZR", "57600"},
        {"both missing", "[RUN]\r\n" + kSign, "QZR", "57600"},
        {"PWD empty is empty", "[RUN]\r\nPWD=\r\n", "", "57600"},
        {"BAUD 115200", "[RUN]\r\nBAUD=115200\r\nPWD=geheim\r\n", "geheim", "115200"},
        {"read also without a valid sign", "[RUN]\r\nSign=x\r\nPWD=p\r\nBAUD=9600\r\n", "p", "9600"},
        {"values literal", "[RUN]\r\nPWD=\"a;b\"\r\nBAUD= 19200 baud\r\n", "\"a;b\"", "19200 baud"},
    };
    for (const Case& c : cases) {
        const LaunchConfig cfg = Read(c.text);
        EXPECT_EQ(cfg.Password, c.password) << c.what;
        EXPECT_EQ(cfg.BaudRate, c.baud) << c.what;
    }
}

TEST(LaunchConfig, FillTemplateSubstitutesInOrder)
{
    // The fields are folder, firmware file, port text, password and baud rate, in that order; the
    // folder already ends in a backslash, so %DIR%loader joins without one.
    FlashValues v{"C:\\Lieferung\\", "C:\\Lieferung\\M3_V2.mot", "COM3", "QZR", "57600"};
    EXPECT_EQ(LCFG_FillTemplate(kTemplate, v),
              "\"C:\\Lieferung\\loader\\Tamrin.exe\" \"C:\\Lieferung\\M3_V2.mot\" -com3 -baudrate57600 "
              "\"-passwordQZR\" -auto -exit");

    // A password that holds its own placeholder is inserted once, unchanged.
    v.Password = "ab%PWD%cd";
    EXPECT_EQ(LCFG_FillTemplate("-password%PWD% -p%PWD%", v), "-passwordab%PWD%cd -pab%PWD%cd");

    // The port as typed, in lower case; an empty box gives an empty text.
    v.PortText = "Com12";
    EXPECT_EQ(LCFG_FillTemplate("-%COM%", v), "-com12");
    v.PortText = "";
    EXPECT_EQ(LCFG_FillTemplate("-%COM% x", v), "- x");

    // Placeholders match in upper case only.
    EXPECT_EQ(LCFG_FillTemplate("%dir% %Baud% %BAUD%", v), "%dir% %Baud% 57600");
}

// A double quote in a value opens or closes a quoted part of the command
// line: -passwordab"c -auto -exit would reach the loader as the one word
// "-passwordabc -auto -exit", another password and no -auto, no -exit.
TEST(LaunchConfig, AValueWithADoubleQuoteIsNamed)
{
    const FlashValues plain{"C:\\Lieferung\\", "C:\\Lieferung\\M3.mot", "COM3", "QZR", "57600"};
    EXPECT_EQ(LCFG_QuotedValue(plain), kQuoteNone);
    EXPECT_EQ(LCFG_QuotedValue(FlashValues{}), kQuoteNone);   // empty values, e.g. an empty password
    // Each case names a field by member pointer, the code expected when that field holds a quote,
    // and the German and English names of that code.
    const struct {
        std::string FlashValues::*field;
        QuotedValue which;
        const char* de;
        const char* en;
    } cases[] = {
        {&FlashValues::AppDir, kQuoteDir, "Der Ordner", "folder"},
        {&FlashValues::FirmwareFile, kQuoteFile, "Die Firmware-Datei", "firmware file"},
        {&FlashValues::PortText, kQuotePort, "Der Port", "port"},
        {&FlashValues::Password, kQuotePassword, "Das Passwort", "password"},
        {&FlashValues::BaudRate, kQuoteBaudRate, "Die Baudrate", "baud rate"},
    };
    for (const auto& c : cases) {
        // Any double quote counts, also one after a backslash or one wrapping the whole value.
        for (const char* value : {"ab\"c", "\"", "\"QZR\"", "\\\""}) {
            FlashValues v = plain;
            v.*c.field = value;
            EXPECT_EQ(LCFG_QuotedValue(v), c.which) << c.en << " " << value;
        }
        EXPECT_STREQ(LCFG_ValueNameDe(c.which), c.de);
        EXPECT_STREQ(LCFG_ValueNameEn(c.which), c.en);
    }
    // Two at once: the first in the order of the placeholders is named.
    FlashValues v = plain;
    v.Password = "a\"b";
    v.PortText = "CO\"M3";
    EXPECT_EQ(LCFG_QuotedValue(v), kQuotePort);
    // Other characters pass as they are: the template decides their quoting.
    v = plain;
    v.Password = "a b\\%PWD%'";
    EXPECT_EQ(LCFG_QuotedValue(v), kQuoteNone);
}

TEST(LaunchConfig, OnlyARunThatEndsWithCodeZeroIsSuccess)
{
    struct Case {
        RunResult run;
        uint32_t code;
        FlashOutcome outcome;
    };
    // Only an exit with code 0 succeeds; any other code fails, a run that did not start has its
    // own outcome, and an unreadable code fails even when the code passed is 0.
    const Case cases[] = {
        {kRunExited, 0, kFlashSucceeded},       {kRunExited, 1, kFlashFailed},
        {kRunExited, 0xFFFFFFFF, kFlashFailed}, {kRunExited, 259, kFlashFailed},
        {kRunNotStarted, 0, kFlashNotStarted},  {kRunCodeUnreadable, 0, kFlashFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(LCFG_Outcome(c.run, c.code), c.outcome) << c.run << " " << c.code;
}

}   // namespace
