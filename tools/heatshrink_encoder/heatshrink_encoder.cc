// LZSS encoder for heatshrink's bit format (see heatshrink_encoder.h).
//
// All sunk bytes live in one buffer that starts at least a window before
// the next byte to encode; positions in the hash tables are absolute stream
// offsets, so dropping the front of the buffer never invalidates them.
#include "heatshrink_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMinWindowBits = 4;
constexpr int kMaxWindowBits = 15;
constexpr int kMinLookaheadBits = 3;
constexpr size_t kHashBits = 16;
constexpr size_t kMaxChain = 128;           // candidates tried per position
constexpr size_t kMaxPendingInput = 1 << 16;  // sunk but not yet encoded
constexpr size_t kOutputChunk = 4096;       // encode ahead of the poll buffer
constexpr int64_t kNone = -1;

}  // namespace

struct heatshrink_encoder {
    uint8_t window_sz2 = 0;
    uint8_t lookahead_sz2 = 0;
    size_t window = 0;      // largest offset
    size_t max_count = 0;   // longest back-reference
    size_t min_match = 0;   // shortest back-reference that is smaller than literals
    size_t hash_len = 0;

    std::vector<uint8_t> buf;  // stream bytes [base, base + buf.size())
    uint64_t base = 0;
    uint64_t pos = 0;          // next byte to encode
    uint64_t inserted = 0;     // positions below this are in the hash chains
    std::vector<int64_t> head;
    std::vector<int64_t> prev;  // indexed by position modulo the window

    // Lazy evaluation looks one byte ahead; its result is kept for the next step.
    bool have_next = false;
    size_t next_len = 0;
    size_t next_dist = 0;

    uint32_t bit_acc = 0;
    int bit_count = 0;
    std::vector<uint8_t> out;
    size_t out_index = 0;

    bool finishing = false;
    bool flushed = false;

    uint64_t end() const { return base + buf.size(); }
    const uint8_t* at(uint64_t p) const { return buf.data() + (p - base); }

    void put_bits(uint32_t value, int n) {
        bit_acc = (bit_acc << n) | value;
        bit_count += n;
        while(bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<uint8_t>(bit_acc >> bit_count));
        }
        bit_acc &= (uint32_t{1} << bit_count) - 1;
    }

    size_t hash(uint64_t p) const {
        const uint8_t* b = at(p);
        if(hash_len == 2) return (size_t{b[0]} << 8) | b[1];
        const uint32_t v = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    void insert_up_to(uint64_t limit) {
        const uint64_t last = end() >= hash_len ? end() - hash_len + 1 : 0;
        limit = std::min(limit, last);
        for(; inserted < limit; inserted++) {
            const size_t h = hash(inserted);
            prev[inserted & (window - 1)] = head[h];
            head[h] = static_cast<int64_t>(inserted);
        }
    }

    // Longest earlier match for position p (which must not be inserted yet).
    void find_match(uint64_t p, size_t* len_out, size_t* dist_out) {
        *len_out = 0;
        *dist_out = 0;
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(max_count, end() - p));
        if(limit < min_match || limit < hash_len) return;
        const uint8_t* cur = at(p);
        size_t best = 0;
        size_t best_dist = 0;
        int64_t cand = head[hash(p)];
        for(size_t chain = 0; chain < kMaxChain && cand != kNone; chain++) {
            const uint64_t c = static_cast<uint64_t>(cand);
            const uint64_t dist = p - c;
            if(dist > window) break;
            const uint8_t* m = at(c);
            if(m[best] == cur[best]) {
                size_t n = 0;
                while(n < limit && m[n] == cur[n]) n++;
                if(n > best) {
                    best = n;
                    best_dist = static_cast<size_t>(dist);
                    if(n == limit) break;
                }
            }
            cand = prev[c & (window - 1)];
        }
        if(best >= min_match) {
            *len_out = best;
            *dist_out = best_dist;
        }
    }

    bool can_encode() const {
        if(pos >= end()) return false;
        // Without the end of input, wait until a full match and the lazy
        // look-ahead fit in the buffer.
        return finishing || end() - pos > max_count + 1;
    }

    void encode_step() {
        insert_up_to(pos);
        size_t len, dist;
        if(have_next) {
            len = next_len;
            dist = next_dist;
            have_next = false;
        } else {
            find_match(pos, &len, &dist);
        }
        if(len > 0 && len < max_count && pos + 1 < end()) {
            insert_up_to(pos + 1);
            find_match(pos + 1, &next_len, &next_dist);
            have_next = true;
            if(next_len > len) len = 0;  // a literal now buys the longer match
        }
        if(len == 0) {
            put_bits(0x100 | *at(pos), 9);
            pos++;
        } else {
            have_next = false;
            put_bits(0, 1);
            put_bits(static_cast<uint32_t>(dist - 1), window_sz2);
            put_bits(static_cast<uint32_t>(len - 1), lookahead_sz2);
            pos += len;
        }
    }

    void drop_old_input() {
        // Keep one window before pos; move only when a good amount can go.
        if(pos - base < window + kMaxPendingInput) return;
        const uint64_t new_base = pos - window;
        buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(new_base - base));
        base = new_base;
    }

    void clear() {
        buf.clear();
        base = pos = inserted = 0;
        std::fill(head.begin(), head.end(), kNone);
        std::fill(prev.begin(), prev.end(), kNone);
        have_next = false;
        bit_acc = 0;
        bit_count = 0;
        out.clear();
        out_index = 0;
        finishing = false;
        flushed = false;
    }
};

