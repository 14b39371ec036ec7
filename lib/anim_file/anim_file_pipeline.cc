/*
 * Turns the stored bytes of one frame into output pixels: the data is expanded to four bytes a
 * pixel, placed where the mask marks a change and, for intermediate formats, filtered into the
 * output window. Buffers a and b swap roles as source and target, and a content tag on each buffer
 * lets the next step check what it was handed. Only changed pixels are written, so the picture
 * that receives them must survive from one frame to the next. Intermediate formats also need
 * anim_file_image_set_cutout to have run, as the cut uses its offset and kernel.
 */
#include "anim_file_codec.h"

#include <toolbox/dsp.h>
#include <toolbox/rle.h>

#include <cmath>
#include <initializer_list>
#include <cstring>
#include <quor/core/check.h>

namespace {

constexpr size_t kPixelBytes = 4;
constexpr size_t kKernelSize = 3;

// Bits run from the most significant down: position 10 is byte 1, shifted right by 5. There is no
// bounds test, so the caller keeps position below mask_length.
bool mask_bit(const uint8_t* mask, uint32_t position) {
    return (mask[position >> 3] >> (7u - (position & 7u))) & 1u;
}

// State of a single run, made of borrowed pointers. A step returns the buffer that holds its
// result, or null after storing the reason in error, which stops the chain.
struct Pipeline {
    const AnimFileFrameFormat* format;
    AnimFileImage* img;
    const AnimFileFrameHeader* frame;
    const uint8_t* mask;
    const char* error;

    // Where a step puts its result when it cannot work in place.
    AnimFileBuffer* other(AnimFileBuffer* buffer) {
        // An RLE frame in BGR888 goes from a to b in decode and back to a in unpack, overwriting
        // file bytes that are no longer needed.
        return buffer == &img->buffer_a ? &img->buffer_b : &img->buffer_a;
    }

    AnimFileBuffer* fail(const char* reason) {
        error = reason;
        return nullptr;
    }

    AnimFileBuffer* decode(AnimFileBuffer* in) {
        quor_check(in->content == AnimFileBufferContentFromFile);
        switch(anim_file_pixel_encoding(frame->joint_encoding)) {
        case AnimFilePixelEncodingRaw:
            // Raw bytes already have the layout of the color format, so only the tag changes.
            in->content = AnimFileBufferContentDecoded;
            return in;
        case AnimFilePixelEncodingRle: {
            AnimFileBuffer* out = other(in);
            size_t produced = 0;
            // The block size follows the color format: one block is a whole pixel for BGR888 and
            // BGRA8888, but a pair of pixels for Gray4.
            if(!rle_decompress(in->data, in->filled_bytes, out->data, out->max_bytes,
                               anim_file_rle_block_size(format->color_format), &produced))
                return fail("RLE pixel data broken or too long");
            out->filled_bytes = produced;
            out->content = AnimFileBufferContentDecoded;
            return out;
        }
        case AnimFilePixelEncodingQoiLike: {
            AnimFileBuffer* out = other(in);
            size_t produced = 0;
            if(!anim_file_qoi_decode(in->data, in->filled_bytes, out->data, out->max_bytes, &produced))
                return fail("QOI-like pixel data broken or too long");
            out->filled_bytes = produced;
            // This stream yields four-byte pixels whatever the color format, so the tag skips
            // Decoded and unpack passes the buffer through.
            out->content = AnimFileBufferContentFullColor;
            return out;
        }
        }
        // The frame header was checked before the pipeline runs.
        quor_crash("unchecked pixel encoding");
    }

    AnimFileBuffer* unpack(AnimFileBuffer* in) {
        if(format->color_format == AnimFileColorFormatBgra8888) {
            quor_check(in->content == AnimFileBufferContentDecoded || in->content == AnimFileBufferContentFullColor);
            in->content = AnimFileBufferContentFullColor;
            return in;
        }
        if(in->content == AnimFileBufferContentFullColor) return in;
        quor_check(in->content == AnimFileBufferContentDecoded);
        AnimFileBuffer* out = other(in);
        const uint8_t* src = in->data;
        uint8_t* dst = out->data;
        if(format->color_format == AnimFileColorFormatBgr888) {
            // Counts whole pixels only: 301 bytes give 100 pixels, which need 400 bytes in the
            // target.
            const size_t pixels = in->filled_bytes / 3;
            if(pixels * kPixelBytes > out->max_bytes) return fail("unpacked pixels do not fit");
            for(size_t i = 0; i < pixels; i++, src += 3, dst += kPixelBytes) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 0xFF;
            }
            out->filled_bytes = pixels * kPixelBytes;
        } else {
            const size_t pixels = in->filled_bytes * 2;
            if(pixels * kPixelBytes > out->max_bytes) return fail("unpacked pixels do not fit");
            for(size_t i = 0; i < in->filled_bytes; i++) {
                for(unsigned shift : {4u, 0u}) {
                    // The high nibble is the first pixel and lands in the upper half of each
                    // channel: 0xA3 becomes 0xA0, then 0x30, and the brightest level is 0xF0.
                    const uint8_t gray = uint8_t(((src[i] >> shift) & 0x0Fu) << 4);
                    dst[0] = gray;
                    dst[1] = gray;
                    dst[2] = gray;
                    dst[3] = 0xFF;
                    dst += kPixelBytes;
                }
            }
            out->filled_bytes = pixels * kPixelBytes;
        }
        out->content = AnimFileBufferContentFullColor;
        return out;
    }

