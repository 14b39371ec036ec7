// Directory, name and volume operations of the API.
#include "ff_internal.h"

using namespace ff;

namespace {

// Characters a FAT volume label may not hold (beyond control characters).
constexpr const char* kBadLabelFat = "\"*+,./:;<=>?[\\]|";
constexpr const char* kBadLabelExfat = "\"*/:<>?\\|";

// FAT: ".." of a directory moved under another parent.
FRESULT fix_dotdot(FATFS* fs, DWORD dir_clust, DWORD parent) {
    // dir_clust is the moved directory itself, parent the cluster its ".." must name (0 for the
    // root). A sector of 0 is taken to mean that the cluster has no place on the volume.
    LBA_t s = clst2sect(fs, dir_clust);
    if(s == 0) return FR_INT_ERR;
    FRESULT r = move_window(fs, s);
    if(r != FR_OK) return r;
    BYTE* e = fs->win + 32;
    if(e[0] != '.' || e[1] != '.') return FR_OK;  // no ".." entry to keep right
    st16(e + kDirFstClusLo, static_cast<WORD>(parent));
    if(fs->fs_type == FS_FAT32) st16(e + kDirFstClusHi, static_cast<WORD>(parent >> 16));
    fs->wflag = 1;
    return FR_OK;
}

// Parent cluster as a ".." entry names it: 0 for the root.
DWORD dotdot_clust(const DIR* parent) { return parent->obj.ent_cnt == 0 ? 0 : parent->obj.sclust; }

// The object a path names (never a volume root) and the directory entry
// that holds it; entries that do not fit the volume are refused.
FRESULT find_object(const TCHAR* path, bool write, DIR* dj, FFOBJID* o) {
    FATFS* fs;
    // The volume prefix has to be off the path before follow_path sees it, because set_name
    // refuses ':'.
    FRESULT r = mount_volume(&path, &fs, write);
    if(r != FR_OK) return r;
    dj->obj.fs = fs;
    PathInfo pi{};
    r = follow_path(dj, path, &pi);
    if(r != FR_OK) return r;
    if(pi.is_root) return FR_INVALID_NAME;
    // dir_child works on what the lookup just left in the shared entry buffers, so no other entry
    // may be read in between.
    return dir_child(dj, o);
}

}  // namespace

extern "C" {

// Resolves the path to the folder holding the last component, then replaces dp's object by that
// component's own and rewinds. On failure obj.fs is null, so dp does not pass for an open
// directory.
FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(dp == nullptr) return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, false);
    if(r != FR_OK) {
        dp->obj.fs = nullptr;
        return r;
    }
    dp->obj.fs = fs;
    PathInfo pi{};
    r = follow_path(dp, path, &pi);
    if(r == FR_NO_FILE) r = FR_NO_PATH;
    if(r == FR_OK && !pi.is_root) {
        FFOBJID c;
        r = dir_child(dp, &c);
        if(r == FR_OK && !(c.attr & AM_DIR)) r = FR_NO_PATH;
        if(r == FR_OK) dp->obj = c;
    }
    if(r == FR_OK) r = dir_seek(dp, 0);
    if(r != FR_OK) dp->obj.fs = nullptr;
    return r;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT r = validate(dp ? &dp->obj : nullptr, &fs);
    if(r == FR_OK) dp->obj.fs = nullptr;
    return r;
}

// Returns one entry per call and leaves dp past it. A null fno rewinds. The end is FR_OK with an
// empty fname, and further calls repeat that, since dir_read leaves sect at 0.
FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT r = validate(dp ? &dp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fno == nullptr) return dir_seek(dp, 0);
    r = dir_read(dp, false);
    if(r == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        fno->fsize = 0;
        fno->fattrib = 0;
        fno->fdate = fno->ftime = 0;
        return FR_OK;
    }
    if(r != FR_OK) return r;
    get_fileinfo(dp, fno);
    // dir_read stops on the last entry of what it returns, so dp must step off it. Reaching the
    // end here is no error: the entry just filled in is valid, and the next call reports the end.
    r = dir_next(dp, false);
    return r == FR_NO_FILE ? FR_OK : r;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    DIR dj;
    FFOBJID o;
    FRESULT r = find_object(path, false, &dj, &o);
    if(r == FR_OK && fno != nullptr) get_fileinfo(&dj, fno);
    return r;
}

