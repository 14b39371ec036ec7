// Tar archives on the storage: plain, heatshrink- or gzip-compressed
// (chosen by the caller or detected from the first bytes), unpacked under a
// destination folder. Directories are created, regular files written with
// retries, other entry types skipped. GNU long names and pax headers name
// the entries after them (the tar kit applies them). Entries that would
// land outside the destination (absolute names, ".." components) fail the
// unpack.
#pragma once

#include <storage/storage.h>

#include <quor/core/quor_string.h>

#include <cstdint>

extern "C" {

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

typedef struct TarArchive TarArchive;

// Called once per entry before it is handled: true to extract it, false to
// skip it.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite a regular file's name in place before it is joined to the
// destination.
typedef void (*TarArchiveNameConverter)(QuorString* name);

TarArchive* tar_archive_alloc(Storage* storage);
// Closes the archive if it is open.
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
// True when every entry up to the end of the archive was handled. Files
// extracted before a failure stay on the storage.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
// Walks the whole archive without writing anything: every header, every
// name and size, and for compressed archives the stream to its end with
// its check. False, with a log line, for what would make an unpack fail on
// the archive itself: a bad or cut header, a name leaving the destination
// or one the card cannot hold, a damaged stream. Costs one header read per
// entry for a plain archive, a full decode for a compressed one.
bool tar_archive_check(TarArchive* archive);
// In read mode: the archive file's position and size, in bytes as stored
// (compressed or not). False in write mode or when not open. Either output
// may be null.
bool tar_archive_get_read_progress(TarArchive* archive, uint64_t* processed, uint64_t* total);
}
