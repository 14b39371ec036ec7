// A stream over one file of the storage service; every operation is one
// (or, for large transfers, a few) storage requests.
#pragma once

#include "stream.h"

#include <storage/storage.h>

extern "C" {

// Allocates the stream and its File handle (closed).
Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
// The error of the last operation on the stream's file.
FS_Error file_stream_get_error(Stream* stream);
}
