/*
 * Folds the input into a running checksum, a nibble at a time, through a table built at compile
 * time.
 */
#include "crc32_calc.h"

#include <quor/core/check.h>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t nibble_entry(uint32_t n) {
    uint32_t c = n;
    for(int k = 0; k < 4; k++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

constexpr uint32_t kTable[16] = {
    nibble_entry(0),  nibble_entry(1),  nibble_entry(2),  nibble_entry(3),
    nibble_entry(4),  nibble_entry(5),  nibble_entry(6),  nibble_entry(7),
    nibble_entry(8),  nibble_entry(9),  nibble_entry(10), nibble_entry(11),
    nibble_entry(12), nibble_entry(13), nibble_entry(14), nibble_entry(15),
};

} // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    quor_check(buffer);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    // Undoes the final inversion of the previous call so that calls chain; a start of 0 becomes
    // 0xFFFFFFFF.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= p[i];
        // Low nibble first, as the reflected bit order demands; the next step takes the high one.
        crc = (crc >> 4) ^ kTable[crc & 0x0F];
        crc = (crc >> 4) ^ kTable[crc & 0x0F];
    }
    return ~crc;
}
