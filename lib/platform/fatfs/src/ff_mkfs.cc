// f_mkfs and f_fdisk.
//
// Layout choices:
// - Partitions made by f_fdisk start on 1 MiB boundaries (2048 sectors);
//   size values up to 100 are percentages of the drive, larger ones sector
//   counts; the last partition is cut at the end of the drive. Their type is
//   0x07 until f_mkfs sets the type of the file system it writes.
// - FM_ANY picks exFAT from 32 GiB (or for clusters above 64 KiB), else
//   FAT12/16 while clusters of at most 32 KiB are enough, else FAT32.
// - Default clusters: FAT12/16 from 512 bytes (under 32 MiB) doubling per
//   size step up to 32 KiB; FAT32 512 bytes under 256 MiB, 4 KiB to 8 GiB,
//   8 KiB to 16 GiB, 16 KiB to 32 GiB, then 32 KiB; exFAT 4 KiB under
//   256 MiB, 32 KiB to 32 GiB, then 128 KiB.
// - The data area (FAT: first cluster; exFAT: the FAT and the cluster heap)
//   starts on an erase-block boundary of the disk (GET_BLOCK_SIZE, or
//   MKFS_PARM.align), reduced for small volumes.
// - Cluster counts keep at least 16 clusters away from the FAT12/16/32
//   limits, so every reader agrees on the FAT type.
// - The boot sector is written last: an interrupted format leaves no
//   volume rather than a broken one.
#include "ff_internal.h"

using namespace ff;

