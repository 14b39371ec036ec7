// CRC-32 (reflected, polynomial 0xEDB88320, as zlib and gzip compute it),
// four bits at a time from a 16-entry table: small enough for the image
// that runs from RAM.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Chains: crc32_calc_buffer(crc32_calc_buffer(0, a, n), b, m) is the CRC of
// a followed by b. Start with 0.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
}
