// Checking an exFAT volume that was left dirty (power lost, or the card
// gave up, while changes were on their way).
//
// The kit orders its writes so that a cut leaves the old or the new state
// of every structure, except for what a cut can still leave half done:
//   - an entry set written in part (some secondaries without their file
//     entry, a file entry over a partial set, a block torn in the middle),
//   - an entry set rewritten in part (its checksum no longer fits),
//   - clusters claimed in the bitmap that no entry points at yet,
//   - a FAT chain linked on past the clusters its entry covers.
// The walk below visits every directory, drops sets that never completed,
// fixes the checksum of sets whose fields still make sense, and then
// compares the bitmap with the clusters the entries reach, one bitmap
// sector (4096 clusters) per pass with a reference map of the same size.
// Anything it does not understand (a set whose checksum fits but whose
// fields do not, a cross-link, a tree deeper than it can follow) stops the
// bitmap changes: it frees nothing it is not sure of.
#include "ff_internal.h"

namespace ff {
namespace {

constexpr UINT kMaxDepth = 24;
constexpr DWORD kPassClusters = kSS * 8;

struct Frame {
    DWORD sclust;
    FSIZE_t size;  // 0 for the root (it has no entry)
    DWORD n_cont;
    BYTE stat;
    DWORD dptr;  // where the walk goes on: after the entry at dptr
    bool started;
};

struct Walk {
    FATFS* fs;
    DWORD pass_first;  // first cluster of this pass
    bool fix;          // first pass: repair entries
    bool unsure;       // stop: change nothing in the bitmap
    bool changed;      // entries were repaired
};

Frame s_stack[kMaxDepth];
BYTE s_ref[kSS];                  // clusters reached, this pass
LBA_t s_ent_sect[kMaxSetEntries];  // where the entries of the set read last live
WORD s_ent_ofs[kMaxSetEntries];

void mark(Walk* w, DWORD c) {
    if(c < w->pass_first || c - w->pass_first >= kPassClusters) return;
    DWORD i = c - w->pass_first;
    BYTE m = static_cast<BYTE>(1u << (i % 8));
    if(s_ref[i / 8] & m) w->unsure = true;  // two owners
    s_ref[i / 8] |= m;
}

// Marks the clusters of an allocation: `n` clusters from `first`, in a row
// or along the FAT. `chain_ends` (first pass): a chain that goes on past
// them gets its end mark there.
FRESULT mark_allocation(Walk* w, DWORD first, QWORD n, bool contig, bool chain_ends) {
    FATFS* fs = w->fs;
    if(n == 0) return FR_OK;
    if(!valid_clst(fs, first) || n > (contig ? fs->n_fatent - first : fs->n_fatent - 2)) {
        w->unsure = true;
        return FR_OK;
    }
    if(contig) {
        QWORD lo = first > w->pass_first ? first : w->pass_first;
        QWORD hi = static_cast<QWORD>(first) + n;
        QWORD pass_end = static_cast<QWORD>(w->pass_first) + kPassClusters;
        if(hi > pass_end) hi = pass_end;
        for(QWORD c = lo; c < hi; c++) mark(w, static_cast<DWORD>(c));
        return FR_OK;
    }
    DWORD c = first;
    for(QWORD k = 0;; k++) {
        mark(w, c);
        DWORD nx;
        FRESULT r = fat_get(fs, c, &nx);
        if(r != FR_OK) return r;
        if(k + 1 == n) {
            if(nx != kEoc && chain_ends) return fat_put(fs, c, kEoc);
            return FR_OK;
        }
        if(!valid_clst(fs, nx)) {  // ends early or leaves the volume
            w->unsure = true;
            return FR_OK;
        }
        c = nx;
    }
}

// The root directory's chain (it has no size): to its end mark.
FRESULT mark_root(Walk* w) {
    FATFS* fs = w->fs;
    FFOBJID o{};
    o.fs = fs;
    guard_reset(&o);
    DWORD c = fs->dirbase;
    for(;;) {
        mark(w, c);
        DWORD nx;
        FRESULT r = fat_get(fs, c, &nx);
        if(r != FR_OK) return r;
        if(nx == kEoc) return FR_OK;
        if(!valid_clst(fs, nx) || !guard_step(&o, nx)) {
            w->unsure = true;
            return FR_OK;
        }
        c = nx;
    }
}

FRESULT clear_in_use(FATFS* fs, LBA_t sect, UINT ofs) {
    FRESULT r = move_window(fs, sect);
    if(r != FR_OK) return r;
    fs->win[ofs] &= 0x7F;
    fs->wflag = 1;
    return FR_OK;
}

// Reads the set whose file entry is the current entry of `d` into g_set,
// recording where each entry lives. `*got`: entries that are in use and in
// place (a complete set has sc + 1); d ends on the last of them.
FRESULT read_set(DIR* d, UINT* got) {
    FATFS* fs = d->obj.fs;
    const BYTE* e = dir_entry(d);
    UINT sc = e[kXdirNumSec];
    std::memcpy(g_set, e, 32);
    s_ent_sect[0] = d->sect;
    s_ent_ofs[0] = static_cast<WORD>(d->dptr % kSS);
    *got = 1;
    if(sc < 2 || sc + 1 > kMaxSetEntries) return FR_OK;
    for(UINT i = 1; i <= sc; i++) {
        DIR save = *d;
        FRESULT r = dir_next(d, false);
        if(r == FR_NO_FILE) {
            *d = save;
            return FR_OK;
        }
        if(r != FR_OK) return r;
        r = move_window(fs, d->sect);
        if(r != FR_OK) return r;
        const BYTE* s = dir_entry(d);
        if((s[0] & 0xC0) != 0xC0) {  // not an in-use secondary: the set ends short
            *d = save;
            return FR_OK;
        }
        std::memcpy(g_set + i * 32, s, 32);
        s_ent_sect[i] = d->sect;
        s_ent_ofs[i] = static_cast<WORD>(d->dptr % kSS);
        *got = i + 1;
    }
    return FR_OK;
}

// Whether the set in g_set (cnt entries) is one the kit could have
// written whole: stream first, the name entries its length needs, a name
// hash that fits the name.
bool set_shape_ok(UINT cnt) {
    if(cnt < 3 || g_set[32] != kEtStream) return false;
    UINT nl = g_set[kXdirNumName];
    UINT nent = (nl + 14) / 15;
    if(nl == 0 || nent > cnt - 2) return false;
    for(UINT i = 2; i < 2 + nent; i++)
        if(g_set[i * 32] != kEtName) return false;
    WCHAR name[FF_MAX_LFN + 1];
    for(UINT i = 0; i < nl; i++) name[i] = ld16(g_set + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    return name_hash(name, nl) == ld16(g_set + kXdirNameHash);
}

// Whether the stream's fields fit the volume.
bool set_fields_ok(FATFS* fs) {
    QWORD size = ld64(g_set + kXdirFileSize);
    if(ld64(g_set + kXdirValidSize) > size) return false;
    DWORD sclust = ld32(g_set + kXdirFstClus);
    QWORD cb = cluster_bytes(fs);
    QWORD n = (size + cb - 1) / cb;
    if(sclust == 0) return size == 0;
    if(!valid_clst(fs, sclust) || n > fs->n_fatent - 2) return false;
    if((g_set[kXdirGenFlags] & kStatContig) && n > fs->n_fatent - sclust) return false;
    if(ld16(g_set + kXdirAttr) & AM_DIR) return size != 0 && size % cb == 0 && size <= kMaxDirExfat;
    return true;
}

// Walks every directory once: marks the clusters in this pass and, on the
// first pass, repairs entries.
FRESULT walk_tree(Walk* w) {
    FATFS* fs = w->fs;
    FRESULT r = mark_root(w);
    if(r != FR_OK) return r;
    UINT depth = 1;
    s_stack[0] = Frame{fs->dirbase, 0, 0, 0, 0, false};
    while(depth > 0) {
        Frame& f = s_stack[depth - 1];
        DIR d;
        std::memset(&d, 0, sizeof(d));
        d.obj.fs = fs;
        d.obj.id = fs->id;
        d.obj.sclust = f.sclust;
        d.obj.objsize = f.size;
        d.obj.n_cont = f.n_cont;
        d.obj.stat = f.stat;
        d.obj.ent_cnt = depth > 1 ? 1 : 0;  // sized by its entry, the root by its chain
        r = dir_seek(&d, f.dptr);
        if(r == FR_OK && f.started) r = dir_next(&d, false);
        bool descended = false;
        bool ended = false;  // past the end-of-directory mark: nothing may be in use
        while(r == FR_OK && !descended) {
            r = move_window(fs, d.sect);
            if(r != FR_OK) break;
            BYTE* e = dir_entry(&d);
            BYTE t = e[0];
            if(t == 0) {
                if(!w->fix) break;
                ended = true;
            } else if(ended && (t & 0x80)) {
                // After a cut a set can sit behind the end mark: no reader
                // sees it, and new sets could land behind it too.
                r = clear_in_use(fs, d.sect, d.dptr % kSS);
                w->changed = true;
            } else if(t == kEtFile) {
                UINT sc = e[kXdirNumSec], got = 0;
                r = read_set(&d, &got);
                if(r != FR_OK) break;
                bool complete = got == sc + 1;
                bool keep = false;
                if(complete && xset_checksum(g_set, got) == ld16(g_set + kXdirSetSum)) {
                    // Written whole. Fields that do not fit are damage of
                    // another kind, not ours to judge.
                    keep = set_fields_ok(fs);
                    if(!keep) w->unsure = true;
                } else {
                    // A rewrite cut half way keeps fields that make sense
                    // (ValidDataLength may run ahead of the size): only the
                    // checksum needs to fit again. Anything else never
                    // completed: drop it; its clusters come back below.
                    if(complete && ld64(g_set + kXdirValidSize) > ld64(g_set + kXdirFileSize))
                        std::memcpy(g_set + kXdirValidSize, g_set + kXdirFileSize, 8);
                    keep = complete && set_shape_ok(got) && set_fields_ok(fs);
                    if(w->fix && keep) {
                        st16(g_set + kXdirSetSum, xset_checksum(g_set, got));
                        LBA_t sect[3] = {0, 0, 0};
                        for(UINT i = 0; i < got; i++) sect[(s_ent_ofs[0] + 32u * i) / kSS] = s_ent_sect[i];
                        r = put_set(fs, sect, s_ent_ofs[0], got);
                    } else if(w->fix) {
                        for(UINT i = 0; i < got && r == FR_OK; i++) r = clear_in_use(fs, s_ent_sect[i], s_ent_ofs[i]);
                    }
                    w->changed = true;
                }
                if(r != FR_OK) break;
                if(keep) {
                    // Every secondary that carries an allocation (the stream,
                    // vendor allocations).
                    for(UINT i = 1; i < got && r == FR_OK; i++) {
                        const BYTE* s = g_set + i * 32;
                        if(!(s[1] & 1)) continue;
                        QWORD len = ld64(s + 24);
                        QWORD n = (len + cluster_bytes(fs) - 1) / cluster_bytes(fs);
                        r = mark_allocation(w, ld32(s + 20), n, (s[1] & kStatContig) != 0, w->fix);
                    }
                    if(r != FR_OK) break;
                    if(ld16(g_set + kXdirAttr) & AM_DIR) {
                        if(depth >= kMaxDepth) {
                            w->unsure = true;
                        } else {
                            f.dptr = d.dptr;
                            f.started = true;
                            Frame child{ld32(g_set + kXdirFstClus), ld64(g_set + kXdirFileSize), 0,
                                        static_cast<BYTE>(g_set[kXdirGenFlags] & kStatContig), 0, false};
                            if(child.stat & kStatContig)
                                child.n_cont = static_cast<DWORD>(child.size / cluster_bytes(fs));
                            s_stack[depth++] = child;
                            descended = true;
                            break;
                        }
                    }
                }
            } else if((t & 0xC0) == 0xC0) {
                // A secondary that no file entry claimed.
                if(w->fix) {
                    r = clear_in_use(fs, d.sect, d.dptr % kSS);
                    w->changed = true;
                }
            } else if(t == kEtBitmap || t == kEtUpcase) {
                QWORD len = ld64(e + 24);
                r = mark_allocation(w, ld32(e + 20), (len + cluster_bytes(fs) - 1) / cluster_bytes(fs), false, false);
            } else if((t & 0x80) && !(t & 0x20) && t != kEtLabel) {
                w->unsure = true;  // a critical primary we do not know
            }
            if(r != FR_OK) break;
            r = dir_next(&d, false);
        }
        if(descended) continue;
        if(r != FR_NO_FILE && r != FR_OK) {
            if(r != FR_INT_ERR) return r;
            w->unsure = true;  // a directory we cannot walk
        }
        r = FR_OK;
        depth--;
    }
    return FR_OK;
}

// Brings bitmap sector `k` in line with the clusters reached.
FRESULT apply_pass(FATFS* fs, DWORD k) {
    FRESULT r = move_window(fs, fs->bitbase + k);
    if(r != FR_OK) return r;
    DWORD total = fs->n_fatent - 2;
    DWORD first = k * kPassClusters;
    DWORD count = total - first < kPassClusters ? total - first : kPassClusters;
    bool changed = false;
    for(DWORD i = 0; i < (count + 7) / 8; i++) {
        BYTE valid = (i + 1) * 8 <= count ? 0xFF : static_cast<BYTE>((1u << (count % 8)) - 1);
        BYTE want = static_cast<BYTE>((fs->win[i] & ~valid) | (s_ref[i] & valid));
        if(want != fs->win[i]) {
            fs->win[i] = want;
            changed = true;
        }
    }
    if(changed) {
        fs->wflag = 1;
        fs->free_clst = kUnknown;
    }
    return FR_OK;
}

}  // namespace

FRESULT repair_volume(FATFS* fs) {
    if(!is_exfat(fs)) return FR_OK;
    DWORD total = fs->n_fatent - 2;
    DWORD passes = (total + kPassClusters - 1) / kPassClusters;
    Walk w{fs, 2, true, false, false};
    for(DWORD k = 0; k < passes; k++) {
        std::memset(s_ref, 0, sizeof(s_ref));
        w.pass_first = 2 + k * kPassClusters;
        FRESULT r = walk_tree(&w);
        if(r != FR_OK) return r;
        w.fix = false;
        if(w.unsure) break;
        r = apply_pass(fs, k);
        if(r != FR_OK) return r;
    }
    FRESULT r = sync_window(fs);
    if(r != FR_OK) return r;
    if(w.unsure) return FR_OK;  // leave it dirty: someone else's tools may know more
    return set_volume_dirty(fs, false);  // (whatever defer_clean says: nothing is under way)
}

}  // namespace ff
