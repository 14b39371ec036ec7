// A file stream behind a 1024-byte cache: reads fill the cache a block at
// a time, writes collect in it until it is full, a seek, a read after a
// write, a sync or the close.
#pragma once

#include "stream.h"

#include <storage/storage.h>

extern "C" {

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Writes pending bytes (or gives back read-ahead) first; if that fails the
// file stays open and the result is false.
bool buffered_file_stream_close(Stream* stream);
// Writes pending bytes to the file.
bool buffered_file_stream_sync(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);
}
