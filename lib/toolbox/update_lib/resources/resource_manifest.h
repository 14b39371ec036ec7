// The resource manifest ("/ext/Manifest"): the list of the resource set on
// the card, one entry per line.
//
//   V:<version>                  version text of the set
//   T:<timestamp>                timestamp text of the set
//   D:<path>                     a folder, relative to the card's root
//   F:<32 hex digits>:<size>:<path>   a file: 16-byte hash, decimal size, path
//
// Lines end in a line feed, optionally after a carriage return, and are
// trimmed of spaces, tabs and line ends. Empty lines, lines of any other
// type and malformed file lines are skipped; a file size that is no number
// ends the walk.
#pragma once

#include <quor/core/quor_string.h>

#include <cstdint>

extern "C" {

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    QuorString* name;
    uint32_t size;    // files only
    uint8_t hash[16]; // files only
} ResourceManifestEntry;

// Longest line the reader keeps; a longer line is skipped whole. A path
// on the card is far shorter, and the line is held in memory.
#define RESOURCE_MANIFEST_LINE_MAX 1024

typedef enum {
    ResourceManifestLineEntry, // the entry is filled in
    ResourceManifestLineSkip,  // nothing to take from this line
    ResourceManifestLineEnd,   // the walk ends here
} ResourceManifestLineResult;

// Parses one line (trimming it in place) into `entry`, which must be
// cleared by the caller. A folder or file line with an empty path is
// skipped: removing "" would name the card's root.
ResourceManifestLineResult resource_manifest_parse_line(QuorString* line, ResourceManifestEntry* entry);
}
