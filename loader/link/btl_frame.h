#pragma once
// The frame layer under the exchange: one request frame out, the rest of a
// reply frame in; and what the protocol's own tests look at of the line.
// Only the exchange (btl.cpp) and those tests use it; jobs go through
// BTL_Exchange.
#include <cstdint>

// Builds a request frame and writes it with one write. 0 handed to the port.
int BTL_SendFrame(uint8_t command, const uint8_t* data, int length);
// The rest of a reply frame whose start byte has been read: frame bytes 1
// to 6 land at offsets 0 to 5 and the data from offset 6 on; each read has
// the time-out on its own. A frame whose header came is read to its end, so
// that the next receive starts at a frame boundary. 0 a sound frame.
int BTL_ReceiveFrameRest(uint8_t* buffer, uint32_t timeout_ms, int* length_out = nullptr);

// Whether the line needs BTL_BringInStep (copies owed, or input unexplained).
bool BTL_OutOfStep();
// Whether the line has shown itself faster than its rate (its answers then
// cannot be timed against the wire).
bool BTL_LineIsFast();
// Forget the ledger, the record, the sync read, the doubt and what the line
// showed of itself.
void BTL_ResetLine();
