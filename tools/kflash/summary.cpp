/*
 * Turns a run's outcome into the texts that show it: the summary line, the CRC it shows, the
 * target's identity, a unit id's printable bytes, and the reason word for a job that failed. The
 * functions are independent of each other except that FLASH_SummaryLine takes its CRC from
 * FLASH_ShownCrc.
 */
#include "summary.h"

#include <cstdio>
#include <cstdlib>

#include "console_text.h"
#include "link/link_types.h"

namespace {

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

}   // namespace

std::string FLASH_SummaryLine(const FlashSummary& s)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.2f s", s.seconds);
    // The rate is only computed when both bytes and seconds are above zero, so an empty or instant
    // run shows "0 B/s" instead of dividing by zero.
    const std::string rate =
        s.bytes > 0 && s.seconds > 0 ? CONSOLE_Rate(static_cast<double>(s.bytes) / s.seconds) : "0 B/s";
    std::string line = "kflash: " + s.result + ": " + std::to_string(s.bytes) + " bytes, " + s.ranges +
                       ", CRC " + FLASH_ShownCrc(s) + ", " + numbers + ", " + rate;
    if (!s.reason.empty()) line += " - " + s.reason;
    return line;
}

std::string FLASH_ShownCrc(const FlashSummary& s)
{
    // Only a run with status 0 and result "done" shows the data's CRC; any other shows the
    // target's last reported CRC in hex, or "-" while targetCrc is still -1.
    if (s.status == 0 && s.result == "done") return s.crc;
    return s.targetCrc >= 0 ? Hex(static_cast<uint32_t>(s.targetCrc)) : "-";
}

std::string FLASH_TargetText(const FlashTarget& t)
{
    if (t.passwordRefused) return "password refused";
    char version[32];
    // The version is kept times 100: 112 gives "BTL V1.12", and 105 gives "BTL V1.05" through the
    // two-digit pad.
    std::snprintf(version, sizeof version, "BTL V%u.%02u", t.version / 100, t.version % 100);
    // The range end is inclusive: start 0x1000 with length 0x4000 gives "1000-4FFF".
    std::string line = std::string(version) + ", CPU " + t.cpu + ", application " + t.app + ", range " +
                       Hex(t.rangeStart[0]) + "-" + Hex(t.rangeStart[0] + t.rangeLength[0] - 1);
    // A second range is named only when its length is not zero.
    if (t.rangeLength[1] != 0)
        line += " and " + Hex(t.rangeStart[1]) + "-" + Hex(t.rangeStart[1] + t.rangeLength[1] - 1);
    return line;
}

bool FLASH_IsReason(const std::string& cause)
{
    for (const char* r : FLASH_REASONS)
        if (cause == r) return true;
    return false;
}

const char* FLASH_JobReason(const ConsoleJob& job)
{
    // Cancellation wins over a refusal, and both win over the job code.
    if (job.result == LINK_RESULT_CANCELLED) return "cancelled";
    if (job.said == CONSOLE_SAID_REFUSED) return "refused-block";
    switch (job.code) {
    case LINK_JOB_GET_CRC:
        return "crc";
    case LINK_JOB_CHECK_BLANK:
    case LINK_JOB_VERIFY_LOADED:
    case LINK_JOB_VERIFY_ALL:
        return "verify";
    case LINK_JOB_READ_BACK:
        return "read";
    default:
        return "write";
    }
}

std::string FLASH_UnitText(const std::string& hex)
{
    std::string text;
    // Two hex digits make one byte, so "41" gives 'A' and "0A" a dot; a trailing odd digit is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int c = static_cast<int>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return text;
}
