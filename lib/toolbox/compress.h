// Compressed stream decoders: an LZSS (heatshrink) and a gzip decoder
// behind one table of operations. The owner supplies the compressed bytes
// through a read callback; the decoder delivers plain bytes forward only,
// can skip ahead and can restart from the beginning.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2;    // log2 of the window size
    uint16_t lookahead_sz2; // log2 of the lookahead size
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Fills `buffer` with up to `size` compressed bytes: the count, 0 once the
// source is exhausted, negative on error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

// The 7-byte header in front of heatshrink data in a file.
#define HEATSHRINK_MAGIC 0x53445348u // "HSDS" read as a little-endian word
#define HEATSHRINK_STREAM_HEADER_SIZE 7u

typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version; // not checked
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

// Size of the compressed-input buffer of a gzip decoder.
#define COMPRESS_GZIP_INPUT_BUFFER_SIZE 8192u

typedef struct CompressStreamDecoder CompressStreamDecoder;

// `config` is a CompressConfigHeatshrink for heatshrink and ignored for
// gzip. Returns null (after an error log) when the decoder cannot be set
// up, for instance for window or lookahead exponents outside the LZSS
// decoder's range.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
// Heatshrink delivers exactly `size` bytes or fails: a stream that ends
// early is an error. Gzip delivers fewer at the end of the stream, then 0.
// -1 on error.
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
// Skips forward to a decoded position; a position behind the current one
// is a programming error (restart with reset instead).
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
// Restarts decoding; the owner rewinds the source first.
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);
}
