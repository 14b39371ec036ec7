// FAT/exFAT file-system kit: the FatFs application interface.
//
// Volumes "0:" and "1:" live on the partitions that VolToPart names (defined
// by the user of the kit). All objects are owned by the caller; the kit
// allocates nothing. It is not re-entrant: one thread calls it at a time.
// Strings are UTF-8; names on the volume are UTF-16 (long names and exFAT
// names) and code page 437 (short names). Characters beyond the Basic
// Multilingual Plane are stored as surrogate pairs.
//
// Paths: an optional "N:" volume prefix, then components separated by '/'
// or '\'. "." and ".." are resolved inside the path; ".." at the root stays
// at the root, so no path can leave its volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffconf.h"

extern "C" {

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

#define _T(x) x
#define _TEXT(x) x

// Volume -> (physical drive, partition). pt 0 = the first volume found on
// the drive (a volume at sector 0 or the first usable MBR partition);
// 1..4 = that MBR partition.
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[];

// A mounted volume.
typedef struct {
    BYTE fs_type;      // 0 (not mounted), FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT
    BYTE pdrv;         // physical drive
    BYTE ldrv;         // volume number
    BYTE n_fats;       // FAT copies written (1, or 2 when mirrored)
    BYTE wflag;        // win holds changes not yet written
    BYTE fsi_flag;     // FAT32 FSInfo: bit 7 absent, bit 0 changed
    BYTE dirty;        // exFAT: the boot sector's VolumeDirty flag is set on the disk
    BYTE defer_clean;  // set by the caller: syncs leave the volume marked dirty, f_settle cleans it
    WORD n_writers;    // files open for writing (the volume stays dirty while any is)
    WORD id;           // mount counter, ties open objects to this mount
    WORD n_rootdir;    // FAT12/16 root directory entries
    WORD csize;        // sectors per cluster
    DWORD last_clst;   // allocation hint: last cluster allocated
    DWORD free_clst;   // free clusters, 0xFFFFFFFF = not yet counted
    DWORD n_fatent;    // clusters + 2
    DWORD fsize;       // sectors per FAT
    LBA_t volbase;     // first sector of the volume
    LBA_t volsize;     // sectors of the volume
    LBA_t fatbase;     // first sector of the (active) FAT
    LBA_t dirbase;     // FAT12/16: first root sector; FAT32/exFAT: root cluster
    LBA_t database;    // first sector of cluster 2
    LBA_t bitbase;     // exFAT: first sector of the allocation bitmap
    LBA_t fsi_sect;    // FAT32: FSInfo sector
    LBA_t winsect;     // sector held in win
    BYTE* win;         // the window: the cache sector in use
    // Write-back sector cache of directory, FAT, bitmap and boot sectors.
    // c_dirty: 0 clean, else the order of its last change.
    BYTE c_cur;        // cache sector in the window
    DWORD c_clock;
    LBA_t c_sect[FF_CACHE_SECTORS];
    DWORD c_used[FF_CACHE_SECTORS];
    DWORD c_dirty[FF_CACHE_SECTORS];
    BYTE cache[FF_CACHE_SECTORS][FF_MAX_SS];
    BYTE boot[FF_MAX_SS];  // exFAT: the boot sector, for its flags
    // File sectors read ahead for readers that go a sector or less at a time.
    LBA_t ra_sect;
    UINT ra_n;
    BYTE ra[FF_READAHEAD_SECTORS][FF_MAX_SS];
} FATFS;

// What a file or directory object knows of the volume object it refers to.
typedef struct {
    FATFS* fs;
    WORD id;           // fs->id at open
    BYTE attr;
    BYTE stat;         // bit 1: exFAT contiguous allocation (no FAT chain)
    DWORD sclust;      // first cluster (0 = none; FAT12/16 root: 0)
    FSIZE_t objsize;   // file size / exFAT directory size
    DWORD n_cont;      // contiguous objects: clusters allocated
    LBA_t ent_sect[3]; // sectors holding the object's directory entry (set)
    WORD ent_ofs;      // byte offset of the entry in ent_sect[0]
    BYTE ent_cnt;      // entries in the set (0 = root, no entry)
    DWORD lg_mark;     // cluster-chain loop guard (Brent)
    DWORD lg_pow;
    DWORD lg_len;
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;         // open mode and state bits
    BYTE err;          // sticky error of a failed transfer
    FSIZE_t fptr;      // read/write pointer
    DWORD clust;       // cluster holding byte fptr - 1 (0 when fptr is 0)
    LBA_t sect;        // sector held in buf (0 = none)
    FSIZE_t vdl;       // bytes known to be written; past it the file reads as zeros
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;        // byte offset of the current entry
    DWORD clust;       // cluster of the current entry (0 = FAT12/16 root)
    LBA_t sect;        // sector of the current entry (0 = end reached)
    DWORD blk_ofs;     // offset of the first entry of the last entry block
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

typedef struct {
    BYTE fmt;          // FM_FAT, FM_FAT32, FM_EXFAT (FM_ANY), optionally | FM_SFD
    BYTE n_fat;        // FAT copies (FAT12/16/32), 0 = 1
    UINT align;        // data area alignment in sectors, 0 = the disk's erase block
    UINT n_root;       // FAT12/16 root entries, 0 = 512
    DWORD au_size;     // cluster size in bytes, 0 = by volume size
} MKFS_PARM;

// A fixed underlying type: every int is a value of it, so a caller may
// pass on a code from a newer kit, or check an unknown one, without
// undefined behaviour.
typedef enum : int {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
// exFAT volumes are marked dirty (VolumeDirty) while changes are on their
// way to the disk, so a mount after a power cut knows to check. A sync with
// no file open for writing marks the volume clean again, unless the
// volume's defer_clean is set: then that is left to f_settle, which a
// caller writing one file after another calls once it is idle (two flag
// writes per file saved). f_settle writes back what is pending and, with
// no file open for writing, marks the volume clean.
FRESULT f_settle(const TCHAR* path);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

inline FRESULT f_unmount(const TCHAR* path) { return f_mount(nullptr, path, 0); }
inline int f_eof(const FIL* fp) { return fp->fptr == fp->obj.objsize; }
inline BYTE f_error(const FIL* fp) { return fp->err; }
inline FSIZE_t f_tell(const FIL* fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL* fp) { return fp->obj.objsize; }
inline FRESULT f_rewind(FIL* fp) { return f_lseek(fp, 0); }
inline FRESULT f_rewinddir(DIR* dp) { return f_readdir(dp, nullptr); }

// Time stamp of new and changed entries, defined by the user of the kit:
// bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute,
// 4-0 second / 2.
DWORD get_fattime(void);

// Character conversion of code page 437 and the kit's up-case mapping (the
// one it writes into exFAT up-case tables and compares names with).
WCHAR ff_oem2uni(WCHAR oem, WORD cp);
WCHAR ff_uni2oem(DWORD uni, WORD cp);
DWORD ff_wtoupper(DWORD uni);

}  // extern "C"

// Open mode flags.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Format options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// Volume types.
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// File attributes.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20
