// Generic disk driver table of the FAT/exFAT kit. A driver record is linked
// into the next free slot; the slot number is physical drive number and
// volume digit at once ("0:/" for the first link, "1:/" for the second).
#pragma once

#include <cstdint>

#include "diskio.h"
#include "ff.h"

extern "C" {

// Driver entry points; each gets the logical unit given at link time.
typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

typedef struct {
    uint8_t is_initialized[FF_VOLUMES];
    const Diskio_drvTypeDef* drv[FF_VOLUMES];
    uint8_t lun[FF_VOLUMES];
    uint8_t nbr;
} Disk_drvTypeDef;

// Links drv into the next free slot and writes "N:/" into path (at least 4
// bytes). Returns 0 on success, 1 when every slot is taken or an argument
// is null.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun);
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
// Frees the slot named by path's digit. Returns 0 on success, 1 otherwise.
uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t lun);
uint8_t FATFS_UnLinkDriver(char* path);
uint8_t FATFS_GetAttachedDriversNbr(void);

}  // extern "C"
