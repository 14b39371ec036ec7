// The FAT/exFAT kit's glue on this board: the disk driver over the SD/MMC
// host driver, and what the kit leaves to its user (the volume table and
// the clock of new and changed entries). One unit on purpose: the kit
// refers to VolToPart and get_fattime, and linking the driver brings them
// in before the kit's library is searched.
#include "fatfs.h"

#include <quor_hal/quor_hal_rtc.h>
#include <quor_hal/quor_hal_sdmmc.h>

namespace {

DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return quor_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT driver_read(BYTE lun, BYTE* buff, DWORD sector, UINT count) {
    (void)lun;
    return quor_hal_sdmmc_read_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) == QuorHalSdErrorNone ? RES_OK
                                                                                                       : RES_ERROR;
}

DRESULT driver_write(BYTE lun, const BYTE* buff, DWORD sector, UINT count) {
    (void)lun;
    return quor_hal_sdmmc_write_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) == QuorHalSdErrorNone ? RES_OK
                                                                                                        : RES_ERROR;
}

DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    if(driver_status(lun) & STA_NOINIT) return RES_NOTRDY;
    if(cmd == CTRL_SYNC) return RES_OK;
    if(cmd != GET_SECTOR_COUNT && cmd != GET_SECTOR_SIZE && cmd != GET_BLOCK_SIZE) return RES_PARERR;
    QuorHalSdInfo info;
    if(quor_hal_sdmmc_get_card_info(&info) != QuorHalSdErrorNone) return RES_NOTRDY;
    switch(cmd) {
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = info.logical_block_count;
        break;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
        break;
    default: // GET_BLOCK_SIZE
        *static_cast<DWORD*>(buff) = info.logical_block_size;
        break;
    }
    return RES_OK;
}

} // namespace

extern "C" {

const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};

// Volume 0 (backup storage, "0:/") on partition 1, volume 1 (external
// storage, "1:/") on partition 2, both on the card (drive 0).
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

DWORD get_fattime(void) {
    DateTimeMs now;
    quor_hal_rtc_get_datetime(&now);
    // The RTC counts years 2000..2099, inside the FAT range 1980..2107.
    const DateTime& dt = now.dt;
    return (static_cast<DWORD>(dt.year - 1980) << 25) | (static_cast<DWORD>(dt.month) << 21) |
           (static_cast<DWORD>(dt.dayofmonth) << 16) | (static_cast<DWORD>(dt.hour) << 11) |
           (static_cast<DWORD>(dt.minute) << 5) | (static_cast<DWORD>(dt.second) / 2);
}
}
