// Fuzz target for both compressed stream decoders. Input: one byte that
// picks the decoder (bit 0: gzip) and the heatshrink window exponent, one
// for the lookahead exponent (both always in range), one for the input
// buffer size and the read sizes; then the compressed stream.
//
// Each input is decoded twice with different read sizes, the second time
// after a restart and a forward seek; both passes must agree byte for byte,
// and the Core heap must be back where it was.
#include <quor/core/memmgr.h>
#include <sim/board/board.h>
#include <toolbox/compress.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kOutputCap = 1 << 18;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t seed;
    uint32_t next(uint32_t max) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return 1 + seed % max;
    }
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* s = static_cast<Source*>(context);
        const size_t n = std::min({size, size_t(s->next(700)), s->size - s->pos});
        std::memcpy(buffer, s->data + s->pos, n);
        s->pos += n;
        return int32_t(n);
    }
};

// A broken check names itself, so that a finding says what broke.
#define require(condition)                                                                   \
    do {                                                                                     \
        if(!(condition)) {                                                                   \
            std::fprintf(stderr, "compress_fuzz: %s (line %d) does not hold\n", #condition, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while(0)

// Decodes up to the cap in reads of sizes drawn from `seed`. Heatshrink
// reads deliver exactly or fail; gzip reads may be short and end with 0.
std::vector<uint8_t> decode(CompressStreamDecoder* d, bool gzip, uint32_t seed, size_t limit, bool* failed) {
    const size_t start = compress_stream_decoder_tell(d);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(5000);
    *failed = false;
    while(out.size() < limit) {
        seed = seed * 1103515245u + 12345u;
        const size_t want = std::min<size_t>(1 + (seed >> 8) % buf.size(), limit - out.size());
        const int32_t got = compress_stream_decoder_read(d, buf.data(), want);
        if(got < 0) {
            *failed = true;
            break;
        }
        require(size_t(got) <= want);
        if(!gzip) require(size_t(got) == want);
        if(got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        require(compress_stream_decoder_tell(d) == start + out.size());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool powered = [] {
        sim::Board::get().power_on(sim::BoardState::defaults());
        return true;
    }();
    (void)powered;
    if(size < 3) return 0;
    const bool gzip = data[0] & 1;
    const uint16_t w = uint16_t(4 + (data[0] >> 1) % 12);
    const uint16_t l = uint16_t(3 + data[1] % (w - 3));
    CompressConfigHeatshrink cfg{w, l, uint16_t(1 + data[2] * 17)};
    Source src{data + 3, size - 3, 0, data[2] * 2654435761u + 1};

    const size_t heap_before = memmgr_get_free_heap();
    CompressStreamDecoder* d =
        compress_stream_decoder_alloc(gzip ? CompressTypeGzip : CompressTypeHeatshrink, &cfg, Source::read, &src);
    require(d != nullptr);

    bool failed_first = false;
    const std::vector<uint8_t> first = decode(d, gzip, data[2], kOutputCap, &failed_first);

    src.pos = 0;
    require(compress_stream_decoder_reset(d));
    require(compress_stream_decoder_tell(d) == 0);
    const size_t skip = first.size() / 3;
    require(compress_stream_decoder_seek(d, skip));
    bool failed_second = false;
    const std::vector<uint8_t> second = decode(d, gzip, data[2] + 77u, first.size() - skip, &failed_second);
    require(second.size() == first.size() - skip);
    require(std::equal(second.begin(), second.end(), first.begin() + skip));

    compress_stream_decoder_free(d);
    require(memmgr_get_free_heap() == heap_before);
    return 0;
}
