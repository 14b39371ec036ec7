// Storage client API: the only way the system reaches files.
//
// Every call runs in the caller's thread, turns its arguments into one
// request of the "StorageSrv" thread and blocks until the service has
// answered: no asynchronous calls, no time-outs. A File stands for an open
// file or an open directory; the path calls work on the Storage record
// (RECORD_STORAGE).
//
// Paths are absolute and "/"-separated: "/ext" is the card's data
// partition, "/bkp" its backup partition (read-only after start-up);
// "/data" and "/assets" lead to the calling application's folders under
// "/ext/apps_data/" and "/ext/apps_assets/".
//
// Bool calls answer false and leave the reason in the File's error_id;
// path calls return the FS_Error. Misuse (a null File or Storage) is a fatal
// check. After the power service's shutdown event calls do not return.
#pragma once

#include "filesystem_api_defines.h"
#include "storage_sd_api.h"

#include <quor/core/pubsub.h>
#include <quor/core/quor_string.h>

#include <cstddef>
#include <cstdint>

extern "C" {

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef struct Storage Storage;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

typedef struct {
    uint32_t file_id;          // the service's entry while open
    FileType type;
    FS_Error error_id;         // of the last operation
    int32_t internal_error_id; // the backend's own code of the last operation
    Storage* storage;
} File;

// Files and directories.
File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// Paths.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only);
// Rewrites `path` in place as the service would serve it (aliases
// resolved), making the application's data folder for a "/data" path.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, QuorString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
// Whether `child` is `parent` or lies below it.
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);
// Syncs every file open for writing and stops the service; later calls
// never return.
void storage_common_shutdown(Storage* storage);

FS_Error storage_sd_format(Storage* storage, const char* path);
// Lays out a fresh card (path "/"): backup and data partitions, both exFAT.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
// Always true.
bool storage_backup_set_readonly(Storage* storage, bool readonly);

QuorPubSub* storage_get_pubsub(Storage* storage);
const char* storage_error_get_desc(FS_Error error_id);

// Conveniences built on the calls above.
bool storage_file_exists(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
bool storage_simply_mkpath(Storage* storage, const char* path);
// The first free name "<filename>[N]" for dirname/filename<N>fileextension;
// the number is left out when max_len is not above the length of filename.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, QuorString* nextfilename, uint8_t max_len);
}
