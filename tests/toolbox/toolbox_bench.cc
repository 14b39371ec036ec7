// Throughput of the toolbox's hot paths, in host time: CRC-32 four bits at
// a time (zlib's table-driven crc32 for reference) and the two compressed
// stream decoders as the tar reader drives them (16 KiB reads; heatshrink
// with its 16 KiB input buffer, gzip with its 8 KiB one). One MiB of mixed
// data per iteration.
#include "test_data.h"

#include <heatshrink_stream.h>
#include <sim/board/board.h>
#include <toolbox/compress.h>
#include <toolbox/crc32_calc.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

using toolbox_test::Bytes;

constexpr size_t kMiB = 1u << 20;

const Bytes& plain() {
    static const Bytes data = [] {
        sim::Board::get().power_on(sim::BoardState::defaults()); // the Core heap
        return toolbox_test::sample("mixed", kMiB, 11);
    }();
    return data;
}

Bytes gzip_of(const Bytes& in, int level) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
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

struct Memory {
    const Bytes* data;
    size_t pos = 0;
    static int32_t read(void* ctx, uint8_t* buf, size_t size) {
        auto* m = static_cast<Memory*>(ctx);
        const size_t n = std::min(size, m->data->size() - m->pos);
        std::memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        return int32_t(n);
    }
};

void BM_Crc32FourBits(benchmark::State& state) {
    const Bytes& d = plain();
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

void BM_GzipDecode(benchmark::State& state) {
    const Bytes stream = gzip_of(plain(), int(state.range(0)));
    Bytes out(16384);
    for(auto _ : state) {
        Memory src{&stream};
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Memory::read, &src);
        size_t total = 0;
        int32_t got;
        while((got = compress_stream_decoder_read(d, out.data(), out.size())) > 0) total += size_t(got);
        compress_stream_decoder_free(d);
        if(total != plain().size()) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
    state.counters["ratio"] = double(stream.size()) / double(plain().size());
}
BENCHMARK(BM_GzipDecode)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_HeatshrinkDecode)->Args({8, 4})->Args({13, 6})->Args({15, 8})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
