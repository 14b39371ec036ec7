// Sector window, FAT and allocation bitmap, cluster chains, and finding and
// mounting a volume. Every structure read from the disk is checked before
// it is used: a value that does not fit the volume ends the operation with
// FR_NO_FILESYSTEM (at mount) or FR_INT_ERR (later).
#include "ff_internal.h"

namespace ff {

namespace {

// Slots hold the FATFS objects handed to f_mount. A slot stays null until then, and mount_volume
// answers FR_NOT_ENABLED for it. This table keeps pointers, so a registered object must stay alive
// until f_mount replaces it or clears the slot.
FATFS* s_vol[FF_VOLUMES];
// Goes up by one at each successful mount and is copied to fs->id. An open object carries the id
// it was opened under, so validate can tell it from one belonging to a later mount.
WORD s_mount_id;

constexpr BYTE kBsInvalid = 0, kBsFat = 1, kBsExfat = 2, kBsMbr = 3;

// ror32-and-add step of the exFAT boot and up-case checksums.
inline DWORD sum32(DWORD sum, BYTE b) { return ((sum >> 1) | (sum << 31)) + b; }

// Answers from the allocation bitmap on exFAT and from the FAT elsewhere, where entry 0 means
// free. A read failure also gives false, so the caller must look at *r before taking false to mean
// "in use".
bool is_free(FATFS* fs, DWORD c, FRESULT* r) {
    if(is_exfat(fs)) {
        bool used = true;
        *r = bitmap_get(fs, c, &used);
        return *r == FR_OK && !used;
    }
    DWORD v = 1;
    *r = fat_get(fs, c, &v);
    return *r == FR_OK && v == 0;
}

// Finds a free cluster scanning from `start`, wrapping once; 0 = none.
FRESULT find_free(FATFS* fs, DWORD start, DWORD* found) {
    *found = 0;
    // A known count of zero saves the scan of a full volume. kUnknown does not match here, so the
    // scan still runs.
    if(fs->free_clst == 0) return FR_OK;
    DWORD total = fs->n_fatent - 2;
    // The usual start is last_clst + 1, which lies one past the end when the last cluster was just
    // handed out. The scan then begins at 2, the lowest cluster number.
    DWORD c = valid_clst(fs, start) ? start : 2;
    // k counts the clusters looked at while c is the position, so the scan ends after one full
    // turn wherever it started.
    for(DWORD k = 0; k < total;) {
        if(is_exfat(fs)) {
            DWORD i = c - 2;
            FRESULT r = move_window(fs, fs->bitbase + i / (kSS * 8));
            if(r != FR_OK) return r;
            BYTE b = fs->win[(i / 8) % kSS];
            // A whole byte of used clusters is skipped at once. The test on c + 8 keeps the jump
            // within the volume: with n_fatent = 13 and c = 10 the last bits are tested one at a
            // time.
            if(i % 8 == 0 && b == 0xFF && c + 8 <= fs->n_fatent) {
                c += 8;
                k += 8;
                if(c >= fs->n_fatent) c = 2;
                continue;
            }
            if(!((b >> (i % 8)) & 1)) {
                *found = c;
                return FR_OK;
            }
        } else {
            DWORD v;
            FRESULT r = fat_get(fs, c, &v);
            if(r != FR_OK) return r;
            if(v == 0) {
                *found = c;
                return FR_OK;
            }
        }
        c++;
        k++;
        if(c >= fs->n_fatent) c = 2;
    }
    return FR_OK;
}

// Called once the new cluster is claimed and linked. An unknown count stays unknown, because
// subtracting from it would turn it into a number that looks real. Bit 0 of fsi_flag tells sync_fs
// that the stored counts are out of date.
void note_alloc(FATFS* fs, DWORD c) {
    fs->last_clst = c;
    if(fs->free_clst != kUnknown && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag |= 1;
}

void note_free(FATFS* fs, DWORD n) {
    if(fs->free_clst != kUnknown) {
        fs->free_clst += n;
        // A total above the number of clusters shows that the count was wrong beforehand. It goes
        // back to unknown, so that sync_fs recounts instead of storing it.
        if(fs->free_clst > fs->n_fatent - 2) fs->free_clst = kUnknown;
    }
    fs->fsi_flag |= 1;
}

// Classifies the sector at `sect`: FAT or exFAT boot sector, something
// else with a boot signature (a partition table candidate), or invalid.
FRESULT check_fs(FATFS* fs, LBA_t sect, BYTE* kind) {
    *kind = kBsInvalid;
    // On success the window is left on `sect`. The mount functions and the partition table code
    // read their fields from fs->win and depend on this.
    FRESULT r = move_window(fs, sect);
    if(r != FR_OK) return r;
    const BYTE* b = fs->win;
    bool sig = ld16(b + 510) == 0xAA55;
    // exFAT is tested first, by name. The FAT test below relies on plausible fields instead: a
    // jump opcode, the sector size, a power of two for sectors per cluster, reserved sectors and
    // one or two FATs.
    if(sig && std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
        *kind = kBsExfat;
        return FR_OK;
    }
    BYTE spc = b[13];
    if(sig && (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == kSS && spc != 0 &&
       (spc & (spc - 1)) == 0 && ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
        *kind = kBsFat;
        return FR_OK;
    }
    if(sig) *kind = kBsMbr;
    return FR_OK;
}

// Needs the boot sector at `base` in the window. `limit` is the number of sectors the volume may
// occupy. The geometry is worked out in 64 bits and checked before it is stored, and fs_type is
// set last, so a return with an error leaves the volume unmounted.
FRESULT mount_fat(FATFS* fs, LBA_t base, QWORD limit) {
    const BYTE* b = fs->win;
    DWORD spc = b[13];
    DWORD rsvd = ld16(b + 14);
    DWORD nfats = b[16];
    DWORD rootent = ld16(b + 17);
    // A zero in the 16-bit total means that the 32-bit field holds it. The FAT size below follows
    // the same rule.
    QWORD tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    DWORD fatsz16 = ld16(b + 22);
    QWORD fatsz = fatsz16 ? fatsz16 : ld32(b + 36);
    // The end of the volume must fit in 32 bits. Later sector arithmetic, such as that in
    // clst2sect, then cannot overflow for a valid cluster.
    if(fatsz == 0 || tot == 0 || tot > limit || base + tot > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
    // Root directory size rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes,
    // which gives 14 sectors. FAT32 has 0 entries here and so 0 sectors.
    QWORD rootsec = (static_cast<QWORD>(rootent) * 32 + kSS - 1) / kSS;
    QWORD data = rsvd + nfats * fatsz + rootsec;
    if(data >= tot) return FR_NO_FILESYSTEM;
    QWORD clusters = (tot - data) / spc;
    if(clusters == 0 || clusters > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    // The cluster count alone decides the type: 4084 clusters make FAT12, 4085 make FAT16 and
    // 65525 make FAT32. The fields that differ between the types are then checked against that
    // choice.
    BYTE type = clusters < 4085 ? FS_FAT12 : clusters < 65525 ? FS_FAT16 : FS_FAT32;
    QWORD need;
    DWORD root = 0;
    if(type == FS_FAT32) {
        if(rootent != 0 || fatsz16 != 0 || ld16(b + 42) != 0) return FR_NO_FILESYSTEM;
        root = ld32(b + 44);
        if(root < 2 || root >= clusters + 2) return FR_NO_FILESYSTEM;
        need = (clusters + 2) * 4;
    } else {
        if(rootent == 0 || rootent % (kSS / 32) != 0 || fatsz16 == 0) return FR_NO_FILESYSTEM;
        // Bytes the FAT must have, counting the two reserved entries at its start. FAT12 packs two
        // entries into three bytes, rounded up: 101 clusters need (103 * 3 + 1) / 2 = 155 bytes.
        need = type == FS_FAT16 ? (clusters + 2) * 2 : ((clusters + 2) * 3 + 1) / 2;
    }
    if(fatsz * kSS < need) return FR_NO_FILESYSTEM;

    fs->csize = static_cast<WORD>(spc);
    fs->n_fatent = static_cast<DWORD>(clusters + 2);
    fs->fsize = static_cast<DWORD>(fatsz);
    fs->n_fats = static_cast<BYTE>(nfats);
    fs->volbase = base;
    fs->volsize = static_cast<LBA_t>(tot);
    fs->fatbase = base + rsvd;
    fs->n_rootdir = static_cast<WORD>(rootent);
    fs->database = static_cast<LBA_t>(base + data);
    // dirbase has two meanings: a cluster number on FAT32, where the root is a chain, and a sector
    // number on FAT12 and FAT16, where it is a fixed area after the FATs.
    fs->dirbase = type == FS_FAT32 ? root : static_cast<LBA_t>(base + rsvd + nfats * fatsz);
    fs->free_clst = kUnknown;
    fs->last_clst = 1;
    // Bit 7 means there is no usable FSInfo sector, which stops sync_fs from writing one. It is
    // cleared below once both signatures have been found.
    fs->fsi_flag = 0x80;
    if(type == FS_FAT32) {
        WORD ext = ld16(b + 40);
        if(ext & 0x80) {  // mirroring off: only the active FAT is kept up to date
            DWORD active = ext & 0x0F;
            if(active >= nfats) return FR_NO_FILESYSTEM;
            fs->fatbase += static_cast<LBA_t>(active * fatsz);
            // With one FAT in use, write_slot makes no second copy, and the inactive FAT stays
            // untouched.
            fs->n_fats = 1;
        }
        // Read before move_window below, which points fs->win at another sector.
        DWORD fsi = ld16(b + 48);
        if(fsi >= 1 && fsi < rsvd) {
            fs->fsi_sect = base + fsi;
            FRESULT r = move_window(fs, fs->fsi_sect);
            if(r != FR_OK) return r;
            if(ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272) {
                fs->fsi_flag = 0;
                DWORD fc = ld32(fs->win + 488);
                DWORD nx = ld32(fs->win + 492);
                // The stored values are hints. A count larger than the volume stays unknown, and
                // an invalid last cluster leaves the search starting from cluster 2.
                if(fc <= clusters) fs->free_clst = fc;
                if(valid_clst(fs, nx)) fs->last_clst = nx;
            }
        }
    }
    fs->fs_type = type;
    return FR_OK;
}

// Reads `len` bytes of the chain starting at `clst` and returns their
// ror32 checksum (used for the up-case table).
FRESULT chain_checksum(FATFS* fs, DWORD clst, QWORD len, DWORD* sum) {
    *sum = 0;
    // A temporary object that exists to carry the loop guard. It stops a looping chain before
    // `len` runs out.
    FFOBJID o{};
    o.fs = fs;
    guard_reset(&o);
    while(len > 0) {
        if(!valid_clst(fs, clst)) return FR_NO_FILESYSTEM;
        LBA_t s = clst2sect(fs, clst);
        for(DWORD i = 0; i < fs->csize && len > 0; i++) {
            FRESULT r = move_window(fs, s + i);
            if(r != FR_OK) return r;
            UINT n = len < kSS ? static_cast<UINT>(len) : kSS;
            for(UINT k = 0; k < n; k++) *sum = sum32(*sum, fs->win[k]);
            len -= n;
        }
        // Stops before the FAT is read, so nothing is asked of the entry after the last cluster
        // needed.
        if(len == 0) break;
        DWORD nx;
        FRESULT r = fat_get(fs, clst, &nx);
        if(r != FR_OK) return r;
        if(!valid_clst(fs, nx) || !guard_step(&o, nx)) return FR_NO_FILESYSTEM;
        clst = nx;
    }
    return FR_OK;
}

// Needs the boot sector at `base` in the window. It checks the geometry, then the boot checksum,
// then finds the bitmap and the up-case table in the root directory. That walk uses the ordinary
// directory and FAT functions, so the fields of fs must be filled in before it starts.
FRESULT mount_exfat(FATFS* fs, LBA_t base, QWORD limit) {
    const BYTE* b = fs->win;
    // set_volume_dirty later rewrites the boot sector from this copy, so it is taken while the
    // window still holds that sector.
    std::memcpy(fs->boot, b, kSS);
    for(UINT i = 11; i < 64; i++)
        if(b[i] != 0) return FR_NO_FILESYSTEM;
    QWORD vlen = ld64(b + 72);
    DWORD fatoff = ld32(b + 80);
    DWORD fatlen = ld32(b + 84);
    DWORD heap = ld32(b + 88);
    DWORD count = ld32(b + 92);
    DWORD root = ld32(b + 96);
    WORD rev = ld16(b + 104);
    WORD flags = ld16(b + 106);
    BYTE bps_shift = b[108];
    BYTE spc_shift = b[109];
    BYTE nfats = b[110];
    // Clusters up to 16 MiB: the sector count per cluster must fit csize.
    if(bps_shift != 9 || spc_shift > 15 || (nfats != 1 && nfats != 2) || (rev >> 8) != 1)
        return FR_NO_FILESYSTEM;
    // 64 bits wide, so that count * spc below cannot overflow. The largest shift, 15, gives 32768
    // sectors, which fits the 16-bit csize; 16 would not.
    QWORD spc = 1u << spc_shift;
    if(vlen > limit || base + vlen > 0xFFFFFFFFull || fatoff < 24 || fatlen == 0 ||
       static_cast<QWORD>(fatoff) + static_cast<QWORD>(fatlen) * nfats > heap || count == 0 ||
       count > 0xFFFFFFF5u || heap + count * spc > vlen || static_cast<QWORD>(fatlen) * (kSS / 4) < count + 2ull ||
       root < 2 || root >= count + 2ull)
        return FR_NO_FILESYSTEM;

    // Boot region checksum: sectors 0..10 against the repeated value in 11.
    DWORD sum = 0;
    for(UINT s = 0; s < 11; s++) {
        FRESULT r = move_window(fs, base + s);
        if(r != FR_OK) return r;
        for(UINT i = 0; i < kSS; i++) {
            // The volume flags (106, 107) and the percent-in-use byte (112) change while the
            // volume is in use and are left out of the sum. This is why set_volume_dirty can alter
            // the flags without writing a new checksum.
            if(s == 0 && (i == 106 || i == 107 || i == 112)) continue;
            sum = sum32(sum, fs->win[i]);
        }
    }
    FRESULT r = move_window(fs, base + 11);
    if(r != FR_OK) return r;
    for(UINT i = 0; i < kSS; i += 4)
        if(ld32(fs->win + i) != sum) return FR_NO_FILESYSTEM;

    // Bit 0 of the flags selects the second FAT, and with it the second bitmap. fatbase below and
    // the bitmap entry accepted in the root walk both follow this choice.
    BYTE active = (nfats == 2 && (flags & 1)) ? 1 : 0;
    fs->csize = static_cast<WORD>(spc);
    fs->n_fatent = count + 2;
    fs->fsize = fatlen;
    fs->n_fats = 1;
    fs->volbase = base;
    fs->volsize = static_cast<LBA_t>(vlen);
    fs->fatbase = base + fatoff + active * fatlen;
    fs->database = base + heap;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->free_clst = kUnknown;
    fs->last_clst = 1;
    fs->fsi_flag = 0x80;
    fs->dirty = (flags & 2) ? 1 : 0;
    fs->fs_type = FS_EXFAT;  // the root walk below needs it

    // The root directory must hold the allocation bitmap and the up-case
    // table; the bitmap must cover every cluster and be one contiguous run.
    DIR d;
    dir_root(&d, fs);
    r = dir_seek(&d, 0);
    bool have_bitmap = false, have_upcase = false;
    DWORD up_clst = 0, up_sum = 0;
    QWORD up_len = 0;
    while(r == FR_OK) {
        r = move_window(fs, d.sect);
        if(r != FR_OK) break;
        const BYTE* e = dir_entry(&d);
        if(e[0] == 0) break;
        if(e[0] == kEtBitmap && (e[1] & 1) == active && !have_bitmap) {
            DWORD fc = ld32(e + 20);
            QWORD len = ld64(e + 24);
            // One bit per cluster, rounded up to bytes. A shorter bitmap would leave the last
            // clusters without a bit, and lookups for them would read unrelated data.
            if(!valid_clst(fs, fc) || len < (count + 7ull) / 8) {
                r = FR_NO_FILESYSTEM;
                break;
            }
            // Clusters the bitmap takes up, rounding up twice: 100000 clusters need 12500 bytes,
            // which is 4 clusters of 4096 bytes.
            DWORD ncl = static_cast<DWORD>((((count + 7ull) / 8) + cluster_bytes(fs) - 1) / cluster_bytes(fs));
            if(fc + static_cast<QWORD>(ncl) > fs->n_fatent) {
                r = FR_NO_FILESYSTEM;
                break;
            }
            // The bitmap functions compute a sector as bitbase plus an offset and never follow a
            // chain. That works only for one contiguous run, hence the check of the FAT entries
            // below.
            fs->bitbase = clst2sect(fs, fc);
            have_bitmap = true;
            // The FAT describes the bitmap's chain; it must be the run fc, fc+1, ...
            for(DWORD i = 0; i + 1 < ncl && r == FR_OK; i++) {
                DWORD nx;
                r = fat_get(fs, fc + i, &nx);
                if(r == FR_OK && nx != fc + i + 1) r = FR_NO_FILESYSTEM;
            }
            if(r != FR_OK) break;
            // fat_get moved the window to FAT sectors, so the directory sector is brought back
            // before the walk goes on.
            r = move_window(fs, d.sect);
            if(r != FR_OK) break;
        } else if(e[0] == kEtUpcase && !have_upcase) {
            up_sum = ld32(e + 4);
            up_clst = ld32(e + 20);
            up_len = ld64(e + 24);
            have_upcase = true;
        }
        r = dir_next(&d, false);
    }
    // Running off the end of the root directory is a normal end of the walk, the same as meeting
    // an entry of type 0.
    if(r == FR_NO_FILE) r = FR_OK;
    if(r == FR_OK && (!have_bitmap || !have_upcase)) r = FR_NO_FILESYSTEM;
    if(r == FR_OK) {
        // The table holds 16-bit units, so its length must be even. 0x20000 bytes is room for all
        // 65536 of them, and the limit also bounds the checksum work.
        if(!valid_clst(fs, up_clst) || up_len == 0 || up_len > 0x20000 || (up_len & 1)) {
            r = FR_NO_FILESYSTEM;
        } else {
            DWORD s2 = 0;
            r = chain_checksum(fs, up_clst, up_len, &s2);
            if(r == FR_OK && s2 != up_sum) r = FR_NO_FILESYSTEM;
        }
    }
    // A damaged chain met during the walk means at mount time that this is no usable volume.
    if(r == FR_INT_ERR) r = FR_NO_FILESYSTEM;
    // fs_type was set early for the walk. It must not survive a failure, because a nonzero type
    // marks the volume as mounted.
    if(r != FR_OK) fs->fs_type = 0;
    return r;
}

// `part` 0 accepts a volume starting at sector 0 or else takes the first partition that holds one.
// Values 1 to 4 name one partition table entry and fail if it is unusable. Either way the window
// ends on the chosen boot sector, which the mount functions need.
FRESULT find_volume(FATFS* fs, BYTE part) {
    cache_reset(fs);
    fs->fs_type = 0;
    fs->dirty = 0;
    fs->n_writers = 0;
    LBA_t disk = 0;
    // Used when the drive does not report its size: the largest limit that 32-bit sector numbers
    // allow.
    QWORD disk_limit = 0xFFFFFFFFull;
    if(disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk) == RES_OK && disk != 0) disk_limit = disk;

    BYTE kind;
    FRESULT r = check_fs(fs, 0, &kind);
    if(r != FR_OK) return r;
    LBA_t base = 0;
    QWORD limit = disk_limit;
    if(part == 0) {
        if(kind == kBsMbr) {
            BYTE table[64];
            // Copied because check_fs moves the window away from the partition table while the
            // entries are still being tried.
            std::memcpy(table, fs->win + 446, 64);
            kind = kBsInvalid;
            for(UINT i = 0; i < 4 && kind != kBsFat && kind != kBsExfat; i++) {
                const BYTE* pe = table + i * 16;
                LBA_t st = ld32(pe + 8), sz = ld32(pe + 12);
                // Passes over empty entries, the 0xEE type that marks a GPT disk, and ranges that
                // reach past the end of the disk. The sum is 64 bits wide, so a huge start cannot
                // wrap around to a small end.
                if(pe[4] == 0 || pe[4] == 0xEE || st == 0 || sz == 0 || st + static_cast<QWORD>(sz) > disk_limit)
                    continue;
                r = check_fs(fs, st, &kind);
                if(r != FR_OK) return r;
                base = st;
                limit = sz;
            }
        }
    } else {
        if(kind != kBsMbr || part > 4) return FR_NO_FILESYSTEM;
        const BYTE* pe = fs->win + 446 + (part - 1) * 16;
        LBA_t st = ld32(pe + 8), sz = ld32(pe + 12);
        if((pe[0] != 0 && pe[0] != 0x80) || pe[4] == 0 || pe[4] == 0xEE || st == 0 || sz == 0 ||
           st + static_cast<QWORD>(sz) > disk_limit)
            return FR_NO_FILESYSTEM;
        base = st;
        limit = sz;
        r = check_fs(fs, base, &kind);
        if(r != FR_OK) return r;
    }
    if(kind == kBsExfat) return mount_exfat(fs, base, limit);
    if(kind == kBsFat) return mount_fat(fs, base, limit);
    return FR_NO_FILESYSTEM;
}

}  // namespace

FRESULT set_volume_dirty(FATFS* fs, bool dirty) {
    if(!is_exfat(fs) || (fs->dirty != 0) == dirty) return FR_OK;
    // Only the flags change: the boot sector kept since the mount, written
    // straight away (the flag goes before the changes it covers).
    WORD flags = ld16(fs->boot + 106);
    st16(fs->boot + 106, static_cast<WORD>(dirty ? (flags | 2) : (flags & ~2)));
    if(disk_write(fs->pdrv, fs->boot, fs->volbase, 1) != RES_OK) return FR_DISK_ERR;
    // A cached boot sector gets the new flags too. Otherwise readers would see the old ones, and
    // writing that sector back would undo the change.
    for(UINT i = 0; i < FF_CACHE_SECTORS; i++)
        if(fs->c_sect[i] == fs->volbase) std::memcpy(fs->cache[i] + 106, fs->boot + 106, 2);
    // Updated only after the write succeeds, so a failed attempt is made again on the next call.
    fs->dirty = dirty ? 1 : 0;
    return FR_OK;
}

namespace {

// The window's changes join the cache's dirty sectors.
void commit_window(FATFS* fs) {
    if(!fs->wflag) return;
    // c_dirty holds the time of the last change, and 0 means clean. Sectors changed again move to
    // the back of the write order that sync_window follows.
    fs->c_dirty[fs->c_cur] = ++fs->c_clock;
    fs->wflag = 0;
}

// Makes slot i the window. Changes pending in the old window must be committed first, because
// commit_window stamps whichever slot c_cur names.
void use_slot(FATFS* fs, UINT i, LBA_t sect) {
    fs->c_cur = static_cast<BYTE>(i);
    fs->win = fs->cache[i];
    fs->winsect = sect;
    fs->c_used[i] = ++fs->c_clock;
}

// FAT and bitmap sectors: they go to the disk before directory sectors.
bool is_alloc_sector(const FATFS* fs, LBA_t s) {
    if(s >= fs->fatbase && s - fs->fatbase < fs->fsize) return true;
    if(!is_exfat(fs)) return false;
    // Sectors the bitmap fills: 100000 clusters are 12500 bytes, or 25 sectors. The rest of its
    // last cluster does not count.
    DWORD bitmap_sectors = ((fs->n_fatent - 2 + 7) / 8 + kSS - 1) / kSS;
    return s >= fs->bitbase && s - fs->bitbase < bitmap_sectors;
}

FRESULT write_slot(FATFS* fs, UINT i) {
    // The dirty flag must be on the disk before the first change, so that an interruption leaves a
    // volume which the next mount knows to repair.
    FRESULT r = set_volume_dirty(fs, true);
    if(r != FR_OK) return r;
    LBA_t s = fs->c_sect[i];
    if(disk_write(fs->pdrv, fs->cache[i], s, 1) != RES_OK) return FR_DISK_ERR;
    // The second FAT lies fsize sectors after the first. The slot becomes clean only when both
    // copies are written, so a failure between them leads to both being written again.
    if(fs->n_fats == 2 && s >= fs->fatbase && s - fs->fatbase < fs->fsize) {
        if(disk_write(fs->pdrv, fs->cache[i], s + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    fs->c_dirty[i] = 0;
    return FR_OK;
}

// A cache sector for `sect` that may be loaded or overwritten: a clean one
// used longest ago (after writing everything back when none is clean).
FRESULT pick_slot(FATFS* fs, UINT* out) {
    // The first round looks for a clean slot. If there is none, sync_window cleans them all and
    // the second round finds one. Callers commit the window first; otherwise a changed window
    // would still look clean here and could be overwritten.
    for(int round = 0; round < 2; round++) {
        UINT best = FF_CACHE_SECTORS;
        for(UINT i = 0; i < FF_CACHE_SECTORS; i++) {
            if(fs->c_dirty[i] != 0) continue;
            // An empty slot is taken at once, as nothing cached is lost by it.
            if(fs->c_sect[i] == kNoSect) {
                best = i;
                break;
            }
            if(best == FF_CACHE_SECTORS || fs->c_used[i] < fs->c_used[best]) best = i;
        }
        if(best < FF_CACHE_SECTORS) {
            *out = best;
            return FR_OK;
        }
        FRESULT r = sync_window(fs);
        if(r != FR_OK) return r;
    }
    return FR_INT_ERR;
}

}  // namespace

// Drops everything cached, including changes not yet written. Suitable only when the volume is
// being set up or given up.
void cache_reset(FATFS* fs) {
    for(UINT i = 0; i < FF_CACHE_SECTORS; i++) {
        fs->c_sect[i] = kNoSect;
        fs->c_dirty[i] = 0;
        fs->c_used[i] = 0;
    }
    fs->c_clock = 0;
    fs->c_cur = 0;
    fs->ra_n = 0;
    fs->win = fs->cache[0];
    fs->winsect = kNoSect;
    fs->wflag = 0;
}

void cache_discard(FATFS* fs, LBA_t first, UINT count) {
    // Without this, a pending wflag would later mark the dropped slot dirty again through c_cur.
    commit_window(fs);
    if(fs->ra_n && fs->ra_sect < first + count && first < fs->ra_sect + fs->ra_n) fs->ra_n = 0;
    for(UINT i = 0; i < FF_CACHE_SECTORS; i++) {
        if(fs->c_sect[i] == kNoSect || fs->c_sect[i] < first || fs->c_sect[i] - first >= count) continue;
        fs->c_sect[i] = kNoSect;
        fs->c_dirty[i] = 0;
        if(fs->c_cur == i) fs->winsect = kNoSect;
    }
}

// Writes every change back in an order that keeps the disk consistent at
// each step: FAT and bitmap sectors first (no entry reaches the disk before
// the clusters it points at are claimed), then the others in the order of
// their last change (an entry set's secondaries before its file entry, a
// new directory cluster's entries before the parent's size).
FRESULT sync_window(FATFS* fs) {
    commit_window(fs);
    for(;;) {
        UINT pick = FF_CACHE_SECTORS;
        bool pick_alloc = false;
        for(UINT i = 0; i < FF_CACHE_SECTORS; i++) {
            if(fs->c_dirty[i] == 0) continue;
            bool alloc = is_alloc_sector(fs, fs->c_sect[i]);
            // FAT and bitmap sectors beat the rest, and within each group the oldest stamp wins.
            // With directory stamps 3 and 5 and a FAT stamp 9, the order written is 9, 3, 5.
            if(pick == FF_CACHE_SECTORS || (alloc && !pick_alloc) ||
               (alloc == pick_alloc && fs->c_dirty[i] < fs->c_dirty[pick])) {
                pick = i;
                pick_alloc = alloc;
            }
        }
        if(pick == FF_CACHE_SECTORS) return FR_OK;
        FRESULT r = write_slot(fs, pick);
        if(r != FR_OK) return r;
    }
}

// Makes fs->win show `sect`, from the cache if it is there and from the disk if not. Pointers into
// the old window should not be kept across this call, since its slot may be reused.
FRESULT move_window(FATFS* fs, LBA_t sect) {
    if(sect == fs->winsect && sect != kNoSect) return FR_OK;
    commit_window(fs);
    for(UINT i = 0; i < FF_CACHE_SECTORS; i++) {
        if(fs->c_sect[i] == sect) {
            use_slot(fs, i, sect);
            return FR_OK;
        }
    }
    UINT i;
    FRESULT r = pick_slot(fs, &i);
    if(r != FR_OK) return r;
    // The slot loses its number before the read, so a failed read cannot leave partial data filed
    // under the old sector.
    fs->c_sect[i] = kNoSect;
    if(disk_read(fs->pdrv, fs->cache[i], sect, 1) != RES_OK) {
        use_slot(fs, i, kNoSect);
        return FR_DISK_ERR;
    }
    fs->c_sect[i] = sect;
    use_slot(fs, i, sect);
    return FR_OK;
}

// Gives `sect` a slot without reading the disk. The slot still holds another sector's bytes, so
// the caller must fill the whole window, and set wflag if the disk does not hold that content
// already.
FRESULT claim_window(FATFS* fs, LBA_t sect) {
    commit_window(fs);
    cache_discard(fs, sect, 1);
    UINT i;
    FRESULT r = pick_slot(fs, &i);
    if(r != FR_OK) return r;
    fs->c_sect[i] = sect;
    use_slot(fs, i, sect);
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT r = sync_window(fs);
    if(r != FR_OK) return r;
    // Only when the counts have changed (bit 0) and a valid FSInfo sector was found at mount (bit
    // 7 clear).
    if(fs->fs_type == FS_FAT32 && (fs->fsi_flag & 0x81) == 0x01) {
        if(fs->free_clst == kUnknown) {
            r = count_free(fs);
            if(r != FR_OK) return r;
        }
        // The sector is rebuilt from nothing, so there is no need to read it. It goes out after
        // the FAT changes that its counts describe.
        r = claim_window(fs, fs->fsi_sect);
        if(r != FR_OK) return r;
        std::memset(fs->win, 0, kSS);
        st32(fs->win, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        fs->wflag = 1;
        r = sync_window(fs);
        if(r != FR_OK) return r;
        fs->fsi_flag = 0;
    }
    // Everything is on the disk: with no file open for writing, the volume
    // is consistent as it stands.
    if(fs->n_writers == 0 && !fs->defer_clean) {
        r = set_volume_dirty(fs, false);
        if(r != FR_OK) return r;
    }
    // Comes last, so that the drive also flushes the FSInfo and flag writes made above.
    if(disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Cluster numbers start at 2: with database 8192 and 8 sectors per cluster, cluster 5 starts at
// 8192 + 3 * 8 = 8216. The result 0 can mean an error because the data area never starts at sector
// 0.
LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    if(!valid_clst(fs, clst)) return 0;
    return fs->database + (clst - 2) * fs->csize;
}

// Turns the end marks of the FAT types into kEoc, so callers need not know the type. Entry 0 is
// returned as it is and means free on FAT volumes.
FRESULT fat_get(FATFS* fs, DWORD clst, DWORD* val) {
    if(!valid_clst(fs, clst)) return FR_INT_ERR;
    FRESULT r;
    DWORD v;
    switch(fs->fs_type) {
    case FS_FAT12: {
        // An entry starts at byte clst * 1.5. Cluster 5 uses the high 12 bits of bytes 7 and 8,
        // cluster 4 the low 12 bits of bytes 6 and 7. Cluster 341 starts at byte 511, so its
        // second byte is in the next sector; hence the second move_window.
        DWORD bc = clst + clst / 2;
        r = move_window(fs, fs->fatbase + bc / kSS);
        if(r != FR_OK) return r;
        DWORD w = fs->win[bc % kSS];
        bc++;
        r = move_window(fs, fs->fatbase + bc / kSS);
        if(r != FR_OK) return r;
        w |= static_cast<DWORD>(fs->win[bc % kSS]) << 8;
        v = (clst & 1) ? (w >> 4) : (w & 0xFFF);
        *val = v >= 0xFF8 ? kEoc : v == 0xFF7 ? kBad : v;
        return FR_OK;
    }
    case FS_FAT16:
        r = move_window(fs, fs->fatbase + clst / (kSS / 2));
        if(r != FR_OK) return r;
        v = ld16(fs->win + clst % (kSS / 2) * 2);
        *val = v >= 0xFFF8 ? kEoc : v == 0xFFF7 ? kBad : v;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT:
        r = move_window(fs, fs->fatbase + clst / (kSS / 4));
        if(r != FR_OK) return r;
        v = ld32(fs->win + clst % (kSS / 4) * 4);
        if(fs->fs_type == FS_FAT32) {
            v &= 0x0FFFFFFF;
            *val = v >= 0x0FFFFFF8 ? kEoc : v == 0x0FFFFFF7 ? kBad : v;
        } else {
            *val = v >= 0xFFFFFFF8 ? kEoc : v;
        }
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

// Changes the cached sector only; sync_window takes it to the disk later. wflag must be set before
// the window moves, or the change is not recorded.
FRESULT fat_put(FATFS* fs, DWORD clst, DWORD val) {
    if(!valid_clst(fs, clst)) return FR_INT_ERR;
    FRESULT r;
    switch(fs->fs_type) {
    case FS_FAT12: {
        DWORD v = val == kEoc ? 0xFFF : (val & 0xFFF);
        DWORD bc = clst + clst / 2;
        r = move_window(fs, fs->fatbase + bc / kSS);
        if(r != FR_OK) return r;
        BYTE* p = fs->win + bc % kSS;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((v << 4) & 0xF0)) : static_cast<BYTE>(v);
        fs->wflag = 1;
        bc++;
        r = move_window(fs, fs->fatbase + bc / kSS);
        if(r != FR_OK) return r;
        p = fs->win + bc % kSS;
        *p = (clst & 1) ? static_cast<BYTE>(v >> 4) : static_cast<BYTE>((*p & 0xF0) | ((v >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        r = move_window(fs, fs->fatbase + clst / (kSS / 2));
        if(r != FR_OK) return r;
        st16(fs->win + clst % (kSS / 2) * 2, static_cast<WORD>(val == kEoc ? 0xFFFF : val));
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT: {
        r = move_window(fs, fs->fatbase + clst / (kSS / 4));
        if(r != FR_OK) return r;
        BYTE* p = fs->win + clst % (kSS / 4) * 4;
        DWORD v = val;
        if(fs->fs_type == FS_FAT32) {
            if(val == kEoc) v = 0x0FFFFFFF;
            v = (ld32(p) & 0xF0000000) | (v & 0x0FFFFFFF);  // the top nibble is reserved
        }
        st32(p, v);
        fs->wflag = 1;
        return FR_OK;
    }
    default:
        return FR_INT_ERR;
    }
}

FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used) {
    if(!valid_clst(fs, clst)) return FR_INT_ERR;
    // Bit 0 stands for cluster 2. For cluster 5000, i is 4998: bitmap sector 1, byte 112 in it,
    // bit 6.
    DWORD i = clst - 2;
    FRESULT r = move_window(fs, fs->bitbase + i / (kSS * 8));
    if(r != FR_OK) return r;
    *used = (fs->win[(i / 8) % kSS] >> (i % 8)) & 1;
    return FR_OK;
}

FRESULT bitmap_put(FATFS* fs, DWORD clst, DWORD count, bool used) {
    // Written as a subtraction so that a large count cannot overflow past the check.
    if(!valid_clst(fs, clst) || count > fs->n_fatent - clst) return FR_INT_ERR;
    DWORD i = clst - 2;
    while(count > 0) {
        FRESULT r = move_window(fs, fs->bitbase + i / (kSS * 8));
        if(r != FR_OK) return r;
        BYTE* p = fs->win + (i / 8) % kSS;
        // Whole bytes are set at once when the position is aligned and at least 8 clusters remain.
        // The ends of a run go bit by bit, which preserves the neighbours' bits.
        if(i % 8 == 0 && count >= 8) {
            *p = used ? 0xFF : 0x00;
            i += 8;
            count -= 8;
        } else {
            BYTE m = static_cast<BYTE>(1u << (i % 8));
            *p = used ? static_cast<BYTE>(*p | m) : static_cast<BYTE>(*p & ~m);
            i++;
            count--;
        }
        fs->wflag = 1;
    }
    return FR_OK;
}

// Sets *next to 0 at the end of the chain. A contiguous object is followed by arithmetic and its
// FAT entries are never read: with sclust 10 and n_cont 3, cluster 12 is the last. A chain that
// leads to a free or invalid number gives FR_INT_ERR.
FRESULT obj_next(FFOBJID* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    if(obj->stat & kStatContig) {
        if(clst < obj->sclust || clst - obj->sclust >= obj->n_cont) return FR_INT_ERR;
        *next = (clst - obj->sclust + 1 < obj->n_cont) ? clst + 1 : 0;
        return FR_OK;
    }
    DWORD v;
    FRESULT r = fat_get(fs, clst, &v);
    if(r != FR_OK) return r;
    if(v == kEoc) {
        *next = 0;
        return FR_OK;
    }
    if(!valid_clst(fs, v)) return FR_INT_ERR;
    *next = v;
    return FR_OK;
}

// Adds a cluster after `clst`, or starts a chain when `clst` is 0. A full volume returns FR_OK
// with *newc 0, so callers must test both. obj->sclust is not set here; for a new chain the caller
// has to store *newc there.
FRESULT chain_create(FFOBJID* obj, DWORD clst, DWORD* newc, bool zero) {
    FATFS* fs = obj->fs;
    *newc = 0;
    DWORD cand = 0;
    FRESULT r = FR_OK;
    if(clst != 0) {
        if(!valid_clst(fs, clst)) return FR_INT_ERR;
        // A contiguous run can be extended only at its last cluster, since its length is all that
        // describes it.
        if(is_exfat(fs) && (obj->stat & kStatContig) && clst != obj->sclust + obj->n_cont - 1) return FR_INT_ERR;
        // Prefer the next cluster: keeps files contiguous.
        if(clst + 1 < fs->n_fatent && is_free(fs, clst + 1, &r)) cand = clst + 1;
        if(r != FR_OK) return r;
    }
    if(cand == 0) {
        r = find_free(fs, fs->last_clst + 1, &cand);
        if(r != FR_OK) return r;
        if(cand == 0) return FR_OK;
    }
    // What reaches the disk stays consistent at every step: the cluster is
    // claimed (bitmap bit or end mark), then cleared when asked, and only
    // then linked, so no chain ever leads to a free or stale cluster.
    r = is_exfat(fs) ? bitmap_put(fs, cand, 1, true) : fat_put(fs, cand, kEoc);
    if(r == FR_OK && zero) r = clear_cluster(fs, cand);
    if(r != FR_OK) return r;
    if(is_exfat(fs)) {
        if(clst == 0) {
            obj->stat |= kStatContig;
            obj->n_cont = 1;
        } else if(obj->stat & kStatContig) {
            if(cand == clst + 1) {
                obj->n_cont++;
            } else {
                // Cannot grow in place: give the run a FAT chain, then link on.
                r = fat_put(fs, cand, kEoc);
                // The run so far had no valid FAT entries, so they are written now. Growing the
                // run 10 to 12 with cluster 20 stores 10 to 11, 11 to 12, 12 to 20 and an end mark
                // in 20. The contiguous flag is dropped only after all of them succeed.
                for(DWORD c = obj->sclust; c < clst && r == FR_OK; c++) r = fat_put(fs, c, c + 1);
                if(r == FR_OK) r = fat_put(fs, clst, cand);
                if(r != FR_OK) return r;
                obj->stat &= static_cast<BYTE>(~kStatContig);
                obj->n_cont = 0;
            }
        } else {
            r = fat_put(fs, cand, kEoc);
            if(r == FR_OK) r = fat_put(fs, clst, cand);
            if(r != FR_OK) return r;
        }
    } else if(clst != 0) {
        r = fat_put(fs, clst, cand);
        if(r != FR_OK) return r;
    }
    note_alloc(fs, cand);
    *newc = cand;
    return FR_OK;
}

// Frees the chain from `clst` to its end. `pclst` is the cluster before it, which becomes the new
// end, or 0 when the whole chain goes.
FRESULT chain_remove(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if(!valid_clst(fs, clst)) return FR_INT_ERR;
    FRESULT r;
    if(is_exfat(fs) && (obj->stat & kStatContig)) {
        if(clst < obj->sclust || clst - obj->sclust >= obj->n_cont) return FR_INT_ERR;
        // Everything from `clst` to the end of the run: with sclust 10, n_cont 6 and clst 13,
        // three clusters are freed and n_cont becomes 3.
        DWORD n = obj->sclust + obj->n_cont - clst;
        r = bitmap_put(fs, clst, n, false);
        if(r != FR_OK) return r;
        obj->n_cont = clst - obj->sclust;
        note_free(fs, n);
        return FR_OK;
    }
    if(pclst != 0) {
        r = fat_put(fs, pclst, kEoc);
        if(r != FR_OK) return r;
    }
    DWORD freed = 0;
    for(DWORD k = 0;; k++) {
        // No chain can hold more clusters than the volume has, so reaching this count means a
        // broken one.
        if(k >= fs->n_fatent) return FR_INT_ERR;
        DWORD v;
        r = fat_get(fs, clst, &v);
        if(r != FR_OK) break;
        if(v == 0) {  // a free cluster inside a chain: the chain is broken or loops
            r = FR_INT_ERR;
            break;
        }
        if(is_exfat(fs)) {
            bool used;
            r = bitmap_get(fs, clst, &used);
            // On exFAT the FAT entries keep their values when clusters are freed. A loop therefore
            // shows up as a bitmap bit that this walk has already cleared.
            if(r == FR_OK && !used) r = FR_INT_ERR;
            if(r == FR_OK) r = bitmap_put(fs, clst, 1, false);
        } else {
            r = fat_put(fs, clst, 0);
        }
        if(r != FR_OK) break;
        freed++;
        if(v == kEoc) break;
        if(!valid_clst(fs, v)) {
            r = FR_INT_ERR;
            break;
        }
        clst = v;
    }
    // Done on failure as well, because the clusters freed before the error stay free.
    note_free(fs, freed);
    return r;
}

FRESULT count_free(FATFS* fs) {
    DWORD n = 0;
    if(is_exfat(fs)) {
        DWORD total = fs->n_fatent - 2;
        for(DWORD i = 0; i < total;) {
            FRESULT r = move_window(fs, fs->bitbase + i / (kSS * 8));
            if(r != FR_OK) return r;
            BYTE b = fs->win[(i / 8) % kSS];
            // Bits beyond the last cluster in the final byte must not be counted, so fewer than 8
            // remaining clusters are tested singly.
            if(i % 8 == 0 && total - i >= 8) {
                // Each round removes the lowest set bit of the inverted byte, so it runs once per
                // free cluster: 0xF1 inverts to 0x0E and adds 3.
                for(BYTE m = static_cast<BYTE>(~b); m; m = static_cast<BYTE>(m & (m - 1))) n++;
                i += 8;
            } else {
                if(!((b >> (i % 8)) & 1)) n++;
                i++;
            }
        }
    } else {
        for(DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            FRESULT r = fat_get(fs, c, &v);
            if(r != FR_OK) return r;
            if(v == 0) n++;
        }
    }
    fs->free_clst = n;
    fs->fsi_flag |= 1;
    return FR_OK;
}

FRESULT clear_cluster(FATFS* fs, DWORD clst) {
    LBA_t s = clst2sect(fs, clst);
    if(s == 0) return FR_INT_ERR;
    // What claimed the cluster goes first (a cleared cluster that is not
    // claimed is harmless; a claimed one holding stale entries is not).
    FRESULT r = sync_window(fs);
    if(r == FR_OK) r = set_volume_dirty(fs, true);
    if(r != FR_OK) return r;
    // Cached copies of these sectors would hide the zeros from readers or, if dirty, later be
    // written over them.
    cache_discard(fs, s, fs->csize);
    // The zeros come from the read-ahead buffer (RAM the card's DMA can
    // read), several sectors a command.
    fs->ra_n = 0;
    std::memset(fs->ra, 0, sizeof(fs->ra));
    for(DWORD i = 0; i < fs->csize; i += FF_READAHEAD_SECTORS) {
        UINT n = fs->csize - i < FF_READAHEAD_SECTORS ? fs->csize - i : FF_READAHEAD_SECTORS;
        if(disk_write(fs->pdrv, fs->ra[0], s + i, n) != RES_OK) return FR_DISK_ERR;
    }
    // The window now holds the cluster's first sector.
    r = claim_window(fs, s);
    // wflag stays clear because the disk already holds these zeros.
    if(r == FR_OK) std::memset(fs->win, 0, kSS);
    return r;
}

// To be called before a chain is walked from its start. Mark 0 matches no real cluster, as those
// start at 2.
void guard_reset(FFOBJID* obj) {
    obj->lg_mark = 0;
    obj->lg_pow = 1;
    obj->lg_len = 0;
}

// Brent's cycle detection over the clusters of a chain walked in order: a
// legitimate chain never returns to a cluster, a looping one meets the mark
// within twice its loop length.
bool guard_step(FFOBJID* obj, DWORD clst) {
    if(clst == obj->lg_mark) return false;
    // The mark moves forward after 1, 2, 4, ... steps. For the loop 5, 6, 7, 5, ... the mark is
    // set at 5, then at 7, and the sixth step meets 7 again and returns false.
    if(++obj->lg_len >= obj->lg_pow) {
        obj->lg_mark = clst;
        if(obj->lg_pow < 0x80000000u) obj->lg_pow <<= 1;
        obj->lg_len = 0;
    }
    return true;
}

// The walk that reaches an object's last cluster may stop before a loop
// shows (the size ends it first), so from there the chain is followed on to
// its end mark. A chain longer than the object is tolerated; one that loops
// or leaves the volume is not.
FRESULT chain_check_end(FFOBJID* obj, DWORD last) {
    // Contiguous objects have no FAT chain to follow, and kStatTailOk records an earlier success,
    // so the walk is not repeated on each call.
    if((obj->stat & (kStatContig | kStatTailOk)) || last == 0) return FR_OK;
    // The look ahead borrows the object's guard and restores it at the end, so the caller's own
    // walk continues from where it was.
    DWORD mark = obj->lg_mark, pw = obj->lg_pow, len = obj->lg_len;
    FRESULT r = FR_INT_ERR;
    DWORD c = last;
    for(DWORD k = 0; k < obj->fs->n_fatent; k++) {
        DWORD nx;
        r = obj_next(obj, c, &nx);
        if(r != FR_OK) break;
        if(nx == 0) {
            obj->stat |= kStatTailOk;
            break;
        }
        r = FR_INT_ERR;
        if(!guard_step(obj, nx)) break;
        c = nx;
    }
    obj->lg_mark = mark;
    obj->lg_pow = pw;
    obj->lg_len = len;
    return r;
}

// Reads an optional "N:" prefix and moves *path past it: "0:/a" gives 0 and leaves "/a". Without a
// colon before the first slash the volume is 0 and the path is unchanged. A null path or any other
// prefix gives -1.
int get_ldnumber(const TCHAR** path) {
    const TCHAR* p = *path;
    if(p == nullptr) return -1;
    const TCHAR* q = p;
    while(*q && *q != ':' && *q != '/' && *q != '\\') q++;
    if(*q == ':') {
        if(q - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) {
            *path = q + 1;
            return p[0] - '0';
        }
        return -1;
    }
    return 0;
}

FATFS* volume_object(int vol) { return (vol >= 0 && vol < FF_VOLUMES) ? s_vol[vol] : nullptr; }

// Called with a path before work on a volume. A volume already mounted on a ready drive returns
// early; otherwise the drive is initialised and the volume searched for again, which gives it a
// new id.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if(vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = s_vol[vol];
    if(fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    if(fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->pdrv);
        if(!(st & STA_NOINIT)) {
            if(write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    FRESULT r = find_volume(fs, VolToPart[vol].pt);
    if(r != FR_OK) {
        fs->fs_type = 0;
        cache_reset(fs);
        return r;
    }
    // 0 is skipped when the counter wraps, so no mounted volume ever has id 0.
    if(++s_mount_id == 0) s_mount_id = 1;
    fs->id = s_mount_id;
    // Left dirty: something was cut short. Repair before anyone reads.
    if(fs->dirty && !(st & STA_PROTECT)) {
        r = repair_volume(fs);
        // Only a disk error cancels the mount. After any other repair result the volume stays
        // mounted.
        if(r == FR_DISK_ERR) {
            fs->fs_type = 0;
            cache_reset(fs);
            return r;
        }
    }
    return FR_OK;
}

// An object is usable only while the mount it was opened under lasts. After a remount the ids
// differ, and old handles fail here instead of using cluster numbers from another volume.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if(obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    if(disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_INVALID_OBJECT;
    *rfs = obj->fs;
    return FR_OK;
}

// Clearing fs_type makes validate reject the open objects on this drive, and the next mount_volume
// starts over.
void invalidate_drive(BYTE pdrv) {
    for(FATFS* fs : s_vol)
        if(fs != nullptr && fs->pdrv == pdrv) fs->fs_type = 0;
}

}  // namespace ff

using namespace ff;

// Registers fs for the volume, or removes the registration when fs is null. Only opt 1 mounts at
// once; otherwise mount_volume does it at the first access.
extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* p = path;
    int vol = get_ldnumber(&p);
    if(vol < 0) return FR_INVALID_DRIVE;
    // The object being replaced is marked unmounted, so handles still open on it fail in validate.
    if(s_vol[vol] != nullptr) s_vol[vol]->fs_type = 0;
    if(fs != nullptr) {
        fs->fs_type = 0;
        cache_reset(fs);
    }
    s_vol[vol] = fs;
    if(fs == nullptr || opt != 1) return FR_OK;
    FATFS* rfs;
    // get_ldnumber moved p past the prefix, and mount_volume needs the path with it.
    p = path;
    return mount_volume(&p, &rfs, false);
}

// Writes back all cached changes and marks the volume clean if no file is open for writing. Unlike
// sync_fs, it does not update FSInfo or send CTRL_SYNC to the drive.
extern "C" FRESULT f_settle(const TCHAR* path) {
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, false);
    if(r != FR_OK) return r;
    r = sync_window(fs);
    if(r == FR_OK && fs->n_writers == 0) r = set_volume_dirty(fs, false);
    return r;
}
