// One storage as the service keeps it (StorageData): its backend, status,
// read-only flag, change time stamp and the list of its open files. Touched
// only by the service thread.
#pragma once

#include "filesystem_api_internal.h"
#include "storage.h"

#include <quor/core/quor_string.h>

#include <cstdint>

extern "C" {

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageFile StorageFile;

// An entry of a storage's open-file list.
struct StorageFile {
    StorageFile* next;
    File* file;
    void* file_data;          // the backend's handle
    QuorString* path;         // aliased path at open time
    FS_AccessMode access_mode; // 0 for directories
};

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;          // backend-private
    StorageStatus status;
    StorageFile* files;  // newest first
    uint32_t timestamp;  // RTC seconds of the last change
    bool read_only;
};

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

// Registers `file` as open on `storage` under `path`; sets its file_id.
void storage_push_storage_file(File* file, const QuorString* path, FS_AccessMode access_mode, StorageData* storage);
// Removes the File's entry; true if there was one.
bool storage_pop_storage_file(File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
// Whether an open on `path` with `access_mode` must be refused because of an
// entry already in the list (only read beside read is allowed).
bool storage_path_already_open(const QuorString* path, FS_AccessMode access_mode, StorageData* storage);

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
// A fatal check if the File has no entry on this storage.
void* storage_get_storage_file_data(const File* file, StorageData* storage);
}
