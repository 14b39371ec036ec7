// Driver table and the disk_* dispatch: physical drive N is slot N.
#include "ff_gen_drv.h"

namespace {

// Table that routes sector I/O to whichever driver holds a drive number. Linking takes the lowest
// free slot and hands back its path; unlinking finds the slot again from that path's first
// character. The disk_* calls look the slot up through slot_driver, which yields null for an
// out-of-range or empty slot, and they pass the stored lun on to the driver.
Disk_drvTypeDef s_disk;

const Diskio_drvTypeDef* slot_driver(BYTE pdrv) {
    if(pdrv >= FF_VOLUMES) return nullptr;
    return s_disk.drv[pdrv];
}

}  // namespace

extern "C" {

uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun) {
    if(drv == nullptr || path == nullptr) return 1;
    for(uint8_t i = 0; i < FF_VOLUMES; i++) {
        if(s_disk.drv[i] != nullptr) continue;
        s_disk.drv[i] = drv;
        s_disk.lun[i] = lun;
        s_disk.is_initialized[i] = 0;
        s_disk.nbr++;
        // Slot 2 gives "2:/", so the caller's buffer needs room for four chars, terminator
        // included.
        path[0] = static_cast<char>('0' + i);
        path[1] = ':';
        path[2] = '/';
        path[3] = 0;
        return 0;
    }
    return 1;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
    return FATFS_LinkDriverEx(drv, path, 0);
}

uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t lun) {
    (void)lun;
    if(path == nullptr) return 1;
    // The subtraction ends up unsigned, so a character below '0' wraps to a huge value and the one
    // range check rejects both sides: '1' gives 1, '/' gives 4294967295.
    unsigned i = static_cast<unsigned char>(path[0]) - '0';
    if(i >= FF_VOLUMES || s_disk.drv[i] == nullptr) return 1;
    s_disk.drv[i] = nullptr;
    s_disk.lun[i] = 0;
    s_disk.is_initialized[i] = 0;
    s_disk.nbr--;
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) { return FATFS_UnLinkDriverEx(path, 0); }

uint8_t FATFS_GetAttachedDriversNbr(void) { return s_disk.nbr; }

DSTATUS disk_initialize(BYTE pdrv) {
    const Diskio_drvTypeDef* d = slot_driver(pdrv);
    if(d == nullptr || d->disk_initialize == nullptr) return STA_NOINIT;
    DSTATUS st = d->disk_initialize(s_disk.lun[pdrv]);
    // A write-protected disk still counts as initialized, since STA_NOINIT is the one bit tested.
    // The flag does not stop a repeated call from reaching the driver again.
    s_disk.is_initialized[pdrv] = (st & STA_NOINIT) ? 0 : 1;
    return st;
}

DSTATUS disk_status(BYTE pdrv) {
    const Diskio_drvTypeDef* d = slot_driver(pdrv);
    if(d == nullptr || d->disk_status == nullptr) return STA_NOINIT;
    return d->disk_status(s_disk.lun[pdrv]);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const Diskio_drvTypeDef* d = slot_driver(pdrv);
    if(d == nullptr || d->disk_read == nullptr) return RES_PARERR;
    return d->disk_read(s_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const Diskio_drvTypeDef* d = slot_driver(pdrv);
    if(d == nullptr || d->disk_write == nullptr) return RES_PARERR;
    return d->disk_write(s_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const Diskio_drvTypeDef* d = slot_driver(pdrv);
    if(d == nullptr || d->disk_ioctl == nullptr) return RES_PARERR;
    return d->disk_ioctl(s_disk.lun[pdrv], cmd, buff);
}

}  // extern "C"
