/*
 * Copies pictures into one another with clipping and encodes them as PNG: stills go through libpng
 * row by row, animations are put together chunk by chunk with zlib. The animation writer holds one
 * picture back, because a frame's delay is known only once a different picture or the end arrives;
 * add() sets the pending picture and flush() writes it out. open() comes first and close() last,
 * since close() goes back to the frame count that open() left as zeros.
 */
#include "rgb_image.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim {

void RgbImage::paste(const RgbImage& image, int x, int y) {
    for(int sy = 0; sy < image.height; sy++) {
        const int dy = y + sy;
        if(dy < 0 || dy >= height) continue;
        // The part of the source row that lands inside the target. With x = -3, a source 8 wide
        // and a target 10 wide, columns 3..7 are copied to 0..4.
        const int x0 = std::max(0, -x), x1 = std::min(image.width, width - x);
        if(x1 <= x0) continue;
        std::memcpy(at(x + x0, dy), image.at(x0, sy), (size_t)(x1 - x0) * 3);
    }
}

std::string write_png(const std::string& path, const RgbImage& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) return "cannot write " + path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so the branch also cleans up after a
    // failure in a later png call.
    if(!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return "cannot encode " + path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(int y = 0; y < image.height; y++) png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so the result of fclose decides whether
    // the picture was written.
    return std::fclose(f) == 0 ? "" : "cannot write " + path;
}

namespace {

// Big-endian, as PNG stores its numbers: 0x01020304 goes out as 1, 2, 3, 4.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for(int s = 24; s >= 0; s -= 8) out.push_back((uint8_t)(v >> s));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

} // namespace

ApngWriter::~ApngWriter() {
    // Only gives the handle back; the last picture, the end chunk and the frame count are the work
    // of close().
    if(f_) std::fclose(f_);
}

void ApngWriter::chunk(const char type[4], const std::vector<uint8_t>& data) {
    if(!f_) return;
    std::vector<uint8_t> out;
    put32(out, (uint32_t)data.size());
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, hence the four bytes skipped.
    uLong crc = crc32(0, out.data() + 4, (uInt)(out.size() - 4));
    put32(out, (uint32_t)crc);
    if(std::fwrite(out.data(), 1, out.size(), f_) != out.size() && error_.empty()) error_ = "cannot write " + path_;
}

std::string ApngWriter::open(const std::string& path, int width, int height) {
    path_ = path;
    width_ = width;
    height_ = height;
    f_ = std::fopen(path.c_str(), "wb");
    if(!f_) return error_ = "cannot write " + path;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::fwrite(kSignature, 1, sizeof kSignature, f_);
    std::vector<uint8_t> ihdr;
    put32(ihdr, (uint32_t)width);
    put32(ihdr, (uint32_t)height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no interlace
    chunk("IHDR", ihdr);
    // close() overwrites this chunk in place, so the placeholder needs the same eight data bytes
    // as the final one.
    actl_at_ = std::ftell(f_);
    chunk("acTL", std::vector<uint8_t>(8, 0)); // the count is known at the end
    return error_;
}

void ApngWriter::add(const RgbImage& image, double at_ms) {
    if(!f_ || image.width != width_ || image.height != height_) return;
    if(have_pending_) {
        // pending_at_ stays as it is, so a row of equal pictures becomes one long frame.
        if(image.rgb == pending_.rgb) return; // nothing to see changed
        flush(at_ms);
    }
    pending_ = image;
    pending_at_ = at_ms;
    have_pending_ = true;
}

void ApngWriter::flush(double until_ms) {
    // The rectangle that differs from the frame before (all of the first).
    int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
    if(frames_ > 0) {
        // The box starts inside out, so the first differing pixel sets all four sides.
        x0 = width_, y0 = height_, x1 = -1, y1 = -1;
        for(int y = 0; y < height_; y++)
            for(int x = 0; x < width_; x++)
                if(std::memcmp(pending_.at(x, y), shown_.at(x, y), 3) != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        // No pixel differs: one pixel stands in, because a frame cannot be empty.
        if(x1 < 0) x0 = y0 = x1 = y1 = 0;
    }
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // The delay as a fraction of two 16-bit numbers: milliseconds while
    // they fit, then tenths of a second.
    double ms = std::max(0.0, until_ms - pending_at_);
    uint16_t num, den;
    // 1500 ms become 1500/1000 and 70000 ms become 700/10; the longest delay is 6553.5 s.
    if(ms <= 65535) {
        num = (uint16_t)std::lround(ms), den = 1000;
    } else {
        num = (uint16_t)std::min(65535.0, std::round(ms / 100)), den = 10;
    }
    std::vector<uint8_t> fctl;
    // fcTL and fdAT chunks share one numbering: the first frame uses 0, the second 1 and 2.
    put32(fctl, sequence_++);
    put32(fctl, (uint32_t)w);
    put32(fctl, (uint32_t)h);
    put32(fctl, (uint32_t)x0);
    put32(fctl, (uint32_t)y0);
    put16(fctl, num);
    put16(fctl, den);
    fctl.push_back(0); // dispose: leave it
    fctl.push_back(0); // blend: replace
    chunk("fcTL", fctl);

    std::vector<uint8_t> raw;
    raw.reserve((size_t)h * (w * 3 + 1));
    for(int y = y0; y <= y1; y++) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), pending_.at(x0, y), pending_.at(x0, y) + (size_t)w * 3);
    }
    uLongf size = compressBound((uLong)raw.size());
    std::vector<uint8_t> packed(size);
    // compress2 replaces the worst-case size with the real one, which the resize then cuts to.
    compress2(packed.data(), &size, raw.data(), (uLong)raw.size(), 6);
    packed.resize(size);
    // The first frame is an ordinary IDAT, so a viewer without animation support shows it.
    if(frames_ == 0) {
        chunk("IDAT", packed);
    } else {
        std::vector<uint8_t> fdat;
        put32(fdat, sequence_++);
        fdat.insert(fdat.end(), packed.begin(), packed.end());
        chunk("fdAT", fdat);
    }
    frames_++;
    shown_ = pending_;
}

std::string ApngWriter::close(double end_ms) {
    if(!f_) return error_;
    if(!have_pending_) { // a file with no frame is no picture: one black frame
        pending_ = RgbImage(width_, height_);
        pending_at_ = end_ms;
        have_pending_ = true;
    }
    flush(end_ms);
    have_pending_ = false;
    chunk("IEND", {});
    std::vector<uint8_t> actl;
    put32(actl, (uint32_t)frames_);
    put32(actl, 1); // played once: it ends on what the panel showed last
    // The new chunk is as long as the old one, and chunk() works out its CRC afresh.
    std::fseek(f_, actl_at_, SEEK_SET);
    chunk("acTL", actl);
    if(std::fclose(f_) != 0 && error_.empty()) error_ = "cannot write " + path_;
    // From here on add() does nothing, and the destructor does not close the file twice.
    f_ = nullptr;
    return error_;
}

} // namespace sim
