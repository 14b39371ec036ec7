// Loading an update package's manifest from the card: the update pointer
// that names the manifest, the manifest file, and the checks that decide
// whether the package is for this device (format version, hardware target,
// CRC-32 of the update-stage image).
#pragma once

#include "update_manifest.h"

#include <storage/storage.h>

extern "C" {

// The main firmware leaves the manifest's absolute path here: 1 to 255
// bytes, no terminator, taken verbatim (a trailing line break stays).
#define UPDATE_POINTER_FILE_PATH EXT_PATH(".sys_update.txt")
#define UPDATE_POINTER_MAX_SIZE 255

typedef struct {
    Storage* storage;
    File* file; // reused for the manifest and the stage image
    UpdateManifest* config;
} UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

// Reads the pointer file into `path` (emptied first). False, with an error
// line in the log, when the file cannot be opened, is empty, cannot be
// read, or holds more than UPDATE_POINTER_MAX_SIZE bytes.
bool update_config_read_pointer_file(Storage* storage, QuorString* path);

// Opens the "storage" record and allocates the file handle and an empty
// manifest; update_config_free releases them and closes the record.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);

// Loads the manifest at manifest_path, resolves its paths against the
// manifest's folder and checks it, in this order: open, parse, version 1,
// hardware target, stage path, stage file, stage CRC-32. Stops at the
// first failure; after one the manifest keeps what was parsed.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);
UpdateManifest* update_config_get_manifest(UpdateConfig* config);

// Reads the whole open file (1 to UPDATE_MANIFEST_MAX_SIZE bytes) and
// parses it as updater_manifest_init_from_memory does.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
}
