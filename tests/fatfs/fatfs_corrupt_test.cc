// Damaged volumes: every case must end in an error result (no crash, no
// hang, no access outside a buffer; the sanitizer builds and the fuzz
// target check the last two more widely).
#include "fatfs_fixture.h"

namespace fatfs_test {
namespace {

// Runs each test on every format in kFormats. The tests build files through the kit, then change
// bytes directly on disk_ and remount, so that the kit drops its cached sectors and meets the
// damage. The raw helpers take the volume's layout from fs_ and therefore need a successful mount
// before the damage. Tests put the good bytes back between cases, so that one fault is judged at a
// time, and expect an exact result code rather than just some failure.
class CorruptTest : public VolumeTest {
protected:
    bool exfat() const { return GetParam().fs_type == FS_EXFAT; }
    // The highest end mark of each format; chain() clears its low three bits and so accepts the
    // whole range, for FAT12 0xFF8 to 0xFFF.
    uint32_t eoc() const {
        switch(GetParam().fs_type) {
        case FS_FAT12: return 0xFFF;
        case FS_FAT16: return 0xFFFF;
        case FS_FAT32: return 0x0FFFFFFF;
        default: return 0xFFFFFFFF;
        }
    }
    // Raw FAT entry access on the disk, bypassing the kit.
    uint32_t fat_raw(uint32_t c) {
        // Two sectors, because a FAT12 entry can straddle the border: entry 341 lies at 341 + 170
        // = 511 and goes on in byte 512. Sees just what the kit has written out, so files must be
        // closed first.
        std::vector<uint8_t> b(1024);
        uint64_t off = entry_offset(c);
        disk_->read_raw(fs_.fatbase + off / 512, b.data(), 2);
        const uint8_t* p = b.data() + off % 512;
        switch(GetParam().fs_type) {
        case FS_FAT12: {
            // Two 12-bit entries share three bytes: an odd entry takes the upper twelve bits of
            // its word, an even one the lower twelve.
            uint32_t w = p[0] | p[1] << 8;
            return (c & 1) ? w >> 4 : w & 0xFFF;
        }
        case FS_FAT16: return p[0] | p[1] << 8;
        // The top four bits of a FAT32 entry are reserved and masked off; exFAT uses all 32.
        default: return (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) & (exfat() ? ~0u : 0x0FFFFFFFu);
        }
    }
    // Changes the FAT at fatbase and no second copy. The mounted kit may still hold the old
    // sector, so a remount must follow before the change counts.
    void set_fat_raw(uint32_t c, uint32_t v) {
        std::vector<uint8_t> b(1024);
        uint64_t off = entry_offset(c);
        disk_->read_raw(fs_.fatbase + off / 512, b.data(), 2);
        uint8_t* p = b.data() + off % 512;
        switch(GetParam().fs_type) {
        case FS_FAT12:
            // The shared middle byte keeps the neighbour's four bits; otherwise breaking one entry
            // would break a second chain as well.
            if(c & 1) {
                p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (v << 4));
                p[1] = static_cast<uint8_t>(v >> 4);
            } else {
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
            }
            break;
        case FS_FAT16:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        default:
            for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
        disk_->write_raw(fs_.fatbase + off / 512, b.data(), 2);
    }
    uint64_t entry_offset(uint32_t c) const {
        switch(GetParam().fs_type) {
        // One and a half bytes per entry, rounded down: entry 3 starts at byte 4.
        case FS_FAT12: return c + c / 2;
        case FS_FAT16: return 2ull * c;
        default: return 4ull * c;
        }
    }
    std::vector<uint32_t> chain(uint32_t first) {
        std::vector<uint32_t> c{first};
        // The limit ends the walk on a chain that loops.
        while(c.size() < 10000) {
            uint32_t v = fat_raw(c.back());
            if(v >= (eoc() & ~7u)) break;
            c.push_back(v);
        }
        return c;
    }
    // Two files (or directories) grown in turn, so both have FAT chains.
    void make_fragmented(uint32_t* first_a) {
        // Writing one cluster to each file in turn keeps both from being contiguous, which matters
        // on exFAT, where a contiguous file has no chain in the FAT to damage. Six rounds give
        // chains of six clusters. The first cluster comes back through the pointer because ASSERT
        // macros need a void function.
        const DWORD cb = cluster_bytes();
        FIL a, b;
        ASSERT_EQ(f_open(&a, "0:/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_open(&b, "0:/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        auto d = pattern(cb, 1);
        for(int i = 0; i < 6; i++) {
            UINT n;
            ASSERT_EQ(f_write(&a, d.data(), cb, &n), FR_OK);
            ASSERT_EQ(f_write(&b, d.data(), cb, &n), FR_OK);
        }
        *first_a = a.obj.sclust;
        ASSERT_EQ(a.obj.stat & 2, 0);  // exFAT too: a FAT chain now
        ASSERT_EQ(f_close(&a), FR_OK);
        ASSERT_EQ(f_close(&b), FR_OK);
    }
    // Option 1 mounts at once instead of at the next access, so a volume that no longer mounts
    // fails here.
    void remount() { ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK); }
    FRESULT read_all(const char* path) {
        FRESULT r;
        read_file(path, &r);
        return r;
    }
    LBA_t root_sector() const {
        // From FAT32 on the root is a cluster chain and dirbase a cluster number, counted from 2;
        // on FAT12 and FAT16 dirbase is already a sector.
        return GetParam().fs_type >= FS_FAT32 ? fs_.database + (fs_.dirbase - 2) * fs_.csize : fs_.dirbase;
    }
    // First file entry (exFAT) / first short entry not a label (FAT) in the
    // root's first sector.
    size_t first_entry(const std::vector<uint8_t>& s) const {
        for(size_t o = 0; o < 512; o += 32) {
            // On FAT this passes over free (0), deleted (0xE5), long-name (attribute 0x0F) and
            // label (0x08) entries. The result 512 means none was found, so callers check for it
            // before using the offset.
            if(exfat() ? s[o] == 0x85 : (s[o] != 0 && s[o] != 0xE5 && (s[o + 11] & 0x3F) != 0x0F && !(s[o + 11] & 0x08)))
                return o;
        }
        return 512;
    }
    // The exFAT entry set checksum: rotate right by one bit, add the next byte, and leave out
    // bytes 2 and 3, which hold the sum itself. The length follows the secondary count, so a set
    // with two secondaries covers 96 bytes. The whole set must lie within s.
    static void fix_set_checksum(std::vector<uint8_t>& s, size_t o) {
        uint16_t sum = 0;
        size_t n = (s[o + 1] + 1) * 32u;
        for(size_t i = 0; i < n; i++) {
            if(i == 2 || i == 3) continue;
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + s[o + i]);
        }
        s[o + 2] = static_cast<uint8_t>(sum);
        s[o + 3] = static_cast<uint8_t>(sum >> 8);
    }
};

TEST_P(CorruptTest, DamagedBootSectorIsNoFileSystem) {
    const LBA_t vbr = fs_.volbase;
    const auto good = disk_->sector(vbr);
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        bool exfat_only, fat_only;
    };
    // Byte 75 is the fourth byte of exFAT's volume length, byte 35 the top byte of FAT's 32-bit
    // sector count. In either place 0x7F claims at least 0x7F000000 sectors.
    const Case cases[] = {
        {"boot signature", 510, 0x00, false, false},
        {"bytes per sector (FAT)", 12, 0x04, false, true},
        {"cluster size 3 (FAT)", 13, 0x03, false, true},
        {"no reserved sectors (FAT)", 14, 0x00, false, true},
        {"three FATs (FAT)", 16, 0x03, false, true},
        {"volume longer than its partition", exfat() ? 75u : 35u, 0x7F, false, false},
        {"checksum no longer matches (exFAT)", 100, 0x5A, true, false},
        {"sector shift 12 (exFAT)", 108, 12, true, false},
        {"cluster shift too large (exFAT)", 109, 16, true, false},
        {"heap past the end (exFAT)", 91, 0x7F, true, false},
    };
    for(const Case& c : cases) {
        if((c.exfat_only && !exfat()) || (c.fat_only && exfat())) continue;
        SCOPED_TRACE(c.name);
        auto bad = good;
        bad[c.at] = c.value;
        // The two bytes make 0x7FFF, a claim of 32767 sectors.
        if(c.at == 35 && GetParam().fs_type == FS_FAT12) bad[20] = 0x7F, bad[19] = 0xFF;  // FAT12 uses the 16-bit count
        disk_->put_sector(vbr, bad);
        EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM);
        FILINFO fi;
        // The failed mount leaves the work area registered, so this access tries to mount again
        // and must be refused in the same way.
        EXPECT_EQ(f_stat("0:/x", &fi), FR_NO_FILESYSTEM);
    }
    disk_->put_sector(vbr, good);
    // With the good sector back the volume mounts, so the refusals came from the changed bytes and
    // not from lasting harm.
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
}