    AnimFileBuffer* disperse(AnimFileBuffer* in) {
        quor_check(in->content == AnimFileBufferContentFullColor);
        const bool intermediate = format->intermediate;
        AnimFileBuffer* out = intermediate ? &img->buffer_persistent : &img->buffer_cutout;
        const size_t stride = intermediate ? format->width + 2 : format->width;
        const size_t rows = intermediate ? format->height + 2 : format->height;
        // Skips the top border row and the left border pixel: a width of 10 gives a stride of 12
        // and an origin of 13. The border itself is never written here.
        const size_t origin = intermediate ? stride + 1 : 0;
        // Covers every copy below, because the runs stay inside width x height.
        quor_check(out->data && out->max_bytes >= stride * rows * kPixelBytes);

        const size_t available = in->filled_bytes / kPixelBytes;
        size_t used = 0;
        bool short_of_pixels = false;
        AnimFileMaskRuns runs;
        anim_file_mask_runs_init(&runs, anim_file_mask_encoding(frame->joint_encoding), mask, frame->mask_length,
                                 format->width, format->height);
        AnimFileRun run;
        while(anim_file_mask_runs_next(&runs, &run)) {
            const size_t wanted = run.x_end - run.x_start;
            // With 5 pixels for runs of 3 and 4, the second run copies 2 and any later run copies
            // none. The frame then fails, but the pixels already placed stay in the picture.
            size_t take = available - used;
            if(take < wanted) {
                short_of_pixels = true;
            } else {
                take = wanted;
            }
            std::memcpy(out->data + (origin + run.y * stride + run.x_start) * kPixelBytes,
                        in->data + used * kPixelBytes, take * kPixelBytes);
            used += take;
        }
        if(short_of_pixels) return fail("mask changes more pixels than the frame carries");
        // Gray4 packs two pixels a byte: an odd count leaves one pad pixel.
        const size_t spare = format->color_format == AnimFileColorFormatGray4 ? 1 : 0;
        // A fully black mask places nothing, so its frame must carry no pixels, apart from the
        // Gray4 pad.
        if(available - used > spare) return fail("pixels left over after the mask");
        // Counts the whole picture, not just the changed pixels, because cut compares it with the
        // working buffer size.
        out->filled_bytes = stride * rows * kPixelBytes;
        out->content = intermediate ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
        return out;
    }

    AnimFileBuffer* cut(AnimFileBuffer* in) {
        AnimFileBuffer* out = &img->buffer_cutout;
        if(!format->intermediate) {
            // Without an intermediate picture, disperse has already written into the output
            // buffer.
            quor_check(in == out && in->content == AnimFileBufferContentCut);
            return in;
        }
        quor_check(in->content == AnimFileBufferContentDispersed &&
                   in->filled_bytes == anim_file_working_buffer_size(format->width, format->height));
        const uint32_t stride = format->width + 2;
        // Starts at the first real pixel; the width leaves the border out while the stride still
        // counts it.
        DspImageBuffer source = {in->data + (stride + 1) * kPixelBytes, format->width, stride, format->height, 4};
        DspImageBuffer destination = {out->data, img->cutout_w, img->cutout_w, img->cutout_h, 4};
        dsp_2d_kernel_apply(kKernelSize, img->cutout_kernel, &source, &destination, img->cutout_x, img->cutout_y);
        out->filled_bytes = size_t(img->cutout_w) * img->cutout_h * kPixelBytes;
        out->content = AnimFileBufferContentCut;
        return out;
    }
};

} // namespace

