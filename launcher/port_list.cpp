/*
 * Builds and orders the port list through injected reader and probe functions, so the registry and
 * device checks stay with the caller. PORTS_SelectIndex then picks which entry to select after a
 * rebuild.
 */
#include "port_list.h"

#include <algorithm>

#include "ignis_text.h"

int ComparePortNumbers(const PortEntry& a, const PortEntry& b)
{
    if (a.Number == b.Number) return 0;
    return a.Number > b.Number ? 1 : -1;
}

int PORTS_Build(const std::vector<std::string>& valueNames, const PortValueReader& readValue,
                const PortProbe& isPresent, std::vector<PortEntry>* ports, std::string* errorText)
{
    ports->clear();
    if (valueNames.empty()) {
        // Without value names the probe stops at COM9; higher ports appear only through registry
        // names.
        for (int32_t n = 1; n <= 9; ++n)
            if (isPresent(n)) ports->push_back(PortEntry{"COM" + std::to_string(n), n});
    } else {
        for (const std::string& name : valueNames) {
            std::string text;
            const int r = readValue(name, &text, errorText);
            if (r != 0) {
                ports->clear();
                return r;
            }
            int32_t n = 0;
            // E.g. "COM12" is reduced to "12" and port 12 is probed; a text whose digits do not
            // parse is skipped.
            if (!TextToInt32(DigitsOnly(text), &n)) continue;
            if (isPresent(n)) ports->push_back(PortEntry{text, n});
        }
    }
    // The sort is stable, so entries with equal numbers keep the order the registry gave.
    std::stable_sort(ports->begin(), ports->end(),
                     [](const PortEntry& a, const PortEntry& b) { return ComparePortNumbers(a, b) < 0; });
    return 0;
}

int PORTS_SelectIndex(const std::vector<PortEntry>& ports, std::string_view remembered)
{
    for (size_t i = 0; i < ports.size(); ++i)
        if (SameTextAscii(ports[i].Text, remembered)) return static_cast<int>(i);
    return ports.empty() ? -1 : 0;
}