// Takes the directory entry away first and frees the clusters after it, so stopping in between
// leaves clusters that nothing names rather than an entry that names free ones.
FRESULT f_unlink(const TCHAR* path) {
    DIR dj;
    FFOBJID o;
    FRESULT r = find_object(path, true, &dj, &o);
    if(r != FR_OK) return r;
    FATFS* fs = dj.obj.fs;
    if(o.attr & AM_RDO) return FR_DENIED;
    if(o.attr & AM_DIR) {
        DIR sd;
        std::memset(&sd, 0, sizeof(sd));
        sd.obj = o;
        // dir_read passes over "." and "..", so a fresh FAT directory counts as empty. The read
        // overwrites the shared entry buffers, but dir_remove goes by the offsets in dj.
        r = dir_seek(&sd, 0);
        if(r == FR_OK) r = dir_read(&sd, false);
        if(r == FR_OK) return FR_DENIED;  // not empty
        if(r != FR_NO_FILE) return r;
    }
    r = dir_remove(&dj);
    if(r == FR_OK && o.sclust != 0) r = chain_remove(&o, o.sclust, 0);
    if(r == FR_OK) r = sync_fs(fs);
    return r;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, true);
    if(r != FR_OK) return r;
    DIR dj;
    dj.obj.fs = fs;
    PathInfo pi{};
    // FR_NO_FILE is the result wanted here: the parent exists, dj stands for it, and g_name holds
    // the new name for dir_register.
    r = follow_path(&dj, path, &pi);
    if(r == FR_OK) return pi.is_root ? FR_INVALID_NAME : FR_EXIST;
    if(r != FR_NO_FILE) return r;
    FFOBJID o{};
    o.fs = fs;
    DWORD c;
    r = chain_create(&o, 0, &c, true);  // leaves the window on the cleared first sector
    if(r != FR_OK) return r;
    // FR_OK with cluster 0 is how chain_create reports that it found no free cluster.
    if(c == 0) return FR_DENIED;
    o.sclust = c;
    if(!is_exfat(fs)) {
        DWORD tm = get_fattime();
        DWORD up = dotdot_clust(&dj);
        for(UINT i = 0; i < 2; i++) {
            BYTE* e = fs->win + i * 32;
            std::memset(e, ' ', 11);
            e[0] = '.';
            if(i == 1) e[1] = '.';
            e[kDirAttr] = AM_DIR;
            // ".." names the parent by dotdot_clust, so directly below the root it is 0 even on
            // FAT32, where the root has a cluster number.
            DWORD cl = i == 0 ? c : up;
            st32(e + kDirCrtTime, tm);
            st32(e + kDirModTime, tm);
            st16(e + kDirLstAccDate, static_cast<WORD>(tm >> 16));
            st16(e + kDirFstClusLo, static_cast<WORD>(cl));
            if(fs->fs_type == FS_FAT32) st16(e + kDirFstClusHi, static_cast<WORD>(cl >> 16));
        }
        fs->wflag = 1;
    }
    if(r == FR_OK)
        r = dir_register(&dj, AM_DIR, c, is_exfat(fs) ? cluster_bytes(fs) : 0, is_exfat(fs), nullptr, nullptr);
    if(r != FR_OK) {
        // The cluster belongs to no entry yet, so it is given back. The caller gets the first
        // error, not the result of the clean-up.
        chain_remove(&o, c, 0);
        return r;
    }
    return sync_fs(fs);
}

