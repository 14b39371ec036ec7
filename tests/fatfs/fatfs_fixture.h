// Shared fixture of the kit's unit tests: a RAM disk with an MBR, partition
// 1 formatted as one of the four volume types and mounted as "0:".
#pragma once

#include <test_data.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ff.h"
#include "test_disk.h"

namespace fatfs_test {

// au is the cluster size in bytes handed to f_mkfs, where 0 leaves the choice to it. fs_type is
// what the mounted volume must report, so a case whose sizes yield another FAT type fails in
// format().
struct FormatCase {
    const char* name;
    BYTE fmt;
    DWORD au;
    LBA_t part_sectors;
    BYTE fs_type;
};

// Small clusters so that modest files span many of them.
inline const FormatCase kFormats[] = {
    {"FAT12", FM_FAT, 4096, 12288, FS_FAT12},
    {"FAT16", FM_FAT, 0, 65536, FS_FAT16},
    {"FAT32", FM_FAT32, 0, 140000, FS_FAT32},
    {"exFAT", FM_EXFAT, 0, 32768, FS_EXFAT},
};

using test_data::pattern;

// The file is closed even after a failed write, and the first error wins: the write's, then a
// short count, then the close's. f_write reports a full volume as FR_OK with a short count, hence
// the check that turns it into FR_DENIED.
inline FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if(r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    FRESULT c = f_close(&f);
    if(r == FR_OK && bw != data.size()) r = FR_DENIED;
    return r != FR_OK ? r : c;
}

// On a failed open the result is empty; on a failed or short read it still has the file's full
// size, so a caller that needs to tell these from a good read must pass res.
inline std::vector<uint8_t> read_file(const std::string& path, FRESULT* res = nullptr) {
    FIL f;
    std::vector<uint8_t> out;
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if(r == FR_OK) {
        out.resize(static_cast<size_t>(f_size(&f)));
        UINT br = 0;
        r = f_read(&f, out.data(), static_cast<UINT>(out.size()), &br);
        if(r == FR_OK && br != out.size()) r = FR_INT_ERR;
        f_close(&f);
    }
    if(res) *res = r;
    return out;
}

inline std::vector<std::string> list_dir(const std::string& path, FRESULT* res = nullptr) {
    DIR d;
    std::vector<std::string> names;
    FRESULT r = f_opendir(&d, path.c_str());
    while(r == FR_OK) {
        FILINFO fi;
        r = f_readdir(&d, &fi);
        if(r != FR_OK || fi.fname[0] == 0) break;
        names.push_back(fi.fname);
    }
    if(r == FR_OK) r = f_closedir(&d);
    if(res) *res = r;
    return names;
}

class VolumeTest : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override { format(GetParam()); }
    // Volumes are unregistered while the disk is still attached, and the disk is detached before
    // the members fs_ and disk_ are destroyed.
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        attach(nullptr);
    }
    void format(const FormatCase& fc) {
        disk_ = std::make_unique<RamDisk>(static_cast<uint64_t>(fc.part_sectors) + 4096);
        attach(disk_.get());
        LBA_t table[4] = {fc.part_sectors, 0, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work_), FR_OK);
        MKFS_PARM p{fc.fmt, 0, 0, 0, fc.au};
        ASSERT_EQ(f_mkfs("0:", &p, work_, sizeof(work_)), FR_OK);
        // Option 1 mounts at once rather than at first access, so fs_type is already set for the
        // check below.
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(fs_.fs_type, fc.fs_type);
    }
    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* f = nullptr;
        EXPECT_EQ(f_getfree("0:", &n, &f), FR_OK);
        return n;
    }
    DWORD cluster_bytes() const { return fs_.csize * 512u; }

    std::unique_ptr<RamDisk> disk_;
    FATFS fs_{};
    BYTE work_[4096];
};

inline std::string format_name(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; }

}  // namespace fatfs_test
