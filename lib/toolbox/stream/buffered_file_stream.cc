// The cache is either a read cache (sync_pending false: data holds bytes
// read from the file; the inner position lies data_size bytes past the
// start of the block) or a write cache (sync_pending true: data holds bytes
// to be written at the inner position, the start of the block).
#include "buffered_file_stream.h"

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {

struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* as_buffered(Stream* stream) {
    quor_check(stream);
    quor_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Leaves read-cache mode: the inner position goes back to the logical one.
bool unread(BufferedFileStream* s) {
    if(stream_cache_size(s->cache) == 0) return true;
    bool result = true;
    const size_t size = stream_cache_size(s->cache);
    const size_t pos = stream_cache_pos(s->cache);
    if(pos < size) result = stream_seek(s->file_stream, -int32_t(size - pos), StreamOffsetFromCurrent);
    stream_cache_drop(s->cache);
    return result;
}

// Leaves write-cache mode: pending bytes go to the file and the inner
// position moves to the logical one.
bool flush(BufferedFileStream* s) {
    const size_t size = stream_cache_size(s->cache);
    const size_t pos = stream_cache_pos(s->cache);
    bool result = stream_cache_flush(s->cache, s->file_stream);
    if(result && pos < size) result = stream_seek(s->file_stream, -int32_t(size - pos), StreamOffsetFromCurrent);
    s->sync_pending = false;
    return result;
}

bool leave_cache(BufferedFileStream* s) { return s->sync_pending ? flush(s) : unread(s); }

void buffered_free(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    if(s->sync_pending) flush(s);
    stream_free(s->file_stream);
    stream_cache_free(s->cache);
    quor_free(s);
}

size_t buffered_size(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    size_t size = stream_size(s->file_stream);
    if(s->sync_pending) {
        const size_t inner = stream_tell(s->file_stream);
        const size_t cached = stream_cache_size(s->cache);
        if(size < inner || size - inner < cached) size = inner + cached;
    }
    return size;
}

bool buffered_eof(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    if(!s->sync_pending) return stream_eof(s->file_stream) && stream_cache_at_end(s->cache);
    // Pending writes: at the end when the cursor is at the end of the block
    // and the block reaches the end of the file.
    const size_t inner = stream_tell(s->file_stream);
    return stream_cache_at_end(s->cache) && inner + stream_cache_size(s->cache) >= stream_size(s->file_stream);
}

void buffered_clean(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    s->sync_pending = false;
    stream_cache_drop(s->cache);
    stream_clean(s->file_stream);
}

bool buffered_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* s = as_buffered(stream);
    int64_t rest = offset;
    if(offset_type == StreamOffsetFromCurrent) {
        rest -= stream_cache_seek(s->cache, offset);
        if(rest == 0) return true;
        // Behind a read cache the inner position is data_size bytes past
        // the block's start (where the cursor now stands). A write cache
        // starts at the inner position, and its flush puts the inner
        // position back there: no correction.
        if(rest < 0 && !s->sync_pending) rest -= int64_t(stream_cache_size(s->cache));
    }
    if(s->sync_pending) {
        if(!flush(s)) return false;
    } else {
        stream_cache_drop(s->cache);
    }
    if(rest < INT32_MIN) rest = INT32_MIN;
    if(rest > INT32_MAX) rest = INT32_MAX;
    return stream_seek(s->file_stream, int32_t(rest), offset_type);
}

size_t buffered_tell(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    const size_t inner = stream_tell(s->file_stream);
    const size_t pos = stream_cache_pos(s->cache);
    if(s->sync_pending) return inner + pos;
    return inner - stream_cache_size(s->cache) + pos;
}

size_t buffered_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* s = as_buffered(stream);
    if(!s->sync_pending && !unread(s)) return 0;
    size_t done = 0;
    size_t in_cache = 0; // bytes of this call in the cache
    while(done < size) {
        s->sync_pending = true;
        const size_t n = stream_cache_write(s->cache, data + done, size - done);
        done += n;
        in_cache += n;
        if(done == size) break;
        s->sync_pending = false;
        if(!stream_cache_flush(s->cache, s->file_stream)) {
            // Those bytes never reached the file: do not count them.
            done -= in_cache;
            break;
        }
        in_cache = 0;
    }
    return done;
}

size_t buffered_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* s = as_buffered(stream);
    size_t done = 0;
    while(done < size) {
        done += stream_cache_read(s->cache, data + done, size - done);
        if(done == size) break;
        if(s->sync_pending && !flush(s)) break;
        if(stream_cache_fill(s->cache, s->file_stream) == 0) break;
    }
    return done;
}

bool buffered_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context) {
    BufferedFileStream* s = as_buffered(stream);
    if(!leave_cache(s)) return false;
    return stream_delete_and_insert(s->file_stream, delete_size, write_cb, context);
}

const StreamVTable buffered_file_stream_vtable = {
    buffered_free, buffered_eof,  buffered_clean, buffered_seek,
    buffered_tell, buffered_size, buffered_write, buffered_read,
    buffered_delete_and_insert,
};

} // namespace

extern "C" {

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* s = static_cast<BufferedFileStream*>(quor_malloc(sizeof(BufferedFileStream)));
    s->stream_base.vtable = &buffered_file_stream_vtable;
    s->file_stream = file_stream_alloc(storage);
    s->cache = stream_cache_alloc();
    s->sync_pending = false;
    return &s->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* s = as_buffered(stream);
    return file_stream_open(s->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    if(!leave_cache(s)) return false;
    return file_stream_close(s->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* s = as_buffered(stream);
    return s->sync_pending ? flush(s) : true;
}

FS_Error buffered_file_stream_get_error(Stream* stream) { return file_stream_get_error(as_buffered(stream)->file_stream); }
}
