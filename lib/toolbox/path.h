// Path helpers on QuorString: "/"-separated paths as the storage uses them.
#pragma once

#include <quor/core/quor_string.h>

extern "C" {

// Trims white space at both ends, then trailing "/" (a lone "/" stays).
void path_cleanup(QuorString* path);
// The folder part of `path`: everything before the last "/". A path
// without "/" stays whole; a name right under the root gives "".
void path_extract_dirname(const char* path, QuorString* dirname);
// Joins `suffix` to `path` with exactly one "/" between them.
void path_append(QuorString* path, const char* suffix);
// out = path joined with suffix.
void path_concat(const char* path, const char* suffix, QuorString* out);
}
