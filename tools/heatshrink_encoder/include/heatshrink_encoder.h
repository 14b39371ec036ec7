// Incremental LZSS encoder for heatshrink's bit format (host only).
//
// Produces exactly the stream the firmware's decoder kit reads
// (heatshrink_decoder.h describes the bits). Use it like the decoder: sink
// plain bytes, poll compressed bytes until EMPTY, sink again; at the end
// call finish and poll while it says MORE.
//
// Matches are found through hash chains over the window with one step of
// lazy evaluation, so the work per byte is bounded by the chain limit, not
// by the window size.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct heatshrink_encoder heatshrink_encoder;

typedef enum {
    HSER_SINK_OK = 0,             // some or all input was taken (see input_size)
    HSER_SINK_ERROR_NULL = -1,    // null argument
    HSER_SINK_ERROR_MISUSE = -2,  // sink after finish
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY = 0,          // everything that can be encoded now was written
    HSER_POLL_MORE = 1,           // output buffer full, more may follow
    HSER_POLL_ERROR_NULL = -1,    // null argument
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE = 0,         // all input encoded and written, padding included
    HSER_FINISH_MORE = 1,         // poll again
    HSER_FINISH_ERROR_NULL = -1,  // null argument
} HSE_finish_res;

// Null when window_sz2 is outside 4..15 or lookahead_sz2 outside
// 3..window_sz2-1 (the decoder kit's limits).
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
void heatshrink_encoder_reset(heatshrink_encoder* hse);

// Takes up to size bytes (*input_size tells how many; fewer once a bounded
// amount of input waits to be polled).
HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);
HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
// Marks the end of the input; afterwards sink is refused until reset.
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

}  // extern "C"
