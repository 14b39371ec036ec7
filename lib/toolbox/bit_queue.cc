/*
 * Reads numbers of up to 32 bits from a caller's byte buffer. Init keeps the pointer without
 * copying the bytes, so the buffer must outlive the reader. Reads advance one position held twice,
 * as a bit total that marks the end and as byte plus bit offset that locates the data; both must
 * move together.
 */
#include "bit_queue.h"

#include <quor/core/check.h>

extern "C" {

void bit_queue_init(BitQ* reader, const uint8_t* buffer, size_t size_bits) {
    quor_check(reader);
    quor_check(buffer);
    *reader = BitQ{};
    reader->buffer = buffer;
    reader->size_bits = size_bits;
    reader->size_bytes = (size_bits + 7) / 8;
}

uint32_t bit_queue_read(BitQ* reader, uint8_t width) {
    quor_check(reader);
    quor_check(width <= 32);
    uint32_t value = 0;
    while(width > 0 && reader->bit_pos_total < reader->size_bits) {
        // Take as many bits of the current byte as are wanted and exist.
        uint32_t in_byte = 8u - reader->bit_pos;
        uint32_t take = width < in_byte ? width : in_byte;
        const size_t left = reader->size_bits - reader->bit_pos_total;
        if(take > left) take = uint32_t(left);
        const uint32_t byte = reader->buffer[reader->byte_pos];
        // The shift drops bits after the piece, the mask those already read: with bit_pos 3 and
        // take 2, in_byte is 5, so (byte >> 3) & 3.
        const uint32_t piece = (byte >> (in_byte - take)) & ((1u << take) - 1u);
        value = (value << take) | piece;
        width = uint8_t(width - take);
        reader->bit_pos_total += take;
        reader->bit_pos = uint8_t(reader->bit_pos + take);
        if(reader->bit_pos == 8) {
            reader->bit_pos = 0;
            reader->byte_pos++;
        }
    }
    return value;
}

bool bit_queue_end(const BitQ* reader) {
    quor_check(reader);
    return reader->bit_pos_total >= reader->size_bits;
}
}
