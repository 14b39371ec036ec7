// Both decoders pull compressed bytes through the owner's callback into a
// buffer of their own, so the owner never needs to know how much input the
// codec wants next.
#include "compress.h"

#include <heatshrink_decoder.h>
#include <zlib.h>

#include <cstring>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>

#define TAG "Compress"

// The LZSS kit takes its memory through these hooks: the Core heap, as for
// every firmware allocation. The heap never fails, so neither do they.
extern "C" void* heatshrink_malloc(size_t size) { return quor_malloc(size); }
extern "C" void heatshrink_free(void* ptr) { quor_free(ptr); }

typedef struct {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
} CompressStreamDecoderOps;

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position; // decoded bytes delivered
            bool source_exhausted;
        } hs;
        struct {
            z_stream zs;
            bool is_eof; // the source returned 0
            bool stream_end; // inflate saw the gzip trailer
            bool failed; // bad data seen; reported once what came before it is delivered
        } gz;
    };
    size_t decode_buffer_size; // heatshrink: compressed bytes waiting at the front of decode_buffer
    size_t decode_buffer_capacity;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

constexpr int kGzipWindowBits = 31; // 32 KB window, gzip wrapper only
constexpr size_t kGzipSeekChunk = 1024;

// ---- heatshrink ---------------------------------------------------------

void hs_free(CompressStreamDecoder* d) {
    heatshrink_decoder_free(d->hs.decoder);
    quor_free(d->decode_buffer);
    quor_free(d);
}

// Moves buffered input into the kit until it is taken or the kit is full.
bool hs_sink_buffered(CompressStreamDecoder* d) {
    size_t offset = 0;
    HSD_sink_res res = HSDR_SINK_OK;
    while(offset < d->decode_buffer_size && res != HSDR_SINK_FULL) {
        size_t taken = 0;
        res = heatshrink_decoder_sink(d->hs.decoder, d->decode_buffer + offset, d->decode_buffer_size - offset, &taken);
        if(res < 0) return false;
        offset += taken;
        if(taken == 0) break;
    }
    if(offset > 0) {
        std::memmove(d->decode_buffer, d->decode_buffer + offset, d->decode_buffer_size - offset);
        d->decode_buffer_size -= offset;
    }
    return true;
}

int32_t hs_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    size_t done = 0;
    for(;;) {
        HSD_poll_res poll = HSDR_POLL_MORE;
        while(done < size && poll == HSDR_POLL_MORE) {
            size_t produced = 0;
            poll = heatshrink_decoder_poll(d->hs.decoder, out + done, size - done, &produced);
            done += produced;
            if(poll < 0) return -1;
        }
        if(done == size) break;

        // The kit has decoded all it holds: feed it.
        if(!d->hs.source_exhausted && d->decode_buffer_size < d->decode_buffer_capacity) {
            const int32_t got = d->read_cb(d->read_context, d->decode_buffer + d->decode_buffer_size,
                                           d->decode_buffer_capacity - d->decode_buffer_size);
            if(got < 0) return -1;
            quor_check(size_t(got) <= d->decode_buffer_capacity - d->decode_buffer_size);
            if(got == 0) d->hs.source_exhausted = true;
            d->decode_buffer_size += size_t(got);
        }
        // A stream that ends before the bytes asked for is truncated: fail
        // rather than wait for input that will never come.
        if(d->hs.source_exhausted && d->decode_buffer_size == 0) return -1;
        if(!hs_sink_buffered(d)) return -1;
    }
    d->hs.stream_position += size;
    return int32_t(size);
}

bool hs_seek(CompressStreamDecoder* d, size_t position) {
    quor_check(position >= d->hs.stream_position);
    if(position == d->hs.stream_position) return true;
    uint8_t* scratch = static_cast<uint8_t*>(quor_malloc(d->decode_buffer_capacity));
    bool ok = true;
    while(ok && d->hs.stream_position < position) {
        size_t chunk = position - d->hs.stream_position;
        if(chunk > d->decode_buffer_capacity) chunk = d->decode_buffer_capacity;
        ok = hs_read(d, scratch, chunk) == int32_t(chunk);
    }
    quor_free(scratch);
    return ok;
}

size_t hs_tell(CompressStreamDecoder* d) { return d->hs.stream_position; }

bool hs_reset(CompressStreamDecoder* d) {
    heatshrink_decoder_reset(d->hs.decoder);
    d->hs.stream_position = 0;
    d->hs.source_exhausted = false;
    d->decode_buffer_size = 0;
    return true;
}

// ---- gzip ----------------------------------------------------------------

voidpf gz_alloc(voidpf, uInt items, uInt size) { return quor_calloc(items, size); }
void gz_release(voidpf, voidpf address) { quor_free(address); }

bool gz_init(CompressStreamDecoder* d) {
    std::memset(&d->gz.zs, 0, sizeof d->gz.zs);
    d->gz.is_eof = d->gz.stream_end = d->gz.failed = false;
    d->gz.zs.zalloc = gz_alloc;
    d->gz.zs.zfree = gz_release;
    const int r = inflateInit2(&d->gz.zs, kGzipWindowBits);
    if(r != Z_OK) {
        QUOR_LOG_E(TAG, "inflateInit2 returned %d", r);
        return false;
    }
    return true;
}

void gz_free(CompressStreamDecoder* d) {
    inflateEnd(&d->gz.zs);
    quor_free(d->decode_buffer);
    quor_free(d);
}

