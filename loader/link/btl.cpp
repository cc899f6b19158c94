#include "link/btl.h"

#include <cstring>

#include "link/com.h"

namespace {

// Worker thread only, like every procedure here.
struct LineState {
    BtlLineNotes notes{};
    bool heard = false;          // a byte came during the current exchange
    bool echo_pending = false;   // copies of a resent request may still be answered
} g_line;

uint32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms)
{
    const uint32_t n = COM_Read(buffer, count, timeout_ms);
    if (n > 0) g_line.heard = true;
    return n;
}

// Reads and drops until the line has been quiet for the acknowledge time-out.
uint32_t Settle()
{
    uint32_t dropped = 0;
    uint8_t b;
    while (COM_Read(&b, 1, BTL_ACK_TIMEOUT) == 1) dropped += 1 + COM_Discard();
    return dropped;
}

void BeginExchange() { g_line.heard = false; }

void EndExchange(uint8_t command, int sends)
{
    if (sends > 1 && (command != BTL_CMD_CONNECT || g_line.heard)) g_line.echo_pending = true;
}

uint8_t Sum(const uint8_t* bytes, int count)
{
    unsigned s = 0;
    for (int i = 0; i < count; ++i) s += bytes[i];
    return static_cast<uint8_t>(s);
}

// Shared tail of both receives: `hdr` points at frame byte 1 (L) of a header
// of frame bytes 1..6, the data goes to `data`.
int ReceiveBody(const uint8_t* hdr, uint8_t* data, uint32_t timeout_ms, int* length_out)
{
    const int length = hdr[0];
    if (length_out) *length_out = length;
    bool bad = hdr[1] != length || hdr[3] != BTL_REPLY_MARKER;
    if (length > 0 && Read(data, static_cast<uint32_t>(length), timeout_ms) != static_cast<uint32_t>(length))
        bad = true;
    uint8_t tail[2];
    if (Read(tail, 2, timeout_ms) != 2) {
        bad = true;
    } else {
        uint8_t sum = static_cast<uint8_t>(hdr[3] + hdr[5] + Sum(data, length));
        if (tail[0] != sum || tail[1] != BTL_FRAME_END) bad = true;
    }
    return bad ? 1 : 0;
}

}   // namespace

uint32_t BTL_ConnectTimeout(uint32_t baud)
{
    if (baud == 0) baud = 1200;
    return 1210000u / baud + 40u;
}

int BTL_SendFrame(uint8_t command, const uint8_t* data, int length)
{
    if (length < 0 || length > BTL_MAX_DATA) return 1;
    uint8_t frame[BTL_MAX_FRAME];
    frame[0] = BTL_FRAME_START;
    frame[BTL_LENGTH_OFFSET] = static_cast<uint8_t>(length);
    frame[BTL_LENGTH_OFFSET + 1] = static_cast<uint8_t>(length);
    frame[3] = BTL_FRAME_START;
    frame[BTL_MARKER_OFFSET] = 0;
    frame[5] = 0;
    frame[BTL_COMMAND_OFFSET] = command;
    if (length > 0) std::memcpy(frame + BTL_DATA_OFFSET, data, static_cast<size_t>(length));
    frame[BTL_DATA_OFFSET + length] = static_cast<uint8_t>(command + Sum(data, length));
    frame[BTL_DATA_OFFSET + length + 1] = BTL_FRAME_END;
    if (g_line.echo_pending) {
        g_line.notes.stale_bytes += Settle();
        g_line.echo_pending = false;
    }
    g_line.notes.stale_bytes += COM_Discard();
    return COM_Write(frame, static_cast<uint32_t>(length + BTL_FRAME_OVERHEAD));
}

int BTL_ReceiveFrame(uint8_t* buffer, uint32_t timeout_ms, int* length_out)
{
    if (Read(buffer, BTL_HEADER_SIZE, timeout_ms) != BTL_HEADER_SIZE) return 1;
    if (buffer[0] != BTL_FRAME_START) return 1;
    return ReceiveBody(buffer + 1, buffer + BTL_DATA_OFFSET, timeout_ms, length_out);
}

int BTL_ReceiveFrameRest(uint8_t* buffer, uint32_t timeout_ms, int* length_out)
{
    if (Read(buffer, BTL_HEADER_SIZE - 1, timeout_ms) != BTL_HEADER_SIZE - 1) return 1;
    return ReceiveBody(buffer, buffer + BTL_HEADER_SIZE - 1, timeout_ms, length_out);
}

int BTL_WaitAck(uint8_t* last)
{
    for (int round = 0; round < 2; ++round) {
        uint8_t b;
        if (Read(&b, 1, BTL_ACK_TIMEOUT) != 1) return 1;
        *last = b;
        if (b == BTL_ACK) return 0;
        uint8_t scratch[BTL_REPLY_BUFFER];
        BTL_ReceiveFrameRest(scratch, BTL_ACK_TIMEOUT);
    }
    return 1;
}

