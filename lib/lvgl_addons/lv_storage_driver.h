// The toolkit's file-system driver over the storage service: drive 'C',
// which is also the default drive, so that plain storage paths such as
// "/ext/apps_assets/shared/images/x.image" reach the storage service as they
// are, and "C:/ext/..." does too (the toolkit strips the drive prefix).
#pragma once

#include <lvgl.h>

extern "C" {

// Read cache of 5120 bytes per open file; user data: the "storage" record.
extern lv_fs_drv_t lv_storage_fs_driver;

// Opens the "storage" record and registers the driver (after lv_init).
void lv_storage_driver_init(void);
}