extern "C" {

// Prepares a walk from the first pixel. The mask is borrowed and must stay in place until the walk
// ends.
void anim_file_mask_runs_init(AnimFileMaskRuns* runs, AnimFileMaskEncoding encoding, const uint8_t* mask,
                              uint32_t mask_length, uint32_t width, uint32_t height) {
    quor_check(runs);
    quor_check(mask || mask_length == 0);
    *runs = AnimFileMaskRuns{};
    runs->encoding = encoding;
    runs->mask = mask;
    runs->mask_length = mask_length;
    runs->width = width;
    runs->height = height;
    runs->total = width * height;
    runs->next_changed = encoding == AnimFileMaskEncodingRleFirstWhite;
    // An empty mask leaves the queue unset, so the reader tests mask_length before touching it.
    if(mask_length > 0) bit_queue_init(&runs->bits, mask, mask_length);
}

// Gives one run a call and keeps its place in runs; a new walk needs a new init. When it returns
// false, run is left as it was.
bool anim_file_mask_runs_next(AnimFileMaskRuns* runs, AnimFileRun* run) {
    quor_check(runs);
    quor_check(run);
    switch(runs->encoding) {
    case AnimFileMaskEncodingFullyBlack:
        return false;
    case AnimFileMaskEncodingFullyWhite:
        // Here position counts rows, not pixels, and each call yields one full row.
        if(runs->width == 0 || runs->position >= runs->height) return false;
        *run = {runs->position++, 0, runs->width};
        return true;
    case AnimFileMaskEncodingRleFirstBlack:
    case AnimFileMaskEncodingRleFirstWhite:
        // Nothing past the last pixel is ever placed, so a run that reaches
        // it ends the walk.
        while(runs->position < runs->total) {
            // A changed run is split at the row edge. With width 10, position 8 and 5 pixels left,
            // this call gives row 0, x 8 to 10, and the next gives row 1, x 0 to 3. The loop
            // condition means total is not 0, so neither is the width being divided by.
            if(runs->changed_left > 0) {
                const uint32_t x = runs->position % runs->width;
                uint32_t length = runs->width - x;
                if(length > runs->changed_left) length = runs->changed_left;
                *run = {runs->position / runs->width, x, x + length};
                runs->position += length;
                runs->changed_left -= length;
                return true;
            }
            // When the bits run out, the remaining pixels stay unchanged.
            if(runs->mask_length == 0 || bit_queue_end(&runs->bits)) return false;
            uint32_t length = bit_queue_read(&runs->bits, ANIM_FILE_MASK_RUN_BITS);
            // Lengths 0 to 6 take 3 bits, longer ones 11. A run above 255 is written with an empty
            // run of the other kind in between: 300 changed pixels are 255, 0 and 45.
            if(length == ANIM_FILE_MASK_RUN_ESCAPE) length = bit_queue_read(&runs->bits, ANIM_FILE_MASK_RUN_LONG_BITS);
            if(runs->next_changed) {
                runs->changed_left = length;
            } else {
                runs->position += length;
            }
            // Must flip after an empty run too, or such a split would change kind halfway.
            runs->next_changed = !runs->next_changed;
        }
        return false;
    case AnimFileMaskEncodingBitmap: {
        // Pixels beyond a short bitmap stay unchanged, and bits beyond the picture are ignored. A
        // zero width makes end 0, so the divisions below are not reached.
        const uint32_t end = runs->mask_length < runs->total ? runs->mask_length : runs->total;
        uint32_t p = runs->position;
        while(p < end && !mask_bit(runs->mask, p)) p++;
        if(p >= end) {
            runs->position = end;
            return false;
        }
        // Neighbouring set bits in one row are one run: the same pixels,
        // copied in one piece.
        const uint32_t y = p / runs->width;
        const uint32_t x = p % runs->width;
        // Keeps the run inside its row: with width 10 and bits 7 to 12 set, the first run is x 7
        // to 10 of row 0 and the next is x 0 to 3 of row 1.
        const uint32_t row_end = (y + 1) * runs->width < end ? (y + 1) * runs->width : end;
        uint32_t q = p + 1;
        while(q < row_end && mask_bit(runs->mask, q)) q++;
        *run = {y, x, x + (q - p)};
        runs->position = q;
        return true;
    }
    }
    return false;
}

// Keeps one current pixel, opaque black at the start, which each chunk replaces, adjusts or
// repeats. On failure the destination may be partly written and produced is not set.
bool anim_file_qoi_decode(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity,
                          size_t* produced) {
    quor_check(source || length == 0);
    quor_check(destination);
    quor_check(produced);
    // Pixels as words in memory order (blue, green, red, alpha), so that
    // the table and the output take one store each.
    auto pack = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
    };
    uint32_t table[ANIM_FILE_QOI_TABLE_SIZE] = {};
    uint8_t r = 0, g = 0, b = 0, a = 0xFF;
    uint8_t* out = destination;
    // Pixels past the capacity would only be counted to fail the frame.
    size_t room = capacity / kPixelBytes;
    size_t i = 0;
    while(i < length) {
        const uint8_t tag = source[i];
        const size_t left = length - i;
        size_t repeat = 1;
        // Both full-byte tags must be tested before the top two bits, which would take them for
        // repeats of 63 and 64. The tag itself counts towards left.
        if(tag == 0xFE) {
            if(left < 4) return false;
            r = source[i + 1];
            g = source[i + 2];
            b = source[i + 3];
            i += 4;
        } else if(tag == 0xFF) {
            if(left < 5) return false;
            r = source[i + 1];
            g = source[i + 2];
            b = source[i + 3];
            a = source[i + 4];
            i += 5;
        } else if((tag >> 6) == 0) {
            // The tag is below 64, so it is the slot number itself. A slot not yet filled gives 0
            // in all four channels.
            const uint32_t px = table[tag];
            b = uint8_t(px);
            g = uint8_t(px >> 8);
            r = uint8_t(px >> 16);
            a = uint8_t(px >> 24);
            i += 1;
        } else if((tag >> 6) == 1) {
            // Each 2-bit field is a step from -2 to 1, wrapping at 256: tag 0x6D leaves red alone,
            // adds 1 to green and takes 1 from blue.
            r = uint8_t(r + ((tag >> 4) & 3) - 2);
            g = uint8_t(g + ((tag >> 2) & 3) - 2);
            b = uint8_t(b + (tag & 3) - 2);
            i += 1;
        } else if((tag >> 6) == 2) {
            if(left < 2) return false;
            // Red and blue steps are relative to the green one: tag 0xA5 with 0x96 gives green +5,
            // red +6 and blue +3.
            const int dg = int(tag & 0x3F) - 32;
            const uint8_t rb = source[i + 1];
            r = uint8_t(r + dg + int(rb >> 4) - 8);
            g = uint8_t(g + dg);
            b = uint8_t(b + dg + int(rb & 0x0F) - 8);
            i += 2;
        } else {
            // Stored as the count minus one: 0xC0 repeats once and 0xFD 62 times.
            repeat = size_t(tag & 0x3F) + 1;
            i += 1;
        }
        // Tested for the whole repeat before anything is written, so output never passes the
        // capacity.
        if(repeat > room) return false;
        room -= repeat;
        const uint32_t px = pack(r, g, b, a);
        // Later slot tags depend on this store after every chunk, repeats included; opaque black
        // goes to slot 53.
        table[anim_file_qoi_hash(r, g, b, a)] = px;
        for(size_t n = 0; n < repeat; n++, out += kPixelBytes) std::memcpy(out, &px, kPixelBytes);
    }
    *produced = size_t(out - destination);
    return true;
}