extern "C" heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(window_sz2 < kMinWindowBits || window_sz2 > kMaxWindowBits || lookahead_sz2 < kMinLookaheadBits ||
       lookahead_sz2 >= window_sz2)
        return nullptr;
    auto* hse = new heatshrink_encoder;
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    hse->window = size_t{1} << window_sz2;
    hse->max_count = size_t{1} << lookahead_sz2;
    // A back-reference costs 1 + w + l bits, a literal 9. (At 4/3 a single
    // byte would be one bit cheaper as a reference; not worth a 1-byte hash.)
    hse->min_match = std::max<size_t>(2, (1 + window_sz2 + lookahead_sz2) / 9 + 1);
    hse->hash_len = std::min<size_t>(hse->min_match, 3);
    hse->head.assign(hse->hash_len == 2 ? 1 << 16 : 1 << kHashBits, kNone);
    hse->prev.assign(hse->window, kNone);
    return hse;
}

extern "C" void heatshrink_encoder_free(heatshrink_encoder* hse) {
    delete hse;
}

extern "C" void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if(hse != nullptr) hse->clear();
}

extern "C" HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                                size_t* input_size) {
    if(hse == nullptr || in_buf == nullptr || input_size == nullptr) return HSER_SINK_ERROR_NULL;
    *input_size = 0;
    if(hse->finishing) return HSER_SINK_ERROR_MISUSE;
    hse->drop_old_input();
    const size_t pending = static_cast<size_t>(hse->end() - hse->pos);
    const size_t cap = kMaxPendingInput + hse->max_count + 1;
    const size_t n = pending >= cap ? 0 : std::min(size, cap - pending);
    hse->buf.insert(hse->buf.end(), in_buf, in_buf + n);
    *input_size = n;
    return HSER_SINK_OK;
}

extern "C" HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                                size_t* output_size) {
    if(hse == nullptr || out_buf == nullptr || output_size == nullptr) return HSER_POLL_ERROR_NULL;
    size_t written = 0;
    for(;;) {
        const size_t ready = hse->out.size() - hse->out_index;
        if(ready > 0) {
            const size_t n = std::min(ready, out_buf_size - written);
            memcpy(out_buf + written, hse->out.data() + hse->out_index, n);
            written += n;
            hse->out_index += n;
            if(hse->out_index == hse->out.size()) {
                hse->out.clear();
                hse->out_index = 0;
            }
        }
        if(written == out_buf_size && (hse->out_index < hse->out.size() || hse->can_encode() ||
                                       (hse->finishing && !hse->flushed))) {
            *output_size = written;
            return HSER_POLL_MORE;
        }
        if(hse->can_encode()) {
            while(hse->out.size() < kOutputChunk && hse->can_encode()) hse->encode_step();
            continue;
        }
        if(hse->finishing && !hse->flushed) {
            if(hse->bit_count > 0) hse->put_bits(0, 8 - hse->bit_count);
            hse->flushed = true;
            continue;
        }
        *output_size = written;
        return HSER_POLL_EMPTY;
    }
}

extern "C" HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if(hse == nullptr) return HSER_FINISH_ERROR_NULL;
    hse->finishing = true;
    if(hse->pos == hse->end() && hse->flushed && hse->out_index == hse->out.size()) return HSER_FINISH_DONE;
    return HSER_FINISH_MORE;
}
