// The disk driver of the FAT/exFAT kit over the SD/MMC host driver. Linked
// with FATFS_LinkDriverEx; both volumes reach the card through it. The
// logical unit given at link time is ignored: there is one card.
#pragma once

#include <ff_gen_drv.h>

extern "C" {

// Block transfers wait at most this long for the card.
#define SD_DISKIO_TIMEOUT_MS 10000U

extern const Diskio_drvTypeDef sd_fatfs_driver;
}
