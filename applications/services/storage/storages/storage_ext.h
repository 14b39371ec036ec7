// The SD card backend: both storages on one card through the FAT/exFAT kit.
// The backup storage is volume "0:/" on partition 1, the external storage
// volume "1:/" on partition 2. Runs in the storage service thread only.
#pragma once

#include <storage/filesystem_api_internal.h>
#include <storage/storage_glue.h>

#include <ff.h>

#include <cstdint>

extern "C" {

// Sectors of the backup partition on a freshly laid out card (256 MiB).
#define STORAGE_EXT_BACKUP_SECTORS 0x80000U

typedef struct {
    FATFS* fs;
    char* path; // "N:/"
} SDData;

// Backend of one storage; the first call gets "0:/", the second "1:/".
void storage_ext_init(StorageData* storage, uint8_t lun);
// Card initialisation: 0 on success, 1 on any failure.
int storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// The card's volumes stay marked dirty from the first change until the
// service is idle (not after every file: that would cost two writes per
// file). True when this one has changes behind it and no file open for
// writing; storage_ext_settle then marks it clean.
bool storage_ext_settle_due(StorageData* storage);
void storage_ext_settle(StorageData* storage);
// Partitions and formats the whole card; the volumes stay unmounted.
FS_Error storage_ext_mk_partititons(void);

FS_Error storage_ext_parse_error(FRESULT error);
// FatFs mode bits of an open.
BYTE storage_ext_translate_open_mode(FS_AccessMode access_mode, FS_OpenMode open_mode);
// The partition sizes (sectors) for a card of `sector_count` sectors; false
// when the card has no room for a data partition after the backup one.
bool storage_ext_partition_table(LBA_t sector_count, LBA_t table[4]);

extern const FS_Api storage_ext_fs_api;
}
