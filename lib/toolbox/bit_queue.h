// Bit reader over a byte buffer, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct {
    const uint8_t* buffer;
    size_t size_bytes;
    size_t size_bits;
    size_t byte_pos;
    uint8_t bit_pos; // next bit within buffer[byte_pos], 0 = most significant
    size_t bit_pos_total;
} BitQ;

void bit_queue_init(BitQ* reader, const uint8_t* buffer, size_t size_bits);
// Next `width` (0..32) bits as a number, first bit most significant. Near
// the end it returns only the bits that remain.
uint32_t bit_queue_read(BitQ* reader, uint8_t width);
bool bit_queue_end(const BitQ* reader);
}
