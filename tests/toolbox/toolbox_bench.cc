// Throughput of the toolbox's hot paths (run with scripts/bench.sh): CRC-32
// four bits at a time (zlib's table-driven crc32 for reference), the two
// compressed stream decoders as the tar reader drives them (16 KiB reads;
// heatshrink with its 16 KiB input buffer, gzip with its 8 KiB one) on one
// MiB of mixed data, and the extraction of a 20 MiB archive of 2000 files
// onto the simulated card next to GNU tar extracting it into a folder.
//
// Everything runs in one Core thread with the storage service started.
// Wall times are host time; "device_ms" is the modelled device time of one
// extraction (card and bus times on the simulated 160 MHz clock; code costs
// no device time by itself).
#include "test_data.h"

#include <heatshrink_stream.h>
#include <host_kernel.h>
#include <host_port.h>
#include <storage_test_support.h>
#include <toolbox/compress.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/tar/tar_archive.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>

namespace {

using test_data::Bytes;

constexpr size_t kMiB = 1u << 20;

// The sample is built on the first call and kept, so each caller gets the same bytes and the
// decoders' output totals can be checked against plain().size().
const Bytes& plain() {
    static const Bytes data = test_data::sample("mixed", kMiB, 11);
    return data;
}

// Stays null until main() starts the services inside the Core thread; the card benchmark passes it
// to tar_archive_alloc, so it must be set before the benchmarks run.
Storage* g_storage = nullptr;
std::string g_archive; // on the host
constexpr size_t kArchiveFiles = 2000;

// Compresses the input in one deflate call. That works because the output buffer is sized for the
// worst case first and cut down to total_out afterwards.
Bytes gzip_of(const Bytes& in, int level) {
    z_stream zs{};
    // Window bits 31 is 15 + 16: a 32 KiB window, with the 16 asking zlib for a gzip header and
    // trailer instead of the zlib ones.
    deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on the level, the window
    // and the wrapper chosen above.
    Bytes out(deflateBound(&zs, uLong(in.size())) + 64);
    zs.next_in = const_cast<uint8_t*>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Input side of the decoders: read() is the callback and a Memory is its context. It borrows the
// bytes, so the stream must outlive the decoder.
struct Memory {
    const Bytes* data;
    size_t pos = 0;
    static int32_t read(void* ctx, uint8_t* buf, size_t size) {
        auto* m = static_cast<Memory*>(ctx);
        // pos does not pass the end, so the subtraction cannot wrap. With 40 bytes and requests of
        // 16 the results are 16, 16, 8 and then 0, which marks the end of the input.
        const size_t n = std::min(size, m->data->size() - m->pos);
        std::memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        return int32_t(n);
    }
};

void BM_Crc32FourBits(benchmark::State& state) {
    const Bytes& d = plain();
    // DoNotOptimize keeps the unused checksum alive; without it the compiler could drop the work
    // being measured.
    for(auto _ : state) benchmark::DoNotOptimize(crc32_calc_buffer(0, d.data(), d.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32FourBits)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
    const Bytes& d = plain();
    for(auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), uInt(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

// The argument is the deflate level. Compression happens before the timed loop, while creating and
// freeing the decoder count towards every iteration.
void BM_GzipDecode(benchmark::State& state) {
    const Bytes stream = gzip_of(plain(), int(state.range(0)));
    Bytes out(16384);
    for(auto _ : state) {
        Memory src{&stream};
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Memory::read, &src);
        // The loop below stops on 0 or on a negative result, and neither is added to total. A
        // stream that fails early therefore shows up as a wrong size.
        size_t total = 0;
        int32_t got;
        while((got = compress_stream_decoder_read(d, out.data(), out.size())) > 0) total += size_t(got);
        compress_stream_decoder_free(d);
        if(total != plain().size()) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
    // Compressed size over plain size, so 0.25 would mean the stream takes a quarter of the space.
    state.counters["ratio"] = double(stream.size()) / double(plain().size());
}
BENCHMARK(BM_GzipDecode)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// The arguments are the window and lookahead bits. A heatshrink stream does not record them, so
// the compressor and the decoder configuration must get the same pair.
void BM_HeatshrinkDecode(benchmark::State& state) {
    const uint16_t w = uint16_t(state.range(0)), l = uint16_t(state.range(1));
    Bytes stream;
    heatshrink_compress(plain().data(), plain().size(), uint8_t(w), uint8_t(l), &stream);
    Bytes out(16384);
    for(auto _ : state) {
        Memory src{&stream};
        CompressConfigHeatshrink cfg{w, l, 16384};
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeHeatshrink, &cfg, Memory::read, &src);
        size_t total = 0;
        // Requests stop at the known plain size, unlike the gzip loop, which reads until the
        // decoder reports the end. One MiB takes 64 reads of 16384 bytes; a short read breaks out
        // and fails the size check.
        while(total < plain().size()) {
            const size_t n = std::min(out.size(), plain().size() - total);
            if(compress_stream_decoder_read(d, out.data(), n) != int32_t(n)) break;
            total += n;
        }
        compress_stream_decoder_free(d);
        if(total != plain().size()) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
    state.counters["ratio"] = double(stream.size()) / double(plain().size());
}
// The pairs give windows of 256 bytes, 8 KiB and 32 KiB with lookaheads of 16, 64 and 256 bytes.
BENCHMARK(BM_HeatshrinkDecode)->Args({8, 4})->Args({13, 6})->Args({15, 8})->Unit(benchmark::kMillisecond);

// 2000 files of 0 to 20 KiB (text, noise and runs) in 40 folders: about
// 20 MiB, as a ustar archive made by GNU tar.
std::string make_archive() {
    const std::string root = storage_test::scratch_dir() + "/bench_tree";
    // The fixed seed keeps the random choices from changing between runs of the same program, so
    // results stay comparable.
    std::mt19937 rng(5);
    size_t total = 0;
    for(size_t i = 0; i < kArchiveFiles; i++) {
        // Files 0, 40, 80 and so on share assets_0, which gives 50 files in each folder.
        const std::string dir = root + "/assets_" + std::to_string(i % 40);
        std::filesystem::create_directories(dir);
        static const char* kinds[] = {"text", "random", "run", "mixed"};
        // Sizes run from 0 to 20479 bytes, about 10 KiB on average, which over 2000 files gives
        // the total of about 20 MiB.
        const Bytes data = test_data::sample(kinds[rng() % 4], rng() % 20480, uint32_t(i));
        total += data.size();
        test_data::write_file(dir + "/file_" + std::to_string(i) + ".bin", data);
    }
    const std::string archive = storage_test::scratch_dir() + "/bench.tar";
    // With -C and "." the names are stored relative to the tree, so the archive unpacks below
    // whatever destination is given.
    const std::string cmd = "tar -C '" + root + "' --format=ustar -cf '" + archive + "' .";
    if(std::system(cmd.c_str()) != 0) std::abort();
    std::printf("archive: %zu files, %.1f MiB of data, %.1f MiB as tar\n", kArchiveFiles, double(total) / kMiB,
                double(std::filesystem::file_size(archive)) / kMiB);
    return archive;
}

void BM_TarExtractOntoCard(benchmark::State& state) {
    int run = 0;
    double device_ms = 0;
    for(auto _ : state) {
        // A new folder for every iteration, so that an extraction does not meet the files of the
        // one before.
        const std::string destination = "/ext/bench_" + std::to_string(run++);
        const uint64_t c0 = host_kernel::now_cycles();
        TarArchive* a = tar_archive_alloc(g_storage);
        // If opening fails, && skips the unpacking, but the archive object is still freed below.
        const bool ok = tar_archive_open(a, "/ext/bench.tar", TarOpenModeRead) &&
                        tar_archive_unpack_to(a, destination.c_str(), nullptr);
        tar_archive_free(a);
        // 160000 cycles are one millisecond at 160 MHz, so 80000000 cycles add 500 ms.
        device_ms += double(host_kernel::now_cycles() - c0) / 160000.0;
        if(!ok) state.SkipWithError("unpack failed");
    }
    state.counters["device_ms"] = device_ms / double(state.iterations());
    state.counters["files_per_s"] = benchmark::Counter(double(kArchiveFiles) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    // Counts the size of the tar file, so headers and padding are included. The GNU tar benchmark
    // uses the same figure, which keeps the two rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(g_archive)));
}
BENCHMARK(BM_TarExtractOntoCard)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TarExtractGnuTar(benchmark::State& state) {
    int run = 0;
    for(auto _ : state) {
        const std::string dir = storage_test::scratch_dir() + "/gnu_tar_" + std::to_string(run++);
        std::filesystem::create_directories(dir);
        const std::string cmd = "tar -C '" + dir + "' -xf '" + g_archive + "'";
        if(std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
    }
    state.counters["files_per_s"] = benchmark::Counter(double(kArchiveFiles) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(g_archive)));
}
// tar runs in a child process, whose CPU time is not charged to this thread; without UseRealTime
// the rates would leave out nearly all of the work.
BENCHMARK(BM_TarExtractGnuTar)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The archive and the card image are made on the host before the Core thread starts. The lambda
// then sets g_storage and copies the archive to the card, both of which must precede the
// benchmarks.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_archive = make_archive();
    const Bytes archive = test_data::read_file(g_archive);
    const std::string image = storage_test::make_card("toolbox_bench", "1G");
    sim::Board& board = sim::Board::get();
    board.power_on(sim::BoardState::defaults());
    storage_test::with_card(image).prepare(board);
    host_port::run_on_core([&] {
        g_storage = storage_test::start_services();
        if(!storage_test::put_file(g_storage, "/ext/bench.tar", archive)) std::abort();
        benchmark::RunSpecifiedBenchmarks();
    });
    benchmark::Shutdown();
    return 0;
}
