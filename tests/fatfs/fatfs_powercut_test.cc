// Power cuts on exFAT: the update of powercut_workload.h cut at every
// sector write (the sector in flight torn) and stopped by a card that
// refuses every write from some point on (what the kit had pending never
// gets written). The next mount must find the volume dirty, repair it,
// leave every file in its old or new state, mark it clean, and give every
// cluster back when everything is removed.
#include <gtest/gtest.h>

#include "powercut_workload.h"

namespace fatfs_test {
namespace {

bool volume_dirty(RamDisk& d) { return (d.sector(2048)[106] & 2) != 0; }

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::make_unique<RamDisk>(CutVolume::kPartSectors + 4096);
        attach(base_.get());
        LBA_t table[4] = {CutVolume::kPartSectors, 0, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work_), FR_OK);
        MKFS_PARM p{FM_EXFAT, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &p, work_, sizeof(work_)), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        FATFS* f;
        ASSERT_EQ(f_getfree("0:", &empty_free_, &f), FR_OK);
        CutVolume::make_base();
        f_unmount("0:");
        ASSERT_FALSE(volume_dirty(*base_));
        // How many sector writes the whole update makes.
        disk_ = std::make_unique<RamDisk>(1);
        disk_->copy_from(*base_);
        attach(disk_.get());
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(CutVolume::update(), FR_OK);
        total_writes_ = disk_->sectors_written;
        total_calls_ = disk_->write_calls;
        f_unmount("0:");
        ASSERT_FALSE(volume_dirty(*disk_));
    }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        attach(nullptr);
    }

    // After the cut: power back, mount, check, empty the volume.
    void expect_recovered() {
        disk_->power_lost = false;
        disk_->fail_writes_after = -1;
        f_mount(nullptr, "0:", 0);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        EXPECT_FALSE(volume_dirty(*disk_)) << "the repair was not sure of the volume";
        CutVolume::expect_old_or_new();
        CutVolume::remove_all("0:");
        DWORD free_now = 0;
        FATFS* f;
        ASSERT_EQ(f_getfree("0:", &free_now, &f), FR_OK);
        EXPECT_EQ(free_now, empty_free_) << "clusters lost or given away twice";
        f_unmount("0:");
    }

    std::unique_ptr<RamDisk> base_, disk_;
    FATFS fs_{};
    DWORD empty_free_ = 0;
    uint64_t total_writes_ = 0, total_calls_ = 0;
    BYTE work_[4096];
};

TEST_F(PowerCut, EveryCutPointLeavesOldOrNewStateAndACleanVolume) {
    ASSERT_GT(total_writes_, 100u);
    for(uint64_t n = 1; n <= total_writes_; n++) {
        SCOPED_TRACE("cut at sector write " + std::to_string(n) + " of " + std::to_string(total_writes_));
        disk_->copy_from(*base_);
        attach(disk_.get());
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        disk_->cut_at_sector_write = n;
        disk_->torn_bytes = static_cast<uint32_t>(16 * (1 + n * 7 % 31));  // tears at many places of a sector
        EXPECT_NE(CutVolume::update(), FR_OK);
        ASSERT_TRUE(disk_->power_lost);
        expect_recovered();
        if(HasFailure()) break;  // one cut point's story is enough
    }
}

TEST_F(PowerCut, ACardThatStopsTakingWritesLosesOnlyWhatWasPending) {
    // The run goes on after the first refused write (every later write is
    // refused too), as when one data error leaves the card dead.
    for(uint64_t n = 0; n < total_calls_; n += 3) {
        SCOPED_TRACE("writes refused after " + std::to_string(n));
        disk_->copy_from(*base_);
        attach(disk_.get());
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        disk_->fail_writes_after = static_cast<int64_t>(n);
        EXPECT_NE(CutVolume::update(), FR_OK);
        expect_recovered();
        if(HasFailure()) break;
    }
}

TEST_F(PowerCut, VolumeIsDirtyOnlyWhileChangesAreUnderWay) {
    disk_->copy_from(*base_);
    attach(disk_.get());
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/keep/log.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT n;
    auto more = pattern(5000, 9);
    ASSERT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &n), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    EXPECT_TRUE(volume_dirty(*disk_)) << "a file is still open for writing";
    FIL r;
    ASSERT_EQ(f_open(&r, "0:/keep/untouched.txt", FA_READ), FR_OK);  // readers do not count
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_FALSE(volume_dirty(*disk_));
    ASSERT_EQ(f_close(&r), FR_OK);
    ASSERT_EQ(f_mkdir("0:/another"), FR_OK);
    EXPECT_FALSE(volume_dirty(*disk_));
    // Deferred: a caller that writes one file after another marks the
    // volume clean itself once it is idle.
    fs_.defer_clean = 1;
    ASSERT_EQ(write_file("0:/keep/one.txt", pattern(100, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/keep/two.txt", pattern(100, 2)), FR_OK);
    EXPECT_TRUE(volume_dirty(*disk_));
    disk_->reset_counters();
    ASSERT_EQ(f_settle("0:"), FR_OK);
    EXPECT_FALSE(volume_dirty(*disk_));
    EXPECT_EQ(disk_->sectors_written, 1u) << "only the flag: the files were synced";
    ASSERT_EQ(f_open(&f, "0:/keep/three.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, more.data(), 10, &n), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    ASSERT_EQ(f_settle("0:"), FR_OK);
    EXPECT_TRUE(volume_dirty(*disk_)) << "a file is still open for writing";
    ASSERT_EQ(f_close(&f), FR_OK);
    fs_.defer_clean = 0;
    // A dirty volume without damage: the mount checks it and marks it clean.
    auto boot = disk_->sector(2048);
    boot[106] |= 2;
    disk_->put_sector(2048, boot);
    f_unmount("0:");
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    EXPECT_FALSE(volume_dirty(*disk_));
    EXPECT_EQ(read_file("0:/keep/untouched.txt"), pattern(777, 4));
}

}  // namespace
}  // namespace fatfs_test
