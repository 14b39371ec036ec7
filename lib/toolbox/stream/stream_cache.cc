/*
 * Moves bytes between a fixed block of memory and a stream, with one cursor for both reading and
 * writing. A caller fills the block and reads from it, or writes into it and flushes it to the
 * stream. The block keeps no record of unwritten bytes, so the caller must flush them before a
 * fill or a drop, which discard the contents.
 */
#include "stream_cache.h"

#include <cstring>
#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {
void check_cache(const StreamCache* cache) {
    quor_check(cache);
    quor_check(cache->position <= cache->data_size);
}
} // namespace

extern "C" {

StreamCache* stream_cache_alloc(void) { return static_cast<StreamCache*>(quor_malloc(sizeof(StreamCache))); }

void stream_cache_free(StreamCache* cache) {
    quor_check(cache);
    quor_free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    check_cache(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_cache(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    check_cache(cache);
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    check_cache(cache);
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    check_cache(cache);
    const size_t n = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->data_size = n;
    cache->position = 0;
    return n;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_cache(cache);
    // The valid bytes go out from the start of the block, wherever the cursor stands. After a
    // short write the rest is dropped too, and the false result is the only trace.
    const size_t written = stream_write(stream, cache->data, cache->data_size);
    const bool all = written == cache->data_size;
    cache->data_size = 0;
    cache->position = 0;
    return all;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_cache(cache);
    const size_t avail = cache->data_size - cache->position;
    const size_t n = size < avail ? size : avail;
    std::memcpy(data, cache->data + cache->position, n);
    cache->position += n;
    return n;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_cache(cache);
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    // With the cursor at 1000, a write of 100 bytes takes 24 and returns 24; the caller flushes
    // and passes the remainder again.
    const size_t n = size < room ? size : room;
    std::memcpy(cache->data + cache->position, data, n);
    cache->position += n;
    if(cache->data_size < cache->position) cache->data_size = cache->position;
    return n;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_cache(cache);
    int32_t moved = 0;
    if(offset > 0) {
        const size_t ahead = cache->data_size - cache->position;
        moved = size_t(offset) < ahead ? offset : int32_t(ahead);
    } else if(offset < 0) {
        const int32_t behind = -int32_t(cache->position);
        // Both are negative, so the larger is the shorter move: at position 10, an offset of -50
        // moves by -10.
        moved = offset > behind ? offset : behind;
    }
    cache->position = size_t(int64_t(cache->position) + moved);
    return moved;
}
}
