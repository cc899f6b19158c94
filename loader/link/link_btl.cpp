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
    int rc = BTL_Transact(BTL_CMD_CONNECT, reinterpret_cast<const uint8_t*>(password), length, reply,
                          BTL_ConnectTimeout(baud), &L);
    *out_length = static_cast<uint8_t>(L);
    return rc;
}

// Clear and check blank: acknowledge, then the result frame after the work.
int BlankCommand(uint8_t command, uint32_t* address, uint32_t* value, uint8_t* reply)
{
    const char* what = command == BTL_CMD_CLEAR ? "clear" : "check blank";
    const ExchangeNotes notes;
    int rc = BTL_SendWithAck(command, nullptr, 0);
    int L = 0;
    if (rc == 0) {
        int kind = command == BTL_CMD_CLEAR ? APP_TIMEOUT : APP_TIMEOUT_CHECK_BLANK;
        rc = BTL_ReceiveFrame(reply, static_cast<uint32_t>(APP_GetTimeout(kind)), &L);
    }
    notes.Log(what);
    if (rc != 0) return LINK_RESULT_ERROR;
    if (reply[BTL_COMMAND_OFFSET] != BTL_BLANK_RESULT) return LINK_RESULT_ERROR;
    if (L == 0) return LINK_RESULT_OK;
    *address = BTL_ReadU32(reply + BTL_DATA_OFFSET);
    *value = BTL_ReadU32(reply + BTL_DATA_OFFSET + 4);
    return LINK_RESULT_FAILED;
}

int SimpleCommand(uint8_t command)
{
    const ExchangeNotes notes;
    int rc = BTL_SendWithAck(command, nullptr, 0);
    notes.Log(command == BTL_CMD_MAKE_VALID ? "make valid" : "start application");
    return rc == 0 ? LINK_RESULT_OK : LINK_RESULT_ERROR;
}

int GetCrc(const LinkRanges& ranges, uint16_t* crc, uint8_t* reply)
{
    uint32_t timeout = static_cast<uint32_t>(APP_GetTimeout(APP_TIMEOUT_GET_CRC));
    const ExchangeNotes notes;
    int L = 0;
    int rc = BTL_SendWithAck(BTL_CMD_GET_CRC, nullptr, 0);
    if (rc == 0) rc = BTL_ReceiveFrame(reply, timeout, &L);
    for (int r = 0; r < 2 && rc == 0; ++r) {
        if (r == 1 && ranges.length[1] == 0) break;
        uint8_t data[8];
        uint8_t* cursor = data;
        BTL_PutU32(&cursor, ranges.start[r]);
        BTL_PutU32(&cursor, ranges.length[r]);
        rc = BTL_SendWithAck(BTL_CMD_GET_CRC, data, sizeof data);
        if (rc == 0) rc = BTL_ReceiveFrame(reply, timeout, &L);
    }
    notes.Log("get CRC");
    if (rc != 0) return LINK_RESULT_ERROR;
    // The CRC is data bytes 1 and 2: a shorter frame answers something else.
    if (reply[BTL_COMMAND_OFFSET] != BTL_CMD_GET_CRC || L < BTL_CRC_DATA + 2) return LINK_RESULT_ERROR;
    const uint8_t* at = reply + BTL_DATA_OFFSET + BTL_CRC_DATA;
    *crc = BTL_GetU16(&at);
    return LINK_RESULT_OK;
}

int SendBlock(uint32_t base, const uint8_t* bytes, uint32_t n, uint8_t* reply)
{
    uint8_t data[BTL_PROGRAM_HEADER + BTL_MAX_PROGRAM_DATA];
    if (n > BTL_MAX_PROGRAM_DATA) return 1;
    uint8_t* cursor = data;
    BTL_PutU32(&cursor, base);
    for (uint32_t i = 0; i < n; ++i) BTL_PutU8(&cursor, bytes[i]);
    const ExchangeNotes notes;
    int rc = BTL_SendWithAckOrFrame(BTL_CMD_PROGRAM, data, static_cast<int>(BTL_PROGRAM_HEADER + n), reply,
                                    BTL_PROGRAM_TIMEOUT);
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
    int rc = BTL_Transact(BTL_CMD_READ, data, sizeof data, reply, BTL_READ_TIMEOUT, nullptr,
                          BTL_READ_DATA + static_cast<int>(n));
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
