// Walking a resource manifest on the card forwards and backwards, through
// a buffered file stream. The entry returned is the reader's own and stays
// valid until the next call.
#pragma once

#include "resource_manifest.h"

#include <storage/storage.h>
#include <toolbox/stream/stream.h>

extern "C" {

typedef struct {
    Storage* storage;
    Stream* stream;
    QuorString* linebuf;
    ResourceManifestEntry entry;
    // Start of the line of the last entry read, or the file's end once a
    // forward walk has reached it: where a backward step starts from.
    size_t anchor;
} ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
// Closes the stream and frees everything.
void resource_manifest_reader_free(ResourceManifestReader* reader);
// Opens the file for reading (it must exist).
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path);

// The next entry, or null at the end of the file or at a file line whose
// size is no number.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry before the last one read (after a forward walk to the end: the
// last entry), or null when there is none; the position is then kept.
// Repeated calls after reaching the end give every entry from the last to
// the first. Lines that hold no entry are stepped over in both directions.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
// Back to the start of the file.
bool resource_manifest_rewind(ResourceManifestReader* reader);
}
