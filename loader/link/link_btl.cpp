// The command sequences the worker's jobs are made of, on the serial
// bootloader protocol.
#include <cstdio>

#include "link/btl.h"
#include "link/com.h"
#include "link/link.h"
#include "link/view_log.h"
#include "support/settings.h"

namespace {

// Each exchange of a job logs what the line did around it: retries, dropped
// input and sync reads are visible. Polls log nothing (a poll of a silent
// line resends every time).
class ExchangeNotes {
public:
    ExchangeNotes() : before_(BTL_LineRecord()) {}
    void Log(const char* what) const
    {
        const BtlLineRecord d = BTL_RecordDiff(BTL_LineRecord(), before_);
        char line[160];
        const uint32_t dropped = d.echo_bytes + d.unexplained_bytes;
        if (d.syncs > 0) {
            std::snprintf(line, sizeof line, "Line brought back in step before %s\r\n", what);
            ViewLog_Print(line);
        }
        if (dropped > 0) {
            std::snprintf(line, sizeof line, "Skipped %u stale byte%s before %s\r\n", dropped,
                          dropped == 1 ? "" : "s", what);
            ViewLog_Print(line);
        }
        if (d.foreign_frames > 0) {
            std::snprintf(line, sizeof line, "Skipped %u frame%s that did not answer %s\r\n",
                          d.foreign_frames, d.foreign_frames == 1 ? "" : "s", what);
            ViewLog_Print(line);
        }
        if (d.early_bytes > 0) {
            std::snprintf(line, sizeof line, "Skipped %u byte%s that came before %s could be answered\r\n",
                          d.early_bytes, d.early_bytes == 1 ? "" : "s", what);
            ViewLog_Print(line);
        }
        if (d.resends > 0) {
            std::snprintf(line, sizeof line, "Retry: %s sent %u times\r\n", what, d.resends + 1);
            ViewLog_Print(line);
        }
    }

private:
    BtlLineRecord before_;
};

int Connect(const char* password, uint8_t length, uint32_t baud, uint8_t* reply, uint8_t* out_length)
{
    int L = 0;
    int rc = BTL_Exchange(BTL_CMD_CONNECT, reinterpret_cast<const uint8_t*>(password), length,
                          BTL_RuleConnect(baud), reply, &L);
    *out_length = static_cast<uint8_t>(L);
    return rc;
}

// Clear and check blank: acknowledge, then the result frame after the work.
int BlankCommand(uint8_t command, uint32_t* address, uint32_t* value, uint8_t* reply)
{
    const char* what = command == BTL_CMD_CLEAR ? "clear" : "check blank";
    const int kind = command == BTL_CMD_CLEAR ? APP_TIMEOUT : APP_TIMEOUT_CHECK_BLANK;
    const ExchangeNotes notes;
    int L = 0;
    const int rc = BTL_Exchange(
        command, nullptr, 0,
        BTL_RuleAckThenFrame(BTL_BLANK_RESULT, static_cast<uint32_t>(APP_GetTimeout(kind)), 0), reply, &L);
    notes.Log(what);
    if (rc != 0) return LINK_RESULT_ERROR;
    if (L == 0) return LINK_RESULT_OK;
    *address = BTL_ReadU32(reply + BTL_DATA_OFFSET);
    *value = BTL_ReadU32(reply + BTL_DATA_OFFSET + 4);
    return LINK_RESULT_FAILED;
}

int SimpleCommand(uint8_t command)
{
    const ExchangeNotes notes;
    int rc = BTL_Exchange(command, nullptr, 0, BTL_RuleAck(), nullptr);
    notes.Log(command == BTL_CMD_MAKE_VALID ? "make valid" : "start application");
    return rc == 0 ? LINK_RESULT_OK : LINK_RESULT_ERROR;
}

// The CRC sequence once: the request without data, then one per range; the
// last frame carries the CRC (data bytes 1 and 2).
int CrcSequence(const LinkRanges& ranges, uint16_t* crc, uint8_t* reply)
{
    const uint32_t timeout = static_cast<uint32_t>(APP_GetTimeout(APP_TIMEOUT_GET_CRC));
    int L = 0;
    // The first frame's content is not examined; every later one is a CRC frame.
    BtlRule start = BTL_RuleAckThenFrame(BTL_CMD_GET_CRC, timeout, 0);
    start.expect_code = -1;
    if (BTL_Exchange(BTL_CMD_GET_CRC, nullptr, 0, start, reply, &L)) return 1;
    for (int r = 0; r < 2; ++r) {
        if (r == 1 && ranges.length[1] == 0) break;
        uint8_t data[8];
        uint8_t* cursor = data;
        BTL_PutU32(&cursor, ranges.start[r]);
        BTL_PutU32(&cursor, ranges.length[r]);
        if (BTL_Exchange(BTL_CMD_GET_CRC, data, sizeof data,
                         BTL_RuleAckThenFrame(BTL_CMD_GET_CRC, timeout, BTL_CRC_DATA + 2), reply, &L))
            return 1;
    }
    const uint8_t* at = reply + BTL_DATA_OFFSET + BTL_CRC_DATA;
    *crc = BTL_GetU16(&at);
    return 0;
}

// The target computes the CRC over the requests of one sequence: a request
// sent twice, or an answer the line put in doubt, may have left it
// computing over something else. Such a sequence is begun again, with the
// line in step, up to twice more.
int GetCrc(const LinkRanges& ranges, uint16_t* crc, uint8_t* reply)
{
    constexpr int kTries = 3;
    const ExchangeNotes notes;
    int rc = 1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const BtlLineRecord before = BTL_LineRecord();
        const uint32_t first = BTL_LastExchange() + 1;
        rc = CrcSequence(ranges, crc, reply);
        const BtlLineRecord d = BTL_RecordDiff(BTL_LineRecord(), before);
        uint32_t doubt_first = 0, doubt_last = 0;
        const bool doubt = BTL_TakeDoubt(&doubt_first, &doubt_last) && doubt_last >= first;
        const bool clean = d.resends == 0 && d.unexplained_bytes == 0 && d.foreign_frames == 0 &&
                           d.early_bytes == 0 && !doubt;
        if (rc == 0 && clean) break;
        rc = 1;
        if (BTL_BringInStep() != 0) break;
        // What bringing in step found is about the sequence just given up.
        BTL_TakeDoubt(&doubt_first, &doubt_last);
    }
    notes.Log("get CRC");
    return rc == 0 ? LINK_RESULT_OK : LINK_RESULT_ERROR;
}