TEST_P(CorruptTest, BrokenPartitionTableIsNoFileSystem) {
    auto mbr = disk_->sector(0);
    auto bad = mbr;
    // The table starts at byte 446 with 16 bytes per partition, and byte 4 of an entry is its
    // type; 0 marks it unused.
    bad[446 + 4] = 0;  // partition 1 unused
    disk_->put_sector(0, bad);
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM);
    bad = mbr;
    // The top byte of the 32-bit sector count: 0x40 makes it at least 0x40000000 sectors, or 512
    // GiB.
    bad[446 + 12 + 3] = 0x40;  // partition runs past the disk
    disk_->put_sector(0, bad);
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM);
    disk_->put_sector(0, mbr);
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
}

TEST_P(CorruptTest, BrokenFileChainsAreInternalErrors) {
    uint32_t first = 0;
    make_fragmented(&first);
    auto c = chain(first);
    ASSERT_EQ(c.size(), 6u);
    struct Case {
        const char* name;
        uint32_t at, value;
    };
    // Valid cluster numbers run from 2 to n_fatent - 1. The entry that ends early leaves four
    // clusters for a file whose size needs six.
    const Case cases[] = {
        {"loop back to the start", c[4], c[0]},
        {"loop onto itself", c[2], c[2]},
        {"past the last cluster", c[1], fs_.n_fatent + 3},
        {"free cluster inside", c[1], 0},
        {"ends early", c[3], eoc()},
        {"reserved value 1", c[0], 1},
    };
    for(const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t saved = fat_raw(k.at);
        set_fat_raw(k.at, k.value);
        remount();
        // The file's size alone would end the read after six clusters. With the first loop these
        // would be 0, 1, 2, 3, 4 and 0 again, so wrong data would pass as good; an error is
        // required instead.
        EXPECT_EQ(read_all("0:/a.bin"), FR_INT_ERR);
        FIL f;
        // Opening succeeds because the directory entry is intact; the damage shows once the chain
        // is followed.
        ASSERT_EQ(f_open(&f, "0:/a.bin", FA_READ | FA_WRITE), FR_OK);
        // The last byte of the sixth cluster, so the seek has to cross each link of the chain.
        EXPECT_EQ(f_lseek(&f, 6 * cluster_bytes() - 1), FR_INT_ERR);
        // The error sticks to the open file, and closing reports it again.
        EXPECT_EQ(f_close(&f), FR_INT_ERR);
        EXPECT_EQ(read_all("0:/b.bin"), FR_OK);  // the other file is fine
        // Put back on the disk alone; the remount of the next round makes the kit see it.
        set_fat_raw(k.at, saved);
    }
    // Removing a looping file stops at the loop.
    set_fat_raw(c[5], c[1]);
    remount();
    EXPECT_EQ(f_unlink("0:/a.bin"), FR_INT_ERR);
    DWORD n;
    FATFS* fp;
    // The removal stopped halfway, yet the volume stays usable and can still report its free
    // space.
    EXPECT_EQ(f_getfree("0:", &n, &fp), FR_OK);
}

