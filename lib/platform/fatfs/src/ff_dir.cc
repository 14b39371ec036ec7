// Directories: walking entries, FAT long/short name entries, exFAT entry
// sets, name matching and creation, and path resolution.
#include "ff_internal.h"

namespace ff {

// Working buffers shared by both volumes. g_name is the component being looked up or created, set
// by set_name; g_ename is the name of the entry read last, and g_set the exFAT set read or built
// last. A second lookup overwrites them, so callers copy what they still need.
WCHAR g_name[FF_MAX_LFN + 1];
UINT g_name_len;
WCHAR g_ename[FF_MAX_LFN + 1];
UINT g_ename_len;
BYTE g_set[kMaxSetEntries * 32];

namespace {

// Where the entry (set) read or written last lives.
LBA_t s_loc_sect[3];
// Three sectors are enough: a 255-unit name takes 19 entries or 608 bytes, and starting at offset
// 480 of a sector these end 64 bytes into the third.
WORD s_loc_ofs;
BYTE s_loc_cnt;

// Offsets of the 13 UTF-16 characters in a long name entry.
constexpr BYTE kLfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// May not exceed 32: pick_tail keeps one bit per candidate in a 32-bit word.
constexpr UINT kSfnCandidates = 32;
BYTE s_cand[kSfnCandidates][11];

// The folders paths' last components were looked up in lately (exFAT):
// where each set starts, by name hash, and the first free entry. Lookups
// that miss read nothing, new sets go straight to free entries: filling a
// folder no longer reads it from its start for every new file (and the
// folders above it, looked up on the way, keep theirs).
constexpr UINT kIndexes = 4;
constexpr UINT kIndexEntries = 128;
constexpr DWORD kNoFree = 0xFFFFFFFF;
// Keyed by volume, mount id and first cluster, so an index from an earlier mount id no longer
// matches. hash and dptr run in parallel, in no fixed order. Different names may share a hash, so
// a hit is checked against the entry itself.
struct FolderIndex {
    const FATFS* fs;
    WORD id;
    DWORD sclust;
    bool valid;  // a whole scan filled it, and it has kept up since
    DWORD used;  // last use, for replacing the oldest
    UINT n;
    WORD hash[kIndexEntries];
    DWORD dptr[kIndexEntries];
    DWORD first_free;  // no free entry before it (kNoFree: none seen)
};
FolderIndex s_ix[kIndexes];
DWORD s_ix_clock;
FolderIndex* s_building;  // filled by the scan under way

FolderIndex* index_for(const DIR* dp) {
    for(FolderIndex& x : s_ix)
        if(x.valid && x.fs == dp->obj.fs && x.id == dp->obj.fs->id && x.sclust == dp->obj.sclust) {
            x.used = ++s_ix_clock;
            return &x;
        }
    return nullptr;
}

// The 129th set invalidates the index. If a scan is filling it, s_building is dropped too, and the
// scan goes on without an index.
void index_add(FolderIndex* x, DWORD dptr, WORD hash) {
    if(x->n >= kIndexEntries) {
        x->valid = false;  // too big a folder: it is scanned
        if(x == s_building) s_building = nullptr;
        return;
    }
    x->hash[x->n] = hash;
    x->dptr[x->n++] = dptr;
}

// An exFAT subfolder has a recorded size that ends its walk. The exFAT root, which has no entry of
// its own, and FAT directories end with their cluster chain or at dir_max.
inline bool dir_sized(const DIR* dp) { return is_exfat(dp->obj.fs) && dp->obj.ent_cnt != 0; }

// Largest byte offset a directory may reach.
DWORD dir_max(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if(dp->obj.sclust == 0 && !is_exfat(fs) && fs->fs_type != FS_FAT32) return fs->n_rootdir * 32u;
    return is_exfat(fs) ? kMaxDirExfat : kMaxDirFat;
}

// Checksum of the 11 short name bytes: a right rotation and an addition per byte. Each long name
// entry carries it, so dir_read can tell whether the long name belongs to the short entry behind
// it.
BYTE sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for(UINT i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

bool names_equal(const WCHAR* a, UINT alen, const WCHAR* b, UINT blen) {
    if(alen != blen) return false;
    for(UINT i = 0; i < alen; i++)
        if(a[i] != b[i] && upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

// Short name entry -> "NAME.EXT" with the lower-case flags applied.
UINT sfn_to_uni(const BYTE* e, WCHAR* out) {
    // Writes at most 12 units (8, the dot and 3) and no terminator; the callers' 13-unit buffers
    // rely on that. "README  TXT" with the base flag alone becomes readme.TXT.
    UINT n = 0;
    UINT bl = 8, el = 3;
    while(bl > 0 && e[bl - 1] == ' ') bl--;
    while(el > 0 && e[8 + el - 1] == ' ') el--;
    for(UINT i = 0; i < bl; i++) {
        BYTE c = (i == 0 && e[0] == 0x05) ? 0xE5 : e[i];
        if((e[kDirNtres] & kNtLowerBase) && c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c + 0x20);
        out[n++] = oem_to_uni(c);
    }
    if(el > 0) {
        out[n++] = '.';
        for(UINT i = 0; i < el; i++) {
            BYTE c = e[8 + i];
            if((e[kDirNtres] & kNtLowerExt) && c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c + 0x20);
            out[n++] = oem_to_uni(c);
        }
    }
    return n;
}

// Stores one long name entry's characters; `first` is the entry carrying
// the 0x40 flag (the end of the name).
bool pick_lfn(const BYTE* e, UINT ord, bool first) {
    // Entry ord holds the units from (ord - 1) * 13 on, and the entries come last piece first. A
    // 20-unit name starts with entry 2: units 13 to 19, then the terminator at k = 7, so the
    // length is 13 + 7 = 20. Entry 1 then fills units 0 to 12.
    UINT i = (ord - 1) * 13;
    bool ended = false;
    for(UINT k = 0; k < 13; k++) {
        WCHAR w = ld16(e + kLfnOfs[k]);
        if(ended) continue;  // padding after the terminator
        if(w == 0) {
            if(!first) return false;
            ended = true;
            g_ename_len = i + k;
            continue;
        }
        // Entry 20 starts at unit 247, so it must have met the terminator by k = 8, or the name is
        // too long.
        if(i + k >= FF_MAX_LFN) return false;
        g_ename[i + k] = w;
    }
    if(first && !ended) g_ename_len = i + 13;
    if(first && (g_ename_len == 0 || g_ename_len > FF_MAX_LFN)) return false;
    return true;
}

void put_lfn(BYTE* e, UINT ord, bool last, BYTE sum) {
    std::memset(e, 0, 32);
    e[0] = static_cast<BYTE>(ord | (last ? 0x40 : 0));
    e[kDirAttr] = kAmLfn;
    e[13] = sum;
    UINT i = (ord - 1) * 13;
    for(UINT k = 0; k < 13; k++) {
        UINT pos = i + k;
        // A 5-unit name puts 0 at position 5 and 0xFFFF at 6 to 12. A 13-unit name fills the entry
        // and gets neither; pick_lfn reads back both forms.
        WCHAR w = pos < g_name_len ? g_name[pos] : pos == g_name_len ? 0 : 0xFFFF;
        st16(e + kLfnOfs[k], w);
    }
}

void loc_begin(const DIR* dp) {
    s_loc_sect[0] = dp->sect;
    s_loc_sect[1] = s_loc_sect[2] = 0;
    s_loc_ofs = static_cast<WORD>(dp->dptr % kSS);
    s_loc_cnt = 1;
}

void loc_add(const DIR* dp, UINT i) {
    UINT idx = (s_loc_ofs + 32 * i) / kSS;
    if(idx < 3) s_loc_sect[idx] = dp->sect;
    s_loc_cnt = static_cast<BYTE>(i + 1);
}

// Reads the exFAT entry set starting at the current (file) entry into
// g_set and its name into g_ename; checks its structure and checksum.
FRESULT xset_read(DIR* dp) {
    // dp must stand on the file entry with its sector in the window; on success it stands on the
    // set's last entry. The entries are gathered in g_set because the set may run over sector and
    // cluster ends, while the window shows one sector.
    FATFS* fs = dp->obj.fs;
    const BYTE* e = dir_entry(dp);
    UINT sc = e[kXdirNumSec];
    // At least a stream entry and one name entry must follow, and the upper bound keeps the copies
    // inside g_set.
    if(sc < 2 || sc + 1 > kMaxSetEntries) return FR_INT_ERR;
    std::memcpy(g_set, e, 32);
    loc_begin(dp);
    for(UINT i = 1; i <= sc; i++) {
        FRESULT r = dir_next(dp, false);
        if(r == FR_NO_FILE) return FR_INT_ERR;
        if(r != FR_OK) return r;
        r = move_window(fs, dp->sect);
        if(r != FR_OK) return r;
        std::memcpy(g_set + i * 32, dir_entry(dp), 32);
        loc_add(dp, i);
    }
    if(g_set[32] != kEtStream) return FR_INT_ERR;
    UINT nl = g_set[kXdirNumName];
    UINT nent = (nl + 14) / 15;
    if(nl == 0 || nent > sc - 1) return FR_INT_ERR;
    for(UINT i = 2; i <= sc; i++) {
        BYTE t = g_set[i * 32];
        if(i < 2 + nent) {
            if(t != kEtName) return FR_INT_ERR;
        } else if(t < 0xC0 || !(t & 0x20)) {
            return FR_INT_ERR;  // not in use, or a critical secondary we do not know
        }
    }
    if(xset_checksum(g_set, sc + 1) != ld16(g_set + kXdirSetSum)) return FR_INT_ERR;
    for(UINT i = 0; i < nl; i++) g_ename[i] = ld16(g_set + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    g_ename_len = nl;
    return FR_OK;
}

// Short name basis of g_name. `lossy`: the basis is not the name itself
// (it needs a numeric tail); `need_lfn`: a long name entry must keep the
// name as typed.
void make_basis(BYTE* sfn, BYTE* nt, bool* lossy, bool* need_lfn) {
    std::memset(sfn, ' ', 11);
    *lossy = false;
    *need_lfn = false;
    // Works on the two halves of the name, split at the last dot. "readme.txt" becomes README and
    // TXT with both lower-case flags and no long entry. "My file.text" becomes MYFILE and TEX,
    // lossy for the blank and the fourth extension letter, and so gets a long entry and a tail.
    UINT len = g_name_len, si = 0;
    // Leading blanks and dots are dropped, so .profile has the basis PROFILE and no extension.
    while(si < len && (g_name[si] == ' ' || g_name[si] == '.')) {
        si++;
        *lossy = true;
    }
    UINT dot = len;
    for(UINT k = len; k > si; k--) {
        if(g_name[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    BYTE flags = 0;
    for(UINT part = 0; part < 2; part++) {
        UINT from = part == 0 ? si : dot + 1, to = part == 0 ? dot : len;
        UINT max = part == 0 ? 8 : 3, n = 0;
        bool lower = false, upper = false;
        for(UINT k = from; k < to; k++) {
            WCHAR c = g_name[k];
            if(c == ' ' || c == '.') {
                *lossy = true;
                continue;
            }
            BYTE o;
            if(c >= 'a' && c <= 'z') {
                lower = true;
                o = static_cast<BYTE>(c - 0x20);
            } else if(c >= 'A' && c <= 'Z') {
                upper = true;
                o = static_cast<BYTE>(c);
            } else if(c < 0x80) {
                o = static_cast<BYTE>(c);
                if(std::strchr("+,;=[]", o) != nullptr) {
                    o = '_';
                    *lossy = true;
                }
            } else {
                // Keep a long name for every non-ASCII name: other systems read
                // short names in other code pages.
                *need_lfn = true;
                o = uni_to_oem(upcase(c));
                if(o == 0) {
                    o = '_';
                    *lossy = true;
                }
            }
            if(n >= max) {
                *lossy = true;
                continue;
            }
            sfn[(part == 0 ? 0 : 8) + n++] = o;
        }
        if(lower && upper) *need_lfn = true;
        if(lower && !upper) flags |= part == 0 ? kNtLowerBase : kNtLowerExt;
        if(part == 0 && n == 0) {
            sfn[0] = '_';
            *lossy = true;
        }
        if(dot == len) break;
    }
    if(sfn[0] == 0xE5) sfn[0] = 0x05;
    if(*lossy) *need_lfn = true;
    *nt = *need_lfn ? 0 : flags;
}

// Candidate j of a lossy basis: "~1".."~4" after up to six basis
// characters, then two basis characters, four hex digits of a hash of the
// long name and "~1".
void make_candidate(const BYTE* basis, UINT j, WORD hash, BYTE* out) {
    // Basis MYFILETE gives MYFILE~1 for j = 0, and MY, four hex digits and ~1 from j = 4 on;
    // neither form exceeds eight characters. The extension comes along unchanged from the basis.
    std::memcpy(out, basis, 11);
    UINT bl = 8;
    while(bl > 0 && basis[bl - 1] == ' ') bl--;
    BYTE tail[7];
    UINT tl = 0, keep;
    if(j < 4) {
        keep = bl < 6 ? bl : 6;
        tail[tl++] = '~';
        tail[tl++] = static_cast<BYTE>('1' + j);
    } else {
        keep = bl < 2 ? bl : 2;
        // The odd factor gives each j another 16-bit value, so no two hashed candidates are alike.
        WORD h = static_cast<WORD>(hash ^ ((j - 4) * 0x9E37u));
        static const char kHex[] = "0123456789ABCDEF";
        for(int s = 12; s >= 0; s -= 4) tail[tl++] = static_cast<BYTE>(kHex[(h >> s) & 0xF]);
        tail[tl++] = '~';
        tail[tl++] = '1';
    }
    for(UINT i = keep; i < 8; i++) out[i] = ' ';
    std::memcpy(out + keep, tail, tl);
}

// Picks a tail for a lossy basis that no short name in dp uses (one pass).
FRESULT pick_tail(DIR* dp, BYTE* sfn) {
    FATFS* fs = dp->obj.fs;
    WORD hash = 0x2B5D;
    for(UINT i = 0; i < g_name_len; i++) hash = static_cast<WORD>((hash ^ g_name[i]) * 0x0101 + 0x3B);
    // The candidates are made first, so that a single pass over the folder can cross off the used
    // ones instead of one search for each.
    for(UINT j = 0; j < kSfnCandidates; j++) make_candidate(sfn, j, hash, s_cand[j]);
    uint32_t used = 0;
    FRESULT r = dir_seek(dp, 0);
    while(r == FR_OK) {
        r = move_window(fs, dp->sect);
        if(r != FR_OK) return r;
        const BYTE* e = dir_entry(dp);
        if(e[0] == 0) break;
        if(e[0] != 0xE5 && (e[kDirAttr] & kAmMask) != kAmLfn)
            for(UINT j = 0; j < kSfnCandidates; j++)
                if(std::memcmp(e, s_cand[j], 11) == 0) used |= 1u << j;
        r = dir_next(dp, false);
    }
    if(r != FR_OK && r != FR_NO_FILE) return r;
    for(UINT j = 0; j < kSfnCandidates; j++) {
        if(!(used & (1u << j))) {
            std::memcpy(sfn, s_cand[j], 11);
            return FR_OK;
        }
    }
    return FR_DENIED;
}

struct Comp {
    const TCHAR* s;
    UINT len;
};

bool next_raw(const TCHAR** pp, Comp* c) {
    const TCHAR* p = *pp;
    while(*p == '/' || *p == '\\') p++;
    if(*p == 0) {
        *pp = p;
        return false;
    }
    c->s = p;
    while(*p && *p != '/' && *p != '\\') p++;
    c->len = static_cast<UINT>(p - c->s);
    *pp = p;
    return true;
}

int comp_kind(const Comp& c) {
    if(c.len == 1 && c.s[0] == '.') return 1;
    if(c.len == 2 && c.s[0] == '.' && c.s[1] == '.') return 2;
    return 0;
}

// Next component that a later ".." does not cancel. "." and ".." are
// resolved here, on the text: ".." drops the component before it and does
// nothing at the root, so no path leaves its volume.
bool next_effective(const TCHAR** pp, Comp* out) {
    Comp c;
    // For each name the rest of the path is read ahead, names adding one to depth and ".." taking
    // one off; below zero, a ".." has reached the name itself. In "a/b/../c", a stays (b up, ".."
    // down, c up) and b falls at once, which leaves a and c. A cancelled name is not looked up, so
    // it need not exist.
    while(next_raw(pp, &c)) {
        if(comp_kind(c) != 0) continue;
        const TCHAR* q = *pp;
        int depth = 0;
        bool cancelled = false;
        Comp d;
        while(next_raw(&q, &d)) {
            int k = comp_kind(d);
            if(k == 2) {
                if(--depth < 0) {
                    cancelled = true;
                    break;
                }
            } else if(k == 0) {
                depth++;
            }
        }
        if(!cancelled) {
            *out = c;
            return true;
        }
    }
    return false;
}

// Checks an object read from a directory entry against the volume.
FRESULT check_child(const FATFS* fs, const FFOBJID* o, QWORD vdl) {
    // Entries come from the disk, so sizes and clusters are held against the volume before
    // anything follows them. The 64-bit product keeps the capacity from wrapping.
    QWORD cb = cluster_bytes(fs);
    QWORD cap = static_cast<QWORD>(fs->n_fatent - 2) * cb;
    if(o->sclust != 0 && !valid_clst(fs, o->sclust)) return FR_INT_ERR;
    if(o->objsize > cap || vdl > o->objsize) return FR_INT_ERR;
    // A folder whose entry leads back to the root: every walk down it would
    // go on for ever, and removing it would free the root's clusters.
    if((o->attr & AM_DIR) && fs->fs_type >= FS_FAT32 && o->sclust == fs->dirbase) return FR_INT_ERR;
    if(is_exfat(fs)) {
        if(o->sclust == 0 && o->objsize != 0) return FR_INT_ERR;
        // A contiguous run must end inside the volume: with n_fatent 1002 and a start at 1000, two
        // clusters fit (1000 and 1001).
        if((o->stat & kStatContig) && (o->sclust == 0 || o->n_cont > fs->n_fatent - o->sclust)) return FR_INT_ERR;
        if(o->attr & AM_DIR) {
            if(o->sclust == 0 || o->objsize == 0 || o->objsize % cb != 0 || o->objsize > kMaxDirExfat)
                return FR_INT_ERR;
        }
    } else {
        if((o->attr & AM_DIR) ? o->sclust == 0 : (o->objsize != 0 && o->sclust == 0)) return FR_INT_ERR;
    }
    return FR_OK;
}

}  // namespace

WORD name_hash(const WCHAR* name, UINT len) {
    // Hashes the up-cased name, so names that differ only in case give the same value. It is
    // stored in the stream entry and also keys the folder index.
    WORD h = 0;
    for(UINT i = 0; i < len; i++) {
        WCHAR u = upcase(name[i]);
        h = static_cast<WORD>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
        h = static_cast<WORD>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

// Writes g_set's `cnt` entries at `ofs` of sect[0] (going on into sect[1]
// and sect[2]) through the window, the last sector first: a set that
// spans sectors reaches the disk secondaries first and its file entry
// last, so a cut in between leaves no file entry over a partial set.
FRESULT put_set(FATFS* fs, const LBA_t* sect, UINT ofs, UINT cnt) {
    // For 3 entries at offset 480, last is (480 + 64) / 512 = 1: entries 1 and 2 go into sect[1]
    // first, then entry 0 into sect[0].
    UINT last = (ofs + 32 * (cnt - 1)) / kSS;
    for(UINT k = last + 1; k-- > 0;) {
        if(sect[k] == 0) return FR_INT_ERR;
        FRESULT r = move_window(fs, sect[k]);
        if(r != FR_OK) return r;
        for(UINT i = 0; i < cnt; i++) {
            UINT pos = ofs + 32 * i;
            if(pos / kSS == k) std::memcpy(fs->win + pos % kSS, g_set + i * 32, 32);
        }
        fs->wflag = 1;
    }
    return FR_OK;
}

WORD xset_checksum(const BYTE* set, UINT entries) {
    WORD s = 0;
    for(UINT i = 0; i < entries * 32; i++) {
        if(i == 2 || i == 3) continue;
        s = static_cast<WORD>(((s & 1) ? 0x8000 : 0) + (s >> 1) + set[i]);
    }
    return s;
}

// Clears the whole record, so ent_cnt is 0, by which the code here tells a root from a subfolder.
// sclust 0 stands for the FAT12/16 root, which lies outside the clusters.
void dir_root(DIR* dp, FATFS* fs) {
    std::memset(dp, 0, sizeof(*dp));
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    guard_reset(&dp->obj);
}

// Points into the window, so dp's sector must have been loaded just before, and the pointer is
// stale once the window moves.
BYTE* dir_entry(DIR* dp) { return dp->obj.fs->win + dp->dptr % kSS; }

FRESULT dir_load(DIR* dp) {
    if(dp->sect == 0) return FR_INT_ERR;
    return move_window(dp->obj.fs, dp->sect);
}

// Puts dp on the entry at byte ofs by walking the chain from its start. With 4096-byte clusters,
// 10240 is two steps and then 2048 / 512 = 4 sectors in. On failure sect stays 0, which dir_next
// and dir_read take as the end.
FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    dp->dptr = ofs;
    dp->sect = 0;
    guard_reset(&dp->obj);
    if(ofs % 32 != 0 || ofs >= dir_max(dp)) return FR_INT_ERR;
    DWORD clst = dp->obj.sclust;
    if(clst == 0) {
        if(is_exfat(fs) || fs->fs_type == FS_FAT32) return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / kSS;
        return FR_OK;
    }
    if(!valid_clst(fs, clst)) return FR_INT_ERR;
    // An offset equal to the size is refused too; dir_alloc counts on FR_INT_ERR for that.
    if(dir_sized(dp) && ofs >= dp->obj.objsize) return FR_INT_ERR;
    DWORD cb = cluster_bytes(fs);
    for(DWORD n = ofs / cb; n > 0; n--) {
        DWORD nx;
        FRESULT r = obj_next(&dp->obj, clst, &nx);
        if(r != FR_OK) return r;
        if(nx == 0 || !guard_step(&dp->obj, nx)) return FR_INT_ERR;
        clst = nx;
    }
    dp->clust = clst;
    dp->sect = clst2sect(fs, clst) + (ofs % cb) / kSS;
    return FR_OK;
}

// Steps one entry on. Without stretch, the end of the folder sets sect to 0 and returns
// FR_NO_FILE, while dptr stays on the last entry. With stretch the folder grows by a cluster
// instead, or FR_DENIED says that it cannot.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    if(dp->sect == 0) return FR_NO_FILE;
    DWORD ofs = dp->dptr + 32;
    FRESULT end = stretch ? FR_DENIED : FR_NO_FILE;
    if(ofs >= dir_max(dp)) {
        dp->sect = 0;
        return end;
    }
    if(ofs % kSS == 0) {
        if(dp->clust == 0) {
            dp->sect++;  // FAT12/16 root: sectors in a row, bounded by dir_max
        } else if((ofs / kSS) % fs->csize == 0) {
            // The step crosses a cluster end: with 8 sectors per cluster, at ofs 4096, 8192 and so
            // on.
            DWORD nx = 0;
            FRESULT r;
            if(!dir_sized(dp) || ofs < dp->obj.objsize) {
                r = obj_next(&dp->obj, dp->clust, &nx);
                if(r != FR_OK) return r;
                if(nx == 0 && dir_sized(dp)) return FR_INT_ERR;  // chain shorter than the size
            } else {
                r = chain_check_end(&dp->obj, dp->clust);  // the size ended the walk
                if(r != FR_OK) return r;
            }
            if(nx == 0) {
                if(!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                r = chain_create(&dp->obj, dp->clust, &nx, true);
                if(r != FR_OK) return r;
                if(nx == 0) return FR_DENIED;
                // Only the size in memory grows here; dir_register writes it to the folder's own
                // entry.
                if(dir_sized(dp)) dp->obj.objsize += cluster_bytes(fs);
            } else if(!guard_step(&dp->obj, nx)) {
                return FR_INT_ERR;
            }
            dp->clust = nx;
            dp->sect = clst2sect(fs, nx);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Finds the next object from the current entry on, that one included, or the volume label if label
// is set. On success dptr is the short entry or the last of the exFAT set, and blk_ofs the first
// entry of the object; dir_remove deletes the span between them.
FRESULT dir_read(DIR* dp, bool label) {
    FATFS* fs = dp->obj.fs;
    // ord is the long name entry expected next: 0xFF when none is under way, 0 when the name is
    // complete.
    BYTE ord = 0xFF, sum = 0;
    DWORD lfn_start = 0;
    while(dp->sect != 0) {
        FRESULT r = move_window(fs, dp->sect);
        if(r != FR_OK) return r;
        BYTE* e = dir_entry(dp);
        BYTE c = e[0];
        if(c == 0) {
            if(s_building && s_building->first_free == kNoFree) s_building->first_free = dp->dptr;
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if(is_exfat(fs)) {
            if(s_building && c < 0x80 && s_building->first_free == kNoFree) s_building->first_free = dp->dptr;
            if(label ? c == kEtLabel : c == kEtFile) {
                dp->blk_ofs = dp->dptr;
                loc_begin(dp);
                if(label) return FR_OK;
                return xset_read(dp);
            }
        } else {
            BYTE a = e[kDirAttr] & kAmMask;
            // Skips deleted entries as well as "." and "..", and drops a long name begun before
            // them.
            if(c == 0xE5 || c == '.') {
                ord = 0xFF;
            } else if(a == kAmLfn) {
                if(c & 0x40) {
                    BYTE n = c & 0x3F;
                    if(n >= 1 && n <= 20) {
                        ord = n;
                        sum = e[13];
                        lfn_start = dp->dptr;
                    } else {
                        ord = 0xFF;
                    }
                }
                // Each entry must carry on the count and have the same checksum: 0x42 sets ord to
                // 2 and leaves 1, then 0x01 leaves 0. A break in the order discards the long name.
                if(ord != 0xFF && ord != 0 && (c & 0x3F) == ord && e[13] == sum && ld16(e + 26) == 0 &&
                   pick_lfn(e, ord, (c & 0x40) != 0))
                    ord--;
                else
                    ord = 0xFF;
            } else {
                bool vol = (a & kAmVol) != 0;
                if(vol == label) {
                    if(!label) {
                        // The long name counts only if it is complete and made for this short
                        // name; otherwise it is an orphan and the short name is used.
                        if(ord == 0 && sum == sfn_sum(e)) {
                            dp->blk_ofs = lfn_start;
                        } else {
                            dp->blk_ofs = dp->dptr;
                            g_ename_len = sfn_to_uni(e, g_ename);
                        }
                    } else {
                        dp->blk_ofs = dp->dptr;
                    }
                    loc_begin(dp);
                    return FR_OK;
                }
                ord = 0xFF;
            }
        }
        r = dir_next(dp, false);
        if(r != FR_OK) return r;
    }
    return FR_NO_FILE;
}

// Looks for g_name in dp's folder; on success dp stands on its entry. If an index is valid and no
// hash in it matches, the answer comes without reading the disk. Otherwise the folder is scanned
// from the start, and an indexed scan that finds nothing leaves a valid index behind, unless the
// folder is too big for one.
FRESULT dir_find(DIR* dp, bool indexed) {
    FATFS* fs = dp->obj.fs;
    indexed = indexed && is_exfat(fs);
    FolderIndex* x = indexed ? index_for(dp) : nullptr;
    if(x != nullptr) {
        WORD h = name_hash(g_name, g_name_len);
        for(UINT k = 0; k < x->n; k++) {
            if(x->hash[k] != h) continue;
            FRESULT r = dir_seek(dp, x->dptr[k]);
            if(r == FR_OK) r = dir_read(dp, false);
            // The hash only suggests a match. dir_read also moves on to a later set when none
            // starts here, which blk_ofs shows.
            if(r == FR_OK && dp->blk_ofs == x->dptr[k] && names_equal(g_ename, g_ename_len, g_name, g_name_len))
                return FR_OK;
            if(r != FR_OK && r != FR_NO_FILE) return r;
        }
        return FR_NO_FILE;
    }
    FRESULT r = dir_seek(dp, 0);
    if(r != FR_OK) return r;
    if(indexed) {
        // Into the index used longest ago.
        FolderIndex* old = &s_ix[0];
        for(FolderIndex& y : s_ix)
            if(y.used < old->used) old = &y;
        old->fs = fs;
        old->id = fs->id;
        old->sclust = dp->obj.sclust;
        old->valid = false;
        old->used = ++s_ix_clock;
        old->n = 0;
        old->first_free = kNoFree;
        s_building = old;
    }
    WCHAR alias[13];
    for(;;) {
        r = dir_read(dp, false);
        if(r != FR_OK) break;
        if(names_equal(g_ename, g_ename_len, g_name, g_name_len)) break;
        if(s_building) index_add(s_building, dp->blk_ofs, name_hash(g_ename, g_ename_len));
        if(!is_exfat(fs)) {
            // A name also matches its short alias ("LONGFI~1.TXT").
            r = move_window(fs, dp->sect);
            if(r != FR_OK) break;
            UINT n = sfn_to_uni(dir_entry(dp), alias);
            if(names_equal(alias, n, g_name, g_name_len)) break;
        }
        r = dir_next(dp, false);
        if(r != FR_OK) break;
    }
    // Only a scan that saw the whole folder knows every name in it.
    if(s_building && r == FR_NO_FILE) s_building->valid = true;
    // Cleared on errors as well: a later dir_read of another folder would otherwise record its
    // free entry in this index.
    s_building = nullptr;
    return r;
}

// Finds n free entries in a row, growing the folder when needed. blk_ofs becomes the first of them
// and dp is left on the last. Nothing is marked as taken on the disk, so the caller must fill
// them.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FolderIndex* x = is_exfat(fs) ? index_for(dp) : nullptr;
    bool hinted = x != nullptr && x->first_free != kNoFree;
    DWORD start = hinted ? x->first_free : 0;
    FRESULT r = dir_seek(dp, start);
    if(r == FR_INT_ERR && hinted) {  // the free entries start at the folder's end: it grows
        // Goes back to the last entry that exists, so that dir_next can stretch the folder from
        // there.
        r = dir_seek(dp, start - 32);
        if(r == FR_OK) r = dir_next(dp, true);
    }
    UINT cnt = 0;
    while(r == FR_OK) {
        r = move_window(fs, dp->sect);
        if(r != FR_OK) return r;
        BYTE c = dir_entry(dp)[0];
        bool fr = is_exfat(fs) ? c < 0x80 : (c == 0xE5 || c == 0);
        if(fr) {
            if(cnt == 0) dp->blk_ofs = dp->dptr;
            if(++cnt == n) {
                // The hint moves on only if the run began at it: 3 entries from 96 end with the
                // one at 160 and give 192. A gap too small for this set stays the hint for a
                // smaller one.
                if(hinted && dp->blk_ofs == x->first_free) x->first_free = dp->dptr + 32;
                return FR_OK;
            }
        } else {
            cnt = 0;
        }
        r = dir_next(dp, true);
    }
    return r == FR_NO_FILE ? FR_DENIED : r;
}

// Adds an entry for g_name to dp's folder, where the lookup must have failed or met the object
// being renamed. fat_copy and xset_copy are the old entry of a rename, whose attributes, times,
// clusters and size replace the arguments. Afterwards s_loc_sect and s_loc_ofs name the new entry.
// Changes may still be in the cache, so callers sync.
FRESULT dir_register(DIR* dp, BYTE attr, DWORD sclust, FSIZE_t size, bool contig, const BYTE* fat_copy,
                     const BYTE* xset_copy) {
    FATFS* fs = dp->obj.fs;
    DWORD tm = get_fattime();
    FRESULT r;
    if(is_exfat(fs)) {
        UINT n = 2 + (g_name_len + 14) / 15;
        FSIZE_t dsize = dp->obj.objsize;
        r = dir_alloc(dp, n);
        if(r != FR_OK) return r;
        std::memset(g_set, 0, n * 32);
        g_set[0] = kEtFile;
        g_set[kXdirNumSec] = static_cast<BYTE>(n - 1);
        st16(g_set + kXdirAttr, attr);
        st32(g_set + kXdirCrtTime, tm);
        st32(g_set + kXdirModTime, tm);
        st32(g_set + kXdirAccTime, tm);
        g_set[32] = kEtStream;
        g_set[kXdirGenFlags] = static_cast<BYTE>(0x01 | (contig ? kStatContig : 0));
        g_set[kXdirNumName] = static_cast<BYTE>(g_name_len);
        st16(g_set + kXdirNameHash, name_hash(g_name, g_name_len));
        st64(g_set + kXdirValidSize, size);
        st32(g_set + kXdirFstClus, sclust);
        st64(g_set + kXdirFileSize, size);
        if(xset_copy != nullptr) {
            // Bytes 0 to 3 stay as built, since the entry count and checksum depend on the new
            // name; so do the name length and hash.
            std::memcpy(g_set + 4, xset_copy + 4, 28);
            g_set[kXdirGenFlags] = xset_copy[kXdirGenFlags];
            std::memcpy(g_set + kXdirValidSize, xset_copy + kXdirValidSize, 24);
        }
        for(UINT i = 0; i < g_name_len; i++) {
            BYTE* ne = g_set + 64 + (i / 15) * 32;
            ne[0] = kEtName;
            st16(ne + 2 + (i % 15) * 2, g_name[i]);
        }
        st16(g_set + kXdirSetSum, xset_checksum(g_set, n));
        // dir_alloc left dp on the last free entry. The walk from the first one notes the sectors
        // the set covers, which put_set needs.
        r = dir_seek(dp, dp->blk_ofs);
        for(UINT i = 0; i < n && r == FR_OK; i++) {
            if(i > 0) r = dir_next(dp, false);
            if(r != FR_OK) break;
            if(i == 0)
                loc_begin(dp);
            else
                loc_add(dp, i);
        }
        if(r == FR_OK) r = put_set(fs, s_loc_sect, s_loc_ofs, n);
        // The index keeps up with the new set; after a failed write its contents are in doubt and
        // it is given up.
        if(FolderIndex* x = index_for(dp)) {
            if(r == FR_OK)
                index_add(x, dp->blk_ofs, name_hash(g_name, g_name_len));
            else
                x->valid = false;
        }
        if(r == FR_OK && dp->obj.objsize != dsize) {
            // The directory grew: its own entry must say so. That reuses
            // g_set, so keep the new set's copy in the window only.
            LBA_t ls[3] = {s_loc_sect[0], s_loc_sect[1], s_loc_sect[2]};
            WORD lo = s_loc_ofs;
            BYTE lc = s_loc_cnt;
            r = dir_update_size(&dp->obj);
            s_loc_sect[0] = ls[0];
            s_loc_sect[1] = ls[1];
            s_loc_sect[2] = ls[2];
            s_loc_ofs = lo;
            s_loc_cnt = lc;
            if(r == FR_OK) {
                FFOBJID tmp{};
                tmp.fs = fs;
                std::memcpy(tmp.ent_sect, ls, sizeof(ls));
                tmp.ent_ofs = lo;
                tmp.ent_cnt = lc;
                r = xset_load(fs, &tmp);
            }
        }
        return r;
    }

    BYTE sfn[11], nt;
    bool lossy, need_lfn;
    make_basis(sfn, &nt, &lossy, &need_lfn);
    // A basis that is the name itself needs no check: dir_find also compares short aliases, so the
    // lookup has shown that it is free or belongs to the object being renamed.
    if(lossy) {
        r = pick_tail(dp, sfn);
        if(r != FR_OK) return r;
    }
    UINT n_lfn = need_lfn ? (g_name_len + 12) / 13 : 0;
    r = dir_alloc(dp, n_lfn + 1);
    if(r != FR_OK) return r;
    // Taken after pick_tail, because it must cover the final short name.
    BYTE sum = sfn_sum(sfn);
    r = dir_seek(dp, dp->blk_ofs);
    // The end of the name goes first, with the 0x40 flag, and entry 1 last, right before the short
    // entry; dir_read depends on that order.
    for(UINT k = n_lfn; k >= 1 && r == FR_OK; k--) {
        r = move_window(fs, dp->sect);
        if(r != FR_OK) break;
        put_lfn(dir_entry(dp), k, k == n_lfn, sum);
        fs->wflag = 1;
        r = dir_next(dp, false);
    }
    if(r == FR_OK) r = move_window(fs, dp->sect);
    if(r != FR_OK) return r;
    BYTE* e = dir_entry(dp);
    std::memset(e, 0, 32);
    std::memcpy(e, sfn, 11);
    e[kDirNtres] = nt;
    if(fat_copy != nullptr) {
        // Byte 12, the case flags, is left out since it belongs to the new name; the attributes
        // are copied on their own.
        std::memcpy(e + 13, fat_copy + 13, 19);
        e[kDirAttr] = fat_copy[kDirAttr];
    } else {
        e[kDirAttr] = attr;
        st32(e + kDirCrtTime, tm);
        st32(e + kDirModTime, tm);
        st16(e + kDirLstAccDate, static_cast<WORD>(tm >> 16));
        st16(e + kDirFstClusLo, static_cast<WORD>(sclust));
        if(fs->fs_type == FS_FAT32) st16(e + kDirFstClusHi, static_cast<WORD>(sclust >> 16));
        st32(e + kDirFileSize, static_cast<DWORD>(size));
    }
    fs->wflag = 1;
    loc_begin(dp);
    return FR_OK;
}

// Marks the entries from blk_ofs to dptr as free, so dp must stand as dir_read or dir_find left
// it. dptr is saved first because dir_seek changes it.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    if(FolderIndex* x = index_for(dp)) {
        for(UINT k = 0; k < x->n; k++) {
            if(x->dptr[k] != dp->blk_ofs) continue;
            x->hash[k] = x->hash[x->n - 1];
            x->dptr[k] = x->dptr[--x->n];
            break;
        }
        // kNoFree is larger than a real offset, so it gives way here too.
        if(dp->blk_ofs < x->first_free) x->first_free = dp->blk_ofs;
    }
    FRESULT r = dir_seek(dp, dp->blk_ofs);
    while(r == FR_OK) {
        r = move_window(fs, dp->sect);
        if(r != FR_OK) break;
        BYTE* e = dir_entry(dp);
        // Clearing bit 7 turns 0x85 into 0x05 and keeps the rest of the type; FAT overwrites the
        // first character.
        e[0] = is_exfat(fs) ? static_cast<BYTE>(e[0] & 0x7F) : 0xE5;
        fs->wflag = 1;
        if(dp->dptr >= last) break;
        r = dir_next(dp, false);
    }
    return r == FR_NO_FILE ? FR_INT_ERR : r;
}

// Builds the object record for the entry read last, from g_set on exFAT and from the sector in
// s_loc_sect on FAT. Another entry read since would be taken instead; dp supplies the volume
// alone.
FRESULT dir_child(const DIR* dp, FFOBJID* c) {
    FATFS* fs = dp->obj.fs;
    std::memset(c, 0, sizeof(*c));
    c->fs = fs;
    c->id = fs->id;
    QWORD vdl;
    if(is_exfat(fs)) {
        c->attr = static_cast<BYTE>(ld16(g_set + kXdirAttr) & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
        c->stat = (g_set[kXdirGenFlags] & kStatContig) ? kStatContig : 0;
        c->sclust = ld32(g_set + kXdirFstClus);
        c->objsize = ld64(g_set + kXdirFileSize);
        vdl = ld64(g_set + kXdirValidSize);
        if(c->attr & AM_DIR) vdl = 0;
        if(c->stat & kStatContig) {
            QWORD n = (c->objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs);
            // A count too big for 32 bits is held at the maximum, which check_child refuses,
            // instead of being cut to a small one.
            c->n_cont = n > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(n);
        }
    } else {
        FRESULT r = move_window(fs, s_loc_sect[0]);
        if(r != FR_OK) return r;
        const BYTE* e = fs->win + s_loc_ofs;
        c->attr = e[kDirAttr] & kAmMask;
        c->sclust = ld16(e + kDirFstClusLo);
        if(fs->fs_type == FS_FAT32) c->sclust |= static_cast<DWORD>(ld16(e + kDirFstClusHi)) << 16;
        c->objsize = (c->attr & AM_DIR) ? 0 : ld32(e + kDirFileSize);
        vdl = c->objsize;
    }
    std::memcpy(c->ent_sect, s_loc_sect, sizeof(s_loc_sect));
    c->ent_ofs = s_loc_ofs;
    c->ent_cnt = s_loc_cnt;
    guard_reset(c);
    return check_child(fs, c, vdl);
}

FRESULT xset_load(FATFS* fs, const FFOBJID* obj) {
    // Reads a set back by its saved location, without walking the folder. The final test catches a
    // location that no longer holds a file set of that length.
    UINT cnt = obj->ent_cnt;
    if(cnt < 3 || cnt > kMaxSetEntries) return FR_INT_ERR;
    for(UINT i = 0; i < cnt; i++) {
        UINT pos = obj->ent_ofs + 32 * i;
        LBA_t s = obj->ent_sect[pos / kSS];
        if(s == 0) return FR_INT_ERR;
        FRESULT r = move_window(fs, s);
        if(r != FR_OK) return r;
        std::memcpy(g_set + i * 32, fs->win + pos % kSS, 32);
    }
    if(g_set[0] != kEtFile || g_set[kXdirNumSec] + 1u != cnt || g_set[32] != kEtStream) return FR_INT_ERR;
    return FR_OK;
}

FRESULT xset_store(FATFS* fs, const FFOBJID* obj) {
    // Counterpart of xset_load: the caller changes fields in g_set between the two, and the
    // checksum is made anew before writing.
    st16(g_set + kXdirSetSum, xset_checksum(g_set, obj->ent_cnt));
    return put_set(fs, obj->ent_sect, obj->ent_ofs, obj->ent_cnt);
}

FRESULT dir_update_size(FFOBJID* d) {
    FATFS* fs = d->fs;
    if(!is_exfat(fs) || d->ent_cnt == 0) return FR_OK;
    FRESULT r = xset_load(fs, d);
    if(r != FR_OK) return r;
    // Growing can change the allocation too, so the flag and first cluster are written along with
    // the size.
    g_set[kXdirGenFlags] = static_cast<BYTE>(0x01 | (d->stat & kStatContig));
    st32(g_set + kXdirFstClus, d->sclust);
    st64(g_set + kXdirValidSize, d->objsize);
    st64(g_set + kXdirFileSize, d->objsize);
    return xset_store(fs, d);
}

// Describes the entry read last; g_ename, g_set and the saved location must still be its own.
// altname stays empty on exFAT, which has no short names.
void get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    utf16_to_utf8(g_ename, g_ename_len, fno->fname, sizeof(fno->fname));
    fno->altname[0] = 0;
    if(is_exfat(fs)) {
        fno->fattrib = static_cast<BYTE>(ld16(g_set + kXdirAttr) & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(g_set + kXdirFileSize);
        DWORD ts = ld32(g_set + kXdirModTime);
        fno->ftime = static_cast<WORD>(ts);
        fno->fdate = static_cast<WORD>(ts >> 16);
        return;
    }
    if(move_window(fs, s_loc_sect[0]) != FR_OK) return;
    const BYTE* e = fs->win + s_loc_ofs;
    fno->fattrib = e[kDirAttr] & kAmMask;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(e + kDirFileSize);
    fno->ftime = ld16(e + kDirModTime);
    fno->fdate = ld16(e + kDirModTime + 2);
    WCHAR alias[13];
    UINT an = sfn_to_uni(e, alias);
    utf16_to_utf8(alias, an, fno->altname, sizeof(fno->altname));
}

// Converts one component of len bytes into g_name, at most 255 UTF-16 units. Trailing blanks and
// dots are cut, so "file. " becomes file, and a name of nothing else, such as "...", is refused.
FRESULT set_name(const TCHAR* p, UINT len) {
    UINT n = 0;
    for(UINT i = 0; i < len;) {
        DWORD c;
        if(!utf8_decode(p, len, &i, &c)) return FR_INVALID_NAME;
        if(c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr("\"*:<>?|", static_cast<int>(c)) != nullptr))
            return FR_INVALID_NAME;
        if(!utf16_put(c, g_name, &n, FF_MAX_LFN)) return FR_INVALID_NAME;
    }
    while(n > 0 && (g_name[n - 1] == ' ' || g_name[n - 1] == '.')) n--;
    if(n == 0) return FR_INVALID_NAME;
    g_name[n] = 0;
    g_name_len = n;
    return FR_OK;
}

// Walks to the folder that holds the last component. FR_OK: dp stands on its entry. FR_NO_FILE:
// only the last component is missing, dp is its folder and g_name its name, ready for
// dir_register. FR_NO_PATH: something before it is missing or not a folder. A path that comes down
// to the root sets is_root and names no entry.
FRESULT follow_path(DIR* dp, const TCHAR* path, PathInfo* info) {
    FATFS* fs = dp->obj.fs;
    dir_root(dp, fs);
    info->is_root = true;
    info->found = false;
    const TCHAR* p = path;
    Comp comp;
    if(!next_effective(&p, &comp)) return dir_seek(dp, 0);
    info->is_root = false;
    for(;;) {
        FRESULT r = set_name(comp.s, comp.len);
        if(r != FR_OK) return r;
        const TCHAR* q = p;
        Comp nxt;
        // Looks ahead on q to learn whether this is the last component; only the last one is
        // looked up with the folder index.
        bool more = next_effective(&q, &nxt);
        r = dir_find(dp, !more);
        if(r == FR_NO_FILE) return more ? FR_NO_PATH : FR_NO_FILE;
        if(r != FR_OK) return r;
        if(!more) {
            info->found = true;
            return FR_OK;
        }
        FFOBJID child;
        r = dir_child(dp, &child);
        if(r != FR_OK) return r;
        if(!(child.attr & AM_DIR)) return FR_NO_PATH;
        // Reached only when the path goes on below the child, so naming the folder itself as the
        // last component is not refused.
        if(info->avoid_clust != 0 && child.sclust == info->avoid_clust) return FR_INVALID_NAME;
        dp->obj = child;
        comp = nxt;
        p = q;
    }
}

}  // namespace ff
