// LZSS decoder for heatshrink's bit format (see heatshrink_decoder.h).
//
// One allocation holds the state, the input buffer and the window. The
// window is a ring of the last 2^window_sz2 decoded bytes, zeroed at reset;
// a reference to before the first byte therefore reads zeros and can never
// reach outside the ring. Bits of an item that arrive across several sinks
// wait in a small accumulator, so the decoder can stop after any byte of
// input and after any byte of output.
#include "heatshrink_decoder.h"

#include <cstring>
#include <new>

namespace {

enum DecoderState : uint8_t {
    StateTag,      // next: the tag bit
    StateLiteral,  // next: 8 bits of a literal
    StateOffset,   // next: window_sz2 bits of offset - 1
    StateCount,    // next: lookahead_sz2 bits of count - 1
    StateCopy,     // copying a back-reference
};

}  // namespace

struct heatshrink_decoder {
    uint16_t input_capacity;
    uint16_t input_size;   // bytes in the input buffer
    uint16_t input_index;  // next byte of the input buffer to decode
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t state;
    uint8_t bit_count;     // valid low bits in bit_acc
    uint32_t bit_acc;
    uint32_t offset;       // of the back-reference being decoded, 1..2^15
    uint32_t count;        // bytes of it still to copy, up to 2^14
    uint32_t head;         // bytes decoded so far (mod 2^32); ring index
    uint8_t* input;
    uint8_t* window;
};

namespace {

bool params_valid(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    return input_buffer_size > 0 && window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS &&
           window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS && lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS &&
           lookahead_sz2 < window_sz2;
}

// Bits the current state needs before it can go on; 0 for states that do
// not read bits.
uint8_t bits_needed(const heatshrink_decoder* hsd) {
    switch(hsd->state) {
    case StateTag: return 1;
    case StateLiteral: return 8;
    case StateOffset: return hsd->window_sz2;
    case StateCount: return hsd->lookahead_sz2;
    default: return 0;
    }
}

}  // namespace

extern "C" heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                                        uint8_t lookahead_sz2) {
    if(!params_valid(input_buffer_size, window_sz2, lookahead_sz2)) return nullptr;
    const size_t window_size = size_t{1} << window_sz2;
    void* mem = heatshrink_malloc(sizeof(heatshrink_decoder) + input_buffer_size + window_size);
    if(mem == nullptr) return nullptr;
    auto* hsd = new(mem) heatshrink_decoder{};
    hsd->input_capacity = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->input = static_cast<uint8_t*>(mem) + sizeof(heatshrink_decoder);
    hsd->window = hsd->input + input_buffer_size;
    heatshrink_decoder_reset(hsd);
    return hsd;
}

extern "C" void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if(hsd != nullptr) heatshrink_free(hsd);
}

extern "C" void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if(hsd == nullptr) return;
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->state = StateTag;
    hsd->bit_count = 0;
    hsd->bit_acc = 0;
    hsd->offset = 0;
    hsd->count = 0;
    hsd->head = 0;
    // Bytes before the start of the output read as zeros.
    memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
}

extern "C" HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                                size_t* input_size) {
    if(hsd == nullptr || in_buf == nullptr || input_size == nullptr) return HSDR_SINK_ERROR_NULL;
    *input_size = 0;
    size_t room = size_t{hsd->input_capacity} - hsd->input_size;
    if(room < size && hsd->input_index > 0) {
        // Move the undecoded rest to the front to make room at the end.
        const size_t rest = size_t{hsd->input_size} - hsd->input_index;
        memmove(hsd->input, hsd->input + hsd->input_index, rest);
        hsd->input_size = static_cast<uint16_t>(rest);
        hsd->input_index = 0;
        room = size_t{hsd->input_capacity} - rest;
    }
    if(room == 0) return HSDR_SINK_FULL;
    const size_t n = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, n);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + n);
    *input_size = n;
    return HSDR_SINK_OK;
}

extern "C" HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                                size_t* output_size) {
    if(hsd == nullptr || out_buf == nullptr || output_size == nullptr) return HSDR_POLL_ERROR_NULL;
    *output_size = 0;
    if(hsd->state > StateCopy) return HSDR_POLL_ERROR_UNKNOWN;

    // Work on locals; they are written back on every way out.
    const uint8_t* const input = hsd->input;
    uint8_t* const window = hsd->window;
    const uint32_t mask = (uint32_t{1} << hsd->window_sz2) - 1;
    uint32_t in_index = hsd->input_index;
    const uint32_t in_size = hsd->input_size;
    uint32_t acc = hsd->bit_acc;
    uint32_t bits = hsd->bit_count;
    uint32_t head = hsd->head;
    uint8_t state = hsd->state;
    size_t produced = 0;
    HSD_poll_res result = HSDR_POLL_EMPTY;

    // Tops the accumulator up to n bits (n <= 15, so it never holds more
    // than 22); false when the input runs out first.
    auto fill = [&](uint32_t n) {
        while(bits < n) {
            if(in_index == in_size) return false;
            acc = (acc << 8) | input[in_index++];
            bits += 8;
        }
        return true;
    };
    auto take = [&](uint32_t n) {
        bits -= n;
        const uint32_t v = (acc >> bits) & ((uint32_t{1} << n) - 1);
        acc &= (uint32_t{1} << bits) - 1;
        return v;
    };

    for(;;) {
        if(state == StateTag) {
            if(!fill(1)) break;
            state = take(1) ? StateLiteral : StateOffset;
        } else if(state == StateLiteral) {
            if(!fill(8)) break;
            // The bits stay in the accumulator until there is room for the byte.
            if(produced == out_buf_size) {
                result = HSDR_POLL_MORE;
                break;
            }
            const uint8_t byte = static_cast<uint8_t>(take(8));
            out_buf[produced++] = byte;
            window[head++ & mask] = byte;
            state = StateTag;
        } else if(state == StateOffset) {
            if(!fill(hsd->window_sz2)) break;
            hsd->offset = take(hsd->window_sz2) + 1;
            state = StateCount;
        } else if(state == StateCount) {
            if(!fill(hsd->lookahead_sz2)) break;
            hsd->count = take(hsd->lookahead_sz2) + 1;
            state = StateCopy;
        } else {  // StateCopy
            const size_t room = out_buf_size - produced;
            const uint32_t n = hsd->count < room ? hsd->count : static_cast<uint32_t>(room);
            const uint32_t offset = hsd->offset;
            uint8_t* out = out_buf + produced;
            for(uint32_t i = 0; i < n; i++) {
                const uint8_t byte = window[(head - offset) & mask];
                out[i] = byte;
                window[head++ & mask] = byte;
            }
            produced += n;
            hsd->count -= n;
            if(hsd->count != 0) {
                result = HSDR_POLL_MORE;
                break;
            }
            state = StateTag;
        }
    }

    hsd->input_index = static_cast<uint16_t>(in_index);
    if(hsd->input_index == hsd->input_size) {
        hsd->input_index = 0;
        hsd->input_size = 0;
    }
    hsd->bit_acc = acc;
    hsd->bit_count = static_cast<uint8_t>(bits);
    hsd->head = head;
    hsd->state = state;
    *output_size = produced;
    return result;
}

extern "C" HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if(hsd == nullptr) return HSDR_FINISH_ERROR_NULL;
    if(hsd->state == StateCopy) return HSDR_FINISH_MORE;
    if(hsd->input_index < hsd->input_size) return HSDR_FINISH_MORE;
    // Enough bits for the next step already wait in the accumulator.
    if(hsd->bit_count >= bits_needed(hsd)) return HSDR_FINISH_MORE;
    return HSDR_FINISH_DONE;
}
