// Streams: seekable byte streams behind one table of operations. The file
// stream forwards every call to a file of the storage service; the
// buffered file stream keeps a 1024-byte cache in front of one, so that
// reading line by line does not cost a storage request per read. The
// generic helpers below work on any stream.
#pragma once

#include <quor/core/quor_string.h>

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct Stream Stream;

// Fixed underlying types: a value outside the list is defined and refused
// (the operation does nothing), not undefined behaviour.
typedef enum : int {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum : int {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to insert into `stream`; false aborts the operation.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// Closes what is open and releases the stream.
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the stream: position 0, length 0.
void stream_clean(Stream* stream);
// False when the target lies outside the data: the position is then left
// at the nearest end (file streams).
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Deletes up to `delete_size` bytes at the position (never past the end)
// and inserts what `write_callback` writes (none for a null callback); the
// position ends after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

bool stream_rewind(Stream* stream);
// The next line, its line feed included and carriage returns dropped; the
// stream is left after the line feed. False when nothing was read.
bool stream_read_line(Stream* stream, QuorString* result);
// Moves to the next (forward) or previous (backward) byte equal to c; the
// byte at the current position is not examined. On failure the position is
// unchanged.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// Copies `size` bytes in 512-byte chunks; returns the bytes of the chunks
// that were read and written whole.
size_t stream_copy(Stream* source, Stream* destination, size_t size);
}