TEST_P(CorruptTest, LoopingDirectoryChainIsAnInternalError) {
    // Two directories filled in turn: both grow cluster by cluster with
    // FAT chains.
    ASSERT_EQ(f_mkdir("0:/d1"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d2"), FR_OK);
    // The names need at least this much room, so three times this many files fill more than three
    // clusters. With 4096-byte clusters: 42 + 1 = 43, and 129 files take at least 12384 bytes,
    // over the 12288 of three clusters.
    const int per_cluster = static_cast<int>(cluster_bytes() / 96) + 1;  // entries of 3 slots
    for(int i = 0; i < 3 * per_cluster; i++) {
        ASSERT_EQ(write_file("0:/d1/a name of thirty characters " + std::to_string(i), {}), FR_OK);
        ASSERT_EQ(write_file("0:/d2/a name of thirty characters " + std::to_string(i), {}), FR_OK);
    }
    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/d1"), FR_OK);
    // On exFAT a contiguous directory would not use the FAT, and the loop set below would have no
    // effect.
    ASSERT_EQ(d.obj.stat & 2, 0);
    auto c = chain(d.obj.sclust);
    ASSERT_GE(c.size(), 3u);
    // Second cluster back to the first: the entries go on past it (a loop
    // behind the end-of-directory mark would never be walked).
    set_fat_raw(c[1], c[0]);
    remount();
    FRESULT r;
    list_dir("0:/d1", &r);
    EXPECT_EQ(r, FR_INT_ERR);
    EXPECT_EQ(write_file("0:/d1/new", {}), FR_INT_ERR);  // lookup and allocation stop too
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/d1/missing", &fi), FR_INT_ERR);
    // The sibling directory still lists in full, so the damage stays with the chain that has it.
    EXPECT_EQ(list_dir("0:/d2").size(), static_cast<size_t>(3 * per_cluster));
}

TEST_P(CorruptTest, EntriesThatDoNotFitTheVolume) {
    // An upper-case 8.3 name needs no long-name entries on FAT, so one short entry describes the
    // file. Written in one go, it is a contiguous run on exFAT.
    ASSERT_EQ(write_file("0:/FILE.BIN", pattern(3 * cluster_bytes(), 5)), FR_OK);
    remount();
    const LBA_t rs = root_sector();
    const auto good = disk_->sector(rs);
    const size_t o = first_entry(good);
    ASSERT_LT(o, 512u);
    struct Case {
        const char* name;
        // Gets the root's first sector, the offset of the file's entry in it and the mounted
        // volume for its limits.
        void (*apply)(std::vector<uint8_t>&, size_t, const FATFS&);
        bool checksum;  // exFAT: make the set checksum right again
        // The two differ where the entry is well formed but its values are impossible: listing
        // just reports it, while opening has to refuse it.
        FRESULT open, list;
    };
    std::vector<Case> cases;
    if(!exfat()) {
        cases = {
            {"size beyond the volume", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 31] = 0xFF; }, false,
             FR_INT_ERR, FR_OK},
            {"first cluster beyond the volume",
             [](std::vector<uint8_t>& s, size_t o, const FATFS& fs) {
                 // Bytes 26 and 27 are the low half of the first cluster, 20 and 21 the high half
                 // that FAT32 adds, giving 0xFFFF or 0x0FFFFFFF.
                 s[o + 26] = 0xFF;
                 s[o + 27] = 0xFF;
                 if(fs.fs_type == FS_FAT32) s[o + 20] = 0xFF, s[o + 21] = 0x0F;
             },
             false, FR_INT_ERR, FR_OK},
            {"data but no cluster", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 26] = s[o + 27] = s[o + 20] = s[o + 21] = 0; },
             false, FR_INT_ERR, FR_OK},
        };
    } else {
        // The stream entry follows at o + 32, with the name length in its byte 3, the valid length
        // from byte 8, the first cluster from 20 and the size from 24. Setting byte 12 or 28 thus
        // adds 4 GiB to a length. A name of 40 needs three name entries of 15 characters, while
        // FILE.BIN has one.
        cases = {
            {"set checksum wrong", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 2] ^= 0x55; }, false,
             FR_INT_ERR, FR_INT_ERR},
            {"size beyond the volume", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 32 + 28] = 0x01; }, true,
             FR_INT_ERR, FR_OK},
            {"valid length beyond the size", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 32 + 12] = 0x01; },
             true, FR_INT_ERR, FR_OK},
            {"contiguous run past the heap",
             [](std::vector<uint8_t>& s, size_t o, const FATFS& fs) {
                 // The highest valid cluster: the first of the file's three clusters still fits,
                 // the other two lie past the heap.
                 uint32_t c = fs.n_fatent - 1;
                 for(int i = 0; i < 4; i++) s[o + 32 + 20 + i] = static_cast<uint8_t>(c >> (8 * i));
             },
             true, FR_INT_ERR, FR_OK},
            {"name longer than its entries", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 32 + 3] = 40; },
             true, FR_INT_ERR, FR_INT_ERR},
            {"secondary count too small", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 1] = 1; }, true,
             FR_INT_ERR, FR_INT_ERR},
            {"stream entry missing", [](std::vector<uint8_t>& s, size_t o, const FATFS&) { s[o + 32] = 0xC1; }, true,
             FR_INT_ERR, FR_INT_ERR},
        };
    }
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = good;
        c.apply(bad, o, fs_);
        // With a correct checksum the set gets past that test, and the damaged field itself has to
        // be found out.
        if(c.checksum) fix_set_checksum(bad, o);
        disk_->put_sector(rs, bad);
        remount();
        FIL f;
        EXPECT_EQ(f_open(&f, "0:/FILE.BIN", FA_READ), c.open);
        FRESULT r;
        list_dir("0:/", &r);
        EXPECT_EQ(r, c.list);
    }
    disk_->put_sector(rs, good);
    remount();
    // The content survived each failed attempt: opening a damaged entry changed neither the data
    // nor the chain.
    EXPECT_EQ(read_file("0:/FILE.BIN"), pattern(3 * cluster_bytes(), 5));
}

