// The update manifest: the JSON object at the root of an update package
// that names the package's parts, its format version, the hardware target
// and the CRC-32 of the update-stage image.
//
// Parsing takes each known key of the right JSON type and leaves the
// default (empty string, zero) for absent keys or keys of another type;
// other keys are ignored. Paths in the file are relative to the manifest's
// folder; updater_manifest_prefix_paths makes them absolute.
#pragma once

#include <quor/core/quor_string.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Manifest files larger than this are refused before parsing.
#define UPDATE_MANIFEST_MAX_SIZE 10240

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    QuorString* updater_stage;
    QuorString* updater_resources;
    QuorString* updater_sil_fw;
    QuorString* updater_sil_radio_fw;
    QuorString* updater_dfu;
    QuorString* update_name;
    uint32_t security_flags;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,      // updater_sil_fw
    UpdateManifestPath917Radio = 3, // updater_sil_radio_fw
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

#define UPDATE_MANIFEST_PATH_COUNT 5

// Empty strings and zero numbers.
UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

// Parses `length` bytes of JSON text (no terminator needed). False, with
// the manifest untouched, for text that is empty, longer than
// UPDATE_MANIFEST_MAX_SIZE, nested too deeply, not JSON, or not a JSON
// object; otherwise every field is reset to its default and then set from
// its key.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* text, size_t length);

// Joins every non-empty path field to `prefix` (path_append: a leading "/"
// in the field is dropped, so every path is relative to the prefix).
// update_name is not a path.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

QuorString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath path);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
}
