// Build-time configuration of the FAT/exFAT kit. The values are fixed: the
// storage backend relies on exactly this set, and the code does not
// implement the alternatives (changing a value here is refused below).
#pragma once

#define FFCONF_DEF 80286

#define FF_FS_READONLY 0      // writing enabled
#define FF_FS_MINIMIZE 0      // full API
#define FF_USE_MKFS 1         // f_mkfs
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_LABEL 1        // f_getlabel, f_setlabel
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0
#define FF_USE_FIND 0

#define FF_CODE_PAGE 437      // OEM code page of short names
#define FF_USE_LFN 1          // long names, static working buffer
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2      // API strings are UTF-8
#define FF_LFN_BUF 765        // 255 UTF-16 units, at most 3 UTF-8 bytes each
#define FF_SFN_BUF 36         // 12 code page 437 characters, 3 UTF-8 bytes each
#define FF_FS_RPATH 0         // no current directory; "." and ".." are resolved in the path

#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1  // VolToPart maps volumes to partitions
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

#define FF_FS_TINY 0          // every FIL has its own sector buffer
#define FF_CACHE_SECTORS 16   // metadata sectors each volume keeps (8 KiB)
#define FF_READAHEAD_SECTORS 16  // file sectors each volume reads ahead (8 KiB)
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 0         // time stamps from get_fattime()
#define FF_FS_NOFSINFO 0
#define FF_FS_LOCK 0          // no file-lock table
#define FF_FS_REENTRANT 0     // no locking: one thread uses the kit

#if FF_MAX_SS != 512 || FF_MIN_SS != 512 || FF_LFN_UNICODE != 2 || FF_VOLUMES != 2 || \
    FF_FS_REENTRANT != 0 || FF_FS_LOCK != 0 || FF_LBA64 != 0 || FF_CODE_PAGE != 437
#error "this kit implements only the configuration above"
#endif
