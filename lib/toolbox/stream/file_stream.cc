/*
 * Puts the stream interface on top of a storage File handle. Allocation, opening and closing are
 * direct calls; the other operations arrive through the vtable, and each first turns the Stream
 * pointer back into a FileStream. The file's own position serves as the stream cursor, so no
 * second copy has to be kept in step. Deleting and inserting opens a second stream of this kind as
 * scratch space and moves the data with the generic stream functions.
 */
#include "file_stream.h"

#include "stream_i.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {

struct FileStream {
    // Must stay the first member: as_file_stream casts a Stream pointer straight to a FileStream
    // pointer.
    Stream stream_base;
    // Kept after allocation because file_stream_delete_and_insert creates its scratch file on it,
    // so it must outlive the stream.
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

// The vtable address serves as a type tag: a stream of another kind stops at the check instead of
// being read as a FileStream.
FileStream* as_file_stream(Stream* stream) {
    quor_check(stream);
    quor_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* s = as_file_stream(stream);
    storage_file_free(s->file);
    quor_free(s);
}

bool file_stream_eof(Stream* stream) { return storage_file_eof(as_file_stream(stream)->file); }

// The storage takes absolute 32-bit offsets only; every seek here goes from
// the start.
bool seek_to(FileStream* s, uint64_t target) {
    if(target > UINT32_MAX) return false;
    return storage_file_seek(s->file, uint32_t(target), true);
}

void file_stream_clean(Stream* stream) {
    FileStream* s = as_file_stream(stream);
    // The truncation cuts at the current position, so the position has to be 0 for the whole file
    // to go.
    seek_to(s, 0);
    storage_file_truncate(s->file);
}

// A target outside the file moves to the nearer end and returns false: at 90 of 100 bytes, a step
// of +20 lands on 100. The end itself is a valid target. An unknown offset type goes to the start
// and returns false.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* s = as_file_stream(stream);
    // Signed 64-bit values let the sums below go negative or past 32 bits without wrapping.
    const int64_t position = int64_t(storage_file_tell(s->file));
    const int64_t size = int64_t(storage_file_size(s->file));
    int64_t target;
    bool valid = true;
    switch(offset_type) {
    case StreamOffsetFromStart: target = offset; break;
    case StreamOffsetFromCurrent: target = position + offset; break;
    case StreamOffsetFromEnd: target = size + offset; break;
    default:
        target = 0;
        valid = false;
        break;
    }
    if(!valid || target < 0) {
        seek_to(s, 0);
        return false;
    }
    if(target > size) {
        seek_to(s, uint64_t(size));
        return false;
    }
    return seek_to(s, uint64_t(target));
}

size_t file_stream_tell(Stream* stream) { return size_t(storage_file_tell(as_file_stream(stream)->file)); }

size_t file_stream_size(Stream* stream) { return size_t(storage_file_size(as_file_stream(stream)->file)); }

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Rewrites the file through a scratch file on the card: the bytes before
// the position, the inserted ones, the bytes after the deleted range, then
// everything back.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context) {
    FileStream* s = as_file_stream(stream);
    Stream* scratch = file_stream_alloc(s->storage);
    QuorString* name = quor_string_alloc();
    storage_get_next_filename(s->storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", name, 255);
    QuorString* path = quor_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/%s.pad", quor_string_get_cstr(name));

    // Stays false until the last step; each break leads to the shared clean-up below.
    bool result = false;
    // A failed create-new means the name is someone else's: leave it alone.
    const bool created = file_stream_open(scratch, quor_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    do {
        if(!created) break;
        const size_t current_position = stream_tell(stream);
        const size_t file_size = stream_size(stream);
        if(current_position > file_size) break;
        const size_t after = file_size - current_position;
        // A range past the end is cut short: at 80 of 100 bytes, deleting 50 removes 20 and leaves
        // nothing to copy after it.
        const size_t size_to_delete = delete_size < after ? delete_size : after;
        const size_t size_to_copy_after = after - size_to_delete;

        if(!stream_rewind(stream)) break;
        if(stream_copy(stream, scratch, current_position) != current_position) break;
        // Without a callback this is a plain deletion. A callback must leave scratch positioned
        // after its last byte, since the tail is appended from there.
        if(write_cb && !write_cb(scratch, context)) break;
        const size_t new_position = stream_tell(scratch);

        // Counts on the first copy having left the stream at current_position again.
        if(size_to_delete > INT32_MAX || !stream_seek(stream, int32_t(size_to_delete), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, size_to_copy_after) != size_to_copy_after) break;

        const size_t new_file_size = stream_size(scratch);
        if(!stream_rewind(scratch) || !stream_rewind(stream)) break;
        // Up to here the file has only been read, so an earlier failure leaves its bytes
        // unchanged, though its position may have moved. From here on it is overwritten in place.
        if(stream_copy(scratch, stream, new_file_size) != new_file_size) break;
        // Cuts off old bytes when the result is shorter: deleting 30 of 100 bytes and inserting 5
        // writes 75, and the last 25 must go.
        if(!storage_file_truncate(s->file)) break;
        if(new_position > INT32_MAX) break;
        // The cursor ends just after the inserted bytes.
        result = stream_seek(stream, int32_t(new_position), StreamOffsetFromStart);
    } while(false);

    stream_free(scratch);
    if(created) storage_common_remove(s->storage, quor_string_get_cstr(path));
    quor_string_free(path);
    quor_string_free(name);
    return result;
}

const StreamVTable file_stream_vtable = {
    file_stream_free, file_stream_eof,   file_stream_clean, file_stream_seek,
    file_stream_tell, file_stream_size, file_stream_write, file_stream_read,
    file_stream_delete_and_insert,
};

} // namespace

extern "C" {

// The caller owns the result and releases it with stream_free, which gets to file_stream_free
// through the vtable.
Stream* file_stream_alloc(Storage* storage) {
    quor_check(storage);
    FileStream* s = static_cast<FileStream*>(quor_malloc(sizeof(FileStream)));
    s->stream_base.vtable = &file_stream_vtable;
    s->storage = storage;
    s->file = storage_file_alloc(storage);
    return &s->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    quor_check(path);
    return storage_file_open(as_file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) { return storage_file_close(as_file_stream(stream)->file); }

FS_Error file_stream_get_error(Stream* stream) { return storage_file_get_error(as_file_stream(stream)->file); }
}
