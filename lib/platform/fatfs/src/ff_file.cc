// File objects: open, read, write, seek, truncate, sync, close.
//
// Whole sectors move straight between the caller's buffer and the disk,
// as many contiguous clusters per disk call as the request covers; only
// partial sectors go through the file's own sector buffer.
//
// FIL.vdl is the valid data length: bytes past it were never written and
// read as zeros. Seeking past the end of a file opened for writing
// allocates the clusters at once but writes nothing; a later write past
// vdl zero-fills the gap first. On exFAT vdl is stored as the stream's
// ValidDataLength; FAT has no such field, so sync zero-fills the rest.
#include "ff_internal.h"

namespace ff {
namespace {

constexpr BYTE kZeroSector[kSS] = {};
constexpr uintptr_t kDmaAlign = 4;  // what the card's DMA needs of a buffer

#define ABORT(fp, res)                         \
    do {                                       \
        (fp)->err = static_cast<BYTE>(res);    \
        return (res);                          \
    } while(0)

inline bool contig(const FIL* fp) { return (fp->obj.stat & kStatContig) != 0; }

FRESULT flush_buffer(FIL* fp) {
    if(!(fp->flag & kFaDirty)) return FR_OK;
    cache_discard(fp->obj.fs, fp->sect, 1);  // a stale copy from the sector's life as a directory
    if(disk_write(fp->obj.fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag &= static_cast<BYTE>(~kFaDirty);
    return FR_OK;
}

// File sector `sect` (holding file byte `pos0` onwards) into `out`,
// through the volume's read-ahead: a miss reads on to the end of the
// cluster (of the run, for a file in one run), at most FF_READAHEAD_SECTORS,
// so a reader going a sector at a time costs one command per run of them.
FRESULT read_sector(FIL* fp, LBA_t sect, FSIZE_t pos0, BYTE* out, bool ahead = true) {
    FATFS* fs = fp->obj.fs;
    if(fs->ra_n == 0 || sect < fs->ra_sect || sect - fs->ra_sect >= fs->ra_n) {
        if(!ahead) return disk_read(fs->pdrv, out, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
        QWORD left = (fp->obj.objsize - pos0 + kSS - 1) / kSS;
        UINT csect = static_cast<UINT>((pos0 / kSS) & (fs->csize - 1));
        QWORD room = fs->csize - csect;
        if(contig(fp) && fp->clust >= fp->obj.sclust && fp->clust - fp->obj.sclust < fp->obj.n_cont)
            room = static_cast<QWORD>(fp->obj.sclust + fp->obj.n_cont - fp->clust) * fs->csize - csect;
        QWORD n = FF_READAHEAD_SECTORS;
        if(left < n) n = left;
        if(room < n) n = room;
        if(n == 0) n = 1;
        fs->ra_n = 0;
        if(disk_read(fs->pdrv, fs->ra[0], sect, static_cast<UINT>(n)) != RES_OK) return FR_DISK_ERR;
        fs->ra_sect = sect;
        fs->ra_n = static_cast<UINT>(n);
    }
    std::memcpy(out, fs->ra[sect - fs->ra_sect], kSS);
    return FR_OK;
}

// Loads sector `sect`, which holds byte fptr, into the file buffer;
// `ahead`: reading on is worth it (no whole sectors of the same request
// follow, which come straight from the disk).
FRESULT load_buffer(FIL* fp, LBA_t sect, bool ahead = true) {
    FRESULT r = flush_buffer(fp);
    if(r != FR_OK) return r;
    FSIZE_t pos0 = fp->fptr - fp->fptr % kSS;
    fp->sect = 0;
    if(pos0 >= fp->vdl) {
        std::memset(fp->buf, 0, kSS);
    } else {
        r = read_sector(fp, sect, pos0, fp->buf, ahead);
        if(r != FR_OK) return r;
        if(fp->vdl < pos0 + kSS) {
            UINT keep = static_cast<UINT>(fp->vdl - pos0);
            std::memset(fp->buf + keep, 0, kSS - keep);
        }
    }
    fp->sect = sect;
    return FR_OK;
}

// Cluster holding byte fptr when fptr is on a cluster boundary.
FRESULT step_cluster(FIL* fp, bool allocate, DWORD* out) {
    DWORD c = 0;
    FRESULT r = FR_OK;
    if(fp->fptr == 0) {
        c = fp->obj.sclust;
        if(c == 0 && allocate) {
            r = chain_create(&fp->obj, 0, &c);
            if(r == FR_OK && c != 0) fp->obj.sclust = c;
        }
    } else {
        r = obj_next(&fp->obj, fp->clust, &c);
        if(r == FR_OK && c == 0 && allocate) r = chain_create(&fp->obj, fp->clust, &c);
    }
    if(r != FR_OK) return r;
    if(c != 0 && !contig(fp) && !guard_step(&fp->obj, c)) return FR_INT_ERR;
    *out = c;
    return FR_OK;
}

// Extends a run that starts in cluster `first` to cover `want` sectors
// from sector `csect` of it, following (or, when allocating, creating)
// clusters while they come right after each other. Returns the sectors
// the run covers, at most `want`.
FRESULT run_length(FIL* fp, DWORD first, UINT csect, UINT want, bool allocate, UINT* got) {
    FATFS* fs = fp->obj.fs;
    UINT avail = fs->csize - csect;
    DWORD last = first;
    while(avail < want) {
        DWORD nx;
        FRESULT r = obj_next(&fp->obj, last, &nx);
        if(r == FR_OK && nx == 0 && allocate) r = chain_create(&fp->obj, last, &nx);
        if(r != FR_OK) return r;
        if(nx != last + 1) break;  // end, or a jump: the next round goes on from there
        if(!contig(fp) && !guard_step(&fp->obj, nx)) return FR_INT_ERR;
        last = nx;
        avail += fs->csize;
    }
    *got = avail < want ? avail : want;
    return FR_OK;
}

FRESULT write_core(FIL* fp, const BYTE* src, UINT btw, UINT* bw) {
    FATFS* fs = fp->obj.fs;
    DWORD cb = cluster_bytes(fs);
    *bw = 0;
    while(btw > 0) {
        UINT csect = static_cast<UINT>((fp->fptr / kSS) & (fs->csize - 1));
        if(fp->fptr % cb == 0) {
            DWORD c;
            FRESULT r = FR_OK;
            if(fp->fptr >= fp->obj.objsize) r = chain_check_end(&fp->obj, fp->clust);  // growing: the chain must end here
            if(r == FR_OK) r = step_cluster(fp, true, &c);
            if(r != FR_OK) return r;
            if(c == 0) break;  // volume full
            fp->clust = c;
        }
        LBA_t sect = clst2sect(fs, fp->clust);
        if(sect == 0) return FR_INT_ERR;
        sect += csect;
        UINT n;
        UINT cc = btw / kSS;
        if(fp->fptr % kSS == 0 && cc > 0) {
            FRESULT r = FR_OK;
            if(fp->fptr + cc * kSS > fp->obj.objsize) r = chain_check_end(&fp->obj, fp->clust);
            if(r == FR_OK) r = run_length(fp, fp->clust, csect, cc, true, &cc);
            if(r == FR_OK) r = flush_buffer(fp);
            if(r != FR_OK) return r;
            cache_discard(fs, sect, cc);
            if(disk_write(fs->pdrv, src, sect, cc) != RES_OK) return FR_DISK_ERR;
            if(fp->sect >= sect && fp->sect - sect < cc) fp->sect = 0;
            fp->clust += (csect + cc - 1) / fs->csize;
            n = cc * kSS;
        } else {
            if(fp->sect != sect) {
                FRESULT r = load_buffer(fp, sect);
                if(r != FR_OK) return r;
            }
            UINT o = static_cast<UINT>(fp->fptr % kSS);
            n = kSS - o < btw ? kSS - o : btw;
            std::memcpy(fp->buf + o, src, n);
            fp->flag |= kFaDirty;
        }
        src += n;
        btw -= n;
        *bw += n;
        fp->fptr += n;
        if(fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        if(fp->fptr > fp->vdl) fp->vdl = fp->fptr;
        fp->flag |= kFaModified;
    }
    return FR_OK;
}

// Moves the pointer to `ofs`; with `extend`, clusters missing up to there
// are allocated (stopping early when the volume is full).
FRESULT seek_core(FIL* fp, FSIZE_t ofs, bool extend) {
    FATFS* fs = fp->obj.fs;
    DWORD cb = cluster_bytes(fs);
    guard_reset(&fp->obj);
    if(ofs == 0) {
        fp->fptr = 0;
        fp->clust = 0;
        return FR_OK;
    }
    QWORD tidx = (ofs - 1) / cb;
    if(!extend && tidx >= fs->n_fatent) return FR_INT_ERR;
    DWORD c;
    QWORD idx;
    if(contig(fp) && tidx < fp->obj.n_cont) {
        c = fp->obj.sclust + static_cast<DWORD>(tidx);
        idx = tidx;
    } else if(fp->fptr > 0 && fp->clust != 0 && (fp->fptr - 1) / cb <= tidx) {
        c = fp->clust;
        idx = (fp->fptr - 1) / cb;
    } else {
        c = fp->obj.sclust;
        idx = 0;
        if(c == 0) {
            if(!extend) return FR_INT_ERR;
            FRESULT r = chain_create(&fp->obj, 0, &c);
            if(r != FR_OK) return r;
            if(c == 0) {
                fp->fptr = 0;
                fp->clust = 0;
                return FR_OK;
            }
            fp->obj.sclust = c;
        }
    }
    while(idx < tidx) {
        DWORD nx;
        FRESULT r = obj_next(&fp->obj, c, &nx);
        if(r != FR_OK) return r;
        if(nx == 0) {
            if(!extend) return FR_INT_ERR;  // chain shorter than the file
            r = chain_create(&fp->obj, c, &nx);
            if(r != FR_OK) return r;
            if(nx == 0) {
                ofs = (idx + 1) * cb;
                break;
            }
        }
        if(!contig(fp) && !guard_step(&fp->obj, nx)) return FR_INT_ERR;
        c = nx;
        idx++;
    }
    fp->fptr = ofs;
    fp->clust = c;
    if(!extend && fp->obj.objsize > 0 && tidx == (fp->obj.objsize - 1) / cb) return chain_check_end(&fp->obj, c);
    return FR_OK;
}

// Writes zeros over [vdl, upto).
FRESULT fill_gap(FIL* fp, FSIZE_t upto) {
    FSIZE_t save = fp->fptr;
    FRESULT r = seek_core(fp, fp->vdl, false);
    while(r == FR_OK && fp->fptr < upto) {
        FSIZE_t left = upto - fp->fptr;
        UINT n = static_cast<UINT>(kSS - fp->fptr % kSS);
        if(left < n) n = static_cast<UINT>(left);
        UINT w;
        r = write_core(fp, kZeroSector, n, &w);
        if(r == FR_OK && w != n) r = FR_INT_ERR;  // the clusters exist: no allocation here
    }
    if(r == FR_OK) r = seek_core(fp, save, false);
    return r;
}

// Writes size, first cluster, allocation kind and time stamps of `obj`
// into its directory entry.
FRESULT write_entry(FFOBJID* obj, FSIZE_t vdl) {
    FATFS* fs = obj->fs;
    DWORD tm = get_fattime();
    if(is_exfat(fs)) {
        FRESULT r = xset_load(fs, obj);
        if(r != FR_OK) return r;
        st16(g_set + kXdirAttr, static_cast<WORD>(ld16(g_set + kXdirAttr) | AM_ARC));
        st32(g_set + kXdirModTime, tm);
        st32(g_set + kXdirAccTime, tm);
        g_set[kXdirModTime10] = 0;
        bool c = (obj->stat & kStatContig) && obj->sclust != 0;
        g_set[kXdirGenFlags] = static_cast<BYTE>(0x01 | (c ? kStatContig : 0));
        st64(g_set + kXdirValidSize, vdl);
        st64(g_set + kXdirFileSize, obj->objsize);
        st32(g_set + kXdirFstClus, obj->sclust);
        return xset_store(fs, obj);
    }
    FRESULT r = move_window(fs, obj->ent_sect[0]);
    if(r != FR_OK) return r;
    BYTE* e = fs->win + obj->ent_ofs;
    e[kDirAttr] |= AM_ARC;
    st16(e + kDirFstClusLo, static_cast<WORD>(obj->sclust));
    if(fs->fs_type == FS_FAT32) st16(e + kDirFstClusHi, static_cast<WORD>(obj->sclust >> 16));
    st32(e + kDirFileSize, static_cast<DWORD>(obj->objsize));
    st32(e + kDirModTime, tm);
    st16(e + kDirLstAccDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    return FR_OK;
}

}  // namespace
}  // namespace ff

using namespace ff;

extern "C" {

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(fp == nullptr) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT r = mount_volume(&path, &fs, (mode & ~FA_READ) != 0);
    if(r != FR_OK) return r;
    DIR dj;
    dj.obj.fs = fs;
    PathInfo pi{};
    r = follow_path(&dj, path, &pi);
    if(r == FR_OK && pi.is_root) r = FR_INVALID_NAME;
    bool fresh = false;
    if(mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if(r == FR_NO_FILE) {
            r = dir_register(&dj, AM_ARC, 0, 0, false, nullptr, nullptr);
            fresh = true;
        } else if(r == FR_OK) {
            FFOBJID o;
            r = dir_child(&dj, &o);
            if(r == FR_OK && (o.attr & (AM_RDO | AM_DIR))) r = FR_DENIED;
            if(r == FR_OK && (mode & FA_CREATE_NEW)) r = FR_EXIST;
            if(r == FR_OK && (mode & FA_CREATE_ALWAYS)) {
                // Start again from an empty file: entry first, then its clusters.
                FFOBJID empty = o;
                empty.sclust = 0;
                empty.objsize = 0;
                empty.stat = 0;
                r = write_entry(&empty, 0);
                if(r == FR_OK && o.sclust != 0) r = chain_remove(&o, o.sclust, 0);
                fresh = true;
            }
        }
    } else if(r == FR_OK) {
        FFOBJID o;
        r = dir_child(&dj, &o);
        if(r == FR_OK && (o.attr & AM_DIR)) r = FR_NO_FILE;
        if(r == FR_OK && (mode & FA_WRITE) && (o.attr & AM_RDO)) r = FR_DENIED;
    }
    if(r != FR_OK) return r;
    r = dir_child(&dj, &fp->obj);
    if(r != FR_OK) return r;
    fp->vdl = is_exfat(fs) ? ld64(g_set + kXdirValidSize) : fp->obj.objsize;
    fp->flag = mode;
    if(mode & FA_WRITE) fs->n_writers++;
    if(fresh) fp->flag |= kFaModified;
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    if((mode & kFaSeekEnd) && fp->obj.objsize > 0) {
        r = seek_core(fp, fp->obj.objsize, false);
        if(r != FR_OK) {
            fp->obj.fs = nullptr;
            if(mode & FA_WRITE) fs->n_writers--;
            return r;
        }
    }
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if(br == nullptr) return FR_INVALID_PARAMETER;
    *br = 0;
    FATFS* fs;
    FRESULT r = validate(fp ? &fp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if(btr > remain) btr = static_cast<UINT>(remain);
    BYTE* dst = static_cast<BYTE*>(buff);
    DWORD cb = cluster_bytes(fs);
    while(btr > 0) {
        UINT csect = static_cast<UINT>((fp->fptr / kSS) & (fs->csize - 1));
        if(fp->fptr % cb == 0) {
            DWORD c;
            r = step_cluster(fp, false, &c);
            if(r != FR_OK) ABORT(fp, r);
            if(c == 0) ABORT(fp, FR_INT_ERR);  // chain shorter than the file
            fp->clust = c;
        }
        LBA_t sect = clst2sect(fs, fp->clust);
        if(sect == 0) ABORT(fp, FR_INT_ERR);
        sect += csect;
        UINT n;
        UINT cc = btr / kSS;
        if(fp->fptr % kSS == 0 && cc > 0) {
            r = flush_buffer(fp);  // (may drop what was read ahead)
            if(r != FR_OK) ABORT(fp, r);
            bool ahead = fs->ra_n && sect >= fs->ra_sect && sect - fs->ra_sect < fs->ra_n;
            if(ahead) {
                // What was read ahead first (in this cluster); the rest on the
                // next rounds.
                UINT have = static_cast<UINT>(fs->ra_sect + fs->ra_n - sect);
                if(have > fs->csize - csect) have = fs->csize - csect;
                if(cc > have) cc = have;
                r = FR_OK;
            } else {
                r = run_length(fp, fp->clust, csect, cc, false, &cc);
            }
            if(r != FR_OK) ABORT(fp, r);
            n = cc * kSS;
            if(ahead) {
                std::memcpy(dst, fs->ra[sect - fs->ra_sect], n);
            } else if(cc == 1) {
                r = read_sector(fp, sect, fp->fptr, dst);
                if(r != FR_OK) ABORT(fp, r);
            } else if(((uintptr_t)dst & (kDmaAlign - 1)) == 0) {
                if(disk_read(fs->pdrv, dst, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
            } else if(btr >= n + kDmaAlign) {
                // A destination the card's DMA cannot take (data after an
                // odd-sized header), with room after it: one read at the
                // next aligned place inside the caller's buffer, moved down.
                BYTE* a = dst + (kDmaAlign - ((uintptr_t)dst & (kDmaAlign - 1)));
                if(disk_read(fs->pdrv, a, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                std::memmove(dst, a, n);
            } else {
                // ... without that room: all but the last sector so, the last
                // one through the file's buffer. Two commands, not one per
                // sector.
                BYTE* a = dst + (kDmaAlign - ((uintptr_t)dst & (kDmaAlign - 1)));
                UINT head = (cc - 1) * kSS;
                fp->sect = 0;
                if(disk_read(fs->pdrv, a, sect, cc - 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                std::memmove(dst, a, head);
                if(disk_read(fs->pdrv, fp->buf, sect + cc - 1, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                std::memcpy(dst + head, fp->buf, kSS);
            }
            if(fp->vdl < fp->fptr + n) {
                UINT keep = fp->vdl > fp->fptr ? static_cast<UINT>(fp->vdl - fp->fptr) : 0;
                std::memset(dst + keep, 0, n - keep);
            }
            fp->clust += (csect + cc - 1) / fs->csize;
        } else {
            if(fp->sect != sect) {
                r = load_buffer(fp, sect, btr < kSS + (kSS - fp->fptr % kSS));
                if(r != FR_OK) ABORT(fp, r);
            }
            UINT o = static_cast<UINT>(fp->fptr % kSS);
            n = kSS - o < btr ? kSS - o : btr;
            std::memcpy(dst, fp->buf + o, n);
        }
        dst += n;
        btr -= n;
        *br += n;
        fp->fptr += n;
    }
    if(fp->fptr == fp->obj.objsize && fp->clust != 0) {
        r = chain_check_end(&fp->obj, fp->clust);
        if(r != FR_OK) ABORT(fp, r);
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if(bw == nullptr) return FR_INVALID_PARAMETER;
    *bw = 0;
    FATFS* fs;
    FRESULT r = validate(fp ? &fp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(!is_exfat(fs)) {  // FAT files end below 4 GiB
        FSIZE_t room = 0xFFFFFFFFull - fp->fptr;
        if(btw > room) btw = static_cast<UINT>(room);
    }
    if(btw == 0) return FR_OK;
    if(fp->fptr > fp->vdl) {
        r = fill_gap(fp, fp->fptr);
        if(r != FR_OK) ABORT(fp, r);
    }
    r = write_core(fp, static_cast<const BYTE*>(buff), btw, bw);
    if(r != FR_OK) ABORT(fp, r);
    return FR_OK;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT r = validate(fp ? &fp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if(!is_exfat(fs) && ofs > 0xFFFFFFFFull) ofs = 0xFFFFFFFFull;
    r = seek_core(fp, ofs, ofs > fp->obj.objsize);
    if(r != FR_OK) ABORT(fp, r);
    if(fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= kFaModified;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT r = validate(fp ? &fp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(fp->fptr >= fp->obj.objsize) return FR_OK;
    r = flush_buffer(fp);
    if(r != FR_OK) ABORT(fp, r);
    // The entry gives the clusters up before they are freed, so a cut never
    // leaves it pointing at free clusters.
    FFOBJID old = fp->obj;
    DWORD cut = 0;  // first cluster to free
    if(fp->fptr == 0) {
        cut = fp->obj.sclust;
        fp->obj.sclust = 0;
        fp->obj.stat &= static_cast<BYTE>(~kStatContig);
        fp->obj.n_cont = 0;
    } else {
        r = obj_next(&fp->obj, fp->clust, &cut);
        if(r != FR_OK) ABORT(fp, r);
        if(cut != 0 && (fp->obj.stat & kStatContig)) fp->obj.n_cont = cut - fp->obj.sclust;
    }
    fp->obj.objsize = fp->fptr;
    if(fp->vdl > fp->fptr) fp->vdl = fp->fptr;
    fp->flag |= kFaModified;
    if(cut != 0) {
        r = write_entry(&fp->obj, fp->vdl);
        if(r == FR_OK) r = sync_window(fs);
        if(r == FR_OK) r = chain_remove(&old, cut, fp->fptr == 0 ? 0 : fp->clust);
        if(r != FR_OK) ABORT(fp, r);
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT r = validate(fp ? &fp->obj : nullptr, &fs);
    if(r != FR_OK) return r;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & kFaModified)) return flush_buffer(fp);
    if(!is_exfat(fs) && fp->vdl < fp->obj.objsize) {
        r = fill_gap(fp, fp->obj.objsize);
        if(r != FR_OK) ABORT(fp, r);
    }
    r = flush_buffer(fp);
    if(r == FR_OK) r = write_entry(&fp->obj, fp->vdl);
    if(r == FR_OK) r = sync_fs(fs);
    if(r != FR_OK) ABORT(fp, r);
    fp->flag &= static_cast<BYTE>(~kFaModified);
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    FRESULT r = f_sync(fp);
    if(r != FR_OK) return r;
    FATFS* fs = fp->obj.fs;
    fp->obj.fs = nullptr;
    if((fp->flag & FA_WRITE) && fs->n_writers > 0 && --fs->n_writers == 0) r = sync_fs(fs);
    return r;
}

}  // extern "C"
