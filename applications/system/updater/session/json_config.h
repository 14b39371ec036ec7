// A small JSON configuration file kept in memory: opened (and created if
// missing) once, read and changed key by key, written back on release if
// anything changed. Keys it is not asked about stay as they were.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;

extern "C" {

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1, // file created, unreadable as an object, or key absent
    JsonConfigStatusError = 2,
} JsonConfigStatus;

typedef struct {
    char* file_path;    // owned copy, set by open
    cJSON* root;        // owned parsed object
    bool write_pending; // the object differs from the file
} JsonConfig;

// A file of any size is read while the heap can hold its text and its
// parsed object, with JSON_CONFIG_HEAP_RESERVE bytes left for the rest of
// the system; a larger one is treated like one that does not parse
// (replaced by an empty object and rewritten). The heap has no failed
// allocation to fall back on, so this is decided before allocating.
#define JSON_CONFIG_HEAP_RESERVE (64 * 1024)

JsonConfig* json_config_alloc(void);
// Opens `path` read-write, creating it empty if missing. Ok: parsed. Missing:
// empty, not a JSON object, more than the heap holds or too deep (an empty
// object takes its place and will be written). Error: the file could not be opened or
// read; there is no object then.
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);
// Ok with *value set when `key` is a JSON boolean. Otherwise Missing, and
// with a default the key is written with it and *value set to it.
JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* value, const bool* default_value);
// Replaces `key` with a boolean.
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value);
// Writes the object back (formatted) if it changed, then frees everything.
// Error when that write failed, or when the heap cannot hold the printed
// text (the file then stays as it was).
JsonConfigStatus json_config_free(JsonConfig* config);
}
