// Interop with the standard Linux FAT/exFAT tools, both ways, on sparse
// image files: volumes we partition and format pass fsck and read back
// with other readers; volumes the tools make (and a real exFAT driver
// fills) read back byte-identical through the kit and take its writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fatfs_fixture.h"
#include "powercut_workload.h"

#include <peer_tools.h>
#include <test_data.h>

namespace fatfs_test {
namespace {

namespace fsys = std::filesystem;
using Tree = std::map<std::string, std::vector<uint8_t>>;  // volume path ("a/b.txt", UTF-8) -> content

// The command's exit status, with its output and errors in *out. Names
// cross in UTF-8: the tools convert with the locale's character set.
int run(const std::string& cmd, std::string* out = nullptr) {
    return test_data::run("LC_ALL=C.UTF-8 " + cmd + " 2>&1", out);
}

// Differences between two trees, for a readable failure message.
std::string tree_diff(const Tree& got, const Tree& want) {
    // The first pass finds files that are missing or differ, the second those that were not
    // expected. An empty result means equal trees, which is what the tests compare against; two
    // files of one size can still be listed as differing.
    std::string d;
    for(const auto& [k, v] : want) {
        auto it = got.find(k);
        if(it == got.end())
            d += "missing: " + k + "\n";
        else if(it->second != v)
            d += "differs: " + k + " (" + std::to_string(it->second.size()) + " vs " + std::to_string(v.size()) + " bytes)\n";
    }
    for(const auto& [k, v] : got)
        if(!want.count(k)) d += "extra: " + k + "\n";
    return d;
}


std::string q(const std::string& s) {  // shell quoting
    std::string r = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for(char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Names from outside: Latin with diacritics, CJK and an emoji (a surrogate
// pair in UTF-16).
const char* const kGrusse = "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9.txt";
const char* const kCjk = "\xE6\x9B\xB4\xE6\x96\xB0\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin";
const char* const kEmoji = "smile \xF0\x9F\x98\x80.png";
// Used as a folder name. The FUSE test spells it in upper case, the accented letter included, to
// check that lookup ignores case.
const char* const kMises = "Mises \xC3\xA0 jour";

// Reads a host file, where read_file of the fixture reads through the kit; spill is the writing
// side.
std::vector<uint8_t> slurp(const std::string& path) { return test_data::read_file(path); }

void spill(const std::string& path, const std::vector<uint8_t>& data) { test_data::write_file(path, data); }

// Everything below `vol` ("0:"), read through the kit.
void walk(const std::string& vol, const std::string& dir, Tree* tree, std::vector<std::string>* dirs) {
    // Subfolders are gathered first and entered after f_closedir, so the recursion holds no
    // directory open. Folders go to dirs when it is given, never to tree, so an empty folder
    // leaves no trace in a Tree comparison.
    DIR d;
    ASSERT_EQ(f_opendir(&d, (vol + "/" + dir).c_str()), FR_OK) << dir;
    FILINFO fi;
    std::vector<std::string> subs;
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        // At the root the name stands alone, so keys read a.txt and not /a.txt and match the
        // expected trees.
        std::string p = dir.empty() ? fi.fname : dir + "/" + fi.fname;
        if(fi.fattrib & AM_DIR)
            subs.push_back(p);
        else
            (*tree)[p] = read_file(vol + "/" + p);
    }
    f_closedir(&d);
    for(const auto& s : subs) {
        if(dirs) dirs->push_back(s);
        walk(vol, s, tree, dirs);
    }
}

// One image file, card.img, is used from both sides: the kit reaches it through disk_, the host
// tools by its path. The tests unmount before they let a tool read what the kit wrote, and call
// open_card() again after a tool changed the image.
class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        for(const char* t : {"fsck.exfat", "mkfs.exfat", "fsck.fat", "mkfs.fat", "mcopy", "tsk_recover", "sfdisk"})
            REQUIRE_PEER_TOOL(t);
        char tmpl[] = "/tmp/fatfs_interop_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Order matters: volumes off, disk detached, disk object destroyed, and then the folder
        // that holds its image is deleted.
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        attach(nullptr);
        disk_.reset();
        // dir_ is still empty if SetUp stopped before mkdtemp succeeded.
        if(!dir_.empty()) fsys::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Detaches and drops the old disk before its file is replaced. A fatal assertion in here ends
    // just this helper, not the calling test.
    void new_card(uint64_t bytes) {
        std::string img = path("card.img");
        attach(nullptr);
        disk_.reset();
        fsys::remove(img);  // a fresh, all-zero sparse file (dd conv=sparse skips zeros)
        ASSERT_EQ(run("truncate -s " + std::to_string(bytes) + " " + img), 0);
        open_card();
    }
    void open_card() {
        attach(nullptr);
        disk_ = std::make_unique<FileDisk>(path("card.img"));
        ASSERT_TRUE(disk_->ok());
        attach(disk_.get());
    }
    // Partition table made by sfdisk: partition 1 from sector 2048.
    void sfdisk_card(uint64_t part_sectors, const char* type) {
        // The script becomes printf's format string, so it must hold no percent sign or backslash;
        // q() keeps its real newlines intact.
        std::string script = "label: dos\nstart=2048, size=" + std::to_string(part_sectors) + ", type=" + type + "\n";
        ASSERT_EQ(run("printf " + q(script) + " | sfdisk -q " + path("card.img")), 0);
    }
    // With bs=512, start and count are sectors of the card. dd truncates an existing output file
    // first, so nothing of an earlier extract stays in the skipped zero blocks.
    void extract(uint64_t start, uint64_t count, const std::string& out) {
        ASSERT_EQ(run("dd if=" + path("card.img") + " of=" + out + " bs=512 skip=" + std::to_string(start) +
                      " count=" + std::to_string(count) + " conv=sparse status=none"),
                  0);
    }
    // notrunc keeps the partition table in front of start and the space behind the partition.
    // sparse skips zero blocks instead of writing them, so the target area must already be zero,
    // as it is after new_card().
    void insert(const std::string& part, uint64_t start) {
        ASSERT_EQ(run("dd if=" + part + " of=" + path("card.img") + " bs=512 seek=" + std::to_string(start) +
                      " conv=notrunc,sparse status=none"),
                  0);
    }
    // -n checks without changing the image, so the tool cannot repair what it should report.
    // fsck.exfat must also say clean, besides exiting with 0.
    void expect_fsck(const std::string& tool, const std::string& part) {
        std::string out;
        int rc = run(tool + " -n " + part, &out);
        EXPECT_EQ(rc, 0) << out;
        if(tool == "fsck.exfat") { EXPECT_NE(out.find("clean"), std::string::npos) << out; }
    }
    // Files under a volume at `start`, read by sleuthkit (allocated files
    // only); names come back in UTF-8.
    Tree sleuth_tree(uint64_t start) {
        Tree t;
        std::string out, rec = path("recovered");
        // A folder left by an earlier call would show up as extra files; one test calls this for
        // two partitions of the same card.
        fsys::remove_all(rec);
        EXPECT_EQ(run("tsk_recover -a -o " + std::to_string(start) + " " + path("card.img") + " " + rec, &out), 0) << out;
        if(!fsys::exists(rec)) return t;
        for(const auto& e : fsys::recursive_directory_iterator(rec))
            if(e.is_regular_file()) {
                std::string name = fsys::relative(e.path(), rec).string();
                if(name[0] != '$') t[name] = slurp(e.path().string());  // "$ALLOC_BITMAP", "$UPCASE_TABLE"
            }
        return t;
    }
    // Every file of a FAT volume image, copied out by mtools in one go.
    Tree mtools_tree(const std::string& part) {
        Tree t;
        std::string out, dst = path("mcopied");
        fsys::remove_all(dst);
        fsys::create_directories(dst);
        EXPECT_EQ(run("mcopy -s -n -i " + part + " ::/* " + dst, &out), 0) << out;
        for(const auto& e : fsys::recursive_directory_iterator(dst))
            if(e.is_regular_file()) t[fsys::relative(e.path(), dst).string()] = slurp(e.path().string());
        return t;
    }

    std::string dir_;
    std::unique_ptr<FileDisk> disk_;
    // FatFs keeps pointers to these while the volumes are mounted, so TearDown unmounts before
    // they go.
    FATFS fs0_{}, fs1_{};
    BYTE work_[32768];
};

// Writes a varied tree through the kit and returns what it holds:
// long and non-ASCII names, a folder spanning several clusters, files of
// many clusters, two files fragmenting each other, deletes and rewrites.
Tree fill(const std::string& vol, DWORD cluster) {
    // put records the content under its path even when the write fails, so the later tree
    // comparison reports the same file. Many sizes are whole clusters plus a few bytes, which
    // leaves the last cluster partly used: with 4096-byte clusters, 7 * cluster + 123 is 28795
    // bytes in eight clusters.
    Tree t;
    auto put = [&](const std::string& p, const std::vector<uint8_t>& d) {
        EXPECT_EQ(write_file(vol + "/" + p, d), FR_OK) << p;
        t[p] = d;
    };
    EXPECT_EQ(f_mkdir((vol + "/A folder with a rather long name").c_str()), FR_OK);
    EXPECT_EQ(f_mkdir((vol + "/A folder with a rather long name/deeper").c_str()), FR_OK);
    EXPECT_EQ(f_mkdir((vol + "/A folder with a rather long name/deeper/deepest").c_str()), FR_OK);
    EXPECT_EQ(f_mkdir((vol + "/many").c_str()), FR_OK);
    // Entry sets of five entries: 250 of them pass 32 KiB.
    for(int i = 0; i < 250; i++)
        put("many/a resource file number " + std::to_string(1000 + i) + ".res", pattern(i * 37 % 3000, i));
    put("A folder with a rather long name/deeper/deepest/multi.bin", pattern(7 * cluster + 123, 1));
    put("big one.bin", pattern(600 * 1024 + 17, 2));
    put("caf\xC3\xA9 na\xC3\xAFve.txt", pattern(999, 3));
    EXPECT_EQ(f_mkdir((vol + "/" + kMises).c_str()), FR_OK);
    put(std::string(kMises) + "/" + kGrusse, pattern(1500, 11));
    put(std::string(kMises) + "/" + kCjk, pattern(2 * cluster + 1, 12));
    put(std::string(kMises) + "/" + kEmoji, pattern(77, 13));
    put("UPPER.TXT", pattern(10, 4));
    put("lower.txt", pattern(11, 5));
    {
        std::vector<uint8_t> a = pattern(5 * cluster + 3, 6), b = pattern(4 * cluster + 9, 7);
        FIL fa, fb;
        EXPECT_EQ(f_open(&fa, (vol + "/frag a.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        EXPECT_EQ(f_open(&fb, (vol + "/frag b.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        // Each round appends up to one cluster to either file, so the two compete for free
        // clusters in turn. a takes six rounds, the last with 3 bytes; b takes five, the last with
        // 9.
        for(size_t o = 0; o < a.size() || o < b.size(); o += cluster) {
            UINT n;
            if(o < a.size()) f_write(&fa, a.data() + o, static_cast<UINT>(std::min<size_t>(cluster, a.size() - o)), &n);
            if(o < b.size()) f_write(&fb, b.data() + o, static_cast<UINT>(std::min<size_t>(cluster, b.size() - o)), &n);
        }
        EXPECT_EQ(f_close(&fa), FR_OK);
        EXPECT_EQ(f_close(&fb), FR_OK);
        t["frag a.bin"] = a;
        t["frag b.bin"] = b;
    }
    // Removes 84 of the 250 files. Number 1000 (i = 0) is the one file of this tree with size 0,
    // so what remains has no empty file, which sleuth_tree would not return.
    for(int i = 0; i < 250; i += 3) {
        std::string p = "many/a resource file number " + std::to_string(1000 + i) + ".res";
        EXPECT_EQ(f_unlink((vol + "/" + p).c_str()), FR_OK);
        t.erase(p);
    }
    // Ten files of two clusters plus i bytes each. Those with i = 51, 126 and 201 were deleted
    // just now and are created anew; the other seven exist and are overwritten.
    for(int i = 1; i < 250; i += 25)
        put("many/a resource file number " + std::to_string(1000 + i) + ".res", pattern(2 * cluster + i, 100 + i));
    put("many/a new file in a reused slot.txt", pattern(321, 8));
    {
        std::string p = "big one.bin";
        FIL f;
        EXPECT_EQ(f_open(&f, (vol + "/" + p).c_str(), FA_READ | FA_WRITE), FR_OK);
        // f_truncate cuts at the file pointer, so this seek sets the new length: 204805 of the
        // 614417 bytes stay.
        EXPECT_EQ(f_lseek(&f, 200 * 1024 + 5), FR_OK);
        EXPECT_EQ(f_truncate(&f), FR_OK);
        EXPECT_EQ(f_close(&f), FR_OK);
        t[p].resize(200 * 1024 + 5);
    }
    {
        // Extended by seeking: written after a gap, and never written at all
        // (exFAT keeps ValidDataLength below the size; FAT gets zeros).
        FIL f;
        UINT n;
        auto head = pattern(100, 9), tail = pattern(10, 10);
        EXPECT_EQ(f_open(&f, (vol + "/gap.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        f_write(&f, head.data(), 100, &n);
        // Seeking past the end of a file open for writing extends it. With 4096-byte clusters the
        // tail lands at 12293 and the size becomes 12303, and the bytes from 100 to 12292 must
        // read as zero.
        EXPECT_EQ(f_lseek(&f, 3 * cluster + 5), FR_OK);
        f_write(&f, tail.data(), 10, &n);
        EXPECT_EQ(f_close(&f), FR_OK);
        std::vector<uint8_t> want(3 * cluster + 15, 0);
        std::copy(head.begin(), head.end(), want.begin());
        std::copy(tail.begin(), tail.end(), want.begin() + 3 * cluster + 5);
        t["gap.bin"] = want;
        EXPECT_EQ(f_open(&f, (vol + "/reserved.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        f_write(&f, head.data(), 100, &n);
        EXPECT_EQ(f_lseek(&f, 2 * cluster + 1), FR_OK);
        EXPECT_EQ(f_close(&f), FR_OK);
        want.assign(2 * cluster + 1, 0);
        std::copy(head.begin(), head.end(), want.begin());
        t["reserved.bin"] = want;
    }
    EXPECT_EQ(f_rename((vol + "/lower.txt").c_str(), (vol + "/A folder with a rather long name/moved.txt").c_str()),
              FR_OK);
    t["A folder with a rather long name/moved.txt"] = t["lower.txt"];
    t.erase("lower.txt");
    return t;
}

TEST_F(Interop, OurCardPassesFsckOnBothPartitionsAndReadsBack) {
    const uint64_t sectors = 640ull * 2048;
    new_card(sectors * 512);
    // The second size asks for 786432 sectors, but partition 1 starts at 2048, so 784384 are left;
    // the sfdisk check below expects that smaller size, ending exactly at sector 1310720.
    LBA_t table[4] = {524288, static_cast<LBA_t>(sectors - 524288), 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work_), FR_OK);
    MKFS_PARM ex{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &ex, work_, sizeof(work_)), FR_OK);
    ASSERT_EQ(f_mkfs("1:", &ex, work_, sizeof(work_)), FR_OK);

    std::string layout;
    ASSERT_EQ(run("sfdisk -d " + path("card.img"), &layout), 0);
    EXPECT_NE(layout.find("start=        2048, size=      524288, type=7"), std::string::npos) << layout;
    EXPECT_NE(layout.find("start=      526336, size=      784384, type=7"), std::string::npos) << layout;

    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1_, "1:", 1), FR_OK);
    Tree t0 = fill("0:", fs0_.csize * 512u);
    Tree t1 = fill("1:", fs1_.csize * 512u);
    ASSERT_EQ(f_setlabel("1:Vantrel SD"), FR_OK);
    f_unmount("0:");
    f_unmount("1:");

    extract(2048, 524288, path("p1.img"));
    extract(526336, 784384, path("p2.img"));
    expect_fsck("fsck.exfat", path("p1.img"));
    expect_fsck("fsck.exfat", path("p2.img"));
    std::string label;
    run("exfatlabel " + path("p2.img"), &label);
    EXPECT_NE(label.find("Vantrel SD"), std::string::npos) << label;
    EXPECT_EQ(tree_diff(sleuth_tree(2048), t0), "");
    EXPECT_EQ(tree_diff(sleuth_tree(526336), t1), "");
}

TEST_F(Interop, OurFatVolumesPassFsckAndReadBackWithMtools) {
    struct Case {
        const char* name;
        BYTE fmt;
        DWORD au;
        LBA_t sectors;
        BYTE type;
    };
    const Case cases[] = {
        {"FAT12", FM_FAT, 4096, 16384, FS_FAT12},
        {"FAT16", FM_FAT, 0, 131072, FS_FAT16},
        {"FAT32", FM_FAT32, 0, 270000, FS_FAT32},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_card((c.sectors + 4096) * 512ull);
        LBA_t table[4] = {c.sectors, 0, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work_), FR_OK);
        // The second field asks for two copies of the FAT, which fsck.fat can compare.
        MKFS_PARM p{c.fmt, 2, 0, 0, c.au};
        ASSERT_EQ(f_mkfs("0:", &p, work_, sizeof(work_)), FR_OK);
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        ASSERT_EQ(fs0_.fs_type, c.type);
        Tree t = c.type == FS_FAT12 ? Tree{} : fill("0:", fs0_.csize * 512u);
        if(c.type == FS_FAT12) {  // small: a lighter tree
            EXPECT_EQ(f_mkdir("0:/sub dir"), FR_OK);
            for(int i = 0; i < 40; i++) {
                std::string n = "sub dir/some file " + std::to_string(i) + ".txt";
                t[n] = pattern(i * 100, i);
                EXPECT_EQ(write_file("0:/" + n, t[n]), FR_OK);
            }
        }
        ASSERT_EQ(f_setlabel("0:CARD LABEL"), FR_OK);
        f_unmount("0:");
        std::string part = path("p.img");
        extract(2048, c.sectors, part);
        expect_fsck("fsck.fat", part);
        std::string out;
        run("fatlabel " + part, &out);
        EXPECT_NE(out.find("CARD LABEL"), std::string::npos) << out;
        // mtools reads every file back, but a surrogate pair as two unknown
        // characters; sleuthkit reads every name as written.
        Tree bmp = t;
        if(bmp.count(std::string(kMises) + "/" + kEmoji)) {
            bmp[std::string(kMises) + "/smile __.png"] = bmp[std::string(kMises) + "/" + kEmoji];
            bmp.erase(std::string(kMises) + "/" + kEmoji);
        }
        EXPECT_EQ(tree_diff(mtools_tree(part), bmp), "");
        // The FAT12 tree holds an empty file, some file 0.txt, so this comparison would miss it
        // there.
        if(c.type != FS_FAT12) {
            EXPECT_EQ(tree_diff(sleuth_tree(2048), t), "");  // (it skips empty files)
        }
    }
}

TEST_F(Interop, MkfsFatVolumesFilledByMtoolsReadBackAndTakeOurWrites) {
    struct Case {
        const char* name;
        const char* mkfs;
        uint64_t sectors;
        BYTE type;
    };
    const Case cases[] = {
        {"FAT12", "mkfs.fat -F 12 -s 8", 16384, FS_FAT12},
        {"FAT16", "mkfs.fat -F 16 -s 4", 131072, FS_FAT16},
        {"FAT32", "mkfs.fat -F 32 -s 1", 140000, FS_FAT32},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string part = path("p.img"), src = path("src");
        fsys::remove_all(src);
        fsys::remove(part);
        ASSERT_EQ(run("truncate -s " + std::to_string(c.sectors * 512) + " " + part), 0);
        std::string out;
        ASSERT_EQ(run(std::string(c.mkfs) + " -n TOOLS " + part, &out), 0) << out;
        // Host files copied in by mtools.
        Tree t;
        fsys::create_directories(src + "/Long Directory Name/sub");
        auto host = [&](const std::string& p, size_t n, uint32_t seed) {
            t[p] = pattern(n, seed);
            spill(src + "/" + p, t[p]);
        };
        host("Long Directory Name/sub/a file with a long name.bin", 70000, 1);
        host("Long Directory Name/README.TXT", 1234, 2);
        host("short.txt", 1, 3);
        // mtools of this age drops characters beyond the BMP when it
        // writes, so its names here stop at CJK.
        fsys::create_directories(src + "/" + kMises);
        host(std::string(kMises) + "/" + kGrusse, 2000, 5);
        host(std::string(kMises) + "/" + kCjk, 3000, 6);
        host("empty", 0, 4);
        for(int i = 0; i < 60; i++) host("Long Directory Name/entry " + std::to_string(i) + ".dat", i * 91, 10 + i);
        // After the cd, the shell expands * to bare names, so the files land in the volume's root
        // without the src prefix.
        ASSERT_EQ(run("cd " + src + " && mcopy -s -i " + part + " * ::/", &out), 0) << out;

        // The order is fixed: an empty card, its partition table, the volume dropped in at the
        // partition's start, and then a fresh FileDisk on the image the tools have changed.
        new_card((c.sectors + 4096) * 512);
        // The partition type has to suit the volume: c for FAT32, 6 for both FAT12 and FAT16 here.
        sfdisk_card(c.sectors, c.type == FS_FAT32 ? "c" : "6");
        insert(part, 2048);
        open_card();
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        ASSERT_EQ(fs0_.fs_type, c.type);
        Tree seen;
        walk("0:", "", &seen, nullptr);
        EXPECT_EQ(tree_diff(seen, t), "");
        char label[34];
        ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, "TOOLS");

        // Our writes: new files and folders, an append, deletes, a rename.
        ASSERT_EQ(f_mkdir("0:/Ours"), FR_OK);
        t["Ours/new file with long name.bin"] = pattern(50000, 77);
        ASSERT_EQ(write_file("0:/Ours/new file with long name.bin", t["Ours/new file with long name.bin"]), FR_OK);
        auto more = pattern(3333, 78);
        ASSERT_EQ(write_file("0:/short.txt", more, FA_WRITE | FA_OPEN_APPEND), FR_OK);
        t["short.txt"].insert(t["short.txt"].end(), more.begin(), more.end());
        for(int i = 0; i < 60; i += 2) {
            std::string p = "Long Directory Name/entry " + std::to_string(i) + ".dat";
            ASSERT_EQ(f_unlink(("0:/" + p).c_str()), FR_OK);
            t.erase(p);
        }
        ASSERT_EQ(f_rename("0:/Long Directory Name/README.TXT", "0:/Ours/readme moved.txt"), FR_OK);
        t["Ours/readme moved.txt"] = t["Long Directory Name/README.TXT"];
        t.erase("Long Directory Name/README.TXT");
        f_unmount("0:");

        extract(2048, c.sectors, part);
        expect_fsck("fsck.fat", part);
        EXPECT_EQ(tree_diff(mtools_tree(part), t), "");  // deleted files gone, ours there
        f_mount(nullptr, "0:", 0);
    }
}

TEST_F(Interop, MkfsExfatVolumeTakesOurWrites) {
    const uint64_t sectors = 262144;  // 128 MiB
    std::string part = path("p.img"), out;
    ASSERT_EQ(run("truncate -s " + std::to_string(sectors * 512) + " " + part), 0);
    ASSERT_EQ(run("mkfs.exfat -L ToolLabel " + part, &out), 0) << out;
    new_card((sectors + 4096) * 512);
    sfdisk_card(sectors, "7");
    insert(part, 2048);
    open_card();
    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    ASSERT_EQ(fs0_.fs_type, FS_EXFAT);
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "ToolLabel");
    DWORD free0 = 0;
    FATFS* fsp;
    ASSERT_EQ(f_getfree("0:", &free0, &fsp), FR_OK);
    // Cluster numbers start at 2, so n_fatent - 2 is the number of clusters. At most 15 may be in
    // use, for what mkfs.exfat itself puts there, such as the allocation bitmap, the up-case table
    // and the root folder.
    EXPECT_GT(free0, fs0_.n_fatent - 2 - 16);  // an empty volume
    Tree t = fill("0:", fs0_.csize * 512u);
    ASSERT_EQ(f_setlabel("0:Ours now"), FR_OK);
    f_unmount("0:");
    extract(2048, sectors, part);
    expect_fsck("fsck.exfat", part);
    run("exfatlabel " + part, &out);
    EXPECT_NE(out.find("Ours now"), std::string::npos) << out;
    EXPECT_EQ(tree_diff(sleuth_tree(2048), t), "");
}

TEST_F(Interop, CaseMappingMatchesTheRecommendedUpcaseTable) {
    // mkfs.exfat writes the format's recommended up-case table; our name
    // hashes must agree with it for every character.
    std::string part = path("p.img"), out;
    ASSERT_EQ(run("truncate -s 16M " + part), 0);
    ASSERT_EQ(run("mkfs.exfat " + part, &out), 0) << out;
    auto img = slurp(part);
    // Little-endian load. The top byte is cast before the shift because an int shifted by 24 could
    // run into the sign bit.
    auto ld32 = [&](size_t o) { return img[o] | img[o + 1] << 8 | img[o + 2] << 16 | static_cast<uint32_t>(img[o + 3]) << 24; };
    // From the boot sector: the heap's first sector, the root folder's first cluster and the log2
    // of sectors per cluster, so a byte of 3 would mean 8 sectors.
    uint32_t heap = ld32(88), root = ld32(96), spc = 1u << img[109];
    auto clus = [&](uint32_t c) { return (heap + static_cast<size_t>(c - 2) * spc) * 512; };
    size_t r = clus(root);
    size_t off = 0, len = 0;
    // Walks the 32-byte entries of the root folder up to the end mark 0. Type 0x82 is the up-case
    // table entry, with its first cluster at offset 20 and its length in bytes at 24. The walk
    // reads straight on and follows no FAT chain.
    for(size_t e = r; img[e] != 0; e += 32)
        if(img[e] == 0x82) {
            off = clus(ld32(e + 20));
            len = ld32(e + 24);
        }
    // Without a table entry len stays 0; stop before decoding from offset 0.
    ASSERT_GT(len, 0u);
    std::vector<uint16_t> map(65536);
    // Start from the identity, so characters the table skips or does not reach map to themselves.
    for(uint32_t i = 0; i < 65536; i++) map[i] = static_cast<uint16_t>(i);
    uint32_t c = 0;
    for(size_t i = 0; i + 1 < len && c < 65536; i += 2) {
        uint16_t v = img[off + i] | img[off + i + 1] << 8;
        // 0xFFFF announces a run of characters that map to themselves, and the next value is its
        // length: FFFF 0010 moves c on by 16 and leaves those entries alone. The extra i += 2
        // steps over the length. With no value after it, 0xFFFF is taken as a mapping.
        if(v == 0xFFFF && i + 3 < len) {
            c += img[off + i + 2] | img[off + i + 3] << 8;
            i += 2;
        } else {
            map[c++] = v;
        }
    }
    // Counts all differences but prints the first ten: diffs++ runs on a mismatch alone, and the
    // test still fails through the check after the loop.
    int diffs = 0;
    for(uint32_t i = 0; i < 65536; i++)
        if(ff_wtoupper(i) != map[i] && diffs++ < 10) ADD_FAILURE() << std::hex << "U+" << i << ": " << ff_wtoupper(i) << " vs " << map[i];
    EXPECT_EQ(diffs, 0);
}

TEST_F(Interop, FilledByARealExfatDriverReadsBackByteIdentical) {
    REQUIRE_PEER_TOOL("mount.exfat-fuse");
    REQUIRE_PEER_TOOL("losetup");
    // What the machine allows, not a missing peer: a skip even in CI.
    if(geteuid() != 0) GTEST_SKIP() << "needs root (loop device and FUSE mount)";
    if(access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    const uint64_t sectors = 131072;  // 64 MiB
    std::string part = path("p.img"), mnt = path("mnt"), out;
    ASSERT_EQ(run("truncate -s " + std::to_string(sectors * 512) + " " + part), 0);
    ASSERT_EQ(run("mkfs.exfat -c 4K " + part, &out), 0) << out;
    fsys::create_directories(mnt);
    std::string loop;
    // losetup prints the device it picked; the trailing newline is stripped below because the name
    // goes into further commands.
    ASSERT_EQ(run("losetup -f --show " + part, &loop), 0) << loop;
    while(!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
    int mrc = run("mount.exfat-fuse " + loop + " " + mnt, &out);
    if(mrc != 0) {
        // GTEST_SKIP leaves the test, so the loop device has to be released first.
        run("losetup -d " + loop);
        GTEST_SKIP() << "cannot mount through FUSE here: " << out;
    }
    Tree t;
    auto host = [&](const std::string& p, size_t n, uint32_t seed) {
        t[p] = pattern(n, seed);
        spill(mnt + "/" + p, t[p]);
    };
    fsys::create_directories(mnt + "/Some Folder/Nested Deeper");
    fsys::create_directories(mnt + "/crowd");
    host("Some Folder/Nested Deeper/a much longer file name than eight dot three.bin", 300000, 1);
    host("Some Folder/x", 1, 2);
    host("r\xC3\xA9sum\xC3\xA9.txt", 4000, 3);
    fsys::create_directories(mnt + "/" + kMises);
    host(std::string(kMises) + "/" + kGrusse, 100, 5);
    host(std::string(kMises) + "/" + kCjk, 200, 6);
    host(std::string(kMises) + "/" + kEmoji, 300, 7);
    host("zero length", 0, 4);
    for(int i = 0; i < 300; i++) host("crowd/member of a big directory " + std::to_string(i), i * 13, 100 + i);
    // Fragmented: two files appended to in turn.
    {
        // Both streams are flushed in every round, so the writes reach the driver alternately
        // instead of in one block per file. The second adds 4103 bytes a time, so its rounds drift
        // off the 4 KiB cluster boundaries.
        std::ofstream a(mnt + "/frag1.bin", std::ios::binary), b(mnt + "/frag2.bin", std::ios::binary);
        std::vector<uint8_t> da, db;
        for(int k = 0; k < 12; k++) {
            auto pa = pattern(4096, 500 + k), pb = pattern(4096 + 7, 600 + k);
            a.write(reinterpret_cast<char*>(pa.data()), static_cast<std::streamsize>(pa.size()));
            b.write(reinterpret_cast<char*>(pb.data()), static_cast<std::streamsize>(pb.size()));
            a.flush();
            b.flush();
            da.insert(da.end(), pa.begin(), pa.end());
            db.insert(db.end(), pb.begin(), pb.end());
        }
        t["frag1.bin"] = da;
        t["frag2.bin"] = db;
    }
    // Puts a deleted file into the volume's history; it is not in t, so walk() must not return it.
    spill(mnt + "/deleted later", pattern(5000, 9));
    fsys::remove(mnt + "/deleted later");
    run("sync");
    int urc = run("umount " + mnt, &out);
    run("losetup -d " + loop);
    // Checked after losetup -d, so the loop device is released even when the unmount failed and
    // the test ends here.
    ASSERT_EQ(urc, 0) << out;
    expect_fsck("fsck.exfat", part);

    new_card((sectors + 4096) * 512);
    sfdisk_card(sectors, "7");
    insert(part, 2048);
    open_card();
    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    Tree seen;
    std::vector<std::string> dirs;
    walk("0:", "", &seen, &dirs);
    EXPECT_EQ(tree_diff(seen, t), "");
    EXPECT_EQ(dirs.size(), 4u);

    // Our non-ASCII names back through the driver, which finds them by
    // their name hash, also spelt in the other case.
    auto ours = pattern(600, 42);
    ASSERT_EQ(write_file(std::string("0:/") + kMises + "/\xC3\x89t\xC3\xA9 \xE6\x9B\xB4 \xF0\x9F\x98\x80.txt", ours), FR_OK);
    f_unmount("0:");
    extract(2048, sectors, part);
    expect_fsck("fsck.exfat", part);
    ASSERT_EQ(run("losetup -f --show " + part, &loop), 0) << loop;
    while(!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
    ASSERT_EQ(run("mount.exfat-fuse " + loop + " " + mnt, &out), 0) << out;
    auto exact = slurp(mnt + "/" + kMises + "/\xC3\x89t\xC3\xA9 \xE6\x9B\xB4 \xF0\x9F\x98\x80.txt");
    // The same file with the case of the folder and of the name's letters changed, the accented
    // ones too. The lookup succeeds if the hash the kit stored was made from the up-cased name.
    auto folded = slurp(mnt + "/MISES \xC3\x80 JOUR/\xC3\xA9T\xC3\x89 \xE6\x9B\xB4 \xF0\x9F\x98\x80.TXT");
    run("umount " + mnt);
    run("losetup -d " + loop);
    EXPECT_EQ(exact, ours);
    EXPECT_EQ(folded, ours);
}

TEST_F(Interop, VolumeRepairedAfterAPowerCutPassesFsck) {
    // The update of powercut_workload.h cut at a sample of its sector
    // writes (the unit test takes every one); after the repairing mount
    // fsck.exfat finds nothing to say.
    RamDisk base(CutVolume::kPartSectors + 4096), disk(1);
    attach(&base);
    LBA_t table[4] = {CutVolume::kPartSectors, 0, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work_), FR_OK);
    MKFS_PARM p{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &p, work_, sizeof(work_)), FR_OK);
    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    CutVolume::make_base();
    f_unmount("0:");
    // base stays untouched from here on, so each run begins with the same content.
    disk.copy_from(base);
    attach(&disk);
    ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
    ASSERT_EQ(CutVolume::update(), FR_OK);
    f_unmount("0:");
    // The uncut run gives the number of sector writes, which bounds the cut points of the loop.
    const uint64_t total = disk.sectors_written;
    std::vector<uint8_t> part(CutVolume::kPartSectors * 512ull);
    for(uint64_t n = 2; n <= total; n += 3) {
        SCOPED_TRACE("cut at sector write " + std::to_string(n));
        disk.copy_from(base);
        attach(&disk);
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        disk.cut_at_sector_write = n;
        // n * 5 % 31 lies between 0 and 30, so the torn length is a multiple of 16 from 16 to 496,
        // less than a sector: n = 2 gives 176, n = 5 gives 416.
        disk.torn_bytes = static_cast<uint32_t>(16 * (1 + n * 5 % 31));
        // Power goes during this call, so its result is not checked; what counts is the state left
        // on the disk.
        CutVolume::update();
        disk.power_lost = false;
        // The old mount's state belongs to the interrupted run. Dropping it makes the next f_mount
        // start from the disk, and that mount does the repair.
        f_mount(nullptr, "0:", 0);
        ASSERT_EQ(f_mount(&fs0_, "0:", 1), FR_OK);
        f_unmount("0:");
        disk.read_raw(2048, part.data(), CutVolume::kPartSectors);
        spill(path("p.img"), part);
        expect_fsck("fsck.exfat", path("p.img"));
        // expect_fsck records failures without ending the test, so the loop stops here at the
        // first bad cut.
        if(HasFailure()) break;
    }
}

}  // namespace
}  // namespace fatfs_test
