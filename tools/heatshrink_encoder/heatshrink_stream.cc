// Whole-buffer compression and the container header (heatshrink_stream.h).
#include "heatshrink_stream.h"

#include <cstring>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

// Four characters without a terminating NUL, so sizeof kMagic is 4 both when the header is written
// and when it is compared.
constexpr uint8_t kMagic[4] = {'H', 'S', 'D', 'S'};

}  // namespace

// Appends to *out and leaves what is already there, which lets the container function put its
// header in front. The only failure is a refused pair of exponents, and that comes before a byte
// is appended.
bool heatshrink_compress(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                         std::vector<uint8_t>* out) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    if(hse == nullptr) return false;
    uint8_t chunk[1 << 14];
    size_t done = 0;
    // MORE means the chunk came back full with work left, so the loop polls again; the last round
    // may add 0 bytes. The same lambda serves the finish loop, where it also collects the
    // held-back tail and the padding.
    auto drain = [&] {
        size_t n = 0;
        HSE_poll_res r;
        do {
            r = heatshrink_encoder_poll(hse, chunk, sizeof chunk, &n);
            out->insert(out->end(), chunk, chunk + n);
        } while(r == HSER_POLL_MORE);
    };
    // The encoder bounds its pending input, so sink may take less than offered. With lookahead_sz2
    // 6 the bound is 65536 + 64 + 1 = 65601 bytes; draining leaves at most 65 waiting, so the next
    // sink has room again and the loop advances.
    while(done < size) {
        size_t taken = 0;
        heatshrink_encoder_sink(hse, data + done, size - done, &taken);
        done += taken;
        drain();
    }
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return true;
}

bool heatshrink_decompress(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                           std::vector<uint8_t>* out) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(1 << 14, window_sz2, lookahead_sz2);
    if(hsd == nullptr) return false;
    uint8_t chunk[1 << 14];
    size_t done = 0;
    bool ok = true;
    auto drain = [&] {
        size_t n = 0;
        HSD_poll_res r;
        do {
            r = heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &n);
            out->insert(out->end(), chunk, chunk + n);
        } while(r == HSDR_POLL_MORE);
        // Error results are negative. Clearing ok ends the sink loop and skips finish, but bytes
        // appended before the error stay in *out.
        if(r < 0) ok = false;
    };
    while(ok && done < size) {
        size_t taken = 0;
        heatshrink_decoder_sink(hsd, data + done, size - done, &taken);
        done += taken;
        drain();
    }
    while(ok && heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) drain();
    heatshrink_decoder_free(hsd);
    return ok;
}

void heatshrink_container_write_header(uint8_t out[HEATSHRINK_CONTAINER_HEADER_SIZE], uint8_t window_sz2,
                                       uint8_t lookahead_sz2) {
    memcpy(out, kMagic, sizeof kMagic);
    out[4] = HEATSHRINK_CONTAINER_VERSION;
    out[5] = window_sz2;
    out[6] = lookahead_sz2;
}

bool heatshrink_container_read_header(const uint8_t* data, size_t size, HeatshrinkContainerHeader* header) {
    // The size test stands before memcmp, so a short buffer is never read past its end.
    if(data == nullptr || size < HEATSHRINK_CONTAINER_HEADER_SIZE || memcmp(data, kMagic, sizeof kMagic) != 0)
        return false;
    header->version = data[4];
    header->window_sz2 = data[5];
    header->lookahead_sz2 = data[6];
    return true;
}

bool heatshrink_container_compress(const uint8_t* data, size_t size, uint8_t window_sz2,
                                   uint8_t lookahead_sz2, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    out->resize(start + HEATSHRINK_CONTAINER_HEADER_SIZE);
    heatshrink_container_write_header(out->data() + start, window_sz2, lookahead_sz2);
    // The exponents are checked only here, after the header is in place, so a refusal has to cut
    // *out back to its old length.
    if(heatshrink_compress(data, size, window_sz2, lookahead_sz2, out)) return true;
    out->resize(start);
    return false;
}

bool heatshrink_container_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    HeatshrinkContainerHeader h;
    if(!heatshrink_container_read_header(data, size, &h)) return false;
    // The subtraction cannot wrap, because the header reader has already refused sizes below 7.
    return heatshrink_decompress(data + HEATSHRINK_CONTAINER_HEADER_SIZE, size - HEATSHRINK_CONTAINER_HEADER_SIZE,
                                 h.window_sz2, h.lookahead_sz2, out);
}
