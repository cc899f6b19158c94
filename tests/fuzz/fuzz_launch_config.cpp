// The launch configuration reader on arbitrary text: no crash, no hang, and
// every value it gives agrees with a second, line-by-line reading of the same
// rules; a template is given only under the signature and with all its
// placeholders, and filling it ends even when the values hold placeholders.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ignis_text.h"
#include "ini_file.h"
#include "launch_config.h"

namespace {

std::string_view Trimmed(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Walks the lines once, remembering the last value of `key` seen inside the
// last section named `section`: a new header of that name forgets what an
// earlier one held.
std::string Oracle(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view def)
{
    bool inside = false, found = false;
    std::string value;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        const std::string_view line = Trimmed(text.substr(i, j - i));
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
        i = j + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            inside = SameTextAscii(Trimmed(line.substr(1, line.size() - 2)), section);
            if (inside) found = false;
            continue;
        }
        const size_t eq = line.find('=');
        if (inside && eq != std::string_view::npos && SameTextAscii(Trimmed(line.substr(0, eq)), key)) {
            value = std::string(Trimmed(line.substr(eq + 1)));
            found = true;
        }
    }
    return found ? value : std::string(def);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LaunchConfig c = LCFG_Read(TAppIniFile(text));

    if (c.Password != Oracle(text, "RUN", "PWD", kDefaultPassword)) __builtin_trap();
    if (c.BaudRate != Oracle(text, "RUN", "BAUD", kDefaultBaudRate)) __builtin_trap();
    std::string expected;
    if (Oracle(text, "RUN", "Sign", "") == kLaunchSignature) {
        expected = Oracle(text, "RUN", "CMDLINE", kDefaultCmdLine);
        const std::string upper = UpperCaseAscii(expected);
        for (const char* p : {"%DIR%", "%FILE%", "%COM%", "%PWD%", "%BAUD%"})
            if (upper.find(p) == std::string::npos) expected.clear();
    }
    if (c.CmdTemplate != expected) __builtin_trap();

    // Values that hold placeholders are inserted once, so the line is bounded:
    // only the password can bring in a placeholder that a later step fills
    // (%BAUD%), which makes the bound the template's length times the longest
    // value squared.
    if (!c.CmdTemplate.empty()) {
        const FlashValues v{"C:\\%DIR%\\", "%FILE%.mot", "%COM%", c.Password, c.BaudRate};
        const std::string line = LCFG_FillTemplate(c.CmdTemplate, v);
        size_t longest = 0;
        for (const std::string* s : {&v.AppDir, &v.FirmwareFile, &v.PortText, &v.Password, &v.BaudRate})
            longest = std::max(longest, s->size());
        if (line.size() > c.CmdTemplate.size() * (longest + 1) * (longest + 1)) __builtin_trap();
    }
    return 0;
}
