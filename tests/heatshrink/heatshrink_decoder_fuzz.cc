// Fuzz target for the LZSS decoder kit. Input: two bytes that pick the
// window and lookahead exponents (always within range) and the input
// buffer size, then the compressed stream. The stream is fed in chunk
// sizes derived from the input, and the output is checked against a plain
// whole-buffer decoder written for this check only.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "heatshrink_decoder.h"

namespace {

constexpr size_t kOutputCap = 1 << 17;  // longer outputs are only compared up to here

// Bit-by-bit decoder; a reference before the start reads zeros.
std::vector<uint8_t> reference(const uint8_t* in, size_t size, unsigned w, unsigned l) {
    std::vector<uint8_t> out;
    size_t bit = 0;
    const size_t total = size * 8;
    auto get = [&](unsigned n, uint32_t* v) {
        if(total - bit < n) return false;
        *v = 0;
        for(unsigned i = 0; i < n; i++, bit++) *v = (*v << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
        return true;
    };
    uint32_t tag, v, offset, count;
    while(out.size() < kOutputCap && get(1, &tag)) {
        if(tag) {
            if(!get(8, &v)) break;
            out.push_back(static_cast<uint8_t>(v));
        } else {
            if(!get(w, &offset) || !get(l, &count)) break;
            for(uint32_t i = 0; i <= count && out.size() < kOutputCap; i++)
                out.push_back(out.size() > offset ? out[out.size() - offset - 1] : 0);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const uint8_t w = static_cast<uint8_t>(HEATSHRINK_MIN_WINDOW_BITS + data[0] % 12);
    const uint8_t l = static_cast<uint8_t>(HEATSHRINK_MIN_LOOKAHEAD_BITS + (data[0] / 12) % (w - 3));
    const uint16_t input_buffer = static_cast<uint16_t>(1 + data[1] * 3);
    const uint8_t* stream = data + 2;
    const size_t stream_size = size - 2;

    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, w, l);
    if(hsd == nullptr) std::abort();
    std::vector<uint8_t> out;
    uint32_t chunk_seed = data[1] * 2654435761u + 1;
    auto next_chunk = [&](size_t max) {
        chunk_seed ^= chunk_seed << 13;
        chunk_seed ^= chunk_seed >> 17;
        chunk_seed ^= chunk_seed << 5;
        return 1 + chunk_seed % max;
    };
    uint8_t buf[300];
    auto drain = [&] {
        HSD_poll_res r;
        do {
            const size_t cap = next_chunk(sizeof buf);
            size_t n = 0;
            r = heatshrink_decoder_poll(hsd, buf, cap, &n);
            if(r < 0 || n > cap) std::abort();
            if(out.size() < kOutputCap) out.insert(out.end(), buf, buf + n);
        } while(r == HSDR_POLL_MORE);
    };
    size_t done = 0;
    while(done < stream_size) {
        const size_t want = std::min(next_chunk(97), stream_size - done);
        size_t taken = 0;
        const HSD_sink_res r = heatshrink_decoder_sink(hsd, stream + done, want, &taken);
        if(r < 0 || taken > want || (taken == 0 && r != HSDR_SINK_FULL)) std::abort();
        done += taken;
        drain();
        if(out.size() >= kOutputCap) break;
    }
    if(out.size() < kOutputCap) {
        int rounds = 0;
        while(heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE && out.size() < kOutputCap) {
            drain();
            if(++rounds > (1 << 22)) std::abort();  // finish must end
        }
    }
    heatshrink_decoder_free(hsd);

    if(out.size() > kOutputCap) out.resize(kOutputCap);
    const std::vector<uint8_t> want = reference(stream, stream_size, w, l);
    const size_t n = std::min(out.size(), want.size());
    if(out.size() != want.size() && out.size() < kOutputCap) std::abort();
    for(size_t i = 0; i < n; i++)
        if(out[i] != want[i]) std::abort();
    return 0;
}