// Writes an entry under the new name that carries over the old one's attributes, times, clusters
// and size, then removes the old one. In that order the object has two names for a moment instead
// of none.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs;
    FRESULT r = mount_volume(&path_old, &fs, true);
    if(r != FR_OK) return r;
    if(get_ldnumber(&path_new) < 0) return FR_INVALID_DRIVE;
    DIR djo;
    djo.obj.fs = fs;
    PathInfo pio{};
    r = follow_path(&djo, path_old, &pio);
    if(r != FR_OK) return r;
    if(pio.is_root) return FR_INVALID_NAME;
    FFOBJID o;
    r = dir_child(&djo, &o);
    if(r != FR_OK) return r;
    BYTE copy[64];
    if(is_exfat(fs)) {
        std::memcpy(copy, g_set, 64);
    } else {
        r = move_window(fs, o.ent_sect[0]);
        if(r != FR_OK) return r;
        std::memcpy(copy, fs->win + o.ent_ofs, 32);
    }
    DIR djn;
    djn.obj.fs = fs;
    PathInfo pin{};
    pin.avoid_clust = (o.attr & AM_DIR) ? o.sclust : 0;  // a directory cannot move into itself
    // Moving /a to /a/b/c is refused when follow_path is about to descend into /a. Renaming /a to
    // /A does not descend and passes.
    r = follow_path(&djn, path_new, &pin);
    if(r == FR_OK) {
        if(pin.is_root) return FR_INVALID_NAME;
        // Only the object itself may answer to the new name (a change of case).
        bool same = djn.obj.sclust == djo.obj.sclust && djn.blk_ofs == djo.blk_ofs;
        // The same folder and the same first entry offset mean that the lookup met the object
        // itself, as when a.txt becomes A.TXT.
        if(!same) return FR_EXIST;
        r = FR_NO_FILE;
    }
    if(r != FR_NO_FILE) return r;
    r = dir_register(&djn, 0, 0, 0, false, is_exfat(fs) ? nullptr : copy, is_exfat(fs) ? copy : nullptr);
    if(r != FR_OK) return r;
    r = dir_remove(&djo);
    if(r == FR_OK && !is_exfat(fs) && (o.attr & AM_DIR) && djn.obj.sclust != djo.obj.sclust)
        r = fix_dotdot(fs, o.sclust, dotdot_clust(&djn));
    if(r == FR_OK) r = sync_fs(fs);
    return r;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, false);
    if(r != FR_OK) return r;
    // n_fatent - 2 is the number of clusters. A larger free count, the unknown mark 0xFFFFFFFF
    // included, cannot be right and is replaced by a real count.
    if(fs->free_clst > fs->n_fatent - 2) {
        r = count_free(fs);
        if(r != FR_OK) return r;
    }
    if(nclst != nullptr) *nclst = fs->free_clst;
    if(fatfs != nullptr) *fatfs = fs;
    return FR_OK;
}

