// Run-length decoding of blocks of `block_size` bytes.
//
// Each run starts with a control byte; count = control & 0x7F. Bit 7 set:
// count blocks of literal bytes follow. Clear: one block follows, repeated
// count times.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// False when the output would exceed `capacity` or a run reaches past the
// end of the source; *result_length is set only on success.
bool rle_decompress(const uint8_t* source, size_t source_length, uint8_t* destination, size_t capacity,
                    size_t block_size, size_t* result_length);
}
