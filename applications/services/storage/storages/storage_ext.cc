/*
 * Backs a storage with a FatFs volume on the SD card. storage_ext_init links the driver, allocates
 * the volume state and installs the function table through which the dispatcher reaches the file,
 * directory, path and volume calls; the volume must then be mounted before files are used. Open
 * calls allocate a FatFs object and hang it on the service's entry for the File, later calls fetch
 * it from there, and close frees it. File calls record their result in the File, while path calls
 * return it, both mapped to FS_Error.
 */
#include "storage_ext.h"

#include <fatfs/fatfs.h>
#include <print/print.h>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor_hal/quor_hal_sdmmc.h>

#include <diskio.h>
#include <ff_gen_drv.h>

#include <cstring>
#include <initializer_list>

#define TAG "StorageExt"

#define SD_LABEL "Vantrel SD"
#define SD_WORK_BUFFER_SIZE 512

namespace {

SDData* sd_data(StorageData* storage) { return static_cast<SDData*>(storage->data); }

FIL* file_object(StorageData* storage, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* dir_object(StorageData* storage, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

// Records a kit result in the File; true when it is a success.
bool set_result(File* file, FRESULT result) {
    // The raw FatFs code is kept next to the mapped one, because several FatFs results share one
    // FS_Error.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// A kit call that needs a work buffer, allocated just for it.
template <typename Call> FRESULT with_work_buffer(Call call) {
    // The block lives only as long as the call, so call must not keep the pointer. It has the size
    // passed to f_mkfs as its buffer length.
    void* work = quor_malloc(SD_WORK_BUFFER_SIZE);
    FRESULT result = call(work);
    quor_free(work);
    return result;
}

// Whether a backend path names the volume root ("1:/", "1://").
bool is_volume_root(const char* path) {
    const char* colon = std::strchr(path, ':');
    const char* p = colon ? colon + 1 : path;
    while(*p == '/') p++;
    return *p == 0;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool storage_ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    // The object is attached before f_open and stays attached when the open fails, so a close is
    // needed in both cases to free it.
    auto* fil = static_cast<FIL*>(quor_malloc(sizeof(FIL)));
    storage_set_storage_file_data(file, fil, storage);
    return set_result(file, f_open(fil, path, storage_ext_translate_open_mode(access_mode, open_mode)));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    bool ok = set_result(file, f_close(fil));
    quor_free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

uint16_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT done = 0;
    set_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &done));
    // No bytes are lost in the cast: FatFs never reports more than the 16-bit count it was asked
    // for.
    return static_cast<uint16_t>(done);
}

uint16_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT done = 0;
    // On a full volume FatFs returns FR_OK with fewer bytes written, so callers must compare the
    // count and not only look at error_id.
    set_result(file, f_write(file_object(storage, file), buff, bytes_to_write, &done));
    return static_cast<uint16_t>(done);
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // offset is unsigned, so a relative seek only moves ahead: at 100, an offset of 50 gives 150.
    // Past the end, f_lseek grows a file opened for writing and stops at the end of a read-only
    // one.
    FSIZE_t target = from_start ? static_cast<FSIZE_t>(offset) : f_tell(fil) + static_cast<FSIZE_t>(offset);
    return set_result(file, f_lseek(fil, target));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // f_tell only reads a field and gives no result code, so the error is reset by hand.
    file->error_id = FSE_OK;
    return f_tell(file_object(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    // Cuts the file at the current position, so callers seek to the wanted length first.
    return set_result(file, f_truncate(file_object(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return set_result(file, f_sync(file_object(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(file_object(storage, file)) != 0;
}

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    auto* dir = static_cast<DIR*>(quor_malloc(sizeof(DIR)));
    storage_set_storage_file_data(file, dir, storage);
    return set_result(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    bool ok = set_result(file, f_closedir(dir));
    quor_free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return ok;
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO fi;
    FRESULT result = f_readdir(dir_object(storage, file), &fi);
    if(!set_result(file, result)) return false;
    if(fileinfo) {
        fileinfo->flags = (fi.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        fileinfo->size = fi.fsize;
    }
    if(name) quor_snprintf(name, name_length, "%s", fi.fname);
    // FatFs marks the end of a directory by FR_OK with an empty name. It is turned into false with
    // FSE_NOT_EXIST, and by then a given name buffer already holds an empty string.
    if(fi.fname[0] == 0) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A null FILINFO makes f_readdir go back to the first entry.
    return set_result(file, f_readdir(dir_object(storage, file), nullptr));
}

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FILINFO fi;
    FRESULT result = f_stat(path, &fi);
    if(result == FR_OK && fileinfo) {
        fileinfo->flags = (fi.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        fileinfo->size = fi.fsize;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    // FatFs refuses to remove a folder that is not empty, which comes back as FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    // The root always exists; the kit calls it an invalid name, callers
    // making a path step by step need "exists".
    if(is_volume_root(path)) return FSE_EXIST;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space,
                                    uint64_t* free_space) {
    (void)fs_path;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FRESULT result = f_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if(result == FR_OK) {
        // FatFs counts two reserved entries in n_fatent, hence the - 2. With n_fatent 1002 and 8
        // sectors per cluster this is 1000 * 8 * 512 = 4,096,000 bytes; the cast keeps the product
        // from overflowing 32 bits.
        if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize * 512;
        if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * fs->csize * 512;
    }
    return storage_ext_parse_error(result);
}

// Compares the "/ext" style paths without regard to ASCII case, as FAT names ignore case: "/ext/A"
// equals "/ext/a". A shorter path fails where its end meets a character of the longer one.
bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    for(;; path1++, path2++) {
        if(ascii_lower(*path1) != ascii_lower(*path2)) return false;
        if(*path1 == 0) return true;
    }
}

FS_Error storage_ext_mount_proxy(StorageData* storage) { return storage_ext_mount(storage); }

FS_Error storage_ext_unmount_proxy(StorageData* storage) { return storage_ext_unmount(storage); }

FS_Error sd_format_card(StorageData* storage) {
    SDData* sd = sd_data(storage);
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    FRESULT result =
        with_work_buffer([&](void* work) { return f_mkfs(sd->path, &options, work, SD_WORK_BUFFER_SIZE); });
    // The status is moved on one step at a time, so an error return leaves it naming the step
    // reached: not accessible after a failed f_mkfs, no file system after a failed label, not
    // mounted after a failed mount.
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    char label[4 + sizeof(SD_LABEL)];
    quor_snprintf(label, sizeof(label), "%c:" SD_LABEL, sd->path[0]);
    result = f_setlabel(label);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    result = f_mount(sd->fs, sd->path, 1);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusOK;
    return FSE_OK;
}

SDFsType sd_fs_type(BYTE fs_type) {
    switch(fs_type) {
    case FS_FAT12:
        return FST_FAT12;
    case FS_FAT16:
        return FST_FAT16;
    case FS_FAT32:
        return FST_FAT32;
    case FS_EXFAT:
        return FST_EXFAT;
    default:
        return FST_UNKNOWN;
    }
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* sd = sd_data(storage);
    std::memset(info, 0, sizeof(SDInfo));

    // A label that cannot be read skips the volume figures and they stay zero, but the card data
    // is still asked for; the FatFs error is returned at the end.
    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if(result == FR_OK) {
            uint64_t total_sectors = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize;
            uint64_t free_sectors = static_cast<uint64_t>(free_clusters) * fs->csize;
            info->fs_type = sd_fs_type(fs->fs_type);
            // Dividing first works in whole groups of 1024 sectors, so the result is a multiple of
            // 512: 5000 sectors give 4 * 512 = 2048.
            info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }

    QuorHalSdInfo card;
    // A failed card query leaves these fields zero and does not change the return value.
    if(quor_hal_sdmmc_get_card_info(&card) == QuorHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_format(StorageData* storage) { return sd_format_card(storage); }

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) { return sd_card_info(storage, info); }

const char* storage_ext_prefix(StorageData* storage) { return sd_data(storage)->path; }

} // namespace

extern "C" {

// Shared by every storage that storage_ext_init sets up. Calls tell the volumes apart by the
// StorageData they get or by the drive number in the path.
const FS_Api storage_ext_fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

// Codes without a case of their own, such as FR_DISK_ERR, become FSE_INTERNAL. A missing file
// system counts as FSE_NOT_EXIST, like a missing file.
FS_Error storage_ext_parse_error(FRESULT error) {
    switch(error) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

// Each flag is mapped by itself. Read and write with FSOM_CREATE_ALWAYS give 0x01 | 0x02 | 0x08 =
// 0x0B; with no open flag FatFs opens only an existing file.
BYTE storage_ext_translate_open_mode(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

// Splits the card into the backup part and the rest. LBA_t is unsigned, so the subtraction is
// guarded against wrapping; a card of exactly the backup size leaves 0 for data and returns false.
bool storage_ext_partition_table(LBA_t sector_count, LBA_t table[4]) {
    table[0] = STORAGE_EXT_BACKUP_SECTORS;
    table[1] = sector_count > STORAGE_EXT_BACKUP_SECTORS ? sector_count - STORAGE_EXT_BACKUP_SECTORS : 0;
    table[2] = 0;
    table[3] = 0;
    return table[1] != 0;
}

void storage_ext_init(StorageData* storage, uint8_t lun) {
    auto* sd = static_cast<SDData*>(quor_malloc(sizeof(SDData)));
    sd->fs = static_cast<FATFS*>(quor_malloc(sizeof(FATFS)));
    sd->fs->defer_clean = 1;  // storage_ext_settle, when the service is idle
    // Room for a volume path such as "1:/" and its terminator, which FATFS_LinkDriverEx writes
    // below.
    sd->path = static_cast<char*>(quor_malloc(4));
    storage->data = sd;
    storage->fs_api = &storage_ext_fs_api;
    quor_check(FATFS_LinkDriverEx(&sd_fatfs_driver, sd->path, lun) == 0);
}

int storage_ext_init_bsp(void) { return quor_hal_sdmmc_init_card() == QuorHalSdErrorNone ? 0 : 1; }

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // Option 1 mounts at once, so a card that cannot be read shows here and not at the first open.
    // On failure the status keeps its old value.
    FS_Error error = storage_ext_parse_error(f_mount(sd->fs, sd->path, 1));
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    FS_Error error = storage_ext_parse_error(f_unmount(sd_data(storage)->path));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

bool storage_ext_settle_due(StorageData* storage) {
    const FATFS* fs = sd_data(storage)->fs;
    // Needs a mounted volume, since FatFs keeps fs_type at 0 otherwise, with changes pending and
    // no writers left.
    return fs->fs_type != 0 && fs->dirty && fs->n_writers == 0;
}

void storage_ext_settle(StorageData* storage) {
    FRESULT result = f_settle(sd_data(storage)->path);
    if(result != FR_OK) QUOR_LOG_E(TAG, "Marking %s clean failed: %d", sd_data(storage)->path, (int)result);
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sector_count = 0;
    DRESULT dresult = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if(dresult != RES_OK) {
        QUOR_LOG_E(TAG, "disk_ioctl failed: %d", (int)dresult);
        return FSE_INTERNAL;
    }
    LBA_t table[4];
    // Checked before anything is written, so a card that is too small keeps its contents.
    if(!storage_ext_partition_table(sector_count, table)) {
        // A card this small would get a data partition of a negative size.
        QUOR_LOG_E(TAG, "Card too small for the partition table: %lu sectors", (unsigned long)sector_count);
        return FSE_INTERNAL;
    }
    FRESULT result = with_work_buffer([&](void* work) { return f_fdisk(0, table, work); });
    if(result != FR_OK) {
        QUOR_LOG_E(TAG, "f_fdisk failed: %d", (int)result);
        return storage_ext_parse_error(result);
    }
    MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
    // The volumes can be formatted only after the partitions exist. An error on the second one
    // returns with the first already formatted.
    for(const char* volume : {"0:/", "1:/"}) {
        result = with_work_buffer([&](void* work) { return f_mkfs(volume, &options, work, SD_WORK_BUFFER_SIZE); });
        if(result != FR_OK) {
            QUOR_LOG_E(TAG, "f_mkfs \"%s\" failed: %d", volume, (int)result);
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}
}
