// A card update in small, for power cuts: an exFAT volume with an older
// file set, then removals, new folders, files with long names (entry sets
// across sectors), a folder that outgrows its cluster, an append and a
// truncation. Shared by the unit test (every cut point) and the interop
// test (fsck.exfat on a sample of them).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fatfs_fixture.h"

namespace fatfs_test {

struct CutVolume {
    static constexpr LBA_t kPartSectors = 32768;  // 16 MiB, 4 KiB clusters

    // Long names: 9-entry sets, so most cross a sector boundary.
    static std::string new_name(int i) {
        return "0:/new/sub/a resource with a name long enough for several name entries, number " + std::to_string(i) +
               ".bin";
    }
    static std::vector<uint8_t> new_data(int i) { return pattern(static_cast<size_t>(i) * 1531 % 20000 + 1, 500 + i); }
    static constexpr int kNewFiles = 18;  // 162 entries: the folder needs a second cluster

    static std::vector<uint8_t> log_old() { return pattern(3000, 1); }
    static std::vector<uint8_t> log_more() { return pattern(9000, 2); }
    static std::vector<uint8_t> trunc_old() { return pattern(20000, 3); }
    static constexpr size_t kTruncTo = 5000;

    // The volume before the update.
    static void make_base() {
        ASSERT_EQ(f_mkdir("0:/old"), FR_OK);
        for(int i = 0; i < 5; i++) ASSERT_EQ(write_file("0:/old/file " + std::to_string(i), pattern(5000 + i, 10 + i)), FR_OK);
        ASSERT_EQ(f_mkdir("0:/keep"), FR_OK);
        ASSERT_EQ(write_file("0:/keep/log.txt", log_old()), FR_OK);
        ASSERT_EQ(write_file("0:/keep/trunc.bin", trunc_old()), FR_OK);
        ASSERT_EQ(write_file("0:/keep/untouched.txt", pattern(777, 4)), FR_OK);
    }

    // The update; stops at the first failure (the power is gone).
    static FRESULT update() {
        FRESULT r;
        for(int i = 0; i < 5; i++)
            if((r = f_unlink(("0:/old/file " + std::to_string(i)).c_str())) != FR_OK) return r;
        if((r = f_unlink("0:/old")) != FR_OK) return r;
        if((r = f_mkdir("0:/new")) != FR_OK) return r;
        if((r = f_mkdir("0:/new/sub")) != FR_OK) return r;
        for(int i = 0; i < kNewFiles; i++)
            if((r = write_file(new_name(i), new_data(i))) != FR_OK) return r;
        if((r = write_file("0:/keep/log.txt", log_more(), FA_WRITE | FA_OPEN_APPEND)) != FR_OK) return r;
        FIL f;
        if((r = f_open(&f, "0:/keep/trunc.bin", FA_WRITE | FA_READ)) != FR_OK) return r;
        if((r = f_lseek(&f, kTruncTo)) != FR_OK) return r;
        if((r = f_truncate(&f)) != FR_OK) return r;
        return f_close(&f);
    }

    // What any cut may leave: each file in its old or its new state, or (a
    // new file) not there or still empty; the tree walks cleanly.
    static void expect_old_or_new() {
        std::vector<uint8_t> log = log_old(), more = log_more();
        std::vector<uint8_t> log_new = log;
        log_new.insert(log_new.end(), more.begin(), more.end());
        FRESULT r;
        auto got = read_file("0:/keep/log.txt", &r);
        EXPECT_EQ(r, FR_OK);
        EXPECT_TRUE(got == log || got == log_new) << "log.txt: " << got.size() << " bytes";
        std::vector<uint8_t> tr = trunc_old(), tr_new(tr.begin(), tr.begin() + kTruncTo);
        got = read_file("0:/keep/trunc.bin", &r);
        EXPECT_EQ(r, FR_OK);
        EXPECT_TRUE(got == tr || got == tr_new) << "trunc.bin: " << got.size() << " bytes";
        EXPECT_EQ(read_file("0:/keep/untouched.txt", &r), pattern(777, 4));
        EXPECT_EQ(r, FR_OK);
        auto old = list_dir("0:/old", &r);
        if(r == FR_OK) {
            for(const auto& n : old) {
                int i = n.back() - '0';
                EXPECT_EQ(read_file("0:/old/" + n), pattern(5000 + i, 10 + i)) << n;
            }
        } else {
            EXPECT_EQ(r, FR_NO_PATH);
        }
        for(int i = 0; i < kNewFiles; i++) {
            got = read_file(new_name(i), &r);
            if(r == FR_NO_FILE || r == FR_NO_PATH) continue;
            EXPECT_EQ(r, FR_OK) << new_name(i);
            if(!got.empty()) {
                EXPECT_EQ(got, new_data(i)) << new_name(i);
            }
        }
    }

    // Removes everything: every cluster must come back.
    static void remove_all(const std::string& dir) {
        FRESULT r;
        DIR d;
        std::vector<std::pair<std::string, bool>> items;
        ASSERT_EQ(f_opendir(&d, dir.c_str()), FR_OK) << dir;
        FILINFO fi;
        while((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) items.push_back({fi.fname, (fi.fattrib & AM_DIR) != 0});
        ASSERT_EQ(r, FR_OK);
        f_closedir(&d);
        for(const auto& [n, is_dir] : items) {
            if(is_dir) remove_all(dir + "/" + n);
            ASSERT_EQ(f_unlink((dir + "/" + n).c_str()), FR_OK) << n;
        }
    }
};

}  // namespace fatfs_test
