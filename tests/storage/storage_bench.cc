// Storage benchmarks on the simulated card (run them with scripts/bench.sh):
// the round trip of one small read request, a 1 MiB copy through the client
// API, and sequential 8 MiB writes and reads through the SD backend next to
// plain pwrite/pread of the same image file. Wall time is host time; the
// "device_ms" counters are the modelled device time of one iteration (bus
// and card times of the card model on the simulated 160 MHz clock).
#include "storage_test_support.h"

#include <host_kernel.h>
#include <host_port.h>
#include <storage/storage_i.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

constexpr size_t kSeqBytes = 8u << 20;
constexpr size_t kCopyBytes = 1u << 20;

Storage* g_storage = nullptr;
std::string g_image;

// What the card saw since the start of a benchmark.
struct CardMark {
    uint64_t cycles = host_kernel::now_cycles();
    uint64_t read = sim::Board::get().sd_card.blocks_read();
    uint64_t written = sim::Board::get().sd_card.blocks_written();
};

// Modelled device time and card blocks moved, per iteration.
void device_time(benchmark::State& state, const CardMark& start) {
    double n = double(state.iterations());
    sim::SdCardModel& card = sim::Board::get().sd_card;
    state.counters["device_ms"] = double(host_kernel::now_cycles() - start.cycles) / 160000.0 / n;
    state.counters["blocks_read"] = double(card.blocks_read() - start.read) / n;
    state.counters["blocks_written"] = double(card.blocks_written() - start.written) / n;
}

void BM_SmallReadRoundTrip(benchmark::State& state) {
    File* f = storage_file_alloc(g_storage);
    if(!storage_file_open(f, "/ext/bench_small.bin", FSAM_READ, FSOM_OPEN_EXISTING)) std::abort();
    uint8_t byte;
    CardMark c0;
    for(auto _ : state) {
        if(storage_file_read(f, &byte, 1) != 1) storage_file_seek(f, 0, true);
        benchmark::DoNotOptimize(byte);
    }
    device_time(state, c0);
    storage_file_free(f);
}

void BM_CopyThroughClientApi(benchmark::State& state) {
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    CardMark c0;
    for(auto _ : state) {
        File* src = storage_file_alloc(g_storage);
        File* dst = storage_file_alloc(g_storage);
        if(!storage_file_open(src, "/ext/bench_src.bin", FSAM_READ, FSOM_OPEN_EXISTING) ||
           !storage_file_open(dst, "/ext/bench_dst.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS))
            std::abort();
        size_t n;
        while((n = storage_file_read(src, buffer.data(), buffer.size())) > 0)
            if(storage_file_write(dst, buffer.data(), n) != n) std::abort();
        storage_file_free(src);
        storage_file_free(dst);
    }
    device_time(state, c0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCopyBytes));
}

// Through the backend of the external storage, as the service calls it
// (the service thread is idle meanwhile).
struct BackendFile {
    StorageData* storage = &g_storage->storage[ST_EXT];
    File file{};
    BackendFile(const char* path, FS_AccessMode am, FS_OpenMode om) {
        file.storage = g_storage;
        QuorString* p = quor_string_alloc_set_str("/ext/bench_seq.bin");
        storage_push_storage_file(&file, p, am, storage);
        quor_string_free(p);
        if(!storage->fs_api->file.open(storage, &file, path, am, om)) std::abort();
    }
    ~BackendFile() {
        storage->fs_api->file.close(storage, &file);
        storage_pop_storage_file(&file, storage);
    }
    void write(const uint8_t* p, size_t n) {
        for(size_t done = 0; done < n; done += 32768)
            if(storage->fs_api->file.write(storage, &file, p + done, 32768) != 32768) std::abort();
    }
    void read(uint8_t* p, size_t n) {
        for(size_t done = 0; done < n; done += 32768)
            if(storage->fs_api->file.read(storage, &file, p + done, 32768) != 32768) std::abort();
    }
};

void BM_BackendSeqWrite(benchmark::State& state) {
    std::vector<uint8_t> data = pattern(kSeqBytes, 3);
    CardMark c0;
    for(auto _ : state) {
        BackendFile f("1:/bench_seq.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        f.write(data.data(), data.size());
    }
    device_time(state, c0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSeqBytes));
}

void BM_BackendSeqRead(benchmark::State& state) {
    std::vector<uint8_t> data(kSeqBytes);
    CardMark c0;
    for(auto _ : state) {
        BackendFile f("1:/bench_seq.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        f.read(data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    device_time(state, c0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSeqBytes));
}

// The same amount written and read with plain pwrite/pread on the card's
// image file, in its last 8 MiB (free space of the data partition).
void BM_RawImageWrite(benchmark::State& state) {
    std::vector<uint8_t> data = pattern(kSeqBytes, 4);
    int fd = open(g_image.c_str(), O_RDWR);
    off_t at = lseek(fd, 0, SEEK_END) - off_t(kSeqBytes);
    for(auto _ : state)
        for(size_t done = 0; done < kSeqBytes; done += 32768)
            if(pwrite(fd, data.data() + done, 32768, at + off_t(done)) != 32768) std::abort();
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSeqBytes));
}

void BM_RawImageRead(benchmark::State& state) {
    std::vector<uint8_t> data(kSeqBytes);
    int fd = open(g_image.c_str(), O_RDWR);
    off_t at = lseek(fd, 0, SEEK_END) - off_t(kSeqBytes);
    for(auto _ : state) {
        for(size_t done = 0; done < kSeqBytes; done += 32768)
            if(pread(fd, data.data() + done, 32768, at + off_t(done)) != 32768) std::abort();
        benchmark::DoNotOptimize(data.data());
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSeqBytes));
}

BENCHMARK(BM_SmallReadRoundTrip);
BENCHMARK(BM_CopyThroughClientApi)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackendSeqWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackendSeqRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImageWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImageRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_image = make_card("bench", "1G");
    sim::Board& board = sim::Board::get();
    board.power_on(sim::BoardState::defaults());
    with_card(g_image).prepare(board);
    host_port::run_on_core([] {
        g_storage = start_services();
        if(!put_file(g_storage, "/ext/bench_small.bin", pattern(1u << 20, 1)) ||
           !put_file(g_storage, "/ext/bench_src.bin", pattern(kCopyBytes, 2)))
            std::abort();
        benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return 0;
}
