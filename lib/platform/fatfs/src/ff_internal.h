// Internal interface between the parts of the FAT/exFAT kit.
//
//   ff_volume.cc  sector window, FAT and allocation bitmap, cluster chains,
//                 finding and mounting a volume, object validation
//   ff_dir.cc     directory walking, entry sets, names, path resolution
//   ff_file.cc    file transfers (f_open ... f_truncate)
//   ff_api.cc     directory, volume and name operations
//   ff_repair.cc  checking a volume left dirty
//   ff_mkfs.cc    f_mkfs, f_fdisk
//   ff_unicode.cc code page 437, UTF-8 and the up-case mapping
#pragma once

#include <cstring>

#include "diskio.h"
#include "ff.h"

namespace ff {

inline WORD ld16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD ld32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline QWORD ld64(const BYTE* p) { return ld32(p) | (static_cast<QWORD>(ld32(p + 4)) << 32); }
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

constexpr UINT kSS = FF_MAX_SS;          // bytes per sector
constexpr DWORD kEoc = 0xFFFFFFFF;       // end of chain, whatever the FAT type
constexpr DWORD kBad = 0xFFFFFFF7;       // bad cluster, whatever the FAT type
constexpr DWORD kUnknown = 0xFFFFFFFF;   // free count not known
constexpr LBA_t kNoSect = 0xFFFFFFFF;    // window holds nothing
constexpr DWORD kMaxDirFat = 0x200000;   // 65536 entries
constexpr DWORD kMaxDirExfat = 0x10000000;  // 256 MiB
constexpr UINT kMaxSetEntries = 19;      // file + stream + 17 name entries

constexpr BYTE kStatContig = 0x02;       // FFOBJID.stat: no FAT chain
constexpr BYTE kStatTailOk = 0x04;       // FFOBJID.stat: the chain is known to end

// FIL.flag bits above the FA_ mode bits.
constexpr BYTE kFaSeekEnd = 0x20;
constexpr BYTE kFaModified = 0x40;
constexpr BYTE kFaDirty = 0x80;

// exFAT entry types.
constexpr BYTE kEtBitmap = 0x81;
constexpr BYTE kEtUpcase = 0x82;
constexpr BYTE kEtLabel = 0x83;
constexpr BYTE kEtFile = 0x85;
constexpr BYTE kEtStream = 0xC0;
constexpr BYTE kEtName = 0xC1;

// FAT short entry fields.
constexpr UINT kDirName = 0, kDirAttr = 11, kDirNtres = 12, kDirCrtTime10 = 13, kDirCrtTime = 14,
               kDirLstAccDate = 18, kDirFstClusHi = 20, kDirModTime = 22, kDirFstClusLo = 26,
               kDirFileSize = 28;
constexpr BYTE kAmVol = 0x08;
constexpr BYTE kAmLfn = 0x0F;
constexpr BYTE kAmMask = 0x3F;
constexpr BYTE kNtLowerBase = 0x08, kNtLowerExt = 0x10;

// exFAT entry fields.
constexpr UINT kXdirNumSec = 1, kXdirSetSum = 2, kXdirAttr = 4, kXdirCrtTime = 8, kXdirModTime = 12,
               kXdirAccTime = 16, kXdirCrtTime10 = 20, kXdirModTime10 = 21, kXdirGenFlags = 33,
               kXdirNumName = 35, kXdirNameHash = 36, kXdirValidSize = 40, kXdirFstClus = 52,
               kXdirFileSize = 56;

// Working buffers shared by all volumes; the kit is not re-entrant.
extern WCHAR g_name[FF_MAX_LFN + 1];   // name looked up or created
extern UINT g_name_len;
extern WCHAR g_ename[FF_MAX_LFN + 1];  // name of the entry read last
extern UINT g_ename_len;
extern BYTE g_set[kMaxSetEntries * 32];  // exFAT entry set read last

// ff_unicode.cc
WCHAR upcase(WCHAR c);
WCHAR oem_to_uni(BYTE c);
BYTE uni_to_oem(WCHAR u);  // 0 when code page 437 has no such character
// Decodes the UTF-8 character at s[*i] (i < len) and moves *i past it;
// false for a malformed, overlong or surrogate sequence.
bool utf8_decode(const TCHAR* s, UINT len, UINT* i, DWORD* cp);
// Appends code point `cp` to buf[*n] as one UTF-16 unit or a surrogate
// pair; false when that would pass `cap` units.
bool utf16_put(DWORD cp, WCHAR* buf, UINT* n, UINT cap);
// UTF-16 units -> UTF-8 text with a terminator, truncated at a whole
// character to fit `cap` bytes (terminator included). A surrogate without
// its partner becomes '?'. Returns the bytes written before the terminator.
UINT utf16_to_utf8(const WCHAR* in, UINT n, TCHAR* out, UINT cap);
class UpcaseTableWriter {
public:
    void reset();
    bool next(WORD* unit);  // false after the last unit
private:
    uint32_t next_ = 0;
    int32_t pending_ = -1;
};

// ff_volume.cc
// The window is one sector of a write-back cache: move_window brings a
// sector in (from the cache or the disk), changes are marked with wflag,
// sync_window writes every change back in a safe order.
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT claim_window(FATFS* fs, LBA_t sect);  // the window for a sector about to be overwritten whole (not read)
void cache_reset(FATFS* fs);                   // forgets everything (changes included)
void cache_discard(FATFS* fs, LBA_t first, UINT count);  // sectors about to be written around the cache
FRESULT sync_fs(FATFS* fs);  // with no file open for writing, also marks an exFAT volume clean
// exFAT: sets or clears VolumeDirty in the boot sector (nothing on FAT).
FRESULT set_volume_dirty(FATFS* fs, bool dirty);
LBA_t clst2sect(const FATFS* fs, DWORD clst);  // 0 when clst is not a cluster
inline bool valid_clst(const FATFS* fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }
inline DWORD cluster_bytes(const FATFS* fs) { return static_cast<DWORD>(fs->csize) * kSS; }
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val);  // val normalised: 0, kEoc, kBad or raw
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val);   // val: 0, kEoc or a cluster
FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used);
FRESULT bitmap_put(FATFS* fs, DWORD clst, DWORD count, bool used);
FRESULT obj_next(FFOBJID* obj, DWORD clst, DWORD* next);  // next = 0 at the end
// Appends a cluster to the chain ending at `clst` (0: starts the chain);
// newc = 0: the volume is full. `zero`: the new cluster is cleared before
// anything points at it (directories).
FRESULT chain_create(FFOBJID* obj, DWORD clst, DWORD* newc, bool zero = false);
FRESULT chain_remove(FFOBJID* obj, DWORD clst, DWORD pclst);
FRESULT count_free(FATFS* fs);
FRESULT clear_cluster(FATFS* fs, DWORD clst);
void guard_reset(FFOBJID* obj);
bool guard_step(FFOBJID* obj, DWORD clst);  // false: the chain loops
FRESULT chain_check_end(FFOBJID* obj, DWORD last);  // the chain goes on from `last` to its end mark
int get_ldnumber(const TCHAR** path);
FATFS* volume_object(int vol);
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
void invalidate_drive(BYTE pdrv);
inline bool is_exfat(const FATFS* fs) { return fs->fs_type == FS_EXFAT; }