size_t anim_file_working_buffer_size(uint32_t width, uint32_t height) {
    return size_t(width + 2) * (height + 2) * kPixelBytes;
}

void anim_file_image_set_cutout(AnimFileImage* img, float x, float y) {
    quor_check(img);
    // Floor, not truncation, keeps the fraction from going negative: x = -0.25 gives offset -1 and
    // fraction 0.75.
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    img->cutout_x = int32_t(fx);
    img->cutout_y = int32_t(fy);
    // The signs are reversed because moving the window right shifts the picture left inside it.
    dsp_2d_kernel_subpixel_translate(kKernelSize, img->cutout_kernel, -(x - fx), -(y - fy));
}

const char* anim_file_pipeline_run(const AnimFileFrameFormat* format, AnimFileImage* img,
                                   const AnimFileFrameHeader* frame, const uint8_t* mask) {
    quor_check(format);
    quor_check(img);
    quor_check(frame);
    Pipeline p = {format, img, frame, mask, nullptr};
    // Steps may retag or overwrite this buffer, so the caller fills it and sets its content to
    // FromFile before each run.
    AnimFileBuffer* buffer = &img->buffer_a;
    buffer = p.decode(buffer);
    if(buffer) buffer = p.unpack(buffer);
    if(buffer) buffer = p.disperse(buffer);
    if(buffer) buffer = p.cut(buffer);
    if(!buffer) return p.error;
    quor_check(buffer == &img->buffer_cutout && buffer->content == AnimFileBufferContentCut);
    return nullptr;
}
}
