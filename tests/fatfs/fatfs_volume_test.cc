// Volume-level operations: format choice by size and by option, fdisk
// layout and two volumes on one card, labels, free space, the driver table.
#include "fatfs_fixture.h"
#include "ff_gen_drv.h"

namespace fatfs_test {
namespace {

// Partitions, formats and mounts RAM disks, then compares raw sectors, mounted volume state and
// result codes with what is expected. Card tests mostly build the disk and its partition table
// with card(), read the table back with part(), and run f_mkfs before f_mount, which needs a
// formatted volume. TearDown drops both volumes before the disk is detached, because FatFs keeps
// pointers to fs0_ and fs1_. The label and free-space tests run once per entry of kFormats, and
// the last test exercises the driver table alone, with stub drivers.
class Card : public ::testing::Test {
protected:
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        attach(nullptr);
    }
    // p1 and p2 are sector counts, or percentages of the card when 100 or less; a zero ends the
    // list. The assignment destroys the previous disk, so the new one is attached before anything
    // touches the drive again.
    void card(uint64_t sectors, LBA_t p1, LBA_t p2 = 0) {
        disk_ = std::make_unique<RamDisk>(sectors);
        attach(disk_.get());
        LBA_t t[4] = {p1, p2, 0, 0};
        ASSERT_EQ(f_fdisk(0, t, work_), FR_OK);
    }
    struct Part {
        BYTE type;
        uint32_t start, size;
    };
    // Decodes entry i (0 to 3) of the MBR partition table, which starts at byte 446 with 16 bytes
    // per entry: part(1) reads from byte 462. The type is at byte 4, the first sector at 8 and the
    // sector count at 12, both little endian. The top byte is cast before its shift so that it
    // cannot land in the sign bit of an int.
    Part part(int i) {
        auto s = disk_->sector(0);
        const uint8_t* e = s.data() + 446 + 16 * i;
        auto l32 = [](const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; };
        return {e[4], l32(e + 8), l32(e + 12)};
    }
    std::unique_ptr<RamDisk> disk_;
    FATFS fs0_{}, fs1_{};
    BYTE work_[512];  // the firmware formats with a one-sector work buffer
};

TEST_F(Card, FdiskLaysOutTheBackupAndDataPartitions) {
    // The two sizes add up to the whole card, but the first partition only starts at sector 2048,
    // so the second must come out 2048 sectors short: 1473664 instead of 1475712.
    card(2000000, 524288, 2000000 - 524288);
    auto s = disk_->sector(0);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    Part a = part(0), b = part(1), c = part(2);
    EXPECT_EQ(a.start, 2048u);
    EXPECT_EQ(a.size, 524288u);
    EXPECT_EQ(b.start, 2048u + 524288u);                // next 1 MiB boundary
    EXPECT_EQ(b.size, 2000000u - 2048u - 524288u);      // cut at the end of the card
    EXPECT_EQ(c.type, 0);
    MKFS_PARM ex{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &ex, work_, sizeof(work_)), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &ex, work_, sizeof(work_)), FR_OK);
    EXPECT_EQ(part(0).type, 0x07);
    EXPECT_EQ(part(1).type, 0x07);

    // Two independent volumes.
    ASSERT_EQ(f_mount(&fs0_, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1_, "1:/", 1), FR_OK);
    EXPECT_EQ(fs0_.fs_type, FS_EXFAT);
    EXPECT_EQ(fs1_.fs_type, FS_EXFAT);
    EXPECT_EQ(fs0_.volbase, 2048u);
    EXPECT_EQ(fs1_.volbase, 2048u + 524288u);
    // Same name, different length and content: a mix-up between the two volumes would show when
    // reading back.
    ASSERT_EQ(write_file("0:/same name", pattern(70000, 1)), FR_OK);
    ASSERT_EQ(write_file("1:/same name", pattern(90000, 2)), FR_OK);
    EXPECT_EQ(read_file("0:/same name"), pattern(70000, 1));
    EXPECT_EQ(read_file("1:/same name"), pattern(90000, 2));
    DWORD f0, f1;
    FATFS* fp;
    ASSERT_EQ(f_getfree("0:/", &f0, &fp), FR_OK);
    EXPECT_EQ(fp, &fs0_);
    ASSERT_EQ(f_getfree("1:/", &f1, &fp), FR_OK);
    EXPECT_EQ(fp, &fs1_);
    // Cluster numbers start at 2, so n_fatent - 2 is the number of clusters. The free count must
    // be below it, as the file and exFAT's own structures take some.
    EXPECT_LT(f0, fs0_.n_fatent - 2);
    EXPECT_LT(f1, fs1_.n_fatent - 2);
    ASSERT_EQ(f_unlink("0:/same name"), FR_OK);
    EXPECT_EQ(read_file("1:/same name"), pattern(90000, 2));

    // Percentages, and a table that leaves no room.
    card(100000, 50, 100);
    // 50 percent of 100000 sectors. The partition ends at 2048 + 50000 = 52048, which rounds up to
    // 26 * 2048 = 53248 for the next start; the second asks for 100 percent and is cut to the
    // remaining 46752.
    EXPECT_EQ(part(0).size, 50000u);
    EXPECT_EQ(part(1).start, 53248u);
    EXPECT_EQ(part(1).size, 100000u - 53248u);
    // The first entry already takes everything up to the end of the card, so there is no start
    // left for the second.
    LBA_t tight[4] = {100000, 5000, 0, 0};
    EXPECT_EQ(f_fdisk(0, tight, work_), FR_MKFS_ABORTED);
    EXPECT_EQ(f_fdisk(0, nullptr, work_), FR_INVALID_PARAMETER);
}

