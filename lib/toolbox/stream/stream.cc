/*
 * Forwards the basic stream operations to the implementation's vtable, and builds rewinding, line
 * reading, character search and copying from those same operations. Line reading and searching
 * fetch 32 bytes at a time and then seek to the exact place, so they need a stream that can seek.
 * The stream's one cursor is shared by all of this: each helper starts where the last call left
 * it.
 */
#include "stream.h"

#include "stream_i.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {
constexpr size_t kChunk = 32; // line and character scans, on the stack
constexpr size_t kCopyChunk = 512;

bool seek_forward(Stream* stream, char c) {
    // Skips the character under the cursor, so a repeated search finds the next match and not the
    // same one again.
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t buf[kChunk];
    for(;;) {
        const size_t count = stream_read(stream, buf, kChunk);
        for(size_t i = 0; i < count; i++) {
            // The cursor is count bytes past the start of the chunk; a match at index 5 of 32
            // needs a step of -27.
            if(buf[i] == uint8_t(c)) return stream_seek(stream, int32_t(i) - int32_t(count), StreamOffsetFromCurrent);
        }
        // A short read is taken as the end of the stream.
        if(count < kChunk) return false;
    }
}

bool seek_backward(Stream* stream, char c) {
    // anchor is the start of the part already searched; the character under the cursor is not
    // included. From 70 the chunks are 38 to 69, 6 to 37 and 0 to 5.
    size_t anchor = stream_tell(stream);
    uint8_t buf[kChunk];
    while(anchor > 0) {
        const size_t chunk = anchor < kChunk ? anchor : kChunk;
        anchor -= chunk;
        quor_check(stream_seek(stream, int32_t(anchor), StreamOffsetFromStart));
        const size_t count = stream_read(stream, buf, chunk);
        // Runs from high to low so that the match nearest the cursor wins.
        for(size_t i = count; i > 0; i--) {
            if(buf[i - 1] == uint8_t(c)) {
                quor_check(stream_seek(stream, int32_t(anchor + i - 1), StreamOffsetFromStart));
                return true;
            }
        }
        if(count < chunk) return false;
    }
    return false;
}
} // namespace

extern "C" {

void stream_free(Stream* stream) {
    quor_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    quor_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    quor_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    quor_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    quor_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    quor_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    quor_check(stream);
    // A null pointer is accepted only for an empty transfer.
    quor_check(data || size == 0);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    quor_check(stream);
    quor_check(data || size == 0);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    quor_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) { return stream_seek(stream, 0, StreamOffsetFromStart); }

// The line keeps its '\n' but loses every '\r'. An empty line therefore still returns true, with
// "\n" as its text, and false means that nothing was left to return. A last line without a line
// feed is returned as it is.
bool stream_read_line(Stream* stream, QuorString* result) {
    quor_check(stream);
    quor_check(result);
    quor_string_reset(result);
    uint8_t buf[kChunk];
    bool line_end = false;
    while(!line_end) {
        const size_t count = stream_read(stream, buf, kChunk);
        if(count == 0) break;
        for(size_t i = 0; i < count; i++) {
            if(buf[i] == '\n') {
                // Give back what was read past the line feed.
                if(stream_seek(stream, int32_t(i) - int32_t(count) + 1, StreamOffsetFromCurrent)) {
                    // The cursor now stands right after the line feed: in "ab\ncd", i is 2 and
                    // count 5, so the step was -2.
                    quor_string_push_back(result, '\n');
                }
                line_end = true;
                break;
            }
            if(buf[i] != '\r') quor_string_push_back(result, char(buf[i]));
        }
    }
    return !quor_string_empty(result);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    quor_check(stream);
    const size_t start = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = seek_forward(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = seek_backward(stream, c);
    }
    // The helpers leave the cursor wherever their scan stopped, so a failed search puts it back. A
    // direction other than the two above also ends here.
    if(!found) stream_seek(stream, int32_t(start), StreamOffsetFromStart);
    return found;
}

// Counts whole chunks only: asking for 1000 bytes from a source with 600 left returns 512, and the
// other 88 are read but not written. Callers must compare the result with size to detect a
// failure. Both cursors may then be past the counted bytes.
size_t stream_copy(Stream* source, Stream* destination, size_t size) {
    quor_check(source);
    quor_check(destination);
    uint8_t* buf = static_cast<uint8_t*>(quor_malloc(kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        const size_t n = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        if(stream_read(source, buf, n) != n) break;
        if(stream_write(destination, buf, n) != n) break;
        copied += n;
    }
    quor_free(buf);
    return copied;
}
}
