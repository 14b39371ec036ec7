/*
 * Finds an update's manifest and decides whether the update fits this device. The pointer file
 * yields a manifest path; loading that path parses the manifest, puts its folder in front of the
 * paths inside it, then checks the version, the hardware target and the stage file's CRC. One file
 * handle in the config serves first the manifest and then the stage, so it is closed between the
 * two. The parsed manifest stays in the config for the caller to read afterwards.
 */
#include "update_config.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor_hal/quor_hal_version.h>
#include <toolbox/crc32_calc_file.h>
#include <toolbox/path.h>

#define TAG "Updater"

extern "C" {

// The path is emptied first and set only on success, so a false result leaves it empty.
bool update_config_read_pointer_file(Storage* storage, QuorString* path) {
    quor_check(storage);
    quor_check(path);
    quor_string_reset(path);
    QUOR_LOG_D(TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);

    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUOR_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_POINTER_FILE_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // One byte more than a pointer may hold: a longer file is not cut
        // to a path that might name some other manifest.
        char buffer[UPDATE_POINTER_MAX_SIZE + 2];
        // A file of exactly UPDATE_POINTER_MAX_SIZE bytes is accepted, and one byte more is
        // refused. The buffer is another byte longer, for the terminator. An empty file counts as
        // a failed read.
        const size_t read = storage_file_read(file, buffer, UPDATE_POINTER_MAX_SIZE + 1);
        if(storage_file_get_error(file) != FSE_OK || read == 0) {
            QUOR_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(storage_file_get_error(file)),
                       (int)read);
        } else if(read > UPDATE_POINTER_MAX_SIZE) {
            QUOR_LOG_E(TAG, "Ptr too long: more than %d bytes", UPDATE_POINTER_MAX_SIZE);
        } else {
            buffer[read] = '\0';
            quor_string_set_str(path, buffer);
            QUOR_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* config = static_cast<UpdateConfig*>(quor_malloc(sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    quor_check(config);
    // The file was allocated from the storage record, so it goes before the record is closed.
    storage_file_free(config->file);
    updater_manifest_free(config->config);
    quor_record_close(RECORD_STORAGE);
    quor_free(config);
}

// The manifest still belongs to the config and is gone after update_config_free.
UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    quor_check(config);
    return config->config;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    quor_check(manifest);
    quor_check(file);
    const uint64_t size = storage_file_size(file);
    // The size is bounded before it decides the allocation. A 10-byte file gets an 11-byte buffer,
    // with the terminator at index 10.
    if(size < 1 || size > UPDATE_MANIFEST_MAX_SIZE) return false;
    char* text = static_cast<char*>(quor_malloc((size_t)size + 1));
    // A short read fails, so a partial manifest is never parsed. The file must therefore be
    // positioned at its start.
    bool ok = storage_file_read(file, text, (size_t)size) == size;
    if(ok) {
        text[size] = '\0';
        ok = updater_manifest_init_from_memory(manifest, text, (size_t)size);
    }
    quor_free(text);
    return ok;
}

static UpdateConfigValidation validate(UpdateConfig* config, const char* manifest_path, const QuorString* folder) {
    File* file = config->file;
    UpdateManifest* manifest = config->config;

    if(!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUOR_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        storage_file_close(file);
        return UpdateConfigValidationManifestPathInvalid;
    }
    if(!updater_manifest_init_from_file(manifest, file)) {
        QUOR_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        storage_file_close(file);
        return UpdateConfigValidationManifestInvalid;
    }
    storage_file_close(file);
    updater_manifest_prefix_paths(manifest, quor_string_get_cstr(folder));
    // Taken after the prefixing, so this is the path that gets opened; the pointer refers to the
    // manifest's own string.
    const char* stage = quor_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
    QUOR_LOG_I(TAG, "Updater stage from manifest: %s", stage);

    // Only version 1 passes; a higher number gives the same outdated result as a lower one.
    if(updater_manifest_get_version(manifest) != 1) {
        QUOR_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", 1,
                   (unsigned long)updater_manifest_get_version(manifest));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t device_target = quor_hal_version_get_hw_target();
    if(updater_manifest_get_target(manifest) != device_target) {
        QUOR_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'",
                   (unsigned)updater_manifest_get_target(manifest), (unsigned)device_target);
        return UpdateConfigValidationTargetMismatch;
    }
    if(stage[0] == '\0') {
        QUOR_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUOR_LOG_E(TAG, "Failed to open stage file %s", stage);
        storage_file_close(file);
        return UpdateConfigValidationStageMissing;
    }
    // The whole stage file is read here, so this check comes last, after the cheaper ones have
    // passed.
    const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
    storage_file_close(file);
    const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
    if(crc != expected) {
        QUOR_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage, (unsigned long)expected,
                   (unsigned long)crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

// The folder string is owned here, which lets validate return early at any check without freeing
// it. A failed result can still leave the manifest filled in, for example after a target mismatch.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    quor_check(config);
    quor_check(manifest_path);
    QuorString* folder = quor_string_alloc();
    path_extract_dirname(manifest_path, folder);
    const UpdateConfigValidation result = validate(config, manifest_path, folder);
    quor_string_free(folder);
    return result;
}
}
