// Sequential 8 MiB writes and reads through the kit, on a RAM disk and on
// an image file, next to plain pwrite/pread of the same image file (the
// kit should reach at least half of that).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ff.h"
#include "test_disk.h"

namespace {

using namespace fatfs_test;

// Each benchmark moves 8 MiB per round in chunks of st.range(0) bytes and reports the throughput
// from rounds times kTotal. The kit benchmarks build a fresh volume in Setup, outside the timed
// loop, and go through the disk attached there; raw_file works on the same image file without a
// file system. Chunk sizes must divide kTotal, since whole buffers are moved. A short or failed
// transfer in a timed loop aborts the run, so it can't turn into a rate.
constexpr size_t kTotal = 8u << 20;
constexpr uint64_t kDiskSectors = 320u * 2048;  // 320 MiB (sparse)

// The static is filled on first use, so FileDisk and raw_file share one file per process. The name
// sits in a writable array because mkstemp replaces its X's in place.
std::string image_path() {
    static std::string p = [] {
        char t[] = "/tmp/fatfs_bench_XXXXXX";
        int fd = mkstemp(t);
        if(fd >= 0) {
            if(ftruncate(fd, static_cast<off_t>(kDiskSectors * 512)) != 0) std::abort();
            close(fd);
        }
        return std::string(t);
    }();
    return p;
}

// Owns the disk and the mounted FATFS; both must stay in place while the volume is mounted, since
// the kit keeps pointers to them.
struct Setup {
    std::unique_ptr<TestDisk> disk;
    FATFS fs{};
    Setup(bool file, BYTE fmt) {
        if(file)
            disk = std::make_unique<FileDisk>(image_path());
        else
            disk = std::make_unique<FlatDisk>(kDiskSectors);
        // Must come first: partitioning, formatting and mounting below already go through the
        // attached disk.
        attach(disk.get());
        static BYTE work[32768];
        // f_fdisk reads values above 100 as sector counts. 655360 - 2048 = 653312 sectors are 319
        // MiB, which leaves 1 MiB for the table and alignment.
        LBA_t t[4] = {static_cast<LBA_t>(kDiskSectors - 2048), 0, 0, 0};
        f_fdisk(0, t, work);
        // FAT32 as cards get it (from 256 MiB): 4 KiB clusters, not the
        // 512 bytes a 64 MiB volume would default to.
        MKFS_PARM p{fmt, 0, 0, 0, fmt == FM_FAT32 ? 4096u : 0u};
        if(f_mkfs("0:", &p, work, sizeof(work)) != FR_OK || f_mount(&fs, "0:", 1) != FR_OK) std::abort();
    }
    ~Setup() {
        // Unmounted while the disk is still attached; the disk itself is freed after this body.
        f_unmount("0:");
        attach(nullptr);
    }
};

// `fresh`: every round creates the file anew (new clusters, further into
// the image each time); otherwise it rewrites the same clusters, as the raw
// file loop does.
void kit_write(benchmark::State& st, bool file, BYTE fmt, bool fresh) {
    Setup s(file, fmt);
    std::vector<uint8_t> buf(static_cast<size_t>(st.range(0)), 0xA5);
    for(auto _ : st) {
        FIL f;
        // A new open starts at offset 0, so FA_OPEN_ALWAYS overwrites from the front. Its first
        // round still has to create the file.
        f_open(&f, "0:/bench.bin", FA_WRITE | (fresh ? FA_CREATE_ALWAYS : FA_OPEN_ALWAYS));
        for(size_t o = 0; o < kTotal; o += buf.size()) {
            UINT bw;
            if(f_write(&f, buf.data(), static_cast<UINT>(buf.size()), &bw) != FR_OK || bw != buf.size()) std::abort();
        }
        // Inside the timed loop, so writing back cached data and the directory entry counts too.
        f_close(&f);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
}

void kit_read(benchmark::State& st, bool file, BYTE fmt) {
    Setup s(file, fmt);
    std::vector<uint8_t> buf(static_cast<size_t>(st.range(0)), 0xA5);
    FIL f;
    // The file is written once, untimed; the loop below measures opening, reading and closing.
    f_open(&f, "0:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS);
    for(size_t o = 0; o < kTotal; o += buf.size()) {
        UINT bw;
        f_write(&f, buf.data(), static_cast<UINT>(buf.size()), &bw);
    }
    f_close(&f);
    for(auto _ : st) {
        f_open(&f, "0:/bench.bin", FA_READ);
        for(size_t o = 0; o < kTotal; o += buf.size()) {
            UINT br;
            if(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &br) != FR_OK || br != buf.size()) std::abort();
        }
        f_close(&f);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
}

void raw_file(benchmark::State& st, bool write) {
    int fd = open(image_path().c_str(), O_RDWR);
    std::vector<uint8_t> buf(static_cast<size_t>(st.range(0)), 0x5A);
    for(auto _ : st) {
        for(size_t o = 0; o < kTotal; o += buf.size()) {
            // Uses bytes 4 to 12 MiB of the image, across whatever volume an earlier benchmark
            // left there. The next Setup formats the image again.
            off_t at = static_cast<off_t>(4u << 20) + static_cast<off_t>(o);
            ssize_t n = write ? pwrite(fd, buf.data(), buf.size(), at) : pread(fd, buf.data(), buf.size(), at);
            if(n != static_cast<ssize_t>(buf.size())) std::abort();
        }
        benchmark::DoNotOptimize(buf.data());
    }
    close(fd);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
}

// 4096 bytes make 2048 calls per round, 65536 bytes make 128, which separates the cost per call
// from the cost per byte.
#define CHUNKS Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(kit_write, ram_exfat_new_file, false, FM_EXFAT, true)->CHUNKS;
BENCHMARK_CAPTURE(kit_write, ram_fat32_new_file, false, FM_FAT32, true)->CHUNKS;
BENCHMARK_CAPTURE(kit_read, ram_exfat, false, FM_EXFAT)->CHUNKS;
BENCHMARK_CAPTURE(kit_read, ram_fat32, false, FM_FAT32)->CHUNKS;
BENCHMARK_CAPTURE(raw_file, write, true)->CHUNKS;
BENCHMARK_CAPTURE(kit_write, file_exfat_rewrite, true, FM_EXFAT, false)->CHUNKS;
BENCHMARK_CAPTURE(kit_write, file_fat32_rewrite, true, FM_FAT32, false)->CHUNKS;
BENCHMARK_CAPTURE(kit_write, file_exfat_new_file, true, FM_EXFAT, true)->CHUNKS;
// In registration order the raw write above has already filled this range, so the reads do not
// just meet holes of the sparse file.
BENCHMARK_CAPTURE(raw_file, read, false)->CHUNKS;
BENCHMARK_CAPTURE(kit_read, file_exfat, true, FM_EXFAT)->CHUNKS;
BENCHMARK_CAPTURE(kit_read, file_fat32, true, FM_FAT32)->CHUNKS;

}  // namespace