int SendBlock(uint32_t base, const uint8_t* bytes, uint32_t n, uint8_t* reply)
{
    uint8_t data[BTL_PROGRAM_HEADER + BTL_MAX_PROGRAM_DATA];
    if (n > BTL_MAX_PROGRAM_DATA) return 1;
    uint8_t* cursor = data;
    BTL_PutU32(&cursor, base);
    for (uint32_t i = 0; i < n; ++i) BTL_PutU8(&cursor, bytes[i]);
    const ExchangeNotes notes;
    int rc = BTL_Exchange(BTL_CMD_PROGRAM, data, static_cast<int>(BTL_PROGRAM_HEADER + n), BTL_RuleProgram(),
                          reply);
    char what[48];
    std::snprintf(what, sizeof what, "program block at %X", base);
    notes.Log(what);
    return rc;
}

int ReadMem(uint32_t address, uint32_t n, uint8_t* reply)
{
    if (n < 1 || n > BTL_MAX_READ_COUNT) return 1;
    uint8_t data[5];
    uint8_t* cursor = data;
    BTL_PutU32(&cursor, address);
    BTL_PutU8(&cursor, static_cast<uint8_t>(n));
    const ExchangeNotes notes;
    // A memory frame carries its 6 leading bytes and then exactly the count
    // asked for; any other length answers some other request.
    int rc = BTL_Exchange(BTL_CMD_READ, data, sizeof data, BTL_RuleRead(n), reply);
    char what[48];
    std::snprintf(what, sizeof what, "read of %u bytes at %X", n, address);
    notes.Log(what);
    return rc;
}

uint32_t Baud()
{
    COM_Settings s{};
    if (COM_GetSettings(&s) != 0) return 0;
    return s.baud_rate;
}

const LinkTransport kTransport = {
    Connect, BlankCommand,   SimpleCommand,    GetCrc,        SendBlock,       ReadMem,
    Baud,    BTL_LineRecord, BTL_LastExchange, BTL_TakeDoubt, BTL_BringInStep, BTL_SetSyncRead};

}   // namespace

const LinkTransport* LINK_DefaultTransport() { return &kTransport; }
