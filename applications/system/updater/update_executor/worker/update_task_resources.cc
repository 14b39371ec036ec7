// Resource stage: check the package's plain tar archive from end to end,
// remove the resource set listed in the card's current resource manifest
// (files first, then folders, deepest last-listed first), then unpack the
// archive into "/ext", which brings the new manifest with it.
//
// The old manifest is outside input too: a line may not reach outside
// "/ext" (an absolute name or a ".." component) nor name what this update
// stands on - the pointer, the session file, the package's folder, the
// manifest and the parts it names. Such lines are skipped with a warning;
// a cut afterwards would otherwise leave a card that can never finish.
#include "update_task_i.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_lib/resources/resource_manifest_reader.h>

#include <cstring>

#define TAG "UpdExecTask"

namespace {

constexpr const char* kExtPath = STORAGE_EXT_PATH_PREFIX;
constexpr const char* kResourceManifestPath = EXT_PATH("Manifest");
constexpr const char* kPointerPath = EXT_PATH(".sys_update.txt");
constexpr const char* kSessionPath = EXT_PATH(".update_session.json");

struct UnpackContext {
    UpdateExecutorTask* task;
    TarArchive* archive;
};

void report(UpdateExecutorTask* task, uint8_t progress) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
}

// A relative path as the FAT kit matches it: a component's trailing dots
// and spaces do not count, and letters match either case (ASCII, and the
// Latin-1 letters of UTF-8, which cover the names people type most).
void fold_path(const char* rel, QuorString* out) {
    quor_string_reset(out);
    const auto* p = reinterpret_cast<const uint8_t*>(rel);
    while(*p) {
        const uint8_t* end = p;
        while(*end && *end != '/') end++;
        const uint8_t* last = end;
        while(last > p && (last[-1] == '.' || last[-1] == ' ')) last--;
        if(!quor_string_empty(out)) quor_string_push_back(out, '/');
        for(const uint8_t* c = p; c < last; c++) {
            uint8_t b = *c;
            if(b >= 'a' && b <= 'z') b = uint8_t(b - 'a' + 'A');
            // U+00E0..U+00FE (but U+00F7) to U+00C0..U+00DE.
            if(c > p && c[-1] == 0xC3 && b >= 0xA0 && b <= 0xBE && b != 0xB7) b = uint8_t(b - 0x20);
            quor_string_push_back(out, char(b));
        }
        p = *end ? end + 1 : end;
    }
}

// `path` ("/ext/...") folded and relative to "/ext"; false for a path
// elsewhere or for "/ext" itself.
bool fold_ext_path(const char* path, QuorString* rel, QuorString* folded) {
    const size_t prefix = std::strlen(kExtPath);
    if(std::strncmp(path, kExtPath, prefix) != 0 || (path[prefix] != '/' && path[prefix] != '\\')) return false;
    if(!path_make_relative(path + prefix + 1, rel) || quor_string_empty(rel)) return false;
    fold_path(quor_string_get_cstr(rel), folded);
    return true;
}

bool starts_with_folder(const QuorString* path, const QuorString* folder) {
    const size_t n = quor_string_size(folder);
    return quor_string_size(path) > n && std::strncmp(quor_string_get_cstr(path), quor_string_get_cstr(folder), n) == 0 &&
           quor_string_get_cstr(path)[n] == '/';
}

// What the old manifest may not remove, folded and relative to "/ext".
struct Protected {
    static constexpr size_t kMax = 8;
    QuorString* paths[kMax];
    size_t count;
    int package_folder; // index of the folder whose whole content counts, or -1
};

void protected_add(Protected* p, const char* path, bool whole_folder) {
    QuorString* rel = quor_string_alloc();
    QuorString* folded = quor_string_alloc();
    if(p->count < Protected::kMax && fold_ext_path(path, rel, folded)) {
        if(whole_folder) p->package_folder = int(p->count);
        p->paths[p->count++] = folded;
    } else {
        quor_string_free(folded);
    }
    quor_string_free(rel);
}