// label needs room for 34 bytes: 11 characters of up to 3 UTF-8 bytes and the terminator. Either
// output may be null and is then skipped. A volume without a label entry gives an empty string.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, false);
    if(r != FR_OK) return r;
    if(label != nullptr) {
        DIR dj;
        dir_root(&dj, fs);
        r = dir_seek(&dj, 0);
        if(r == FR_OK) r = dir_read(&dj, true);
        label[0] = 0;
        if(r == FR_OK) {
            const BYTE* e = dir_entry(&dj);
            UINT n = 0;
            if(is_exfat(fs)) {
                UINT cnt = e[1] > 11 ? 11 : e[1];
                WCHAR wl[11];
                for(UINT i = 0; i < cnt; i++) wl[i] = ld16(e + 2 + i * 2);
                n = cnt;
                utf16_to_utf8(wl, n, label, 34);
            } else {
                WCHAR wl[11];
                for(UINT i = 0; i < 11; i++) wl[n++] = oem_to_uni((i == 0 && e[0] == 0x05) ? 0xE5 : e[i]);
                while(n > 0 && wl[n - 1] == ' ') n--;
                utf16_to_utf8(wl, n, label, 34);
            }
        } else if(r == FR_NO_FILE) {
            r = FR_OK;
        }
        if(r != FR_OK) return r;
    }
    if(vsn != nullptr) {
        r = move_window(fs, fs->volbase);
        if(r != FR_OK) return r;
        UINT ofs = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

// Checks and converts the whole text before changing the root directory, then rewrites, creates or
// deletes the label entry there. A label of nothing but spaces counts as empty. For an empty label
// FAT drops the entry, while exFAT keeps an existing one with length 0.
FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    const TCHAR* p = label;
    FRESULT r = mount_volume(&p, &fs, true);
    if(r != FR_OK) return r;
    WCHAR wl[11];
    BYTE bl[11];
    std::memset(bl, ' ', 11);
    UINT n = 0;
    UINT len = static_cast<UINT>(std::strlen(p));
    for(UINT i = 0; i < len;) {
        DWORD c;
        if(!utf8_decode(p, len, &i, &c)) return FR_INVALID_NAME;
        const char* bad = is_exfat(fs) ? kBadLabelExfat : kBadLabelFat;
        if(c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr(bad, static_cast<int>(c)) != nullptr)) return FR_INVALID_NAME;
        if(is_exfat(fs)) {
            if(!utf16_put(c, wl, &n, 11)) return FR_INVALID_NAME;
        } else {
            BYTE o = c < 0x10000 ? uni_to_oem(upcase(static_cast<WCHAR>(c))) : 0;
            if(o == 0 || n >= 11) return FR_INVALID_NAME;
            bl[n++] = o;
        }
    }
    while(n > 0 && (is_exfat(fs) ? wl[n - 1] : bl[n - 1]) == ' ') {
        n--;
        bl[n] = ' ';
    }
    if(!is_exfat(fs) && bl[0] == 0xE5) bl[0] = 0x05;
    DIR dj;
    dir_root(&dj, fs);
    r = dir_seek(&dj, 0);
    if(r == FR_OK) r = dir_read(&dj, true);
    if(r == FR_NO_FILE) {
        if(n == 0) return sync_fs(fs);
        r = dir_alloc(&dj, 1);
        if(r == FR_OK) r = move_window(fs, dj.sect);
        // The slot may be a deleted entry with old contents, so its 32 bytes are cleared.
        if(r == FR_OK) std::memset(dir_entry(&dj), 0, 32);
    }
    if(r != FR_OK) return r;
    r = move_window(fs, dj.sect);
    if(r != FR_OK) return r;
    BYTE* e = dir_entry(&dj);
    if(is_exfat(fs)) {
        std::memset(e, 0, 32);
        e[0] = kEtLabel;
        e[1] = static_cast<BYTE>(n);
        for(UINT i = 0; i < n; i++) st16(e + 2 + i * 2, wl[i]);
    } else if(n == 0) {
        e[0] = 0xE5;
    } else {
        std::memcpy(e, bl, 11);
        e[kDirAttr] = kAmVol;
        st32(e + kDirModTime, get_fattime());
    }
    fs->wflag = 1;
    if(!is_exfat(fs)) {
        // Keep the boot sector's copy of the label in step (and FAT32's backup).
        r = move_window(fs, fs->volbase);
        if(r != FR_OK) return r;
        UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
        LBA_t backup = fs->fs_type == FS_FAT32 ? ld16(fs->win + 50) : 0;
        // 0x29 five bytes before the label says that the serial number and label fields exist;
        // without it those bytes are left alone.
        if(fs->win[ofs - 5] == 0x29) {
            std::memcpy(fs->win + ofs, n ? bl : reinterpret_cast<const BYTE*>("NO NAME    "), 11);
            fs->wflag = 1;
            // The backup's sector number must lie inside the reserved area, whose size is at
            // offset 14: with 32 reserved sectors, 6 passes and 32 does not.
            if(backup != 0 && backup < ld16(fs->win + 14)) {
                BYTE copy[11];
                std::memcpy(copy, fs->win + ofs, 11);
                r = move_window(fs, fs->volbase + backup);
                if(r == FR_OK && ld16(fs->win + 510) == 0xAA55) {
                    std::memcpy(fs->win + ofs, copy, 11);
                    fs->wflag = 1;
                }
            }
        }
    }
    if(r != FR_OK) return r;
    return sync_fs(fs);
}

}  // extern "C"
