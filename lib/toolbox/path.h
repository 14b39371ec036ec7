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
// `name` as a path below some folder: "/" and "\" both separate (the FAT
// kit takes both), empty and "." components are dropped. False for an
// absolute name or a ".." component, which could reach outside the folder;
// out may be empty for a name like "./".
bool path_make_relative(const char* name, QuorString* out);
// Why the FAT kit cannot hold a relative "/"-separated path, or null when
// it can: a character it refuses, a component of only dots and spaces (it
// drops those at a name's end), more than 255 UTF-16 units in a component,
// or broken UTF-8 (the encoding of tar names, pointer files and manifests).
const char* path_unstorable_reason(const char* relative);
}