namespace {

// Formats volumes and partitions drives by sending sectors straight to disk_write, past the
// mounted volume's cache. f_mkfs checks the options, settles where the volume lies, then takes one
// of two paths: choose_fat16 or choose_fat32 search for a FatPlan that write_fat_volume puts on
// disk, or write_exfat_volume computes and writes its own layout. The partition table is updated
// after the volume itself, and a driver sync ends the job. The steps share the caller's work
// buffer, so a sector built in it must be written or rebuilt before the next step reuses it.
// f_fdisk stands apart and writes just a partition table.
constexpr LBA_t kPartAlign = 2048;
// The limits come to 4069, 4101, 65509 and 65541. Counts in the gaps, such as 4070 to 4100, are
// refused by plan_fat.
constexpr DWORD kFat12Max = 4085 - 16;
constexpr DWORD kFat16Min = 4085 + 16;
constexpr DWORD kFat16Max = 65525 - 16;
constexpr DWORD kFat32Min = 65525 + 16;

// Rotates right by one bit, then adds the byte, with 32-bit wrap-around: sum 1 and byte 2 give
// 0x80000002. The result depends on byte order, so callers must feed bytes as they lie on disk.
inline DWORD sum32(DWORD sum, BYTE b) { return ((sum >> 1) | (sum << 31)) + b; }

struct Io {
    BYTE pdrv;
    BYTE* buf;
    UINT nbuf;  // sectors the work buffer holds
};

// Folds every driver failure, write protection included, into FR_DISK_ERR.
FRESULT wr(const Io& io, const BYTE* data, LBA_t sect, UINT n) {
    return disk_write(io.pdrv, data, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Clears the whole work buffer first, so anything built there is lost. With a 32-sector buffer,
// 100 sectors go out as 32, 32, 32 and 4.
FRESULT zero_sectors(const Io& io, LBA_t sect, QWORD count) {
    std::memset(io.buf, 0, static_cast<size_t>(io.nbuf) * kSS);
    while(count > 0) {
        UINT n = count < io.nbuf ? static_cast<UINT>(count) : io.nbuf;
        FRESULT r = wr(io, io.buf, sect, n);
        if(r != FR_OK) return r;
        sect += n;
        count -= n;
    }
    return FR_OK;
}

// Packs a sector address as head, sector and cylinder, with cylinder bits 8 and 9 in the top of
// the sector byte. Sectors count from 1: address 2048 is cylinder 0, head 32, sector 33. Addresses
// from 16450560 up do not fit 1024 cylinders and get the fixed maximum, leaving readers to use the
// LBA fields.
void put_chs(BYTE* p, LBA_t lba) {
    constexpr DWORD kHeads = 255, kSpt = 63;
    if(lba >= 1024u * kHeads * kSpt) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    DWORD c = lba / (kHeads * kSpt), h = (lba / kSpt) % kHeads, s = lba % kSpt + 1;
    p[0] = static_cast<BYTE>(h);
    p[1] = static_cast<BYTE>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<BYTE>(c);
}

// The second CHS address is that of the last sector, not one past it, so size must be at least 1.
// Byte 0 stays zero, which leaves the partition not marked active.
void put_part(BYTE* mbr, UINT i, BYTE type, LBA_t start, LBA_t size) {
    BYTE* pe = mbr + 446 + i * 16;
    std::memset(pe, 0, 16);
    put_chs(pe + 1, start);
    pe[4] = type;
    put_chs(pe + 5, start + size - 1);
    st32(pe + 8, start);
    st32(pe + 12, size);
}

// Sizes are in sectors. n_clst counts data clusters without the two reserved FAT entries, and
// rootsec is 0 on FAT32, whose root directory is a cluster chain.
struct FatPlan {
    BYTE type;
    DWORD cs, rsv, fatsz, rootsec, n_clst;
};

// Entries 0 and 1 are reserved, hence n + 2. FAT12 packs two entries into three bytes and rounds
// up: 100 clusters take 153 bytes, against 204 on FAT16 and 408 on FAT32.
DWORD fat_bytes(BYTE type, QWORD n) {
    QWORD e = n + 2;
    return static_cast<DWORD>(type == FS_FAT32 ? e * 4 : type == FS_FAT16 ? e * 2 : (e * 3 + 1) / 2);
}

// Lays out a FAT12/16 (fam32 false) or FAT32 volume with clusters of `cs`
// sectors; false when the counts do not fit the family.
bool plan_fat(FatPlan* pl, bool fam32, LBA_t base, LBA_t size, DWORD cs, UINT nfat, UINT nroot, DWORD align) {
    // FAT32 needs room for more than the boot sector: write_fat_volume also uses sectors 1, 6 and
    // 7.
    DWORD rsv = fam32 ? 32 : 1;
    DWORD rootsec = fam32 ? 0 : (nroot * 32 + kSS - 1) / kSS;
    if(static_cast<QWORD>(rsv) + rootsec + 2 >= size) return false;
    // This first count ignores the space the FATs take, so it is too high and the FAT size derived
    // from it errs on the large side.
    QWORD n = (size - rsv - rootsec) / cs;
    BYTE type = fam32 ? FS_FAT32 : n <= kFat12Max ? FS_FAT12 : FS_FAT16;
    DWORD fatsz = (fat_bytes(type, n) + kSS - 1) / kSS;
    QWORD data = rsv + static_cast<QWORD>(nfat) * fatsz + rootsec;
    QWORD abs = base + data;
    // Alignment is measured from the start of the drive, not of the volume. With align 8 and abs
    // 2083 the pad is 5; the outer modulo turns a full step into 0 when abs is already aligned.
    QWORD pad = (align - abs % align) % align;
    // FAT32 takes the padding into its reserved area. FAT12/16 lengthens the FATs and reserves the
    // remainder: a pad of 5 with two FATs adds 2 sectors to each and 1 reserved sector.
    if(fam32) {
        rsv += static_cast<DWORD>(pad);
    } else {
        fatsz += static_cast<DWORD>(pad / nfat);
        rsv += static_cast<DWORD>(pad % nfat);
    }
    data = rsv + static_cast<QWORD>(nfat) * fatsz + rootsec;
    if(data >= size) return false;
    // The count is taken again with the real data start and can change the type. With 1-sector
    // clusters, one FAT and no padding, a first count of 4080 means FAT16 and a 16-sector FAT,
    // which leaves 4064 clusters, so FAT12.
    n = (size - data) / cs;
    if(fam32) {
        // The highest cluster number is n + 1, so this bound keeps it at 0x0FFFFFF6, just below
        // the bad-cluster mark.
        if(n < kFat32Min || n > 0x0FFFFFF5) return false;
    } else {
        if(n > kFat16Max || (n > kFat12Max && n < kFat16Min) || n < 16) return false;
        type = n <= kFat12Max ? FS_FAT12 : FS_FAT16;
    }
    if(static_cast<QWORD>(fatsz) * kSS < fat_bytes(type, n)) return false;
    pl->type = type;
    pl->cs = cs;
    pl->rsv = rsv;
    pl->fatsz = fatsz;
    pl->rootsec = rootsec;
    pl->n_clst = static_cast<DWORD>(n);
    return true;
}

bool choose_fat16(FatPlan* pl, LBA_t base, LBA_t size, DWORD au, DWORD max_cs, UINT nfat, UINT nroot,
                  DWORD align) {
    // A cluster size given by the caller gets a single try and is not adjusted.
    if(au != 0) return plan_fat(pl, false, base, size, au, nfat, nroot, align);
    DWORD cs = size < 0x10000 ? 1 : size < 0x20000 ? 2 : size < 0x40000 ? 4 : size < 0x80000 ? 8
             : size < 0x100000 ? 16 : size < 0x200000 ? 32 : 64;
    // Doubling the cluster size lowers the count until it fits. At 2 GiB with one FAT and no
    // padding, 64 sectors give 65531 clusters, above the limit, and 128 give 32765. If max_cs is
    // 64 the search fails, which lets f_mkfs go on to FAT32.
    for(; cs <= max_cs; cs <<= 1)
        if(plan_fat(pl, false, base, size, cs, nfat, nroot, align)) return true;
    return false;
}

bool choose_fat32(FatPlan* pl, LBA_t base, LBA_t size, DWORD au, UINT nfat, DWORD align) {
    if(au != 0) return plan_fat(pl, true, base, size, au, nfat, 0, align);
    DWORD cs = size < 0x80000 ? 1 : size < 0x1000000 ? 8 : size < 0x2000000 ? 16 : size < 0x4000000 ? 32 : 64;
    // Halving runs the other way, because FAT32 needs a minimum count. At 0x80000 sectors, 8 per
    // cluster give at most 65532, short of 65541, so 4 is tried next. The loop ends when the shift
    // reaches 0.
    for(; cs >= 1; cs >>= 1)
        if(plan_fat(pl, true, base, size, cs, nfat, 0, align)) return true;
    return false;
}

FRESULT write_fat_volume(const Io& io, const FatPlan& pl, LBA_t base, LBA_t size, UINT nfat, DWORD vsn) {
    bool f32 = pl.type == FS_FAT32;
    QWORD data = pl.rsv + static_cast<QWORD>(nfat) * pl.fatsz + pl.rootsec;
    // Reserved area, FATs, root directory (FAT32: its first cluster).
    FRESULT r = zero_sectors(io, base, data + (f32 ? pl.cs : 0));
    if(r != FR_OK) return r;
    BYTE* b = io.buf;
    std::memset(b, 0, kSS);
    if(pl.type == FS_FAT12) {
        // Entries 0 and 1 hold the media byte, the same 0xF8 as in the boot sector, and an end
        // mark. Packed as 12-bit values, 0xFF8 and 0xFFF make these three bytes.
        b[0] = 0xF8;
        b[1] = 0xFF;
        b[2] = 0xFF;
    } else if(pl.type == FS_FAT16) {
        st16(b, 0xFFF8);
        st16(b + 2, 0xFFFF);
    } else {
        st32(b, 0x0FFFFFF8);
        st32(b + 4, 0x0FFFFFFF);
        st32(b + 8, 0x0FFFFFFF);  // root directory, cluster 2
    }
    // One sector per FAT copy is enough, as the rest was zeroed above and zero means free.
    for(UINT i = 0; i < nfat; i++) {
        r = wr(io, b, base + pl.rsv + i * pl.fatsz, 1);
        if(r != FR_OK) return r;
    }

    std::memset(b, 0, kSS);
    // The jump offset counts from byte 2, so 0x58 lands on 90 and 0x3C on 62. Both equal ext + 26,
    // where the halt code is copied below; move one and the other must follow.
    if(f32) {
        b[0] = 0xEB;
        b[1] = 0x58;
        b[2] = 0x90;
    } else {
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
    }
    std::memcpy(b + 3, "MSWIN4.1", 8);
    st16(b + 11, kSS);
    b[13] = static_cast<BYTE>(pl.cs);
    st16(b + 14, static_cast<WORD>(pl.rsv));
    b[16] = static_cast<BYTE>(nfat);
    // The entry count is derived from whole sectors, so a request for 500 root entries becomes 32
    // sectors of 512 bytes and is recorded as 512.
    st16(b + 17, static_cast<WORD>(f32 ? 0 : pl.rootsec * (kSS / 32)));
    // A size that fits 16 bits goes in the short field on FAT12/16. Otherwise the 32-bit field is
    // used and the short one stays zero, which tells readers to look there.
    if(size < 0x10000 && !f32)
        st16(b + 19, static_cast<WORD>(size));
    else
        st32(b + 32, size);
    b[21] = 0xF8;
    if(!f32) st16(b + 22, static_cast<WORD>(pl.fatsz));
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    // FAT32 puts 28 bytes of extra fields at offset 36, which pushes the common tail (drive
    // number, serial, label, type text) to 64.
    UINT ext = f32 ? 64 : 36;
    if(f32) {
        st32(b + 36, pl.fatsz);
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    st32(b + ext + 3, vsn);
    std::memcpy(b + ext + 7, "NO NAME    ", 11);
    std::memcpy(b + ext + 18, pl.type == FS_FAT12 ? "FAT12   " : pl.type == FS_FAT16 ? "FAT16   " : "FAT32   ", 8);
    // Not bootable: the boot code halts.
    static const BYTE kHalt[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::memcpy(b + ext + 26, kHalt, sizeof(kHalt));
    st16(b + 510, 0xAA55);
    if(f32) {
        // The boot sector in b is still needed for the two writes below, so this sector is built
        // beside it, or on the stack when the work buffer holds a single sector.
        BYTE* fsi = io.nbuf >= 2 ? io.buf + kSS : nullptr;
        BYTE local[kSS];
        if(fsi == nullptr) fsi = local;
        std::memset(fsi, 0, kSS);
        st32(fsi, 0x41615252);
        st32(fsi + 484, 0x61417272);
        // One cluster is already taken by the root directory.
        st32(fsi + 488, pl.n_clst - 1);
        st32(fsi + 492, 2);
        st32(fsi + 508, 0xAA550000);
        r = wr(io, fsi, base + 1, 1);
        if(r == FR_OK) r = wr(io, fsi, base + 7, 1);
        if(r == FR_OK) r = wr(io, b, base + 6, 1);
        if(r != FR_OK) return r;
    }
    return wr(io, b, base, 1);
}

FRESULT write_exfat_volume(const Io& io, LBA_t base, LBA_t size, DWORD cs, DWORD align, DWORD vsn) {
    // Two boot regions of 12 sectors each come first.
    DWORD fatoff = 24;
    // Rounds the absolute address up, then makes it relative again: base 2048 with align 64 turns
    // 24 into 64, since 2072 rounds up to 2112.
    fatoff = static_cast<DWORD>(((base + fatoff + align - 1) / align) * align - base);
    if(fatoff >= size) return FR_MKFS_ABORTED;
    // As in plan_fat, this count still includes the FAT's own space, so the FAT comes out large
    // enough for the final count below.
    QWORD n = (size - fatoff) / cs;
    DWORD fatlen = static_cast<DWORD>(((n + 2) * 4 + kSS - 1) / kSS);
    QWORD heap = fatoff + static_cast<QWORD>(fatlen);
    heap = ((base + heap + align - 1) / align) * align - base;
    if(heap >= size) return FR_MKFS_ABORTED;
    n = (size - heap) / cs;
    if(n > 0x7FFFFFFD) return FR_MKFS_ABORTED;
    DWORD cb = cs * kSS;
    DWORD nclst = static_cast<DWORD>(n);
    QWORD bm_bytes = (n + 7) / 8;
    DWORD nb = static_cast<DWORD>((bm_bytes + cb - 1) / cb);
    UpcaseTableWriter up;
    up.reset();
    DWORD up_sum = 0, up_bytes = 0;
    // A first pass over the generated table finds its checksum and length, both needed before the
    // layout is fixed. The low byte is summed first to match what st16 writes in the second pass.
    for(WORD u; up.next(&u);) {
        up_sum = sum32(sum32(up_sum, static_cast<BYTE>(u)), static_cast<BYTE>(u >> 8));
        up_bytes += 2;
    }
    DWORD nu = (up_bytes + cb - 1) / cb;
    // Bitmap, up-case table and a one-cluster root directory sit back to back from cluster 2. The
    // check below leaves at least two clusters free.
    DWORD used = nb + nu + 1;
    if(used + 1 >= nclst) return FR_MKFS_ABORTED;
    DWORD up_clst = 2 + nb, root_clst = 2 + nb + nu;
    auto heap_sect = [&](DWORD c) { return base + static_cast<LBA_t>(heap) + (c - 2) * cs; };

    // Everything between the boot regions and the cluster heap, then the
    // system clusters, starts out zero.
    FRESULT r = zero_sectors(io, base + 24, heap - 24);
    if(r == FR_OK) r = zero_sectors(io, heap_sect(2), static_cast<QWORD>(used) * cs);
    if(r != FR_OK) return r;

    // FAT: media entries, then one chain each for bitmap, up-case table, root.
    BYTE* b = io.buf;
    DWORD last_entry = 2 + used;  // entries 0 .. last_entry - 1 are set
    // Each entry points to the next cluster except at the three chain ends. With nb 1 and nu 2,
    // used is 4: entry 2 ends the bitmap, 3 leads to 4, 4 ends the table and 5 ends the root.
    for(DWORD s = 0; s * (kSS / 4) < last_entry; s++) {
        std::memset(b, 0, kSS);
        for(DWORD k = 0; k < kSS / 4; k++) {
            DWORD c = s * (kSS / 4) + k;
            DWORD v = 0;
            if(c == 0)
                v = 0xFFFFFFF8;
            else if(c == 1)
                v = 0xFFFFFFFF;
            else if(c < last_entry)
                v = (c == 1 + nb || c == 1 + nb + nu || c == 1 + used) ? 0xFFFFFFFF : c + 1;
            st32(b + k * 4, v);
        }
        r = wr(io, b, base + fatoff + s, 1);
        if(r != FR_OK) return r;
    }
    // Allocation bitmap: the system clusters are in use.
    for(DWORD s = 0; s * kSS * 8 < used; s++) {
        std::memset(b, 0, kSS);
        // Bit 0 stands for cluster 2. With 4 clusters in use the first byte becomes 0x0F.
        for(DWORD i = s * kSS * 8; i < used && i < (s + 1) * kSS * 8; i++) b[(i / 8) % kSS] |= 1u << (i % 8);
        r = wr(io, b, heap_sect(2) + s, 1);
        if(r != FR_OK) return r;
    }
    // Up-case table.
    up.reset();
    LBA_t us = heap_sect(up_clst);
    // A partly filled last sector is still written, with a zero tail. If the table ends exactly on
    // a sector boundary, one more round finds nothing and leaves through k == 0 without writing a
    // sector too many.
    for(bool more = true; more;) {
        std::memset(b, 0, kSS);
        UINT k = 0;
        WORD u;
        while(k < kSS && (more = up.next(&u))) {
            st16(b + k, u);
            k += 2;
        }
        if(k == 0) break;
        r = wr(io, b, us++, 1);
        if(r != FR_OK) return r;
    }
    // Root directory: bitmap and up-case table entries.
    std::memset(b, 0, kSS);
    // Two 32-byte entries; the zeros after them mark the end of the directory. Lengths are exact
    // byte counts, not rounded to clusters.
    b[0] = kEtBitmap;
    st32(b + 20, 2);
    st64(b + 24, bm_bytes);
    b[32] = kEtUpcase;
    st32(b + 36, up_sum);
    st32(b + 52, up_clst);
    st64(b + 56, up_bytes);
    r = wr(io, b, heap_sect(root_clst), 1);
    if(r != FR_OK) return r;

    // Boot regions: main, then backup.
    BYTE shift = 0;
    while((1u << shift) < cs) shift++;
    // The boot sector, into the zeroed sector buffer.
    auto boot_sector = [&] {
        // The buffer must already be zero, because the fields not set below have to be zero on
        // disk.
        b[0] = 0xEB;
        b[1] = 0x76;
        b[2] = 0x90;
        std::memcpy(b + 3, "EXFAT   ", 8);
        st64(b + 64, base);
        st64(b + 72, size);
        st32(b + 80, fatoff);
        st32(b + 84, fatlen);
        st32(b + 88, static_cast<DWORD>(heap));
        st32(b + 92, nclst);
        st32(b + 96, root_clst);
        st32(b + 100, vsn);
        st16(b + 104, 0x0100);
        b[108] = 9;
        // The cluster size is stored as a power of two: 64 sectors give 6.
        b[109] = shift;
        b[110] = 1;
        b[111] = 0x80;
        b[112] = static_cast<BYTE>(static_cast<QWORD>(used) * 100 / nclst);
        // The jump at the start lands on byte 120 (2 + 0x76), and this filler is a run of halt
        // instructions up to the signature.
        std::memset(b + 120, 0xF4, 390);
        st16(b + 510, 0xAA55);
    };
    // The sum covers the first 11 sectors of a region and fills the twelfth. It starts afresh for
    // the second region, which comes out identical to the first.
    for(UINT region = 0; region < 2; region++) {
        DWORD sum = 0;
        for(UINT s = 0; s < 12; s++) {
            std::memset(b, 0, kSS);
            if(s == 0) {
                boot_sector();
            } else if(s <= 8) {
                st32(b + kSS - 4, 0xAA550000);
            }
            if(s < 11) {
                for(UINT i = 0; i < kSS; i++) {
                    // These bytes, the volume flags and the percentage in use, change while a
                    // volume is in use, so the format leaves them out of the checksum.
                    if(s == 0 && (i == 106 || i == 107 || i == 112)) continue;
                    sum = sum32(sum, b[i]);
                }
            } else {
                for(UINT i = 0; i < kSS; i += 4) st32(b + i, sum);
            }
            // Main boot sector last of all (written below).
            if(region == 1 || s != 0) {
                r = wr(io, b, base + region * 12 + s, 1);
                if(r != FR_OK) return r;
            }
        }
    }
    // The buffer still holds the backup region's checksum sector, so the boot sector has to be
    // built again.
    std::memset(b, 0, kSS);
    boot_sector();
    return wr(io, b, base, 1);
}

BYTE part_type(BYTE fstype, LBA_t base, LBA_t size) {
    switch(fstype) {
    case FS_FAT12:
        return 0x01;
    case FS_FAT16:
        // Type 0x06 is for volumes that end within the reach of CHS addresses, 16450560 sectors;
        // beyond that 0x0E tells readers to use LBA. Under 65536 sectors the type is 0x04.
        return size < 0x10000 ? 0x04 : (base + static_cast<QWORD>(size) < 1024u * 255 * 63 ? 0x06 : 0x0E);
    case FS_FAT32:
        return 0x0C;
    default:
        return 0x07;
    }
}

}  // namespace

extern "C" {

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM kDefault = {FM_ANY, 0, 0, 0, 0};
    const TCHAR* p = path;
    int vol = get_ldnumber(&p);
    if(vol < 0) return FR_INVALID_DRIVE;
    FATFS* mounted = volume_object(vol);
    // This happens before the options are checked, so a call rejected below also forces a new
    // mount.
    if(mounted != nullptr) mounted->fs_type = 0;  // it must mount again after the format
    if(opt == nullptr) opt = &kDefault;
    if(work == nullptr || len < kSS) return FR_NOT_ENOUGH_CORE;
    BYTE pdrv = VolToPart[vol].pd, part = VolToPart[vol].pt;
    Io io{pdrv, static_cast<BYTE*>(work), len / kSS > 0xFFFF ? 0xFFFF : len / kSS};

    BYTE fmt = opt->fmt & FM_ANY;
    bool sfd = (opt->fmt & FM_SFD) != 0;
    UINT nfat = opt->n_fat ? opt->n_fat : 1;
    UINT nroot = opt->n_root ? opt->n_root : 512;
    DWORD au = opt->au_size;
    // au & (au - 1) is zero just for powers of two: 4096 passes, while 6144 leaves 4096 and is
    // refused. The upper bound is 16 MiB.
    if(fmt == 0 || nfat > 2 || nroot > 32768 || (au != 0 && (au < kSS || (au & (au - 1)) || au > 0x1000000)))
        return FR_INVALID_PARAMETER;
    DWORD au_sect = au / kSS;
    DWORD align = opt->align;
    if(align != 0 && ((align & (align - 1)) || align > 32768)) return FR_INVALID_PARAMETER;

    DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(st & STA_PROTECT) return FR_WRITE_PROTECTED;
    if(align == 0) {
        DWORD bs = 0;
        // A failed query or an unusable block size falls back to no alignment instead of failing
        // the format.
        if(disk_ioctl(pdrv, GET_BLOCK_SIZE, &bs) != RES_OK || bs == 0 || bs > 32768 || (bs & (bs - 1))) bs = 1;
        align = bs;
    }

    LBA_t base, size;
    bool make_mbr = false;
    if(part > 0) {
        if(part > 4) return FR_MKFS_ABORTED;
        if(disk_read(pdrv, io.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        const BYTE* pe = io.buf + 446 + (part - 1) * 16;
        base = ld32(pe + 8);
        size = ld32(pe + 12);
        // The area comes from an existing entry in the table, so a missing signature or an empty
        // entry ends the format before anything is written.
        if(ld16(io.buf + 510) != 0xAA55 || pe[4] == 0 || base == 0 || size == 0) return FR_MKFS_ABORTED;
    } else {
        LBA_t total = 0;
        if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
        if(sfd) {
            base = 0;
            size = total;
        } else {
            // Drives under 8192 sectors start the volume at sector 63, where a 2048-sector gap
            // would cost a quarter of the space or more.
            base = total >= 4 * kPartAlign ? kPartAlign : 63;
            if(total <= base) return FR_MKFS_ABORTED;
            size = total - base;
            make_mbr = true;
        }
    }
    // After this check the alignment is halved until it is at most 1/32 of the volume: 4096
    // sectors bring 1024 down to 128.
    if(size < 128) return FR_MKFS_ABORTED;
    while(align > 1 && align > size / 32) align >>= 1;
    // Start and size are mixed in so that the serial number does not rest on the clock alone; the
    // arithmetic wraps at 32 bits.
    DWORD vsn = get_fattime() + base * 0x9E3779B1u + size;

    BYTE fstype = 0;
    FRESULT r;
    if((fmt & FM_EXFAT) && (fmt == FM_EXFAT || size >= 0x4000000 || au_sect > 128)) {
        DWORD cs = au_sect ? au_sect : size < 0x80000 ? 8 : size < 0x4000000 ? 64 : 256;
        if(cs > 32768) return FR_INVALID_PARAMETER;
        if(size < 0x800) return FR_MKFS_ABORTED;  // the format's 1 MiB minimum
        r = write_exfat_volume(io, base, size, cs, align, vsn);
        fstype = FS_EXFAT;
    } else {
        if(!(fmt & (FM_FAT | FM_FAT32)) || au_sect > 128) return FR_INVALID_PARAMETER;
        FatPlan pl{};
        bool ok = false;
        // Clusters of 128 sectors are tried by default just when FAT32 is not allowed as a
        // fallback.
        if(fmt & FM_FAT) ok = choose_fat16(&pl, base, size, au_sect, (fmt & FM_FAT32) ? 64 : 128, nfat, nroot, align);
        if(!ok && (fmt & FM_FAT32)) ok = choose_fat32(&pl, base, size, au_sect, nfat, align);
        if(!ok) return FR_MKFS_ABORTED;
        r = write_fat_volume(io, pl, base, size, nfat, vsn);
        fstype = pl.type;
    }
    if(r != FR_OK) return r;

    BYTE sys = part_type(fstype, base, size);
    if(part > 0) {
        // The format has overwritten the buffer, so the table is read again and a single type byte
        // changed, which keeps the other partitions' entries.
        if(disk_read(pdrv, io.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        io.buf[446 + (part - 1) * 16 + 4] = sys;
        r = wr(io, io.buf, 0, 1);
    } else if(make_mbr) {
        // Without a partition number the whole of sector 0 is replaced, and any earlier table goes
        // with it.
        std::memset(io.buf, 0, kSS);
        st32(io.buf + 440, vsn);
        put_part(io.buf, 0, sys, base, size);
        st16(io.buf + 510, 0xAA55);
        r = wr(io, io.buf, 0, 1);
    }
    if(r != FR_OK) return r;
    // Success is reported only once the driver has confirmed the sync.
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if(ptbl == nullptr) return FR_INVALID_PARAMETER;
    if(work == nullptr) return FR_NOT_ENOUGH_CORE;
    DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(st & STA_PROTECT) return FR_WRITE_PROTECTED;
    LBA_t total = 0;
    if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
    if(total < 2 * kPartAlign) return FR_MKFS_ABORTED;
    // Volumes on this drive are invalidated before the table they were found through is replaced.
    invalidate_drive(pdrv);
    BYTE* b = static_cast<BYTE*>(work);
    // There is no length argument, so work must hold a full sector.
    std::memset(b, 0, kSS);
    QWORD next = kPartAlign;
    // A list of fewer than four sizes must end with 0. The table grows in memory and is written
    // after the loop, so an abort in here leaves the old one on disk.
    for(UINT i = 0; i < 4 && ptbl[i] != 0; i++) {
        if(next >= total) return FR_MKFS_ABORTED;
        // Percentages refer to the whole drive, not to what is left. On 100000 sectors, {50, 100}
        // gives 50000 sectors from 2048, then the next start rounds up from 52048 to 53248 and the
        // second partition is cut to the remaining 46752.
        QWORD want = ptbl[i] <= 100 ? static_cast<QWORD>(total) * ptbl[i] / 100 : ptbl[i];
        QWORD room = total - next;
        QWORD sz = want < room ? want : room;
        if(sz == 0) return FR_MKFS_ABORTED;
        put_part(b, i, 0x07, static_cast<LBA_t>(next), static_cast<LBA_t>(sz));
        next = (next + sz + kPartAlign - 1) / kPartAlign * kPartAlign;
    }
    st32(b + 440, get_fattime() ^ 0x5A17C0DE);
    st16(b + 510, 0xAA55);
    if(disk_write(pdrv, b, 0, 1) != RES_OK) return FR_DISK_ERR;
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

}  // extern "C"
