// Header walk of a 2000-entry archive in memory (what the resource stage
// does before any data is copied), and reading all data of a 4 MiB archive.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mem_stream.h"
#include "microtar.h"

namespace {

// Writes the archive through the kit's own writer and returns just the bytes, so a reader starts
// on a fresh stream at position 0. Tar pads data to 512-byte blocks: a 700-byte entry takes 512 +
// 1024 = 1536 bytes.
std::vector<uint8_t> archive(int entries, uint32_t size) {
    MemStream s;
    mtar_t tar;
    mtar_init(&tar, 'w', &kMemOps, &s);
    std::vector<uint8_t> data(size, 0x5A);
    for(int i = 0; i < entries; i++) {
        const std::string name = "apps_assets/shared/frames/frame_" + std::to_string(i) + ".bin";
        // The header announces the size, so exactly that many bytes must follow.
        mtar_write_file_header(&tar, name.c_str(), size);
        mtar_write_data(&tar, data.data(), size);
    }
    mtar_finalize(&tar);
    return s.data;
}

void BM_HeaderWalk(benchmark::State& state) {
    MemStream s;
    s.data = archive(2000, 700);
    mtar_t tar;
    mtar_init(&tar, 'r', &kMemOps, &s);
    int count = 0;
    for(auto _ : state) {
        // Reset for each walk, so after the loop it holds the entries of one walk and can be
        // multiplied by the iterations.
        count = 0;
        mtar_foreach(
            &tar, [](mtar_t*, const mtar_header_t*, void* arg) { return ++*static_cast<int*>(arg), 0; }, &count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_HeaderWalk)->Unit(benchmark::kMicrosecond);

void BM_ReadAllData(benchmark::State& state) {
    MemStream s;
    s.data = archive(64, 64 * 1024);
    mtar_t tar;
    mtar_init(&tar, 'r', &kMemOps, &s);
    // Static, so the captureless callback can use it; each 64 KiB entry takes four reads.
    static uint8_t buf[16384];
    for(auto _ : state) {
        mtar_foreach(
            &tar,
            [](mtar_t* t, const mtar_header_t*, void*) {
                while(!mtar_eof_data(t)) benchmark::DoNotOptimize(mtar_read_data(t, buf, sizeof buf));
                return 0;
            },
            nullptr);
    }
    // Counts file data only, 64 * 65536 = 4194304 bytes per iteration, without headers.
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 64 * 1024);
}
BENCHMARK(BM_ReadAllData)->Unit(benchmark::kMicrosecond);

}  // namespace