int32_t gz_read(CompressStreamDecoder* d, uint8_t* out, size_t size) {
    z_stream& zs = d->gz.zs;
    if(d->gz.failed) return -1;
    zs.next_out = out;
    zs.avail_out = uInt(size);
    while(zs.avail_out > 0) {
        if(zs.avail_in == 0 && !d->gz.is_eof) {
            const int32_t got = d->read_cb(d->read_context, d->decode_buffer, d->decode_buffer_capacity);
            if(got < 0) {
                QUOR_LOG_E(TAG, "gz_read: read_cb failed with %ld", long(got));
                return -1;
            }
            quor_check(size_t(got) <= d->decode_buffer_capacity);
            if(got == 0) d->gz.is_eof = true;
            zs.next_in = d->decode_buffer;
            zs.avail_in = uInt(got);
        }
        const int r = inflate(&zs, Z_NO_FLUSH);
        if(r == Z_STREAM_END) {
            d->gz.stream_end = true;
            break;
        }
        if(r == Z_BUF_ERROR) break;
        if(r != Z_OK) {
            QUOR_LOG_E(TAG, "gz_read: inflate returned %d (%s)", r, zs.msg ? zs.msg : "no message");
            // The bytes this call decoded before the bad spot (a wrong
            // check at the trailer comes after all of them) are delivered
            // first, so that what a reader gets before the error and the
            // position do not depend on the sizes it reads in.
            d->gz.failed = true;
            break;
        }
        if(d->gz.is_eof && zs.avail_in == 0) break;
    }
    const size_t produced = size - zs.avail_out;
    if(d->gz.failed && produced == 0) return -1;
    // A source that runs dry before the gzip trailer is a cut stream: what
    // it held is delivered, but its end is an error, not the end of data.
    if(produced == 0 && size > 0 && !d->gz.stream_end) {
        QUOR_LOG_E(TAG, "gz_read: compressed data ends early");
        return -1;
    }
    return int32_t(produced);
}

size_t gz_tell(CompressStreamDecoder* d) { return size_t(d->gz.zs.total_out); }

bool gz_seek(CompressStreamDecoder* d, size_t position) {
    quor_check(position >= gz_tell(d));
    if(position == gz_tell(d)) return true;
    uint8_t* scratch = static_cast<uint8_t*>(quor_malloc(kGzipSeekChunk));
    bool ok = true;
    while(ok && gz_tell(d) < position) {
        size_t chunk = position - gz_tell(d);
        if(chunk > kGzipSeekChunk) chunk = kGzipSeekChunk;
        if(gz_read(d, scratch, chunk) <= 0) {
            QUOR_LOG_E(TAG, "gz_read error");
            ok = false;
        }
    }
    quor_free(scratch);
    return ok;
}

bool gz_reset(CompressStreamDecoder* d) {
    d->gz.is_eof = false;
    d->gz.stream_end = false;
    d->gz.failed = false;
    inflateEnd(&d->gz.zs);
    return gz_init(d);
}

const CompressStreamDecoderOps compress_ops[CompressTypeMax] = {
    {hs_free, hs_read, hs_seek, hs_tell, hs_reset},
    {gz_free, gz_read, gz_seek, gz_tell, gz_reset},
};

} // namespace

extern "C" {

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context) {
    quor_check(read_cb);
    if(type == CompressTypeHeatshrink) {
        quor_check(config);
        const auto* cfg = static_cast<const CompressConfigHeatshrink*>(config);
        // The exponents come from a file header: out of range is bad input,
        // not a programming error.
        heatshrink_decoder* hsd = nullptr;
        if(cfg->window_sz2 <= UINT8_MAX && cfg->lookahead_sz2 <= UINT8_MAX) {
            hsd = heatshrink_decoder_alloc(cfg->input_buffer_sz, uint8_t(cfg->window_sz2), uint8_t(cfg->lookahead_sz2));
        }
        if(hsd == nullptr) {
            QUOR_LOG_E(TAG, "heatshrink_decoder_alloc failed: window %u, lookahead %u, buffer %u",
                       unsigned(cfg->window_sz2), unsigned(cfg->lookahead_sz2), unsigned(cfg->input_buffer_sz));
            return nullptr;
        }
        auto* d = static_cast<CompressStreamDecoder*>(quor_malloc(sizeof(CompressStreamDecoder)));
        d->ops = &compress_ops[CompressTypeHeatshrink];
        d->hs.decoder = hsd;
        d->decode_buffer_capacity = cfg->input_buffer_sz;
        d->decode_buffer = static_cast<uint8_t*>(quor_malloc(cfg->input_buffer_sz));
        d->read_cb = read_cb;
        d->read_context = read_context;
        return d;
    }
    if(type == CompressTypeGzip) {
        auto* d = static_cast<CompressStreamDecoder*>(quor_malloc(sizeof(CompressStreamDecoder)));
        d->ops = &compress_ops[CompressTypeGzip];
        d->decode_buffer_capacity = COMPRESS_GZIP_INPUT_BUFFER_SIZE;
        d->decode_buffer = static_cast<uint8_t*>(quor_malloc(COMPRESS_GZIP_INPUT_BUFFER_SIZE));
        d->read_cb = read_cb;
        d->read_context = read_context;
        if(!gz_init(d)) {
            quor_free(d->decode_buffer);
            quor_free(d);
            return nullptr;
        }
        return d;
    }
    quor_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    quor_check(decoder);
    decoder->ops->free(decoder);
}

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    quor_check(decoder);
    quor_check(out);
    quor_check(size <= INT32_MAX);
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    quor_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    quor_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    quor_check(decoder);
    return decoder->ops->reset(decoder);
}
}
