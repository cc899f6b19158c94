#include "summary.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "console_text.h"

std::string FLASH_SummaryLine(const FlashSummary& s)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.2f s", s.seconds);
    const std::string rate =
        s.bytes > 0 && s.seconds > 0 ? CONSOLE_Rate(static_cast<double>(s.bytes) / s.seconds) : "0 B/s";
    std::string line = "kflash: " + s.result + ": " + std::to_string(s.bytes) + " bytes, " + s.ranges +
                       ", CRC " + s.crc + ", " + numbers + ", " + rate;
    if (!s.reason.empty()) line += " - " + s.reason;
    return line;
}

std::string FLASH_SummaryRecord(const FlashSummary& s)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d\t%lld\t%lld", s.status, static_cast<long long>(s.bytes),
                  static_cast<long long>(s.seconds * 1000));
    return std::string(numbers) + "\t" + CONSOLE_Field(s.result) + "\t" + CONSOLE_Field(s.ranges) + "\t" +
           CONSOLE_Field(s.crc) + "\t" + CONSOLE_Field(s.reason);
}

bool FLASH_ParseSummary(const std::string& fields, FlashSummary* out)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t tab = fields.find('\t', at);
        f.push_back(fields.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (f.size() != 7) return false;
    char* end = nullptr;
    out->status = static_cast<int>(std::strtol(f[0].c_str(), &end, 10));
    if (f[0].empty() || *end) return false;
    out->bytes = std::strtoll(f[1].c_str(), &end, 10);
    if (f[1].empty() || *end) return false;
    const long long ms = std::strtoll(f[2].c_str(), &end, 10);
    if (f[2].empty() || *end) return false;
    out->seconds = static_cast<double>(ms) / 1000.0;
    out->result = f[3];
    out->ranges = f[4];
    out->crc = f[5];
    out->reason = f[6];
    return true;
}
