// Incremental LZSS decoder for heatshrink's bit format.
//
// Stream format (MSB first, last byte zero-padded): each item starts with a
// tag bit. 1: a literal, the next 8 bits are the byte. 0: a back-reference,
// window_sz2 bits of (offset - 1) then lookahead_sz2 bits of (count - 1);
// count bytes are copied from offset bytes back in the output, and the copy
// may overlap the bytes it produces.
//
// Use: sink compressed bytes into the decoder's input buffer, poll decoded
// bytes out until poll says EMPTY, sink again. At the end of the input call
// finish; while it says MORE, poll.
//
// A back-reference that reaches before the first decoded byte reads zeros
// (the window starts zeroed), as other decoders of this format do. Every
// bit sequence is therefore a valid stream: corruption shows as wrong
// output, never as a read outside the window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heatshrink_config.h"

extern "C" {

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK = 0,          // some or all input was taken (see input_size)
    HSDR_SINK_FULL = 1,        // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL = -1, // null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0,           // all buffered input decoded
    HSDR_POLL_MORE = 1,            // output buffer full, more may follow
    HSDR_POLL_ERROR_NULL = -1,     // null argument
    HSDR_POLL_ERROR_UNKNOWN = -2,  // internal state broken; not returned for any input
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,          // nothing more can be decoded
    HSDR_FINISH_MORE = 1,          // poll again: output is still pending
    HSDR_FINISH_ERROR_NULL = -1,   // null argument
} HSD_finish_res;

// Returns null when a parameter is out of range (input_buffer_size 0,
// window_sz2 outside 4..15, lookahead_sz2 outside 3..window_sz2-1) or when
// heatshrink_malloc returns null.
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
// Back to the state right after allocation: buffered input and history dropped.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies up to size bytes into the input buffer; *input_size tells how many.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);
// Decodes into out_buf; *output_size tells how many bytes were written, also
// when an error is returned.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
// DONE when no buffered input is left and no decoded byte is pending. The
// zero padding of the last byte and a stream cut inside an item look the
// same here: both end as DONE.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

}  // extern "C"
