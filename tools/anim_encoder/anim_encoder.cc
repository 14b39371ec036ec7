/*
 * Turns pictures into the bytes of an animation file and reads such bytes back into pictures.
 * Encoding checks its input, quantizes each picture and compares it with the quantized one before
 * it, then lets choose_frame try the allowed mask and pixel encodings. Only when every frame has
 * its choice are the offsets known, so the header, the section records and the frames are written
 * last, in that order. Decoding walks the same layout and renders all frames into one shared
 * output picture, which is why frames must be processed in file order.
 */
#include "anim_encoder.h"

#include <anim_file/anim_file_codec.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace anim {

namespace {

constexpr size_t kPixelBytes = 4;
// A frame header stores the mask length in bits and the pixel length in bytes as 16-bit numbers,
// so neither may exceed 65535.
constexpr size_t kMaxLength = std::numeric_limits<uint16_t>::max();

// Packs values into bytes starting at the highest bit. A new byte starts as zero, so unused bits
// at the end of the last byte stay 0.
class BitWriter {
public:
    // Writes the lowest `width` bits of value, highest first, and silently drops any above them.
    // On an empty writer, put(5, 3) appends the bits 101 and leaves the byte 0xA0.
    void put(uint32_t value, unsigned width) {
        for(unsigned i = width; i-- > 0;) {
            if(bits_ % 8 == 0) bytes_.push_back(0);
            if((value >> i) & 1u) bytes_.back() |= uint8_t(0x80u >> (bits_ % 8));
            bits_++;
        }
    }
    // Counts written bits without the padding of the last byte; this is the number that goes into
    // the frame header.
    uint32_t bits() const { return bits_; }
    // Moves the bytes out but leaves the bit count as it was, so nothing more may be put into this
    // writer afterwards.
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    uint32_t bits_ = 0;
};

// A length equal to the escape value also takes the long form, because that value in the short
// field announces the long one. The caller must keep the length within the long field;
// encode_mask_rle does so by splitting runs.
void put_run(BitWriter* w, uint32_t length) {
    if(length < ANIM_FILE_MASK_RUN_ESCAPE) {
        w->put(length, ANIM_FILE_MASK_RUN_BITS);
    } else {
        w->put(ANIM_FILE_MASK_RUN_ESCAPE, ANIM_FILE_MASK_RUN_BITS);
        w->put(length, ANIM_FILE_MASK_RUN_LONG_BITS);
    }
}

Bytes raw_pixels(AnimFileColorFormat format, const std::vector<const uint8_t*>& pixels) {
    Bytes out;
    if(format == AnimFileColorFormatGray4) {
        for(size_t i = 0; i < pixels.size(); i++) {
            // The first byte is enough, since quantize gives blue, green and red the same grey.
            // Three pixels of 0x50, 0xA0 and 0xF0 become the bytes 0x5A 0xF0.
            const uint8_t level = pixels[i][0] >> 4;
            if(i % 2 == 0) {
                out.push_back(uint8_t(level << 4)); // the low nibble pads an odd count
            } else {
                out.back() |= level;
            }
        }
        return out;
    }
    // Three bytes leave out the alpha, which quantize has set to 0xFF for this format.
    const size_t bytes = format == AnimFileColorFormatBgr888 ? 3 : 4;
    for(const uint8_t* px : pixels) out.insert(out.end(), px, px + bytes);
    return out;
}

// Packets of up to 127 blocks: a repeat where blocks repeat, literals
// between them.
Bytes rle_pixels(const Bytes& raw, size_t block) {
    // With one-byte blocks, 7 7 7 1 2 becomes 03 07 82 01 02: a repeat of three, then a literal
    // packet of two blocks.
    Bytes out;
    const size_t blocks = raw.size() / block;
    auto same = [&](size_t a, size_t b) { return std::memcmp(&raw[a * block], &raw[b * block], block) == 0; };
    // A repeat of two single bytes costs what a literal would.
    const size_t min_repeat = block == 1 ? 3 : 2;
    // Blocks before literal_start are already in the output; those from it up to i wait to be
    // written as literals.
    size_t literal_start = 0;
    auto flush_literal = [&](size_t end) {
        while(literal_start < end) {
            const size_t n = std::min<size_t>(end - literal_start, 127);
            // The high bit marks a literal packet and the other seven hold its count, hence the
            // split at 127 blocks. A repeat packet has the high bit clear.
            out.push_back(uint8_t(0x80 | n));
            out.insert(out.end(), raw.begin() + long(literal_start * block), raw.begin() + long((literal_start + n) * block));
            literal_start += n;
        }
    };
    size_t i = 0;
    while(i < blocks) {
        size_t run = 1;
        while(i + run < blocks && run < 127 && same(i, i + run)) run++;
        if(run >= min_repeat) {
            // The waiting literals come earlier in the picture, so they must be written before the
            // repeat packet.
            flush_literal(i);
            out.push_back(uint8_t(run));
            out.insert(out.end(), raw.begin() + long(i * block), raw.begin() + long((i + 1) * block));
            i += run;
            literal_start = i;
        } else {
            // A run too short to pay off moves on by one block only and joins the waiting
            // literals.
            i++;
        }
    }
    flush_literal(blocks);
    return out;
}

// Channels are red first here, while the device pixels are blue first; the loop in qoi_pixels
// swaps them when it reads.
struct Px {
    uint8_t r, g, b, a;
    bool operator==(const Px&) const = default;
};

// The decoder stores every pixel it produces at its hash: so does this
// encoder, so that both tables always agree.
Bytes qoi_pixels(const std::vector<const uint8_t*>& pixels) {
    Bytes out;
    // The zeroed table and the opaque black previous pixel are the starting state that the decoder
    // must share. A picture that begins with opaque black therefore begins with a run.
    Px table[ANIM_FILE_QOI_TABLE_SIZE] = {};
    Px prev = {0, 0, 0, 0xFF};
    auto store = [&](const Px& p) { table[anim_file_qoi_hash(p.r, p.g, p.b, p.a)] = p; };
    unsigned run = 0;
    auto flush_run = [&] {
        if(run == 0) return;
        // Runs of 1 to 62 give 0xC0 to 0xFD. A longer one would collide with 0xFE and 0xFF, which
        // introduce full pixels.
        out.push_back(uint8_t(0xC0 | (run - 1)));
        // This changes the table only for a run at the very start: the initial previous pixel has
        // not been stored yet, whereas later ones were stored when they were written.
        store(prev);
        run = 0;
    };
    for(const uint8_t* src : pixels) {
        const Px px = {src[2], src[1], src[0], src[3]};
        if(px == prev) {
            if(++run == 62) flush_run();
            continue;
        }
        // The pending run has to go out before the lookup below, both to keep the order of the
        // stream and because flushing may change the table.
        flush_run();
        const uint32_t h = anim_file_qoi_hash(px.r, px.g, px.b, px.a);
        if(table[h] == px) {
            // An index token is the bare slot number with its two top bits clear, so the table may
            // have at most 64 slots.
            out.push_back(uint8_t(h));
        } else if(px.a != prev.a) {
            // Tested before the difference tokens because those carry no alpha and leave the
            // decoder with the previous one.
            out.insert(out.end(), {0xFF, px.r, px.g, px.b, px.a});
        } else {
            // The cast wraps the difference around 256, so a step from 0 to 255 counts as -1 and
            // still fits a short token.
            const int dr = int8_t(px.r - prev.r);
            const int dg = int8_t(px.g - prev.g);
            const int db = int8_t(px.b - prev.b);
            const int dr_dg = dr - dg;
            const int db_dg = db - dg;
            if(dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                // Each difference is shifted up by 2 to fit two bits. Red +1, green 0 and blue -1
                // give 0x40 | 3 << 4 | 2 << 2 | 1, which is 0x79.
                out.push_back(uint8_t(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
            } else if(dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
                // Red and blue are stored relative to the change in green. Differences of 12, 10
                // and 9 for red, green and blue give 0xAA, then 2 + 8 and -1 + 8 as the nibbles of
                // 0xA7.
                out.push_back(uint8_t(0x80 | (dg + 32)));
                out.push_back(uint8_t((dr_dg + 8) << 4 | (db_dg + 8)));
            } else {
                out.insert(out.end(), {0xFE, px.r, px.g, px.b});
            }
        }
        store(px);
        prev = px;
    }
    // A picture that ends within a run still has that run pending here.
    flush_run();
    return out;
}

// One candidate way to store a frame, or the best so far. mask_bits stays 0 for the two uniform
// masks, which store no mask data. size() leaves out the frame header, as it is equally long for
// every candidate.
struct FrameChoice {
    AnimFileMaskEncoding mask_encoding = AnimFileMaskEncodingFullyWhite;
    AnimFilePixelEncoding pixel_encoding = AnimFilePixelEncodingRaw;
    Bytes mask;
    uint32_t mask_bits = 0;
    Bytes pixels;
    bool found = false;
    size_t size() const { return mask.size() + pixels.size(); }
};

// Tries each allowed mask with each allowed pixel encoding. On equal size the earlier pair stays,
// so the order of the enumerations decides ties. Returns false if nothing fits, for example when
// only the fully black mask is allowed and a pixel has changed.
bool choose_frame(const Animation& a, const EncodeOptions& o, const Bytes& picture, const std::vector<bool>& changed,
                  FrameChoice* best) {
    const size_t total = size_t(a.width) * a.height;
    const bool any_changed = std::find(changed.begin(), changed.end(), true) != changed.end();
    // Besides the 16-bit length field, the pixel data must fit a working buffer, because decoding
    // first copies it into one.
    const size_t pixel_limit = std::min(kMaxLength, anim_file_working_buffer_size(a.width, a.height));
    for(unsigned m = 0; m < ANIM_FILE_MASK_ENCODING_COUNT; m++) {
        const auto mask_encoding = AnimFileMaskEncoding(m);
        if(!(o.allowed_masks & (1u << m))) continue;
        // A fully black mask changes no pixel, so it can only describe a frame identical to the
        // one before.
        if(mask_encoding == AnimFileMaskEncodingFullyBlack && any_changed) continue;
        FrameChoice c;
        c.mask_encoding = mask_encoding;
        std::vector<const uint8_t*> selected;
        for(size_t p = 0; p < total; p++) {
            // Fully white sends every pixel, changed or not, and fully black sends none; the
            // others send exactly the changed ones. The pointers lead into `picture`, which must
            // outlive them.
            if(mask_encoding == AnimFileMaskEncodingFullyWhite ||
               (mask_encoding != AnimFileMaskEncodingFullyBlack && changed[p]))
                selected.push_back(&picture[p * kPixelBytes]);
        }
        if(mask_encoding == AnimFileMaskEncodingRleFirstBlack || mask_encoding == AnimFileMaskEncodingRleFirstWhite) {
            c.mask = encode_mask_rle(changed, mask_encoding == AnimFileMaskEncodingRleFirstWhite, &c.mask_bits);
        } else if(mask_encoding == AnimFileMaskEncodingBitmap) {
            BitWriter w;
            // The bitmap ends at the last changed pixel. The flags 0 1 1 0 are written as the
            // three bits 011, giving the byte 0x60.
            size_t last = total;
            while(last > 0 && !changed[last - 1]) last--;
            for(size_t p = 0; p < last; p++) w.put(changed[p] ? 1 : 0, 1);
            c.mask_bits = w.bits();
            c.mask = w.take();
        }
        if(c.mask_bits > kMaxLength) continue;
        for(unsigned e = 0; e < ANIM_FILE_PIXEL_ENCODING_COUNT; e++) {
            if(!(o.allowed_pixels & (1u << e))) continue;
            c.pixel_encoding = AnimFilePixelEncoding(e);
            c.pixels = encode_pixels(o.color_format, c.pixel_encoding, selected);
            if(c.pixels.size() > pixel_limit) continue;
            if(!best->found || c.size() < best->size()) {
                *best = c;
                best->found = true;
            }
        }
    }
    return best->found;
}

template <typename T>
void append(Bytes* out, const T& value) {
    // Copies the value's memory as it is, so T must be a plain structure laid out exactly as in
    // the file.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out->insert(out->end(), p, p + sizeof value);
}

// Returning false lets callers report and leave in one statement. The error pointer may be null.
bool fail(std::string* error, const std::string& text) {
    if(error) *error = text;
    return false;
}

} // namespace

Bytes quantize(AnimFileColorFormat format, const Bytes& picture) {
    Bytes out(picture.size());
    for(size_t i = 0; i + kPixelBytes <= picture.size(); i += kPixelBytes) {
        const uint8_t* s = &picture[i];
        uint8_t* d = &out[i];
        if(format == AnimFileColorFormatBgra8888) {
            std::memcpy(d, s, kPixelBytes);
            continue;
        }
        // Opaque formats show the picture over black.
        const unsigned a = s[3];
        // Scales each channel by alpha, with 127 added to round to the nearest value: 200 at alpha
        // 128 gives 25727 / 255, which is 100.
        const unsigned b = (s[0] * a + 127) / 255, g = (s[1] * a + 127) / 255, r = (s[2] * a + 127) / 255;
        if(format == AnimFileColorFormatBgr888) {
            d[0] = uint8_t(b);
            d[1] = uint8_t(g);
            d[2] = uint8_t(r);
        } else {
            const unsigned luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
            // Maps the luma to 0 to 15 and keeps it in the high nibble. A luma of 128 gives level
            // 8 and is shown as 0x80; white gives level 15 and is shown as 0xF0, not 0xFF.
            const uint8_t level = uint8_t(((luma * 15 + 127) / 255) << 4);
            d[0] = d[1] = d[2] = level;
        }
        // With alpha fixed, two source pixels that differ only in transparency but look the same
        // over black compare as unchanged.
        d[3] = 0xFF;
    }
    return out;
}

Bytes encode_mask_rle(const std::vector<bool>& changed, bool first_white, uint32_t* bits) {
    BitWriter w;
    size_t last = changed.size();
    while(last > 0 && !changed[last - 1]) last--;
    // Runs alternate in kind and only their lengths are stored. For the flags 0 0 1 1 1 0,
    // starting black gives the runs 2, 3; starting white gives 0, 2, 3, since the first run is
    // then empty.
    bool kind = first_white;
    size_t p = 0;
    // Nothing after the last changed pixel is written: the stream's end
    // leaves the rest unchanged.
    while(p < last) {
        size_t n = 0;
        while(p + n < last && changed[p + n] == kind) n++;
        p += n;
        // Longer runs continue after an empty run of the other kind.
        while(n > ANIM_FILE_MASK_RUN_MAX) {
            put_run(&w, ANIM_FILE_MASK_RUN_MAX);
            put_run(&w, 0);
            // The loop stops while n is still at least 1, so the empty run is always followed by
            // the rest of the same kind.
            n -= ANIM_FILE_MASK_RUN_MAX;
        }
        put_run(&w, uint32_t(n));
        kind = !kind;
    }
    *bits = w.bits();
    return w.take();
}

// RLE works on the packed raw bytes in blocks sized for the format, while the QOI-like encoding
// ignores the format and reads all four channels of the device pixels.
Bytes encode_pixels(AnimFileColorFormat format, AnimFilePixelEncoding encoding,
                    const std::vector<const uint8_t*>& pixels) {
    switch(encoding) {
    case AnimFilePixelEncodingRaw:
        return raw_pixels(format, pixels);
    case AnimFilePixelEncodingRle:
        return rle_pixels(raw_pixels(format, pixels), anim_file_rle_block_size(format));
    case AnimFilePixelEncodingQoiLike:
        return qoi_pixels(pixels);
    }
    return {};
}

// Writes *file only after everything has succeeded, so a failure leaves the caller's bytes alone.
bool encode(const Animation& a, const EncodeOptions& o, Bytes* file, std::string* error) {
    if(a.width == 0 || a.height == 0 || a.width > 255 || a.height > 255)
        return fail(error, "frames must be 1 to 255 pixels wide and high");
    if(a.frames.empty()) return fail(error, "no frames");
    if(unsigned(o.color_format) >= ANIM_FILE_COLOR_FORMAT_COUNT) return fail(error, "unknown colour format");
    const size_t picture_bytes = size_t(a.width) * a.height * kPixelBytes;
    for(size_t i = 0; i < a.frames.size(); i++) {
        if(a.frames[i].size() != picture_bytes)
            return fail(error, "frame " + std::to_string(i) + " is not " + std::to_string(a.width) + "x" +
                                   std::to_string(a.height));
    }
    const uint32_t frame_count = uint32_t(a.frames.size());
    // The default section must come first and ends at the last frame, inclusive. The subtraction
    // relies on the check above that there is at least one frame.
    std::vector<Section> sections = {{ANIM_FILE_DEFAULT_SECTION, 0, frame_count - 1}};
    for(const Section& s : o.sections) {
        // Names are stored with a closing zero byte, so a zero inside one would cut it short and
        // shift the records after it.
        if(s.name.empty() || s.name.find('\0') != std::string::npos)
            return fail(error, "a section needs a name");
        if(s.name == ANIM_FILE_DEFAULT_SECTION)
            return fail(error, "\"default\" is every frame and cannot be given");
        if(s.start > s.end || s.end >= frame_count)
            return fail(error, "section " + s.name + " names frames the animation does not have");
        sections.push_back(s);
    }
    std::vector<bool> key(frame_count, false);
    // The default section starts at frame 0, so that frame is a key frame in every file.
    for(const Section& s : sections) key[s.start] = true;

    std::vector<FrameChoice> choices(frame_count);
    Bytes previous(picture_bytes, 0); // a new output buffer is all zeros
    for(uint32_t i = 0; i < frame_count; i++) {
        // Comparing quantized pictures means that a source change too small to show in the chosen
        // format costs nothing.
        const Bytes picture = quantize(o.color_format, a.frames[i]);
        std::vector<bool> changed(size_t(a.width) * a.height);
        for(size_t p = 0; p < changed.size(); p++)
            changed[p] = key[i] || std::memcmp(&picture[p * kPixelBytes], &previous[p * kPixelBytes], kPixelBytes) != 0;
        if(!choose_frame(a, o, picture, changed, &choices[i]))
            return fail(error, "frame " + std::to_string(i) + " fits none of the allowed encodings");
        previous = picture;
    }

    uint32_t sections_length = 0;
    // The extra byte is the zero that ends the name.
    for(const Section& s : sections) sections_length += uint32_t(ANIM_FILE_SECTION_SIZE + s.name.size() + 1);
    if(sections_length > ANIM_FILE_SECTIONS_MAX_LENGTH) return fail(error, "too many sections");
    std::vector<uint32_t> offsets(frame_count);
    // Counted from the start of the file and in 64 bits, so that growth past the 32-bit fields can
    // be noticed before the value is narrowed.
    uint64_t offset = ANIM_FILE_HEADER_SIZE + sections_length;
    uint32_t max_mask = 0, max_pixels = 0;
    for(uint32_t i = 0; i < frame_count; i++) {
        if(offset > std::numeric_limits<uint32_t>::max()) return fail(error, "animation too large");
        offsets[i] = uint32_t(offset);
        offset += ANIM_FILE_FRAME_HEADER_SIZE + choices[i].size();
        max_mask = std::max(max_mask, choices[i].mask_bits);
        // Raw frames do not count towards this maximum, which covers compressed pixel data only.
        if(choices[i].pixel_encoding != AnimFilePixelEncodingRaw)
            max_pixels = std::max(max_pixels, uint32_t(choices[i].pixels.size()));
    }
    // The loop checks where each frame starts; this checks where the last one ends.
    if(offset > std::numeric_limits<uint32_t>::max()) return fail(error, "animation too large");

    AnimFileHeader h{};
    std::memcpy(h.signature, ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE_LENGTH);
    h.width = uint8_t(a.width);
    h.height = uint8_t(a.height);
    h.color_format = uint8_t(o.color_format);
    // Both maxima fit 16 bits because choose_frame refused anything longer.
    h.max_mask_length = uint16_t(max_mask);
    h.max_pixel_length = uint16_t(max_pixels);
    h.fps = o.fps;
    h.sections_chunk_length = sections_length;
    h.frames_chunk_length = uint32_t(offset - ANIM_FILE_HEADER_SIZE - sections_length);
    h.section_count = uint32_t(sections.size());
    h.frame_count = frame_count;

    Bytes out;
    out.reserve(size_t(offset));
    append(&out, h);
    for(const Section& s : sections) {
        // The record holds the offset of the section's first frame, so a player can jump there
        // without walking the frames before it.
        const AnimFileSection record = {s.start, s.end, offsets[s.start]};
        append(&out, record);
        out.insert(out.end(), s.name.begin(), s.name.end());
        out.push_back(0);
    }
    for(const FrameChoice& c : choices) {
        const AnimFileFrameHeader fh = {anim_file_joint_encoding(c.mask_encoding, c.pixel_encoding),
                                        uint16_t(c.mask_bits), uint16_t(c.pixels.size())};
        append(&out, fh);
        out.insert(out.end(), c.mask.begin(), c.mask.end());
        out.insert(out.end(), c.pixels.begin(), c.pixels.end());
    }
    *file = std::move(out);
    return true;
}

// On failure *out keeps what was read up to that point, with header_valid telling whether the
// header can be used. The info command prints these remains before it reports the error.
bool decode(const Bytes& file, Decoded* out, std::string* error) {
    *out = Decoded{};
    if(file.size() < ANIM_FILE_HEADER_SIZE) return fail(error, "shorter than a header");
    AnimFileHeader& h = out->header;
    std::memcpy(&h, file.data(), sizeof h);
    if(const char* e = anim_file_header_check(&h, file.size())) return fail(error, e);
    out->header_valid = true;
    if(h.sections_chunk_length == 0) return fail(error, "no sections chunk");
    const uint8_t* chunk = file.data() + ANIM_FILE_HEADER_SIZE;
    if(const char* e = anim_file_sections_check(&h, chunk)) return fail(error, e);
    const bool counted = anim_file_sections_walk(
        &h, chunk,
        [](const AnimFileSection* s, const char* name, void* ctx) {
            static_cast<Decoded*>(ctx)->sections.push_back({{name, s->start, s->end}, s->frame_offs});
            return true;
        },
        out);
    // The walk reports false when the records do not agree with the header's count.
    if(!counted) return fail(error, "more section records than the header counts");

    const size_t working = anim_file_working_buffer_size(h.width, h.height);
    // The picture starts as zeros, just like the encoder's `previous`, and carries over from one
    // frame to the next.
    Bytes a(working), b(working), picture(size_t(h.width) * h.height * kPixelBytes, 0);
    AnimFileImage img{};
    img.buffer_a = {a.data(), a.size(), 0, AnimFileBufferContentUninitialized};
    img.buffer_b = {b.data(), b.size(), 0, AnimFileBufferContentUninitialized};
    img.buffer_cutout = {picture.data(), picture.size(), 0, AnimFileBufferContentUninitialized};
    // The cutout is the whole frame, so the pipeline's output is the complete picture.
    img.cutout_w = h.width;
    img.cutout_h = h.height;
    const AnimFileFrameFormat format = {h.width, h.height, AnimFileColorFormat(h.color_format), false};

    size_t offset = ANIM_FILE_HEADER_SIZE + h.sections_chunk_length;
    for(uint32_t i = 0; i < h.frame_count; i++) {
        const std::string where = "frame " + std::to_string(i) + ": ";
        AnimFileFrameHeader fh;
        if(file.size() - offset < sizeof fh) return fail(error, where + "header cut short");
        std::memcpy(&fh, file.data() + offset, sizeof fh);
        if(const char* e = anim_file_frame_header_check(&h, &fh)) return fail(error, where + e);
        // The header's lengths must be checked against the remaining bytes before the mask and
        // pixels are touched.
        if(file.size() - offset < anim_file_frame_record_size(&fh)) return fail(error, where + "data cut short");
        // Protects the copy into buffer a, which holds exactly `working` bytes.
        if(fh.pixel_length > working) return fail(error, where + "pixel data larger than a working frame");
        const uint8_t* mask = file.data() + offset + sizeof fh;
        // Pixel data begins after the mask, whose length is given in bits and has to be turned
        // into whole bytes first.
        std::memcpy(a.data(), mask + anim_file_mask_bytes(fh.mask_length), fh.pixel_length);
        img.buffer_a.filled_bytes = fh.pixel_length;
        img.buffer_a.content = AnimFileBufferContentFromFile;
        // A frame with no mask bits passes null instead of a pointer to what are really its pixel
        // data.
        if(const char* e = anim_file_pipeline_run(&format, &img, &fh, fh.mask_length ? mask : nullptr))
            return fail(error, where + e);

        DecodedFrame f;
        f.offset = uint32_t(offset);
        f.mask = anim_file_mask_encoding(fh.joint_encoding);
        f.pixels = anim_file_pixel_encoding(fh.joint_encoding);
        f.mask_length = fh.mask_length;
        f.pixel_length = fh.pixel_length;
        // Goes through the mask a second time only to count the pixels it changes; x_end lies one
        // past the run.
        AnimFileMaskRuns runs;
        anim_file_mask_runs_init(&runs, f.mask, fh.mask_length ? mask : nullptr, fh.mask_length, h.width, h.height);
        AnimFileRun run;
        while(anim_file_mask_runs_next(&runs, &run)) f.changed += run.x_end - run.x_start;
        // A copy is needed because the next frame draws over the same buffer.
        f.picture = picture;
        out->frames.push_back(std::move(f));
        offset += anim_file_frame_record_size(&fh);
    }
    if(offset != file.size()) return fail(error, "bytes after the last frame");
    return true;
}

// The order of the names must follow the enumeration's values. The command line accepts these same
// spellings, so changing one changes an option too.
const char* color_format_name(AnimFileColorFormat format) {
    static const char* names[] = {"bgr888", "gray4", "bgra8888"};
    return unsigned(format) < 3 ? names[format] : "?";
}

const char* mask_encoding_name(AnimFileMaskEncoding encoding) {
    static const char* names[] = {"fully-black", "fully-white", "rle-first-black", "rle-first-white", "bitmap"};
    return unsigned(encoding) < 5 ? names[encoding] : "?";
}

const char* pixel_encoding_name(AnimFilePixelEncoding encoding) {
    static const char* names[] = {"raw", "rle", "qoi"};
    return unsigned(encoding) < 3 ? names[encoding] : "?";
}

} // namespace anim
