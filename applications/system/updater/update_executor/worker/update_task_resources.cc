// Resource stage: remove the resource set listed in the card's current
// resource manifest (files first, then folders, deepest last-listed first),
// then unpack the package's plain tar archive into "/ext", which brings the
// new manifest with it.
#include "update_task_i.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_lib/resources/resource_manifest_reader.h>

#define TAG "UpdExecTask"

namespace {

constexpr const char* kExtPath = STORAGE_EXT_PATH_PREFIX;
constexpr const char* kResourceManifestPath = EXT_PATH("Manifest");

struct UnpackContext {
    UpdateExecutorTask* task;
    TarArchive* archive;
};

void report(UpdateExecutorTask* task, uint8_t progress) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
}

void remove_entry(UpdateExecutorTask* task, const ResourceManifestEntry* entry, const char* log_format,
                  QuorString* path) {
    path_concat(kExtPath, quor_string_get_cstr(entry->name), path);
    QUOR_LOG_D(TAG, log_format, quor_string_get_cstr(path));
    FS_Error result = storage_common_remove(task->storage, quor_string_get_cstr(path));
    // Removal is best effort: a leftover of the old set must not keep the
    // new one from being installed.
    if(result != FSE_OK && result != FSE_EXIST) {
        QUOR_LOG_E(TAG, "%s remove failed, cause %s", quor_string_get_cstr(path), storage_error_get_desc(result));
    }
}

} // namespace

extern "C" {

void update_task_cleanup_resources(UpdateExecutorTask* task) {
    quor_check(task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    QUOR_LOG_D(TAG, "Cleaning up old manifest");
    do {
        if(!resource_manifest_reader_open(reader, kResourceManifestPath)) {
            QUOR_LOG_W(TAG, "No existing manifest");
            break;
        }

        // Both counts start at 1, so neither pass reports 100 % before it
        // ends (and an empty pass divides by something).
        uint32_t file_count = 1;
        uint32_t dir_count = 1;
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
            if(entry->type == ResourceManifestEntryTypeFile)
                file_count++;
            else if(entry->type == ResourceManifestEntryTypeDirectory)
                dir_count++;
        }

        resource_manifest_rewind(reader);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
        QuorString* path = quor_string_alloc();
        uint32_t files_done = 0;
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
            if(entry->type != ResourceManifestEntryTypeFile) continue;
            report(task, (uint8_t)(files_done * 100 / file_count));
            remove_entry(task, entry, "Removing %s", path);
            files_done++;
        }

        // Backwards from the end: a folder is listed after its parent, so
        // children are removed before the folders that hold them.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
        uint32_t dirs_done = 0;
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader)) != nullptr;) {
            if(entry->type != ResourceManifestEntryTypeDirectory) continue;
            report(task, (uint8_t)(dirs_done * 100 / dir_count));
            remove_entry(task, entry, "Removing folder %s", path);
            dirs_done++;
        }
        quor_string_free(path);
    } while(false);
    resource_manifest_reader_free(reader);
}

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    auto* unpack = static_cast<UnpackContext*>(context);
    quor_check(unpack);
    uint64_t processed = 0;
    uint64_t total = 0;
    if(tar_archive_get_read_progress(unpack->archive, &processed, &total)) {
        report(unpack->task, (uint8_t)(processed * 100 / (total + 1)));
    }
    return true;
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    quor_check(task);
    TarArchive* archive = tar_archive_alloc(task->storage);
    bool result = true;
    do {
        if(!(task->state.groups & UpdateExecutorTaskStageGroupResources)) break;

        UpdateManifest* manifest = update_config_get_manifest(task->config);
        quor_check(manifest);
        // Opened before anything is removed: without the new set the old one
        // stays.
        if(!tar_archive_open(archive,
                             quor_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources)),
                             TarOpenModeRead)) {
            result = false;
            break;
        }

        update_task_cleanup_resources(task);

        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
        UnpackContext context = {task, archive};
        tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &context);
        result = tar_archive_unpack_to(archive, kExtPath, nullptr);
    } while(false);
    tar_archive_free(archive);
    return result;
}
}
