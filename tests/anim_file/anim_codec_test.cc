#include <anim_encoder.h>
#include <anim_file/anim_file_codec.h>
#include <system_animations.h>

#include <gtest/gtest.h>

#include <random>

using anim::Bytes;

namespace {

// A few frames with the changes a real animation has: a first picture,
// a patch that moves, a frame that repeats, a flat fill.
anim::Animation sample_animation(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    anim::Animation a;
    a.width = w;
    a.height = h;
    Bytes picture(size_t(w) * h * 4);
    for(size_t i = 0; i < picture.size(); i++) picture[i] = uint8_t(rng());
    a.frames.push_back(picture);
    for(int f = 0; f < 3; f++) {
        for(uint32_t y = 1; y < h; y += 2)
            for(uint32_t x = f; x < w && x < uint32_t(f) + 5; x++)
                for(int c = 0; c < 4; c++) picture[(size_t(y) * w + x) * 4 + c] = uint8_t(rng());
        a.frames.push_back(picture);
    }
    a.frames.push_back(picture);
    for(size_t i = 0; i < picture.size(); i++) picture[i] = i % 4 == 3 ? 0xFF : 0x40;
    a.frames.push_back(picture);
    return a;
}

} // namespace

TEST(AnimEncoder, RoundTripsEveryEncodingInMemory) {
    for(unsigned format = 0; format < ANIM_FILE_COLOR_FORMAT_COUNT; format++) {
        for(unsigned mask = 0; mask < ANIM_FILE_MASK_ENCODING_COUNT; mask++) {
            for(unsigned pixels = 0; pixels < ANIM_FILE_PIXEL_ENCODING_COUNT; pixels++) {
                const anim::Animation a = sample_animation(13, 7, format * 100 + mask * 10 + pixels);
                anim::EncodeOptions o;
                o.color_format = AnimFileColorFormat(format);
                o.allowed_masks = (1u << mask) | (mask == AnimFileMaskEncodingFullyBlack ? 1u << AnimFileMaskEncodingFullyWhite : 0);
                o.allowed_pixels = 1u << pixels;
                Bytes file;
                std::string error;
                ASSERT_TRUE(anim::encode(a, o, &file, &error)) << error;
                anim::Decoded d;
                ASSERT_TRUE(anim::decode(file, &d, &error)) << format << mask << pixels << ": " << error;
                ASSERT_EQ(d.frames.size(), a.frames.size());
                for(size_t i = 0; i < a.frames.size(); i++) {
                    EXPECT_EQ(d.frames[i].picture, anim::quantize(o.color_format, a.frames[i]))
                        << "format " << format << " mask " << mask << " pixels " << pixels << " frame " << i;
                }
            }
        }
    }
}

// The system's animations decode to exactly what was drawn, and each
// loops: its last frame leads into its first (the first frame is a key
// frame, so it is whole whatever came before).
TEST(SystemAnimations, DecodeToWhatWasDrawn) {
    for(const auto& s : system_animations::all()) {
        Bytes file;
        std::string error;
        ASSERT_TRUE(anim::encode(s.animation, s.options, &file, &error)) << s.file_name << ": " << error;
        anim::Decoded d;
        ASSERT_TRUE(anim::decode(file, &d, &error)) << s.file_name << ": " << error;
        ASSERT_EQ(d.frames.size(), s.animation.frames.size());
        for(size_t i = 0; i < d.frames.size(); i++)
            EXPECT_EQ(d.frames[i].picture, anim::quantize(s.options.color_format, s.animation.frames[i]))
                << s.file_name << " frame " << i;
        EXPECT_EQ(d.frames[0].mask, AnimFileMaskEncodingFullyWhite) << s.file_name;
    }
}