// A suite name of its own, so its tests can be instantiated for one format while the inherited
// ones run on each.
class ExfatCorruptTest : public CorruptTest {};

TEST_P(ExfatCorruptTest, DamagedSystemEntriesAreNoFileSystem) {
    const LBA_t rs = root_sector();
    const auto good = disk_->sector(rs);
    // 512 stands for not found; the root's first sector must hold both entries for the offsets
    // below to be valid.
    size_t bm = 512, up = 512;
    for(size_t o = 0; o < 512; o += 32) {
        if(good[o] == 0x81) bm = o;
        if(good[o] == 0x82) up = o;
    }
    ASSERT_LT(bm, 512u);
    ASSERT_LT(up, 512u);
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Clearing bit 7 of the type byte marks an entry unused, so 0x81 becomes 0x01 and 0x82 becomes
    // 0x02. The cluster number starts at byte 20 and the length at byte 24; 0x10 in byte 26 makes
    // the table at least 1 MiB long.
    const Case cases[] = {
        {"no allocation bitmap", bm, 0x01},
        {"bitmap too short", bm + 25, 0x00},
        {"bitmap outside the heap", bm + 23, 0x7F},
        {"no up-case table", up, 0x02},
        {"up-case checksum wrong", up + 4, static_cast<uint8_t>(good[up + 4] ^ 1)},
        {"up-case table too long", up + 26, 0x10},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = good;
        bad[c.at] = c.value;
        disk_->put_sector(rs, bad);
        EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM);
    }
    // The up-case table's content itself.
    disk_->put_sector(rs, good);
    remount();
    uint32_t up_clust = good[up + 20] | good[up + 21] << 8 | good[up + 22] << 16 | static_cast<uint32_t>(good[up + 23]) << 24;
    // Clusters are counted from 2, so the heap's first sector belongs to cluster 2.
    LBA_t us = fs_.database + (up_clust - 2) * fs_.csize;
    auto t = disk_->sector(us);
    // A single flipped bit in the table, with its directory entry intact: the checksum stored
    // there no longer matches the content.
    t[100] ^= 0x40;
    disk_->put_sector(us, t);
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CorruptTest, ::testing::ValuesIn(kFormats), format_name);
// Picks the fourth format alone, as the system entries searched for above exist just on exFAT.
INSTANTIATE_TEST_SUITE_P(Exfat, ExfatCorruptTest, ::testing::Values(kFormats[3]), format_name);

}  // namespace
}  // namespace fatfs_test