TEST_F(Card, MkfsAnyChoosesTheTypeBySize) {
    struct Case {
        uint64_t part_sectors;
        BYTE type;
        BYTE mbr_type;
    };
    const Case cases[] = {
        {2880, FS_FAT12, 0x01},             // a floppy's worth
        {8192, FS_FAT16, 0x04},             // 4 MiB
        {524288, FS_FAT16, 0x06},           // 256 MiB
        {2 * 1024 * 2048, FS_FAT32, 0x0C},  // 2 GiB: FAT16 would need 64 KiB clusters
        {8ull * 1024 * 2048, FS_FAT32, 0x0C},
        {64ull * 1024 * 2048, FS_EXFAT, 0x07},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.part_sectors);
        // The extra 2048 sectors are the gap before the first partition; without them the
        // partition would be cut and miss the size under test.
        card(c.part_sectors + 2048, static_cast<LBA_t>(c.part_sectors));
        ASSERT_EQ(f_mkfs("0:", nullptr, work_, sizeof(work_)), FR_OK);
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        BYTE want = c.type;
        EXPECT_EQ(fs0_.fs_type, want);
        EXPECT_EQ(part(0).type, c.mbr_type);
        // csize counts 512-byte sectors. The bound is 128 KiB for exFAT and 32 KiB for the FAT
        // types.
        EXPECT_LE(fs0_.csize * 512u, want == FS_EXFAT ? 128u * 1024 : 32u * 1024);
        // Every type keeps its clusters away from the type limits.
        DWORD n = fs0_.n_fatent - 2;
        // A FAT volume's type follows from its cluster count alone: below 4085 is FAT12, below
        // 65525 FAT16, anything above FAT32. A margin of 16 keeps a slightly different count
        // elsewhere from changing the type.
        if(want == FS_FAT12) { EXPECT_LT(n, 4085u - 16); }
        if(want == FS_FAT16) { EXPECT_TRUE(n > 4085 + 16 && n < 65525 - 16) << n; }
        if(want == FS_FAT32) { EXPECT_GT(n, 65525u + 16); }
        ASSERT_EQ(write_file("0:/probe.bin", pattern(5000, 1)), FR_OK);
        EXPECT_EQ(read_file("0:/probe.bin"), pattern(5000, 1));
        f_unmount("0:");
    }
}

