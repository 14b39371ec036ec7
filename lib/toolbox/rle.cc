/*
 * Expands the runs in one pass, checking each against both buffers before it is copied. After a
 * failure the earlier runs are already in the destination.
 */
#include "rle.h"

#include <cstring>
#include <quor/core/check.h>

extern "C" bool rle_decompress(const uint8_t* source, size_t source_length, uint8_t* destination,
                               size_t capacity, size_t block_size, size_t* result_length) {
    quor_check(source);
    quor_check(destination);
    quor_check(result_length);
    quor_check(block_size > 0);

    size_t in = 0;
    size_t out = 0;
    while(in < source_length) {
        const uint8_t control = source[in++];
        const size_t count = control & 0x7Fu;
        // count <= 127, so a block size this large could only overflow.
        if(block_size > SIZE_MAX / 128) return false;
        const size_t bytes = count * block_size;
        // out never exceeds capacity, so the subtraction cannot wrap, while out + bytes might.
        if(bytes > capacity - out) return false;
        if(control & 0x80u) {
            if(bytes > source_length - in) return false;
            std::memcpy(destination + out, source + in, bytes);
            in += bytes;
        } else {
            // The block must be present, and is consumed, even when count is 0.
            if(block_size > source_length - in) return false;
            if(block_size == 1) {
                std::memset(destination + out, source[in], bytes);
            } else {
                // With block_size 2, the source 03 41 42 writes 41 42 three times, 6 bytes in all.
                for(size_t i = 0; i < count; i++) std::memcpy(destination + out + i * block_size, source + in, block_size);
            }
            in += block_size;
        }
        out += bytes;
    }
    *result_length = out;
    return true;
}