Protected* protected_alloc(UpdateExecutorTask* task) {
    auto* p = static_cast<Protected*>(quor_malloc(sizeof(Protected)));
    p->package_folder = -1;
    protected_add(p, kPointerPath, false);
    protected_add(p, kSessionPath, false);
    const char* manifest = quor_string_get_cstr(task->manifest_path);
    if(manifest[0]) {
        QuorString* folder = quor_string_alloc();
        path_extract_dirname(manifest, folder);
        protected_add(p, quor_string_get_cstr(folder), true);
        quor_string_free(folder);
        protected_add(p, manifest, false);
    }
    UpdateManifest* m = update_config_get_manifest(task->config);
    const UpdateManifestPath parts[] = {UpdateManifestPathStage, UpdateManifestPathResources, UpdateManifestPath917,
                                        UpdateManifestPath917Radio, UpdateManifestPathDfu};
    for(UpdateManifestPath part : parts) {
        const char* path = quor_string_get_cstr(updater_manifest_get_path(m, part));
        if(path[0]) protected_add(p, path, false);
    }
    return p;
}

void protected_free(Protected* p) {
    for(size_t i = 0; i < p->count; i++) quor_string_free(p->paths[i]);
    quor_free(p);
}

// The path itself, one of its folders, or anything in the package folder.
bool is_protected(const Protected* p, const QuorString* folded) {
    for(size_t i = 0; i < p->count; i++) {
        if(quor_string_equal(folded, p->paths[i]) || starts_with_folder(p->paths[i], folded)) return true;
        if(int(i) == p->package_folder && starts_with_folder(folded, p->paths[i])) return true;
    }
    return false;
}

struct Removal {
    UpdateExecutorTask* task;
    const Protected* keep;
    QuorString* rel;
    QuorString* folded;
    QuorString* path;
};

void remove_entry(Removal* r, const ResourceManifestEntry* entry, const char* log_format) {
    const char* name = quor_string_get_cstr(entry->name);
    if(!path_make_relative(name, r->rel) || quor_string_empty(r->rel)) {
        QUOR_LOG_W(TAG, "Not removing '%s': its path leaves %s", name, kExtPath);
        return;
    }
    fold_path(quor_string_get_cstr(r->rel), r->folded);
    if(is_protected(r->keep, r->folded)) {
        QUOR_LOG_W(TAG, "Not removing '%s': the update needs it", name);
        return;
    }
    path_concat(kExtPath, quor_string_get_cstr(r->rel), r->path);
    QUOR_LOG_D(TAG, log_format, quor_string_get_cstr(r->path));
    FS_Error result = storage_common_remove(r->task->storage, quor_string_get_cstr(r->path));
    // Removal is best effort: a leftover of the old set must not keep the
    // new one from being installed.
    if(result != FSE_OK && result != FSE_EXIST) {
        QUOR_LOG_E(TAG, "%s remove failed, cause %s", quor_string_get_cstr(r->path), storage_error_get_desc(result));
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
        Protected* keep = protected_alloc(task);
        Removal removal = {task, keep, quor_string_alloc(), quor_string_alloc(), quor_string_alloc()};
        uint32_t files_done = 0;
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader)) != nullptr;) {
            if(entry->type != ResourceManifestEntryTypeFile) continue;
            report(task, (uint8_t)(files_done * 100 / file_count));
            remove_entry(&removal, entry, "Removing %s");
            files_done++;
        }

        // Backwards from the end: a folder is listed after its parent, so
        // children are removed before the folders that hold them.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
        uint32_t dirs_done = 0;
        for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader)) != nullptr;) {
            if(entry->type != ResourceManifestEntryTypeDirectory) continue;
            report(task, (uint8_t)(dirs_done * 100 / dir_count));
            remove_entry(&removal, entry, "Removing folder %s");
            dirs_done++;
        }
        quor_string_free(removal.path);
        quor_string_free(removal.folded);
        quor_string_free(removal.rel);
        protected_free(keep);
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
        // Opened and walked to its end before anything is removed: an
        // archive that cannot be unpacked leaves the old set in place.
        if(!tar_archive_open(archive,
                             quor_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources)),
                             TarOpenModeRead)) {
            result = false;
            break;
        }
        QUOR_LOG_I(TAG, "Checking the resource archive");
        const bool checked = tar_archive_check(archive);
        if(checked) QUOR_LOG_I(TAG, "Resource archive checked");
        if(!checked) {
            QUOR_LOG_E(TAG, "Resource archive cannot be unpacked, the old resources stay");
            update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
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