TEST_F(Card, MkfsOptions) {
    struct Case {
        const char* name;
        // In order: format bits, number of FATs, data alignment, root entries, cluster size in
        // bytes. Zero leaves the choice to f_mkfs.
        MKFS_PARM opt;
        uint64_t part_sectors;
        FRESULT res;
        BYTE type;
        // Sectors per cluster, so 1 MiB clusters read as 2048. Rows that expect an error leave
        // type and csize at 0, and the loop skips them before the mount.
        WORD csize;
    };
    // The large FAT rows follow from the FAT16 cluster limit: 3 GiB in 64 KiB clusters gives
    // 49152, which fits, while 8 GiB gives 131072, which does not.
    const Case cases[] = {
        {"exFAT only on a small volume", {FM_EXFAT, 0, 0, 0, 0}, 16384, FR_OK, FS_EXFAT, 8},
        {"exFAT only, 256 MiB: 32 KiB clusters", {FM_EXFAT, 0, 0, 0, 0}, 524288, FR_OK, FS_EXFAT, 64},
        {"exFAT given 1 MiB clusters", {FM_EXFAT, 0, 0, 0, 1 << 20}, 524288, FR_OK, FS_EXFAT, 2048},
        {"any with 128 KiB clusters becomes exFAT", {FM_ANY, 0, 0, 0, 128 * 1024}, 524288, FR_OK, FS_EXFAT, 256},
        {"FAT32 only, given 4 KiB", {FM_FAT32, 0, 0, 0, 4096}, 1 << 20, FR_OK, FS_FAT32, 8},
        {"FAT32 only, too small", {FM_FAT32, 0, 0, 0, 0}, 8192, FR_MKFS_ABORTED, 0, 0},
        {"FAT only, 64 KiB clusters on 3 GiB", {FM_FAT, 0, 0, 0, 0}, 3u << 21, FR_OK, FS_FAT16, 128},
        {"FAT only, too big", {FM_FAT, 0, 0, 0, 0}, 8u << 21, FR_MKFS_ABORTED, 0, 0},
        {"cluster size not a power of two", {FM_ANY, 0, 0, 0, 3000}, 16384, FR_INVALID_PARAMETER, 0, 0},
        {"no format bit", {FM_SFD, 0, 0, 0, 0}, 16384, FR_INVALID_PARAMETER, 0, 0},
        {"three FATs", {FM_FAT, 3, 0, 0, 0}, 16384, FR_INVALID_PARAMETER, 0, 0},
        {"two FATs", {FM_FAT, 2, 0, 0, 0}, 16384, FR_OK, FS_FAT16, 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card(c.part_sectors + 2048, static_cast<LBA_t>(c.part_sectors));
        ASSERT_EQ(f_mkfs("0:", &c.opt, work_, sizeof(work_)), c.res);
        if(c.res != FR_OK) continue;
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        EXPECT_EQ(fs0_.fs_type, c.type);
        EXPECT_EQ(fs0_.csize, c.csize);
        if(c.opt.n_fat == 2) { EXPECT_EQ(fs0_.n_fats, 2); }
        f_unmount("0:");
    }
    EXPECT_EQ(f_mkfs("0:", nullptr, nullptr, 0), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("5:", nullptr, work_, sizeof(work_)), FR_INVALID_DRIVE);
}

TEST_F(Card, MkfsOnAMountedVolumeNeedsAFreshMount) {
    card(70000, 65536);
    ASSERT_EQ(f_mkfs("0:", nullptr, work_, sizeof(work_)), FR_OK);
    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    ASSERT_EQ(write_file("0:/old", pattern(100, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/old", FA_READ), FR_OK);
    MKFS_PARM ex{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &ex, work_, sizeof(work_)), FR_OK);
    BYTE b;
    UINT n;
    // f was opened under the previous mount. Its cluster numbers mean nothing on the new volume,
    // so the read must be refused.
    EXPECT_EQ(f_read(&f, &b, 1, &n), FR_INVALID_OBJECT);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/old", &fi), FR_NO_FILE);  // mounted again, empty exFAT now
    EXPECT_EQ(fs0_.fs_type, FS_EXFAT);
}

TEST_F(Card, NoVolumeNoPartitionNoDisk) {
    disk_ = std::make_unique<RamDisk>(10000);
    attach(disk_.get());
    EXPECT_EQ(f_mount(&fs0_, "0:", 1), FR_NO_FILESYSTEM);  // blank card
    card(20000, 8000, 8000);
    EXPECT_EQ(f_mount(&fs0_, "0:", 1), FR_NO_FILESYSTEM);  // partitioned, not formatted
    EXPECT_EQ(f_mount(&fs0_, "0:", 0), FR_OK);              // lazy: nothing checked yet
    FILINFO fi;
    // The lazy mount only registered fs0_; the first access does the real mount, so the error
    // surfaces here.
    EXPECT_EQ(f_stat("0:/x", &fi), FR_NO_FILESYSTEM);
    disk_->not_ready = true;
    EXPECT_EQ(f_stat("0:/x", &fi), FR_NOT_READY);
    disk_->not_ready = false;
    EXPECT_EQ(f_mount(&fs0_, "3:", 1), FR_INVALID_DRIVE);
    // A volume at sector 0 (no partition table) mounts when VolToPart asks
    // for any volume on the drive, and not as partition 1.
    disk_ = std::make_unique<RamDisk>(20000);
    attach(disk_.get());
    // VolToPart is global, so it has to go back to 1 for later tests. The checks in between are
    // EXPECT, which do not leave the function, so the reset below is reached even if one fails.
    VolToPart[0].pt = 0;
    MKFS_PARM sfd{FM_FAT | FM_SFD, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("0:", &sfd, work_, sizeof(work_)), FR_OK);
    EXPECT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    EXPECT_EQ(fs0_.volbase, 0u);
    VolToPart[0].pt = 1;
    EXPECT_EQ(f_mount(&fs0_, "0:", 1), FR_NO_FILESYSTEM);
}

class LabelTest : public VolumeTest {};

TEST_P(LabelTest, SetGetAndRemove) {
    // Room for the 11-character limit even at three bytes per character, plus the terminating
    // zero: 11 * 3 + 1.
    char label[34];
    DWORD vsn = 0, vsn2 = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, &vsn2), FR_OK);
    // FAT labels are upper case; exFAT keeps the case.
    EXPECT_STREQ(label, GetParam().fs_type == FS_EXFAT ? "Vantrel SD" : "VANTREL SD");
    EXPECT_EQ(vsn, vsn2);
    ASSERT_EQ(f_setlabel("Other  "), FR_OK);  // volume 0 by default; trailing spaces dropped
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, GetParam().fs_type == FS_EXFAT ? "Other" : "OTHER");
    EXPECT_EQ(list_dir("0:/").size(), 0u);  // the label is no directory entry to list
    // Twelve characters, one over the limit.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:bad*label"), FR_INVALID_NAME);
    // Nothing after the drive prefix removes the label.
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    if(GetParam().fs_type != FS_EXFAT) {
        ASSERT_EQ(f_setlabel("0:a.b"), FR_INVALID_NAME);  // FAT labels have no dots
    } else {
        ASSERT_EQ(f_setlabel("0:a.b"), FR_OK);
    }
}

