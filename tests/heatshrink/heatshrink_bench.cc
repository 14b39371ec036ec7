// Throughput of the LZSS codec: decoder kit (as the firmware drives it, a
// 16 KiB input buffer and 16 KiB reads) and host encoder, on 4 MiB of
// mixed data (text, runs, noise).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_stream.h"

namespace {

// Built once, on the first call, from a fixed seed, so both benchmarks and all settings work on
// the same bytes.
const std::vector<uint8_t>& plain() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(7);
        static const char* words[] = {"resource ", "archive ", "the ", "frame ", "font ", "image\n"};
        std::vector<uint8_t> d;
        while(d.size() < (4u << 20)) {
            switch(rng() % 3) {
            case 0:
                for(int i = 0; i < 200; i++) {
                    const char* w = words[rng() % 6];
                    d.insert(d.end(), w, w + std::strlen(w));
                }
                break;
            case 1: d.insert(d.end(), 500 + rng() % 2000, static_cast<uint8_t>(rng())); break;
            default:
                // Values stay in 0..15, so the upper half of each byte is zero.
                for(int i = 0; i < 1500; i++) d.push_back(static_cast<uint8_t>(rng() % 16));
            }
        }
        // The last block usually overshoots, so the data is cut to exactly 4 MiB.
        d.resize(4u << 20);
        return d;
    }();
    return data;
}

void BM_Decode(benchmark::State& state) {
    const uint8_t w = static_cast<uint8_t>(state.range(0)), l = static_cast<uint8_t>(state.range(1));
    std::vector<uint8_t> stream;
    // Compressed before the timing loop, so only decoding is measured, including the decoder's
    // allocation and release.
    heatshrink_compress(plain().data(), plain().size(), w, l, &stream);
    std::vector<uint8_t> out(16384);
    for(auto _ : state) {
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(16384, w, l);
        size_t done = 0, total = 0, n = 0;
        while(done < stream.size()) {
            size_t taken = 0;
            heatshrink_decoder_sink(hsd, stream.data() + done, stream.size() - done, &taken);
            // A sink takes no more than the input buffer has room for, so progress follows the
            // count taken, not the count offered.
            done += taken;
            while(heatshrink_decoder_poll(hsd, out.data(), out.size(), &n) == HSDR_POLL_MORE) total += n;
            // The poll that ends the loop, by returning something other than MORE, may still have
            // written bytes; they are added here.
            total += n;
        }
        benchmark::DoNotOptimize(total);
        heatshrink_decoder_free(hsd);
    }
    // Throughput counts decoded bytes, not compressed ones, so settings with different ratios stay
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
    state.counters["ratio"] = double(stream.size()) / double(plain().size());
}
BENCHMARK(BM_Decode)->Args({8, 4})->Args({13, 6})->Args({15, 8})->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const uint8_t w = static_cast<uint8_t>(state.range(0)), l = static_cast<uint8_t>(state.range(1));
    size_t size = 0;
    for(auto _ : state) {
        std::vector<uint8_t> stream;
        heatshrink_compress(plain().data(), plain().size(), w, l, &stream);
        // Kept outside the loop because the stream dies with each iteration and the ratio is
        // computed afterwards.
        size = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
    state.counters["ratio"] = double(size) / double(plain().size());
}
BENCHMARK(BM_Encode)->Args({8, 4})->Args({13, 6})->Args({15, 8})->Unit(benchmark::kMillisecond);

}  // namespace
