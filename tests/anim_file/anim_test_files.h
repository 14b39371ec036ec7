// Animation files for the tests: made by the encoder, built record by
// record for frames the encoder would never write, and patched in place.
#pragma once

#include <anim_encoder.h>
#include <anim_file/anim_file_format.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace anim_test {

using anim::Bytes;

// One frame record exactly as given.
struct RawFrame {
    uint8_t joint_encoding = 0;
    Bytes mask;
    // Written as given and not compared with the size of mask, so a record can claim more or fewer
    // bits than the bytes that follow it hold.
    uint16_t mask_length = 0; // bits
    Bytes pixels;
    // Setting it changes the length in the record's header but not the bytes written after it, so
    // the two can be made to disagree.
    std::optional<uint16_t> pixel_length; // default: pixels.size()
};

struct RawFile {
    uint8_t width = 4;
    uint8_t height = 2;
    AnimFileColorFormat color_format = AnimFileColorFormatBgr888;
    std::vector<RawFrame> frames;
    // Default: the largest of the frames.
    std::optional<uint16_t> max_mask_length;
    // The default counts only frames whose pixel encoding is not raw, so a file of raw frames
    // alone stores 0 here unless a value is given.
    std::optional<uint16_t> max_pixel_length;
};

inline uint8_t joint(AnimFileMaskEncoding mask, AnimFilePixelEncoding pixels) {
    return anim_file_joint_encoding(mask, pixels);
}

// A file with only the "default" section.
inline Bytes build(const RawFile& f) {
    // sizeof on the literal counts its terminating zero, so "default" takes 8 bytes after the
    // section record.
    const uint32_t sections_length = ANIM_FILE_SECTION_SIZE + sizeof ANIM_FILE_DEFAULT_SECTION;
    AnimFileHeader h{};
    std::memcpy(h.signature, ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE_LENGTH);
    h.width = f.width;
    h.height = f.height;
    h.color_format = uint8_t(f.color_format);
    h.fps = 10;
    h.sections_chunk_length = sections_length;
    h.section_count = 1;
    h.frame_count = uint32_t(f.frames.size());
    Bytes frames;
    uint16_t max_mask = 0, max_pixels = 0;
    for(const RawFrame& r : f.frames) {
        // The default length is cut to 16 bits: 65536 bytes of pixels would be recorded as 0
        // although they are all appended below.
        const AnimFileFrameHeader fh = {r.joint_encoding, r.mask_length,
                                        r.pixel_length.value_or(uint16_t(r.pixels.size()))};
        const auto* p = reinterpret_cast<const uint8_t*>(&fh);
        frames.insert(frames.end(), p, p + sizeof fh);
        frames.insert(frames.end(), r.mask.begin(), r.mask.end());
        frames.insert(frames.end(), r.pixels.begin(), r.pixels.end());
        if(r.mask_length > max_mask) max_mask = r.mask_length;
        // Uses the length in the record, not the size of the bytes, so an overridden pixel_length
        // also raises the maximum.
        if(anim_file_pixel_encoding(r.joint_encoding) != AnimFilePixelEncodingRaw && fh.pixel_length > max_pixels)
            max_pixels = fh.pixel_length;
    }
    h.max_mask_length = f.max_mask_length.value_or(max_mask);
    h.max_pixel_length = f.max_pixel_length.value_or(max_pixels);
    h.frames_chunk_length = uint32_t(frames.size());
    Bytes out(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h);
    // First and last frame, both inclusive, then the offset from the start of the file to the
    // first frame record. Three frames give 0 and 2.
    const AnimFileSection s = {0, h.frame_count - 1, ANIM_FILE_HEADER_SIZE + sections_length};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + sizeof s);
    const char name[] = ANIM_FILE_DEFAULT_SECTION;
    // The terminating zero goes in too; section() finds the next record by it.
    out.insert(out.end(), name, name + sizeof name);
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

// Points into the vector's own storage, so a patch changes the file directly. Anything that makes
// the vector reallocate leaves the pointer dangling.
inline AnimFileHeader* header(Bytes& file) { return reinterpret_cast<AnimFileHeader*>(file.data()); }

// The n-th section record of a file (the first is "default").
inline AnimFileSection* section(Bytes& file, unsigned n) {
    // The caller must keep n below the number of sections, as the walk does not look at
    // section_count. Records vary in length because a name follows each one, so they have to be
    // stepped over in turn: past "default" that is the record size plus 7 characters plus 1.
    size_t at = ANIM_FILE_HEADER_SIZE;
    for(unsigned i = 0; i < n; i++) at += ANIM_FILE_SECTION_SIZE + std::strlen(reinterpret_cast<char*>(&file[at + ANIM_FILE_SECTION_SIZE])) + 1;
    return reinterpret_cast<AnimFileSection*>(&file[at]);
}

// A picture of one colour (blue, green, red, alpha).
inline Bytes solid(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 0xFF) {
    // Four bytes a pixel with no padding between rows, so 4x2 gives 32 bytes.
    Bytes out(size_t(width) * height * 4);
    for(size_t i = 0; i < out.size(); i += 4) {
        out[i] = b;
        out[i + 1] = g;
        out[i + 2] = r;
        out[i + 3] = a;
    }
    return out;
}

// A failure gives an empty file and drops the encoder's message, so callers tell it by empty().
inline Bytes encode(const anim::Animation& a, const anim::EncodeOptions& o) {
    Bytes file;
    std::string error;
    if(!anim::encode(a, o, &file, &error)) return {};
    return file;
}

} // namespace anim_test