TEST_P(LabelTest, FreeSpaceFollowsAllocation) {
    FATFS* fp = nullptr;
    DWORD n0;
    ASSERT_EQ(f_getfree("0:", &n0, &fp), FR_OK);
    ASSERT_EQ(fp, &fs_);
    EXPECT_EQ(fp->fs_type, GetParam().fs_type);
    // A fresh volume uses the root directory's cluster (FAT32), or the
    // bitmap, up-case table and root (exFAT), and nothing else.
    DWORD total = fp->n_fatent - 2;
    // On FAT12 and FAT16 the root directory lies in a fixed area outside the clusters, so every
    // cluster is free.
    if(GetParam().fs_type == FS_FAT12 || GetParam().fs_type == FS_FAT16) { EXPECT_EQ(n0, total); }
    if(GetParam().fs_type == FS_FAT32) { EXPECT_EQ(n0, total - 1); }
    if(GetParam().fs_type == FS_EXFAT) { EXPECT_LT(total - n0, 8u); }
    // One byte past ten full clusters needs an eleventh, hence n0 - 11 below.
    ASSERT_EQ(write_file("0:/f", pattern(10 * cluster_bytes() + 1, 1)), FR_OK);
    EXPECT_EQ(free_clusters(), n0 - 11);
    // The count survives a fresh mount (recounted, or FAT32's FSInfo).
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    EXPECT_EQ(free_clusters(), n0 - 11);
    ASSERT_EQ(f_unlink("0:/f"), FR_OK);
    EXPECT_EQ(free_clusters(), n0);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, LabelTest, ::testing::ValuesIn(kFormats), format_name);

