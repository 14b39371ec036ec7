// The backend operation table (FS_Api) the service calls for each storage.
// Every operation runs in the service thread and receives the storage's
// StorageData first; paths are backend paths ("0:/..." or "1:/...").
#pragma once

#include "filesystem_api_defines.h"
#include "storage.h"
#include "storage_sd_api.h"

#include <cstdint>

extern "C" {

// Separates the storage service from a concrete file system through tables of function pointers. A
// backend fills one FS_Api with its file, directory, path and volume operations, and the service
// calls through it with the StorageData concerned. The pointers are const, so a table is complete
// when it is initialised and cannot be changed later.
typedef struct StorageData StorageData;

// File operations set the File's error_id and internal_error_id.
typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    // Lengths and results are 16-bit, so one call moves at most 65535 bytes and larger transfers
    // need several.
    uint16_t (*const read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
} FS_File_Api;

// Directories use the same File handle type as files.
typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
} FS_Dir_Api;

// These work on paths without an open File, so most return their error directly.
typedef struct {
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                              uint64_t* free_space);
    // Takes no StorageData, unlike its neighbours: it compares two paths and nothing else.
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

// Acts on the volume as a whole.
typedef struct {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* info);
    const char* (*const prefix)(StorageData* storage);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;
}
