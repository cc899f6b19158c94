#pragma once
// SHA-256 (FIPS 180-4): the identity of a firmware file in the report.
#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8];
    uint64_t length = 0;   // bytes taken
    uint8_t block[64];
    size_t used = 0;   // bytes of `block` filled
};
void SHA256_Start(Sha256* s);
void SHA256_Add(Sha256* s, const void* bytes, size_t count);
// The digest as 64 lower-case hexadecimal digits.
std::string SHA256_Hex(Sha256* s);

// The digest of a whole file; "" when it cannot be read (*error says why).
std::string SHA256_OfFile(const std::string& path, std::string* error);