DSTATUS nop_status(BYTE) { return 0; }
DRESULT nop_rw(BYTE, BYTE*, DWORD, UINT) { return RES_OK; }
DRESULT nop_w(BYTE, const BYTE*, DWORD, UINT) { return RES_OK; }
DRESULT nop_ioctl(BYTE, BYTE, void*) { return RES_OK; }
// Unit number of the last lun_status call; the start value matches neither unit linked in the
// test.
BYTE g_last_lun = 0xFF;
DSTATUS lun_status(BYTE lun) {
    g_last_lun = lun;
    return 0;
}

TEST(DriverTable, LinksTwoSlotsAndDispatchesByDrive) {
    attach(nullptr);
    // Take the test disk's links out for the duration of this test.
    char p[4] = "0:/";
    // FATFS_UnLinkDriver returns nonzero for an empty slot, so slot 1 is tried when slot 0 has
    // nothing. With both linked, the first pass frees slot 0 and the second falls through to slot
    // 1.
    while(FATFS_GetAttachedDriversNbr() > 0) {
        p[0] = '0';
        if(FATFS_UnLinkDriver(p) != 0) {
            p[0] = '1';
            FATFS_UnLinkDriver(p);
        }
    }
    // lun_status sits in the status position, so disk_status reveals which unit a drive number
    // reached; nop_status stands in for initialize.
    const Diskio_drvTypeDef a = {nop_status, lun_status, nop_rw, nop_w, nop_ioctl};
    char path0[4] = "xxx", path1[4] = "yyy", path2[4] = "zzz";
    // Units 7 and 9 differ from slots 0 and 1, so passing the drive number on in place of the unit
    // would be noticed.
    EXPECT_EQ(FATFS_LinkDriverEx(&a, path0, 7), 0);
    EXPECT_STREQ(path0, "0:/");
    EXPECT_EQ(FATFS_LinkDriverEx(&a, path1, 9), 0);
    EXPECT_STREQ(path1, "1:/");
    EXPECT_EQ(FATFS_LinkDriverEx(&a, path2, 1), 1);  // no third slot
    // A refused link must leave the caller's path as it was.
    EXPECT_STREQ(path2, "zzz");
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 2);
    disk_status(1);
    EXPECT_EQ(g_last_lun, 9);  // drive 1 is slot 1, with its unit
    disk_status(0);
    EXPECT_EQ(g_last_lun, 7);
    EXPECT_EQ(disk_status(2), STA_NOINIT);
    EXPECT_EQ(FATFS_UnLinkDriver(path0), 0);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    // The empty slot has to be caught before any driver call; the null buffer is never used.
    EXPECT_EQ(disk_read(0, nullptr, 0, 1), RES_PARERR);
    EXPECT_EQ(FATFS_UnLinkDriver(path0), 1);
    // Slot 1 is still taken, so the link must pick the free slot, not the one after the last link.
    EXPECT_EQ(FATFS_LinkDriver(&a, path2), 0);  // the freed slot again
    EXPECT_STREQ(path2, "0:/");
    EXPECT_EQ(FATFS_UnLinkDriver(path2), 0);
    EXPECT_EQ(FATFS_UnLinkDriver(path1), 0);
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 0);
}

}  // namespace
}  // namespace fatfs_test