int BTL_SendWithAck(uint8_t command, const uint8_t* data, int length)
{
    BeginExchange();
    int sends = 0, rc = 1;
    while (sends < 3 && rc != 0) {
        if (sends > 0) g_line.notes.resends++;
        BTL_SendFrame(command, data, length);
        ++sends;
        uint8_t last = 0;
        rc = BTL_WaitAck(&last);
    }
    EndExchange(command, sends);
    return rc;
}

int BTL_Transact(uint8_t command, const uint8_t* data, int length, uint8_t* buffer, uint32_t timeout_ms,
                 int* length_out, int expect_length)
{
    BeginExchange();
    int sends = 0, rc = 1;
    while (sends < 2 && rc != 0) {
        if (sends > 0) g_line.notes.resends++;
        BTL_SendFrame(command, data, length);
        ++sends;
        for (int receive = 0; receive < 2 && rc != 0; ++receive) {
            int L = 0;
            if (BTL_ReceiveFrame(buffer, timeout_ms, &L) != 0) continue;
            if (expect_length >= 0 && L != expect_length) {
                g_line.notes.foreign_frames++;
                continue;
            }
            if (length_out) *length_out = L;
            rc = 0;
        }
    }
    EndExchange(command, sends);
    return rc;
}

namespace {
// An error frame answers a program request when the address it names lies
// inside the block that request carried ([address][bytes]).
bool ErrorFrameFits(uint8_t command, const uint8_t* data, int length, const uint8_t* rest, int frame_length)
{
    if (command != BTL_CMD_PROGRAM || length < BTL_PROGRAM_HEADER) return true;
    if (frame_length <= BTL_ERROR_VALUE_DATA) return false;
    const uint32_t base = BTL_ReadU32(data);
    const uint32_t bytes = static_cast<uint32_t>(length - BTL_PROGRAM_HEADER);
    const uint32_t at = BTL_ReadU32(rest + BTL_HEADER_SIZE - 1 + BTL_ERROR_ADDRESS_DATA);
    return at - base < bytes;
}
}   // namespace

int BTL_SendWithAckOrFrame(uint8_t command, const uint8_t* data, int length, uint8_t* buffer,
                           uint32_t timeout_ms)
{
    BeginExchange();
    uint8_t last = 0;
    int sends = 0, rc = 1;
    bool done = false;
    while (sends < 3 && !done) {
        if (sends > 0) g_line.notes.resends++;
        BTL_SendFrame(command, data, length);
        ++sends;
        if (BTL_WaitAck(&last) == 0) {
            rc = 0;
            done = true;
        } else if (int L = 0; BTL_ReceiveFrameRest(buffer, timeout_ms, &L) == 0) {
            if (ErrorFrameFits(command, data, length, buffer, L))
                done = true;   // the target refused the block; the frame stays in the buffer
            else
                g_line.notes.foreign_frames++;
        }
    }
    EndExchange(command, sends);
    return rc;
}

BtlLineNotes BTL_TakeLineNotes()
{
    const BtlLineNotes n = g_line.notes;
    g_line.notes = BtlLineNotes{};
    return n;
}

void BTL_ResetLine() { g_line = LineState{}; }

namespace {
// Names longer than the 100-byte fields keep their first 99 bytes; the
// rest of the frame is still read at the positions the frame gives.
void CopyName(const uint8_t* src, int length, char (&dest)[100])
{
    int n = length < 99 ? length : 99;
    std::memcpy(dest, src, static_cast<size_t>(n));
    dest[n] = '\0';
}
}   // namespace

int BTL_ParseIdentity(const uint8_t* frame, int length, BtlIdentity* out)
{
    *out = BtlIdentity{};
    out->reply_code = frame[BTL_COMMAND_OFFSET];
    const uint8_t* c = frame + BTL_DATA_OFFSET;
    if (length < 1) return -1;
    out->password_result = BTL_GetU8(&c);
    if (out->password_result != 0) return 1;
    // Fields are taken only where the frame's own length covers them, so a
    // frame announcing names longer than itself cannot send the reader
    // beyond the data it holds.
    if (length < 6) return -1;
    out->version = BTL_GetU32(&c);
    const int lc = BTL_GetU8(&c);
    if (length < 7 + lc) return -1;
    const uint8_t* cpu = c;
    c += lc;
    const int la = BTL_GetU8(&c);
    if (length < BTL_IDENTITY_FIXED + lc + la) return -1;
    out->cpu_name_length = static_cast<uint8_t>(lc);
    out->app_name_length = static_cast<uint8_t>(la);
    CopyName(cpu, lc, out->cpu_name);
    CopyName(c, la, out->app_name);
    c += la;
    out->range_start[0] = BTL_GetU32(&c);
    out->range_length[0] = BTL_GetU32(&c);
    if (length == BTL_IDENTITY_FIXED + BTL_IDENTITY_RANGE2 + lc + la) {
        out->has_range2 = true;
        out->range_start[1] = BTL_GetU32(&c);
        out->range_length[1] = BTL_GetU32(&c);
    }
    return 0;
}
