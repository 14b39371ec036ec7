// Directories and names on every volume type: listing and rewinding, long
// names, many entries, mkdir/unlink/rename rules, "." and "..", stat.
#include <algorithm>
#include <set>

#include "fatfs_fixture.h"

namespace fatfs_test {
namespace {

class DirTest : public VolumeTest {};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_P(DirTest, ReadListsEntriesThenEndsAndRewinds) {
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
    ASSERT_EQ(write_file("0:/sub/one.txt", pattern(10, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/sub/Two Words.dat", pattern(3000, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/sub/inner"), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/sub"), FR_OK);
    std::vector<std::string> first;
    FILINFO fi;
    for(;;) {
        ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
        if(fi.fname[0] == 0) break;
        first.push_back(fi.fname);
        if(std::string(fi.fname) == "Two Words.dat") {
            EXPECT_EQ(fi.fsize, 3000u);
            EXPECT_FALSE(fi.fattrib & AM_DIR);
            EXPECT_EQ(fi.fdate, kFatTime >> 16);
        }
        if(std::string(fi.fname) == "inner") { EXPECT_TRUE(fi.fattrib & AM_DIR); }
    }
    EXPECT_EQ(sorted(first), (std::vector<std::string>{"Two Words.dat", "inner", "one.txt"}));
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);  // stays at the end
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(std::string(fi.fname), first[0]);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    EXPECT_EQ(f_opendir(&d, "0:/sub/one.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "0:/missing"), FR_NO_PATH);
    EXPECT_TRUE(list_dir("0:/sub/inner").empty());
}

TEST_P(DirTest, LongNamesKeepTheirSpellingAndMatchWithoutCase) {
    // Each name with a spelling in the other case that must open it.
    struct Name {
        std::string name, other_case;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair on the volume
    const Name names[] = {
        {"a", "A"},
        {"ABCDEFGH.TXT", "abcdefgh.txt"},
        {"abcdefgh.txt2", "ABCDEFGH.TXT2"},
        {"Mixed.Case", "mIXED.cASE"},
        {"with space and.dots.in.it", "WITH SPACE AND.DOTS.IN.IT"},
        {".hidden", ".HIDDEN"},
        {std::string(13, 'x'), std::string(13, 'X')},
        {std::string(14, 'y') + "z", std::string(14, 'Y') + "Z"},
        {std::string(255, 'L'), std::string(255, 'l')},
        {"Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9.txt", "GR\xC3\x9C\xC3\x9F" "E CAF\xC3\x89.TXT"},  // Grüße café
        {"\xE6\x9B\xB4\xE6\x96\xB0\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin",
         "\xE6\x9B\xB4\xE6\x96\xB0\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.BIN"},  // CJK
        {"smile " + emoji + ".png", "SMILE " + emoji + ".PNG"},
        {"\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB4\xD0\xB0", "\xCE\x91\xCE\x92\xCE\x93 \xD0\x94\xD0\x90"},  // Greek, Cyrillic
        {"semi;colon+plus=eq[1]", "SEMI;COLON+PLUS=EQ[1]"},
    };
    // 127 emoji and a letter: 255 UTF-16 units, the longest name there is.
    std::string longest = "e";
    for(int i = 0; i < 127; i++) longest += emoji;
    int seed = 0;
    std::vector<std::string> want;
    for(const auto& n : names) {
        SCOPED_TRACE(n.name);
        ASSERT_EQ(write_file("0:/" + n.name, pattern(50, ++seed)), FR_OK);
        want.push_back(n.name);
    }
    ASSERT_EQ(write_file("0:/" + longest, pattern(7, 77)), FR_OK);
    want.push_back(longest);
    EXPECT_EQ(sorted(list_dir("0:/")), sorted(want));
    seed = 0;
    for(const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(read_file("0:/" + n.other_case), pattern(50, ++seed));
    }
    EXPECT_EQ(read_file("0:/" + longest), pattern(7, 77));
    FIL f;
    EXPECT_EQ(f_open(&f, ("0:/" + std::string(256, 'L')).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, ("0:/" + longest + emoji).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    for(const char* bad : {"0:/a*b", "0:/q?", "0:/x<y", "0:/p|q", "0:/c:d", "0:/\"q\"", "0:/ctl\x01", "0:/...", "0:/  ",
                           "0:/caf\x82",              // a code page 437 byte: not UTF-8
                           "0:/half\xC3",             // a cut sequence
                           "0:/over\xC0\xAF",         // an overlong '/'
                           "0:/sur\xED\xA0\x80",      // a surrogate spelt in UTF-8
                           "0:/big\xF4\x90\x80\x80"}) {  // past U+10FFFF
        SCOPED_TRACE(bad);
        EXPECT_EQ(f_open(&f, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    }
    // Trailing dots and spaces are not part of a name.
    ASSERT_EQ(write_file("0:/trail. . ", pattern(5, 99)), FR_OK);
    EXPECT_EQ(read_file("0:/trail"), pattern(5, 99));
}

class FatDirTest : public VolumeTest {};

TEST_P(FatDirTest, ShortAliasesAreUniqueAndOpenTheirFile) {
    // Names that share their first characters all shorten to the same
    // basis; each needs its own alias.
    std::vector<std::string> names;
    for(int i = 0; i < 40; i++) names.push_back("common prefix name " + std::to_string(i) + ".jpeg");
    for(size_t i = 0; i < names.size(); i++) ASSERT_EQ(write_file("0:/" + names[i], pattern(20, i)), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    std::set<std::string> aliases;
    FILINFO fi;
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        EXPECT_TRUE(aliases.insert(fi.altname).second) << fi.altname;
        EXPECT_LE(std::string(fi.altname).size(), 12u);
        // The alias opens the same file as the long name.
        EXPECT_EQ(read_file(std::string("0:/") + fi.altname), read_file(std::string("0:/") + fi.fname));
    }
    f_closedir(&d);
    EXPECT_EQ(aliases.size(), names.size());
    // Short names stay in code page 437 (É is 0x90 there) and read back as
    // UTF-8; a character the code page lacks becomes '_'.
    ASSERT_EQ(write_file("0:/caf\xC3\xA9.txt", pattern(3, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/\xE6\x9B\xB4.txt", pattern(3, 2)), FR_OK);
    FILINFO a, b;
    ASSERT_EQ(f_stat("0:/caf\xC3\xA9.txt", &a), FR_OK);
    ASSERT_EQ(f_stat("0:/\xE6\x9B\xB4.txt", &b), FR_OK);
    EXPECT_STREQ(a.altname, "CAF\xC3\x89.TXT");
    EXPECT_STREQ(b.altname, "_~1.TXT");
}

TEST_P(DirTest, ManyEntriesSpanClustersAndSlotsAreReused) {
    // Enough entries that the directory needs several clusters (and, on
    // FAT12/16, that the fixed root would not do).
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    const int n = 300;
    auto name = [](int i) { return "0:/many/entry number " + std::to_string(i) + " with a long name.bin"; };
    for(int i = 0; i < n; i++) ASSERT_EQ(write_file(name(i), pattern(i % 7, i)), FR_OK) << i;
    EXPECT_EQ(list_dir("0:/many").size(), static_cast<size_t>(n));
    for(int i = 0; i < n; i += 2) ASSERT_EQ(f_unlink(name(i).c_str()), FR_OK);
    EXPECT_EQ(list_dir("0:/many").size(), static_cast<size_t>(n / 2));
    DWORD free_before = free_clusters();
    for(int i = 0; i < n; i += 2) ASSERT_EQ(write_file(name(i) + "x", {}), FR_OK);
    EXPECT_EQ(free_clusters(), free_before);  // freed slots were enough
    EXPECT_EQ(list_dir("0:/many").size(), static_cast<size_t>(n));
    for(int i = 1; i < n; i += 2) EXPECT_EQ(read_file(name(i)), pattern(i % 7, i)) << i;
    // The FAT12/16 root is fixed: filling it is refused, not overrun.
    if(GetParam().fs_type == FS_FAT12 || GetParam().fs_type == FS_FAT16) {
        FRESULT r = FR_OK;
        int made = 0;
        while(made < 600 && (r = write_file("0:/r" + std::to_string(made), {})) == FR_OK) made++;
        EXPECT_EQ(r, FR_DENIED);
        EXPECT_EQ(made + 1, static_cast<int>(list_dir("0:/").size()));  // "many" and the files made
    }
}

TEST_P(DirTest, FillingAFolderDoesNotReadItAgainForEveryFile) {
    // The usual unpack: look a name up, create it, write, close, the next,
    // then removals, new files in the freed slots and a rename, all in one
    // folder whose names are remembered.
    ASSERT_EQ(f_mkdir("0:/fill"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/fill/sub"), FR_OK);
    const int n = 120;
    disk_->reset_counters();
    for(int i = 0; i < n; i++) {
        std::string p = "0:/fill/sub/file number " + std::to_string(i) + ".dat";
        FILINFO fi;
        ASSERT_EQ(f_stat(p.c_str(), &fi), FR_NO_FILE);
        ASSERT_EQ(write_file(p, pattern(10, i)), FR_OK);
    }
    // exFAT (the card's format) remembers the folder's names: 120 sets of 4
    // entries fill about 30 sectors. FAT volumes scan their folders (and
    // their short names) as before.
    if(GetParam().fs_type == FS_EXFAT) {
        EXPECT_LE(disk_->sectors_read, 60u);
    }
    for(int i = 0; i < n; i += 7) {
        std::string p = "0:/FILL/Sub/FILE NUMBER " + std::to_string(i) + ".DAT";  // any case
        EXPECT_EQ(read_file(p), pattern(10, i)) << p;
    }
    // Removing and re-creating keeps the names straight (and reuses slots).
    for(int i = 0; i < n; i += 3) ASSERT_EQ(f_unlink(("0:/fill/sub/file number " + std::to_string(i) + ".dat").c_str()), FR_OK);
    for(int i = 0; i < n; i += 6) ASSERT_EQ(write_file("0:/fill/sub/file number " + std::to_string(i) + ".dat", pattern(20, i)), FR_OK);
    ASSERT_EQ(f_rename("0:/fill/sub/file number 1.dat", "0:/fill/sub/renamed.dat"), FR_OK);
    auto names = list_dir("0:/fill/sub");
    std::set<std::string> seen(names.begin(), names.end());
    EXPECT_EQ(seen.size(), names.size());
    for(int i = 0; i < n; i++) {
        std::string p = "0:/fill/sub/file number " + std::to_string(i) + ".dat";
        FRESULT r;
        auto got = read_file(p, &r);
        if(i == 1) {
            EXPECT_EQ(r, FR_NO_FILE);
        } else if(i % 6 == 0) {
            EXPECT_EQ(got, pattern(20, i)) << p;
        } else if(i % 3 == 0) {
            EXPECT_EQ(r, FR_NO_FILE) << p;
        } else {
            EXPECT_EQ(got, pattern(10, i)) << p;
        }
    }
    EXPECT_EQ(read_file("0:/fill/sub/renamed.dat"), pattern(10, 1));
}

TEST_P(DirTest, MkdirAndUnlinkRules) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/d"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/D"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/x/y"), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("0:/d/e"), FR_OK);
    ASSERT_EQ(write_file("0:/d/e/f", pattern(100, 1)), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/d/e"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/d/e/missing"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("0:/"), FR_INVALID_NAME);
    DWORD free0 = free_clusters();
    ASSERT_EQ(f_unlink("0:/d/e/f"), FR_OK);
    ASSERT_EQ(f_unlink("0:/d/e"), FR_OK);
    ASSERT_EQ(f_unlink("0:/d"), FR_OK);
    EXPECT_GT(free_clusters(), free0);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/d", &fi), FR_NO_FILE);
    EXPECT_TRUE(list_dir("0:/").empty());
}

TEST_P(DirTest, DotAndDotDotStayInsideTheVolume) {
    ASSERT_EQ(f_mkdir("0:/a"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/a/b"), FR_OK);
    ASSERT_EQ(write_file("0:/a/b/f.txt", pattern(9, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/top.txt", pattern(9, 2)), FR_OK);
    struct Case {
        const char* path;
        FRESULT stat;
        const char* same_as;
    };
    const Case cases[] = {
        {"0:/a/./b/f.txt", FR_OK, "0:/a/b/f.txt"},
        {"0:/a/b/../b/f.txt", FR_OK, "0:/a/b/f.txt"},
        {"0:/a/b/../../top.txt", FR_OK, "0:/top.txt"},
        {"0:/../top.txt", FR_OK, "0:/top.txt"},
        {"0:/../../../a/../top.txt", FR_OK, "0:/top.txt"},
        {"0:/a/../..", FR_INVALID_NAME, nullptr},  // the root itself
        {"0:/a/b/../../../../a/b/f.txt", FR_OK, "0:/a/b/f.txt"},
        {"0:\\a\\b\\f.txt", FR_OK, "0:/a/b/f.txt"},
        {"0:a//b///f.txt", FR_OK, "0:/a/b/f.txt"},
        {"a/b/f.txt", FR_OK, "0:/a/b/f.txt"},  // volume 0 by default
        {"0:/a/b/..", FR_OK, "0:/a"},
        {"0:/missing/../top.txt", FR_OK, "0:/top.txt"},  // resolved on the text
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FILINFO fi;
        ASSERT_EQ(f_stat(c.path, &fi), c.stat);
        if(c.same_as) {
            FILINFO want;
            ASSERT_EQ(f_stat(c.same_as, &want), FR_OK);
            EXPECT_STREQ(fi.fname, want.fname);
            EXPECT_EQ(fi.fsize, want.fsize);
        }
    }
    EXPECT_EQ(f_mkdir("0:/a/.."), FR_INVALID_NAME);
    EXPECT_EQ(sorted(list_dir("0:/a/b/../..")), (std::vector<std::string>{"a", "top.txt"}));
    EXPECT_EQ(read_file("0:/../../a/b/f.txt"), pattern(9, 1));
    FILINFO fi;
    EXPECT_EQ(f_stat("2:/x", &fi), FR_INVALID_DRIVE);
    EXPECT_EQ(f_stat("x:/x", &fi), FR_INVALID_DRIVE);
    EXPECT_EQ(f_stat("1:/x", &fi), FR_NOT_ENABLED);
}

TEST_P(DirTest, RenameMovesFilesAndDirectories) {
    ASSERT_EQ(f_mkdir("0:/src"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dst"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/src/sub"), FR_OK);
    ASSERT_EQ(write_file("0:/src/sub/deep.bin", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/src/f.txt", pattern(700, 2)), FR_OK);
    ASSERT_EQ(write_file("0:/other", pattern(1, 3)), FR_OK);

    ASSERT_EQ(f_rename("0:/src/f.txt", "0:/src/renamed with a long name.txt"), FR_OK);
    EXPECT_EQ(read_file("0:/src/renamed with a long name.txt"), pattern(700, 2));
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/src/f.txt", &fi), FR_NO_FILE);
    ASSERT_EQ(f_rename("0:/src/renamed with a long name.txt", "0:/dst/f.txt"), FR_OK);
    EXPECT_EQ(read_file("0:/dst/f.txt"), pattern(700, 2));
    ASSERT_EQ(f_rename("0:/dst/f.txt", "0:/dst/F.TXT"), FR_OK);  // case only
    EXPECT_EQ(list_dir("0:/dst"), (std::vector<std::string>{"F.TXT"}));
    EXPECT_EQ(f_rename("0:/dst/F.TXT", "0:/other"), FR_EXIST);
    EXPECT_EQ(f_rename("0:/missing", "0:/x"), FR_NO_FILE);
    EXPECT_EQ(f_rename("0:/src", "0:/src/sub/inside"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename("0:/src", "0:/nodir/x"), FR_NO_PATH);

    ASSERT_EQ(f_rename("0:/src", "0:/dst/moved"), FR_OK);
    EXPECT_EQ(read_file("0:/dst/moved/sub/deep.bin"), pattern(5000, 1));
    EXPECT_EQ(sorted(list_dir("0:/")), (std::vector<std::string>{"dst", "other"}));
    // On FAT the moved directory's ".." names its new parent: a new entry
    // under it still works and walking up lexically finds the right place.
    ASSERT_EQ(write_file("0:/dst/moved/sub/../new.txt", pattern(3, 4)), FR_OK);
    EXPECT_EQ(read_file("0:/dst/moved/new.txt"), pattern(3, 4));
    if(GetParam().fs_type != FS_EXFAT) {
        DIR moved, dst;
        ASSERT_EQ(f_opendir(&moved, "0:/dst/moved"), FR_OK);
        ASSERT_EQ(f_opendir(&dst, "0:/dst"), FR_OK);
        auto sec = disk_->sector(fs_.database + (moved.obj.sclust - 2) * fs_.csize);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(sec.data()) + 32, 2), "..");
        DWORD up = sec[32 + 26] | (sec[32 + 27] << 8) | (sec[32 + 20] << 16) | (sec[32 + 21] << 24);
        EXPECT_EQ(up, dst.obj.sclust);
    }
}

TEST_P(DirTest, StatReportsTheEntry) {
    ASSERT_EQ(write_file("0:/s.bin", pattern(12345, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/sd"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/s.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 12345u);
    EXPECT_EQ(fi.fattrib & (AM_DIR | AM_ARC), AM_ARC);
    EXPECT_EQ(fi.ftime, kFatTime & 0xFFFF);
    EXPECT_EQ(fi.fdate, kFatTime >> 16);
    EXPECT_STREQ(fi.fname, "s.bin");
    ASSERT_EQ(f_stat("0:/sd", &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & AM_DIR);
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
    EXPECT_EQ(f_stat("0:/s.bin/x", &fi), FR_NO_PATH);
    EXPECT_EQ(f_stat("0:/s.bin", nullptr), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, DirTest, ::testing::ValuesIn(kFormats), format_name);
// exFAT has no short names.
INSTANTIATE_TEST_SUITE_P(FatTypes, FatDirTest, ::testing::Values(kFormats[0], kFormats[1], kFormats[2]), format_name);

}  // namespace
}  // namespace fatfs_test
