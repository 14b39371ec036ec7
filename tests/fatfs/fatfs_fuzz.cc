// Fuzz target: an arbitrary disk image (zero-padded to 4 MiB) is mounted
// as volume 0 (a volume at sector 0 or the first usable MBR partition),
// walked (bounded depth and entry count), its files read, then written to:
// create, extend, truncate, rename, delete, mkdir; then walked again.
// Damaged structures must give error results, never a crash, a hang or an
// access outside a buffer. The kit's sources are compiled into this target
// so that the sanitizers and the coverage feedback see them.
#include <cstdint>
#include <cstring>
#include <string>

#include "ff.h"
#include "test_disk.h"

namespace {

using fatfs_test::FlatDisk;

constexpr unsigned kMaxEntries = 300;
constexpr unsigned kMaxDepth = 6;
constexpr unsigned kReadBudget = 256 * 1024;

struct Walk {
    unsigned entries = 0;
    unsigned read = 0;
    std::string a_file, a_dir;
};

void read_some(const std::string& path, Walk* w) {
    FIL f;
    if(f_open(&f, path.c_str(), FA_READ) != FR_OK) return;
    static uint8_t buf[16384];
    UINT br = 0;
    // A whole-sector read, a partial one, a seek back into the middle.
    while(w->read < kReadBudget && f_read(&f, buf, sizeof(buf), &br) == FR_OK && br > 0) w->read += br;
    f_lseek(&f, f_size(&f) / 2 + 1);
    f_read(&f, buf, 700, &br);
    f_close(&f);
}

void walk(const std::string& dir, unsigned depth, Walk* w) {
    DIR d;
    if(f_opendir(&d, dir.c_str()) != FR_OK) return;
    FILINFO fi;
    while(w->entries < kMaxEntries && f_readdir(&d, &fi) == FR_OK && fi.fname[0] != 0) {
        w->entries++;
        std::string p = dir + "/" + fi.fname;
        FILINFO st;
        f_stat(p.c_str(), &st);
        if(fi.fattrib & AM_DIR) {
            if(w->a_dir.empty()) w->a_dir = p;
            if(depth < kMaxDepth) walk(p, depth + 1, w);
        } else {
            if(w->a_file.empty()) w->a_file = p;
            read_some(p, w);
        }
    }
    f_closedir(&d);
}

void write_some(const Walk& w) {
    static uint8_t data[5000];
    for(unsigned i = 0; i < sizeof(data); i++) data[i] = static_cast<uint8_t>(i * 7);
    FIL f;
    UINT bw;
    if(f_open(&f, "0:/fuzz new file with a long name.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, data, sizeof(data), &bw);
        f_lseek(&f, 20000);
        f_write(&f, data, 100, &bw);
        f_lseek(&f, 3000);
        f_truncate(&f);
        f_close(&f);
    }
    if(!w.a_file.empty()) {
        if(f_open(&f, w.a_file.c_str(), FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
            f_write(&f, data, 1500, &bw);
            f_close(&f);
        }
        f_rename(w.a_file.c_str(), "0:/renamed");
        f_unlink("0:/renamed");
    }
    f_mkdir("0:/fuzzdir");
    f_mkdir("0:/fuzzdir/sub");
    if(!w.a_dir.empty()) f_unlink(w.a_dir.c_str());
    f_setlabel("0:FUZZ");
    DWORD n;
    FATFS* fs;
    f_getfree("0:", &n, &fs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FlatDisk disk(8192);
    disk.load(data, size);
    fatfs_test::attach(&disk);
    VolToPart[0].pt = 0;
    static FATFS fs;
    if(f_mount(&fs, "0:", 1) == FR_OK) {
        char label[34];
        DWORD vsn;
        f_getlabel("0:", label, &vsn);
        Walk w;
        walk("0:", 0, &w);
        write_some(w);
        Walk again;
        walk("0:", 0, &again);
    }
    f_mount(nullptr, "0:", 0);
    fatfs_test::attach(nullptr);
    return 0;
}