// ff_repair.cc
// Checks an exFAT volume mounted with VolumeDirty set and repairs what an
// interrupted update of it can leave; marks it clean when sure.
FRESULT repair_volume(FATFS* fs);

// ff_dir.cc
void dir_root(DIR* dp, FATFS* fs);
WORD name_hash(const WCHAR* name, UINT len);  // exFAT name hash (up-cased units)
// Writes g_set's `cnt` entries at `ofs` of sect[0] (on into sect[1], sect[2]).
FRESULT put_set(FATFS* fs, const LBA_t* sect, UINT ofs, UINT cnt);
FRESULT dir_seek(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, bool stretch);
BYTE* dir_entry(DIR* dp);  // current entry in the window (after move_window)
FRESULT dir_load(DIR* dp);  // brings the current entry's sector into the window
FRESULT dir_read(DIR* dp, bool label);  // next entry at or after dptr
// g_name in dp; `indexed`: dp is the folder of a path's last component
// (its names are remembered, see FolderIndex in ff_dir.cc).
FRESULT dir_find(DIR* dp, bool indexed);
FRESULT dir_alloc(DIR* dp, UINT n);
FRESULT dir_register(DIR* dp, BYTE attr, DWORD sclust, FSIZE_t size, bool contig, const BYTE* fat_copy,
                     const BYTE* xset_copy);
FRESULT dir_remove(DIR* dp);
FRESULT dir_child(const DIR* dp, FFOBJID* child);  // object of the entry found, checked
FRESULT dir_update_size(FFOBJID* dirobj);       // writes an exFAT directory's grown size
void get_fileinfo(DIR* dp, FILINFO* fno);
FRESULT xset_load(FATFS* fs, const FFOBJID* obj);
FRESULT xset_store(FATFS* fs, const FFOBJID* obj);
WORD xset_checksum(const BYTE* set, UINT entries);
FRESULT set_name(const TCHAR* p, UINT len);  // g_name from a path component

struct PathInfo {
    bool is_root;       // the path names the root directory
    bool found;         // the last component exists (dp is at its entry)
    DWORD avoid_clust;  // when set, refuse to pass through this directory
};
FRESULT follow_path(DIR* dp, const TCHAR* path, PathInfo* info);

}  // namespace ff
