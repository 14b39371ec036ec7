// Host side of the ".anim" format (library anim_encoder): pictures in,
// file bytes out, and back again for inspection.
//
// Pictures are 4-byte pixels in the order the device's decoder writes them
// (blue, green, red, alpha). The encoder first turns each picture into what
// the device will show for the file's colour format, then writes each frame
// as a delta over the one before: a mask of the changed pixels and their
// new values, trying every allowed mask and pixel encoding and keeping the
// smallest. The first frame of every section is a key frame that sets every
// pixel, so that a section looks right however the player got there (from
// the frame before it, from its own end when looping, from another section).
//
// Decoding uses the device decoder's own checks and frame pipeline
// (lib/anim_file), so what `decode` shows is what the device shows.
#pragma once

#include <anim_file/anim_file_format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace anim {

using Bytes = std::vector<uint8_t>;

struct Section {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0; // inclusive
};

constexpr uint32_t kAllEncodings = 0xFF;

struct EncodeOptions {
    AnimFileColorFormat color_format = AnimFileColorFormatBgr888;
    uint8_t fps = 10;
    // Played after "default" (which covers every frame and comes first).
    std::vector<Section> sections;
    // Bit (1 << encoding) for each AnimFileMaskEncoding and
    // AnimFilePixelEncoding the encoder may choose.
    uint32_t allowed_masks = kAllEncodings;
    uint32_t allowed_pixels = kAllEncodings;
};

struct Animation {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Bytes> frames; // width x height x 4 bytes each
};

// What the device shows of `picture` in `format`: opaque formats put it on
// black; Gray4 keeps 16 levels (shown as level x 16).
Bytes quantize(AnimFileColorFormat format, const Bytes& picture);

// The file, or false with a sentence in *error.
bool encode(const Animation& animation, const EncodeOptions& options, Bytes* file, std::string* error);

// Pieces of the encoder, for tests: the RLE mask stream of a changed-pixel
// set (one flag per pixel) and the three pixel encodings of a list of
// device pixels.
Bytes encode_mask_rle(const std::vector<bool>& changed, bool first_white, uint32_t* bits);
Bytes encode_pixels(AnimFileColorFormat format, AnimFilePixelEncoding encoding, const std::vector<const uint8_t*>& pixels);

struct DecodedFrame {
    uint32_t offset = 0;
    AnimFileMaskEncoding mask = AnimFileMaskEncodingFullyBlack;
    AnimFilePixelEncoding pixels = AnimFilePixelEncodingRaw;
    uint32_t mask_length = 0;
    uint32_t pixel_length = 0;
    uint32_t changed = 0; // pixels the mask changes
    Bytes picture; // the output after this frame
};

struct Decoded {
    AnimFileHeader header{};
    bool header_valid = false; // the header passed the device's checks
    struct Record {
        Section section;
        uint32_t frame_offs = 0;
    };
    std::vector<Record> sections;
    std::vector<DecodedFrame> frames;
};

// Every frame in file order, each rendered over the one before (as the
// default section plays), or false with the first error.
bool decode(const Bytes& file, Decoded* out, std::string* error);

const char* color_format_name(AnimFileColorFormat format);
const char* mask_encoding_name(AnimFileMaskEncoding encoding);
const char* pixel_encoding_name(AnimFilePixelEncoding encoding);

} // namespace anim
