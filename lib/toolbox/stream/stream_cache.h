// A 1024-byte block of a stream, read ahead or written behind. Used by the
// buffered file stream.
#pragma once

#include "stream.h"

#include <cstddef>
#include <cstdint>

extern "C" {

#define STREAM_CACHE_SIZE 1024u

typedef struct {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size; // bytes valid in data
    size_t position;  // cursor within data; position <= data_size
} StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
// Size and position to 0.
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
// Reads up to a whole block from `stream`; position 0. Returns the bytes read.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the valid bytes to `stream` and empties the cache; true only if
// all were written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
// Copies what fits after the position; data_size grows to the position.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the position within the valid bytes; returns how far it moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);
}
