// The request dispatcher of "StorageSrv" and the path rules.
#include "storage_processing.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/thread.h>
#include <storage/storages/storage_ext.h>

#include <cstring>

#define TAG "StorageProcessing"

namespace {

// Both prefixes must have this same length without a trailing slash: the type lookup compares this
// many bytes, and the path builder skips this many.
constexpr size_t kStoragePrefixLength = 4; // "/ext", "/bkp"

const char* cstr(const QuorString* s) { return quor_string_get_cstr(s); }

// Backend path of an aliased path: the storage's volume prefix and the
// path without its "/ext" or "/bkp" ("/ext/a" -> "1://a", "/ext" -> "1:/").
void storage_path_build(Storage* app, StorageType type, const QuorString* path, QuorString* out) {
    // type indexes app->storage below, so ST_MAX, the answer for an unknown prefix, must be caught
    // before the lookup.
    quor_check(type == ST_BKP || type == ST_EXT, "Invalid storage type");
    StorageData* storage = &app->storage[type];
    quor_string_set_str(out, storage->fs_api->storage.prefix(storage));
    size_t size = quor_string_size(path);
    quor_string_cat_str(out, cstr(path) + (size < kStoragePrefixLength ? size : kStoragePrefixLength));
}

// Storage selection and readiness.
FS_Error storage_get_data(Storage* app, const QuorString* path, StorageData** storage) {
    // The path must already be free of aliases, because only the "/ext" and "/bkp" prefixes are
    // known here. On FSE_INVALID_NAME *storage stays unset; on FSE_NOT_READY it is set, but
    // callers stop there.
    StorageType type = storage_get_type_by_path(path);
    if(type == ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    if(storage_data_status(*storage) != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

// Select, then build the backend path into path_storage.
FS_Error storage_select(Storage* app, const QuorString* path, StorageData** storage) {
    FS_Error error = storage_get_data(app, path, storage);
    // path_storage is one shared buffer, so each successful select overwrites the backend path of
    // the one before. Use it before anything else selects.
    if(error == FSE_OK) storage_path_build(app, storage_get_type_by_path(path), path, app->path_storage);
    return error;
}

StorageData* storage_get_storage_by_file(Storage* app, const File* file) {
    for(StorageData& storage : app->storage)
        if(storage_has_file(file, &storage)) return &storage;
    return nullptr;
}

void storage_publish(Storage* app, StorageEventType type) {
    StorageEvent event = {.type = type};
    quor_pubsub_publish(app->pubsub, &event);
}

// Ends an entry of `storage`: backend close by the kind of the entry, the
// entry removed, the close event published.
bool storage_close_entry(Storage* app, File* file, StorageData* storage, bool is_dir) {
    // The backend must close first: it reaches its own object through the entry that the next line
    // removes. The entry goes even when the backend reports an error, so a failed close still
    // frees the path.
    bool ret = is_dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    storage_pop_storage_file(file, storage);
    storage_publish(app, is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
    file->type = FileTypeClosed;
    return ret;
}

// A File opened again while the service still holds it (a failed open that
// was never closed, or a retry with another path) would leave its first
// entry behind, keeping that path busy for ever and pointing at a File that
// may be freed. Release the old entry first.
void storage_release_stale_entry(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) return;
    // Directories are registered with access mode 0; the File's type
    // already names the new open.
    bool was_dir = false;
    for(StorageFile* f = storage->files; f; f = f->next) {
        if(f->file != file) continue;
        was_dir = f->access_mode == 0;
        break;
    }
    QUOR_LOG_W(TAG, "File %p opened again while open, closing it first",
               reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(file) - 0x20000000));
    // storage_close_entry marks the File closed. The new open's type is put back, or the later
    // close request would be refused with FSE_INVALID_PARAMETER.
    FileType type = file->type;
    storage_close_entry(app, file, storage, was_dir);
    file->type = type;
}

// Takes the path as an argument instead of reading path_aliased, so that the data folder check can
// use it while path_aliased holds the request's path. fileinfo may be null when only existence
// matters.
FS_Error storage_process_common_stat(Storage* app, const QuorString* path, FileInfo* fileinfo) {
    StorageData* storage;
    FS_Error error = storage_select(app, path, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, cstr(app->path_storage), fileinfo);
}

FS_Error storage_process_common_mkdir(Storage* app, const QuorString* path) {
    StorageData* storage;
    FS_Error error = storage_select(app, path, &storage);
    if(error != FSE_OK) return error;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr(app->path_storage));
}

// The application's data folder, made on first use of "/data".
void storage_ensure_app_data_folder(Storage* app, QuorThreadId thread_id) {
    // Works on strings of its own: path_aliased still holds the request's path and is needed after
    // this returns. path_storage is overwritten, but a command that needs it selects again.
    QuorString* folder = quor_string_alloc_printf(EXT_PATH("apps_data/%s"), quor_thread_get_appid(thread_id));
    if(storage_process_common_stat(app, folder, nullptr) != FSE_OK) {
        // mkdir makes one level only, so the parent comes first. Results are dropped: an existing
        // parent answers FSE_EXIST, which is fine, and a real failure shows up when the folder is
        // used.
        QuorString* parent = quor_string_alloc_set_str(EXT_PATH("apps_data"));
        storage_process_common_mkdir(app, parent);
        storage_process_common_mkdir(app, folder);
        quor_string_free(parent);
    }
    quor_string_free(folder);
}

bool storage_process_file_open(Storage* app, File* file, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Must come before the busy check, or a reopened File could find its own old entry and get
    // FSE_ALREADY_OPEN.
    storage_release_stale_entry(app, file);
    StorageData* storage;
    file->error_id = storage_select(app, app->path_aliased, &storage);
    if(file->error_id != FSE_OK) return false;
    if(storage_path_already_open(app->path_aliased, access_mode, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    // Only write access is refused on a read-only storage, and only write access moves its time;
    // reading passes through.
    if(access_mode & FSAM_WRITE) {
        if(storage_is_read_only(storage)) {
            file->error_id = FSE_DENIED;
            return false;
        }
        storage_data_timestamp(storage);
    }
    // The entry must exist before the backend opens, because the backend stores its file object in
    // it. It stays after a failed open, so the caller still has to close the File to release the
    // path.
    storage_push_storage_file(file, app->path_aliased, access_mode, storage);
    return storage->fs_api->file.open(storage, file, cstr(app->path_storage), access_mode, open_mode);
}

bool storage_process_file_close(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    // Serves file and directory closes alike, so the File's type picks the backend call. A File
    // that was never opened, or was closed already, gets FSE_INVALID_PARAMETER and no event.
    if(!storage || (file->type != FileTypeOpenDir && file->type != FileTypeOpenFile)) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    return storage_close_entry(app, file, storage, file->type == FileTypeOpenDir);
}

// "find": the storage holding the File, or FSE_INVALID_PARAMETER in it.
StorageData* storage_find(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

// Changes on a read-only storage are refused; others stamp its time.
bool storage_may_change(StorageData* storage, File* file) {
    // Asked again on each change, since the storage may have become read-only after the File was
    // opened for writing.
    if(storage_is_read_only(storage)) {
        file->error_id = FSE_DENIED;
        return false;
    }
    storage_data_timestamp(storage);
    return true;
}

// A return of 0 can mean the end of the file or an error; file->error_id tells which.
uint16_t storage_process_file_read(Storage* app, File* file, void* buff, uint16_t bytes_to_read) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return 0;
    return storage->fs_api->file.read(storage, file, buff, bytes_to_read);
}

uint16_t storage_process_file_write(Storage* app, File* file, const void* buff, uint16_t bytes_to_write) {
    StorageData* storage = storage_find(app, file);
    // storage_may_change needs a storage, and the || skips it when none was found.
    if(!storage || !storage_may_change(storage, file)) return 0;
    return storage->fs_api->file.write(storage, file, buff, bytes_to_write);
}

bool storage_process_file_seek(Storage* app, File* file, uint32_t offset, bool from_start) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return false;
    return storage->fs_api->file.seek(storage, file, offset, from_start);
}

uint64_t storage_process_file_tell(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return 0;
    return storage->fs_api->file.tell(storage, file);
}

bool storage_process_file_truncate(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    if(!storage || !storage_may_change(storage, file)) return false;
    return storage->fs_api->file.truncate(storage, file);
}

uint64_t storage_process_file_size(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return 0;
    return storage->fs_api->file.size(storage, file);
}

bool storage_process_file_sync(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    // Sync counts as a change: it is refused on a read-only storage and moves the timestamp.
    if(!storage || !storage_may_change(storage, file)) return false;
    return storage->fs_api->file.sync(storage, file);
}

bool storage_process_file_eof(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return false;
    return storage->fs_api->file.eof(storage, file);
}

bool storage_process_dir_open(Storage* app, File* file) {
    storage_release_stale_entry(app, file);
    StorageData* storage;
    file->error_id = storage_select(app, app->path_aliased, &storage);
    if(file->error_id != FSE_OK) return false;
    // Access mode 0 stands for a directory here and in the entry pushed below.
    // storage_release_stale_entry relies on it to choose the close.
    if(storage_path_already_open(app->path_aliased, static_cast<FS_AccessMode>(0), storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(file, app->path_aliased, static_cast<FS_AccessMode>(0), storage);
    return storage->fs_api->dir.open(storage, file, cstr(app->path_storage));
}

bool storage_process_dir_read(Storage* app, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return false;
    return storage->fs_api->dir.read(storage, file, fileinfo, name, name_length);
}

bool storage_process_dir_rewind(Storage* app, File* file) {
    StorageData* storage = storage_find(app, file);
    if(!storage) return false;
    return storage->fs_api->dir.rewind(storage, file);
}

FS_Error storage_process_common_timestamp(Storage* app, uint32_t* timestamp) {
    StorageData* storage;
    FS_Error error = storage_select(app, app->path_aliased, &storage);
    // A null timestamp turns the request into a plain readiness check.
    if(error == FSE_OK && timestamp) *timestamp = storage_data_get_timestamp(storage);
    return error;
}

FS_Error storage_process_common_remove(Storage* app) {
    StorageData* storage;
    FS_Error error = storage_select(app, app->path_aliased, &storage);
    if(error != FSE_OK) return error;
    if(storage_path_already_open(app->path_aliased, static_cast<FS_AccessMode>(0), storage))
        return FSE_ALREADY_OPEN;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr(app->path_storage));
}

// The SD commands on one storage: select, refuse a read-only storage where
// asked, run the operation, stamp the storage.
template <typename Op> FS_Error storage_process_sd(Storage* app, bool refuse_read_only, Op op) {
    StorageData* storage;
    FS_Error error = storage_select(app, app->path_aliased, &storage);
    if(error != FSE_OK) return error;
    if(refuse_read_only && storage_is_read_only(storage)) return FSE_DENIED;
    error = op(storage);
    // Stamped after the operation whatever its result, and also for the information request, which
    // changes nothing on the card.
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_make_partitions(Storage* app) {
    // Partitioning rewrites the whole card, backup and data alike, so the request has to name "/"
    // and not one storage. Either storage being read-only blocks it.
    if(!quor_string_equal_str(app->path_aliased, "/")) return FSE_INVALID_NAME;
    if(storage_is_read_only(&app->storage[ST_BKP]) || storage_is_read_only(&app->storage[ST_EXT])) return FSE_DENIED;
    FS_Error error = storage_ext_mk_partititons();
    // Both times move even after an error, since a run that stops halfway may already have changed
    // the card.
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

FS_Error storage_process_sd_status(Storage* app) {
    StorageData* storage;
    return storage_get_data(app, app->path_aliased, &storage);
}

void storage_process_resolve_path(Storage* app, QuorString* path, QuorThreadId thread_id) {
    // create_folders is true, so resolving a "/data" path also makes the application's folder. The
    // result replaces the caller's string.
    storage_process_alias(app, quor_string_get_cstr(path), thread_id, true);
    quor_string_set(path, app->path_aliased);
}

// Cuts all trailing slashes: "/ext/a//" has 8 characters and is cut to 6, "/ext/a"; "/" becomes
// empty.
void storage_strip_trailing_slashes(QuorString* path) {
    size_t size = quor_string_size(path);
    while(size > 0 && quor_string_get_char(path, size - 1) == '/') size--;
    quor_string_left(path, size);
}

bool storage_process_common_equivalent_path(Storage* app, const char* path1, const char* path2, bool check_subdir,
                                            QuorThreadId thread_id) {
    QuorString* p1 = quor_string_alloc_set_str(path1);
    QuorString* p2 = quor_string_alloc_set_str(path2);
    // Slashes go before the alias is applied, so "/data/" and "/data" resolve to the same text.
    storage_strip_trailing_slashes(p1);
    storage_strip_trailing_slashes(p2);
    storage_path_apply_alias(p1, thread_id);
    storage_path_apply_alias(p2, thread_id);
    // Tests whether path2 lies in path1 or equals it. The added slash keeps whole names apart:
    // with path1 "/ext/a/" of 7 characters, "/ext/a/b/" is cut to "/ext/a/" and matches, while
    // "/ext/ab/" is cut to "/ext/ab" and does not.
    if(check_subdir) {
        quor_string_push_back(p1, '/');
        quor_string_push_back(p2, '/');
        quor_string_left(p2, quor_string_size(p1));
    }
    bool ret = false;
    StorageType type = storage_get_type_by_path(p1);
    StorageData* storage;
    // Paths on different storages are never equal, and two unknown paths share ST_MAX but then
    // fail storage_get_data. A storage that is not ready also gives false.
    if(type == storage_get_type_by_path(p2) && storage_get_data(app, p1, &storage) == FSE_OK)
        ret = storage->fs_api->common.equivalent_path(cstr(p1), cstr(p2));
    quor_string_free(p1);
    quor_string_free(p2);
    return ret;
}

void storage_process_shutdown(Storage* app) {
    for(StorageData& storage : app->storage) {
        if(storage_is_read_only(&storage)) continue;
        // Directories have access mode 0 and drop out here. Syncing leaves the entries in the
        // list, so the walk is not disturbed, but it does overwrite each synced File's error_id.
        for(StorageFile* f = storage.files; f; f = f->next)
            if(f->access_mode & FSAM_WRITE) storage_process_file_sync(app, f->file);
        // Comes after the syncs, so that what they wrote is on the card before the volume is
        // marked clean.
        if(storage_ext_settle_due(&storage)) storage_ext_settle(&storage);
    }
    // Cleared only once the loop has been through all storages, and nothing in this dispatcher
    // sets it again.
    quor_event_flag_clear(app->shutdown_gate, STORAGE_GATE_OPEN);
    QUOR_LOG_I(TAG, "Storage shutdown done");
}

} // namespace

extern "C" {

// The fifth character decides where the prefix ends: "/ext" and "/ext/a" are ST_EXT, but "/extra"
// has 'r' there and gives ST_MAX. Upper and lower case count as different.
StorageType storage_get_type_by_path(const QuorString* path) {
    const char* p = cstr(path);
    size_t size = quor_string_size(path);
    if(size < kStoragePrefixLength || (size > kStoragePrefixLength && p[kStoragePrefixLength] != '/')) return ST_MAX;
    if(std::memcmp(p, STORAGE_EXT_PATH_PREFIX, kStoragePrefixLength) == 0) return ST_EXT;
    if(std::memcmp(p, STORAGE_BKP_PATH_PREFIX, kStoragePrefixLength) == 0) return ST_BKP;
    return ST_MAX;
}

// Rewrites in place and leaves other paths as they are. For application "foo", "/data/x" first
// becomes "foo/x" and then "/ext/apps_data/foo/x".
void storage_path_apply_alias(QuorString* path, QuorThreadId thread_id) {
    const char* prefix;
    const char* folder;
    if(quor_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        prefix = STORAGE_APP_DATA_PATH_PREFIX;
        folder = EXT_PATH("apps_data/");
    } else if(quor_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        prefix = STORAGE_APP_ASSETS_PATH_PREFIX;
        folder = EXT_PATH("apps_assets/");
    } else {
        return;
    }
    // Two in-place replacements keep the working string's reservation.
    quor_string_replace_at(path, 0, std::strlen(prefix), quor_thread_get_appid(thread_id));
    quor_string_replace_at(path, 0, 0, folder);
}

void storage_process_alias(Storage* app, const char* path, QuorThreadId thread_id, bool create_folders) {
    quor_string_set_str(app->path_aliased, path);
    // Noted before the alias is applied, because the prefix is gone afterwards. Only "/data" gets
    // its folder made; the assets folder is not created here.
    bool is_data = quor_string_start_with_str(app->path_aliased, STORAGE_APP_DATA_PATH_PREFIX);
    storage_path_apply_alias(app->path_aliased, thread_id);
    if(create_folders && is_data) storage_ensure_app_data_folder(app, thread_id);
}

FS_Error storage_process_common_fs_info(Storage* app, const QuorString* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only) {
    StorageData* storage;
    FS_Error error = storage_select(app, path, &storage);
    if(error != FSE_OK) return error;
    // Filled before the backend is asked, so it is valid even when the space query fails. The out
    // pointers may be null.
    if(is_read_only) *is_read_only = storage_is_read_only(storage);
    return storage->fs_api->common.fs_info(storage, cstr(app->path_storage), total_space, free_space);
}

// Runs one request to its end. The command decides which member of the data is read and which
// field of the return data is written. Most path requests first resolve their path into
// path_aliased, and the handler then works on that; requests on an open File find their storage
// through its entry.
void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* d = message->data;
    SAReturn* r = message->return_data;
    switch(message->command) {
    case StorageCommandFileOpen:
        // Folders are made for the requests that may create something or hand out a path: the
        // opens, mkdir and resolve. Stat, timestamp and remove pass false, so asking about "/data"
        // does not create it.
        storage_process_alias(app, d->fopen.path, d->fopen.thread_id, true);
        r->bool_value = storage_process_file_open(app, d->fopen.file, d->fopen.access_mode, d->fopen.open_mode);
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        r->bool_value = storage_process_file_close(app, d->file.file);
        break;
    case StorageCommandFileRead:
        r->uint16_value = storage_process_file_read(app, d->fread.file, d->fread.buff, d->fread.bytes_to_read);
        break;
    case StorageCommandFileWrite:
        r->uint16_value = storage_process_file_write(app, d->fwrite.file, d->fwrite.buff, d->fwrite.bytes_to_write);
        break;
    case StorageCommandFileSeek:
        r->bool_value = storage_process_file_seek(app, d->fseek.file, d->fseek.offset, d->fseek.from_start);
        break;
    case StorageCommandFileTell:
        r->uint64_value = storage_process_file_tell(app, d->file.file);
        break;
    case StorageCommandFileTruncate:
        r->bool_value = storage_process_file_truncate(app, d->file.file);
        break;
    case StorageCommandFileSize:
        r->uint64_value = storage_process_file_size(app, d->file.file);
        break;
    case StorageCommandFileSync:
        r->bool_value = storage_process_file_sync(app, d->file.file);
        break;
    case StorageCommandFileEof:
        r->bool_value = storage_process_file_eof(app, d->file.file);
        break;
    case StorageCommandDirOpen:
        storage_process_alias(app, d->dopen.path, d->dopen.thread_id, true);
        r->bool_value = storage_process_dir_open(app, d->dopen.file);
        break;
    case StorageCommandDirRead:
        r->bool_value =
            storage_process_dir_read(app, d->dread.file, d->dread.fileinfo, d->dread.name, d->dread.name_length);
        break;
    case StorageCommandDirRewind:
        r->bool_value = storage_process_dir_rewind(app, d->file.file);
        break;
    case StorageCommandCommonTimestamp:
        storage_process_alias(app, d->ctimestamp.path, d->ctimestamp.thread_id, false);
        r->error_value = storage_process_common_timestamp(app, d->ctimestamp.timestamp);
        break;
    case StorageCommandCommonStat:
        storage_process_alias(app, d->cstat.path, d->cstat.thread_id, false);
        r->error_value = storage_process_common_stat(app, app->path_aliased, d->cstat.fileinfo);
        break;
    case StorageCommandCommonRemove:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value = storage_process_common_remove(app);
        break;
    case StorageCommandCommonMkDir:
        storage_process_alias(app, d->path.path, d->path.thread_id, true);
        r->error_value = storage_process_common_mkdir(app, app->path_aliased);
        break;
    case StorageCommandCommonFSInfo:
        storage_process_alias(app, d->cfsinfo.fs_path, d->cfsinfo.thread_id, false);
        r->error_value = storage_process_common_fs_info(app, app->path_aliased, d->cfsinfo.total_space,
                                                        d->cfsinfo.free_space, d->cfsinfo.is_read_only);
        break;
    case StorageCommandSDFormat:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value =
            storage_process_sd(app, true, [](StorageData* s) { return s->fs_api->storage.format(s); });
        break;
    case StorageCommandSDMakePartitions:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value = storage_process_sd_make_partitions(app);
        break;
    case StorageCommandSDUnmount:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value =
            storage_process_sd(app, true, [](StorageData* s) { return s->fs_api->storage.unmount(s); });
        break;
    case StorageCommandSDInfo: {
        storage_process_alias(app, d->sdinfo.path, d->sdinfo.thread_id, false);
        SDInfo* info = d->sdinfo.info;
        r->error_value =
            storage_process_sd(app, false, [info](StorageData* s) { return s->fs_api->storage.info(s, info); });
        break;
    }
    case StorageCommandSDStatus:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value = storage_process_sd_status(app);
        break;
    case StorageCommandCommonResolvePath:
        storage_process_resolve_path(app, d->cresolvepath.path, d->cresolvepath.thread_id);
        break;
    case StorageCommandSDMount:
        storage_process_alias(app, d->path.path, d->path.thread_id, false);
        r->error_value =
            storage_process_sd(app, true, [](StorageData* s) { return s->fs_api->storage.mount(s); });
        break;
    case StorageCommandCommonEquivalentPath:
        r->bool_value = storage_process_common_equivalent_path(app, d->cequivpath.path1, d->cequivpath.path2,
                                                               d->cequivpath.check_subdir, d->cequivpath.thread_id);
        break;
    case StorageCommandBackupReadOnly:
        // Only the backup storage can be switched. Files already open for writing stay open, but
        // their next write, truncate or sync gets FSE_DENIED.
        storage_set_read_only(&app->storage[ST_BKP], d->readonly.readonly);
        r->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    }
    // Emptied, not freed: the next request uses the same two strings, and no path is left over
    // from this one.
    quor_string_left(app->path_aliased, 0);
    quor_string_left(app->path_storage, 0);
    // Has to be last. It lets the waiting caller go on, so the results must be written and the
    // message no longer needed by then.
    api_lock_unlock(message->lock);
}
}
