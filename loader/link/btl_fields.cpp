// Frame fields: little-endian numbers and bytes over a moving cursor. Kept
// apart from the exchanges so that the simulator builds frames without the
// serial module.
#include <cstring>

#include "link/btl.h"

void BTL_PutU32(uint8_t** cursor, uint32_t value)
{
    for (int i = 0; i < 4; ++i) *(*cursor)++ = static_cast<uint8_t>(value >> (8 * i));
}
void BTL_PutU8(uint8_t** cursor, uint8_t value) { *(*cursor)++ = value; }
uint8_t BTL_GetU8(const uint8_t** cursor) { return *(*cursor)++; }
uint16_t BTL_GetU16(const uint8_t** cursor)
{
    uint16_t v = static_cast<uint16_t>((*cursor)[0] | ((*cursor)[1] << 8));
    *cursor += 2;
    return v;
}
uint32_t BTL_ReadU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
uint32_t BTL_GetU32(const uint8_t** cursor)
{
    const uint32_t v = BTL_ReadU32(*cursor);
    *cursor += 4;
    return v;
}
void BTL_GetBytes(const uint8_t** cursor, void* dest, int count)
{
    std::memcpy(dest, *cursor, static_cast<size_t>(count));
    *cursor += count;
}
