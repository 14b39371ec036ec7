#include <anim_encoder.h>
#include <anim_file/anim_file_codec.h>
#include <system_animations.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Found by argument lookup, so beside the type.
static bool operator==(const AnimFileRun& a, const AnimFileRun& b) {
    return a.y == b.y && a.x_start == b.x_start && a.x_end == b.x_end;
}
static void PrintTo(const AnimFileRun& r, std::ostream* os) { *os << "{" << r.y << ", " << r.x_start << ", " << r.x_end << "}"; }

namespace {

std::vector<AnimFileRun> runs_of(AnimFileMaskEncoding encoding, const Bytes& mask, uint32_t bits, uint32_t w, uint32_t h) {
    AnimFileMaskRuns runs;
    anim_file_mask_runs_init(&runs, encoding, mask.empty() ? nullptr : mask.data(), bits, w, h);
    std::vector<AnimFileRun> out;
    AnimFileRun r;
    while(anim_file_mask_runs_next(&runs, &r)) out.push_back(r);
    return out;
}

std::vector<bool> flags(const std::string& pattern) {
    std::vector<bool> out;
    for(char c : pattern) out.push_back(c == '#');
    return out;
}

} // namespace

// Run lengths of 7 and more take the escape 7 and 8 more bits (a run of
// exactly 7 is 111 00000111); runs past 255 continue after an empty run of
// the other kind; the decoder reads them back into row runs, split at row
// ends.
TEST(AnimMask, RleRunsOfSevenAndMore) {
    uint32_t bits = 0;
    // 7 unchanged, 2 changed.
    EXPECT_EQ(anim::encode_mask_rle(flags(".......##"), false, &bits), (Bytes{0b11100000, 0b11101000}));
    EXPECT_EQ(bits, 14u);
    // 6 unchanged fits in 3 bits; first-white starts with an empty run.
    EXPECT_EQ(anim::encode_mask_rle(flags("......#"), true, &bits), (Bytes{0b00011000, 0b10000000}));
    EXPECT_EQ(bits, 9u);

    // On a 4-wide frame: 7 unchanged, then 2 changed span rows 1 and 2.
    EXPECT_EQ(runs_of(AnimFileMaskEncodingRleFirstBlack, {0b11100000, 0b11101000}, 14, 4, 3),
              (std::vector<AnimFileRun>{{1, 3, 4}, {2, 0, 1}}));

    // 300 changed pixels: 255, an empty unchanged run, 45.
    std::vector<bool> long_run(300, true);
    const Bytes mask = anim::encode_mask_rle(long_run, true, &bits);
    EXPECT_EQ(bits, 11u + 3u + 11u);
    // The second run starts at pixel 255, row 12 column 15.
    std::vector<AnimFileRun> expected;
    for(uint32_t y = 0; y < 12; y++) expected.push_back({y, 0, 20});
    expected.insert(expected.end(), {{12, 0, 15}, {12, 15, 20}, {13, 0, 20}, {14, 0, 20}});
    EXPECT_EQ(runs_of(AnimFileMaskEncodingRleFirstWhite, mask, bits, 20, 16), expected);
}

// Runs stop at the last pixel whatever the stream says; a bitmap's set
// bits become one run per row stretch; no mask bits, no runs.
TEST(AnimMask, RunsStayInsideTheFrame) {
    // A changed run of 255 on a 3 x 2 frame: two rows, nothing beyond.
    EXPECT_EQ(runs_of(AnimFileMaskEncodingRleFirstWhite, {0b11111111, 0b11100000}, 11, 3, 2),
              (std::vector<AnimFileRun>{{0, 0, 3}, {1, 0, 3}}));
    // An unchanged run past the end, then a changed one: nothing.
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingRleFirstBlack, {0b11100001, 0b00000111, 0b10000000}, 17, 3, 2).empty());
    // Bitmap 0110 1111 1 on 4 x 2: a stretch in row 0, the whole of row 1,
    // and the ninth bit lies beyond the frame.
    EXPECT_EQ(runs_of(AnimFileMaskEncodingBitmap, {0b01101111, 0b10000000}, 9, 4, 2),
              (std::vector<AnimFileRun>{{0, 1, 3}, {1, 0, 4}}));
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingBitmap, {}, 0, 4, 2).empty());
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingRleFirstWhite, {}, 0, 4, 2).empty());
    EXPECT_EQ(runs_of(AnimFileMaskEncodingFullyWhite, {}, 0, 4, 2).size(), 2u);
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingFullyBlack, {}, 0, 4, 2).empty());
    // A frame of no width has no pixels to run over.
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingRleFirstWhite, {0b01100000}, 3, 0, 2).empty());
    EXPECT_TRUE(runs_of(AnimFileMaskEncodingBitmap, {0xFF}, 8, 0, 2).empty());
}

// The QOI-like chunks decoded from hand-made bytes (not from our encoder,
// which could share a misreading): the start pixel, wrapping small
// differences, the luma chunk's biases, the table, runs, and chunks cut
// short by the end of the data.
TEST(AnimQoi, ChunksFromHandMadeBytes) {
    auto decode = [](const Bytes& in, size_t capacity, Bytes* out) {
        out->assign(capacity, 0xEE);
        size_t produced = 0;
        const bool ok = anim_file_qoi_decode(in.data(), in.size(), out->data(), capacity, &produced);
        if(ok) out->resize(produced);
        return ok;
    };
    Bytes out;
    // 0x40: each channel - 2 from (0, 0, 0, 255): wraps to 254.
    // 0xFE 10 20 30: red, green, blue. 0xA0 0x9B: dg = 0, dr = 9 - 8, db = 11 - 8.
    // 0xC1: two more. 0x17: table slot 23, (254, 254, 254, 255).
    ASSERT_TRUE(decode({0x40, 0xFE, 10, 20, 30, 0xA0, 0x9B, 0xC1, 0x17, 0xFF, 1, 2, 3, 4}, 64, &out));
    EXPECT_EQ(out, (Bytes{254, 254, 254, 255, //
                          30, 20, 10, 255, //
                          33, 20, 11, 255, 33, 20, 11, 255, 33, 20, 11, 255, //
                          254, 254, 254, 255, //
                          3, 2, 1, 4}));
    EXPECT_EQ(anim_file_qoi_hash(254, 254, 254, 255), 23u);
    // Luma with dg = -32: 0x80, RRRR = BBBB = 8.
    ASSERT_TRUE(decode({0xFE, 100, 100, 100, 0x80, 0x88}, 16, &out));
    EXPECT_EQ(out, (Bytes{100, 100, 100, 255, 68, 68, 68, 255}));
    // An untouched table slot is all zeros.
    ASSERT_TRUE(decode({0x07}, 4, &out));
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(decode({}, 4, &out));
    EXPECT_TRUE(out.empty());

    EXPECT_FALSE(decode({0xFE, 1, 2}, 64, &out));
    EXPECT_FALSE(decode({0xFF, 1, 2, 3}, 64, &out));
    EXPECT_FALSE(decode({0x80}, 64, &out));
    // 62 pixels do not fit in 61.
    EXPECT_FALSE(decode({0xFD}, 61 * 4, &out));
    EXPECT_TRUE(decode({0xFD}, 62 * 4, &out));
}

// Each frame of an automatic encoding is no larger than the same frame
// with any one mask and pixel encoding forced, and the header's maxima are
// those of the frames.
TEST(AnimEncoder, ChoosesTheSmallestEncodingPerFrame) {
    for(unsigned format = 0; format < ANIM_FILE_COLOR_FORMAT_COUNT; format++) {
        const anim::Animation a = sample_animation(16, 6, 50 + format);
        auto frames_of = [&](uint32_t masks, uint32_t pixels, anim::Decoded* d) {
            anim::EncodeOptions o;
            o.color_format = AnimFileColorFormat(format);
            o.allowed_masks = masks;
            o.allowed_pixels = pixels;
            Bytes file;
            std::string error;
            if(!anim::encode(a, o, &file, &error)) return false;
            EXPECT_TRUE(anim::decode(file, d, &error)) << error;
            return true;
        };
        anim::Decoded best;
        ASSERT_TRUE(frames_of(anim::kAllEncodings, anim::kAllEncodings, &best));
        uint32_t max_mask = 0, max_pixels = 0;
        for(const auto& f : best.frames) {
            max_mask = std::max(max_mask, f.mask_length);
            if(f.pixels != AnimFilePixelEncodingRaw) max_pixels = std::max(max_pixels, f.pixel_length);
        }
        EXPECT_EQ(best.header.max_mask_length, max_mask);
        EXPECT_EQ(best.header.max_pixel_length, max_pixels);
        for(unsigned mask = 0; mask < ANIM_FILE_MASK_ENCODING_COUNT; mask++) {
            for(unsigned pixels = 0; pixels < ANIM_FILE_PIXEL_ENCODING_COUNT; pixels++) {
                anim::Decoded forced;
                // Fully black fits only frames that change nothing.
                if(!frames_of((1u << mask) | (mask == 0 ? 2u : 0u), 1u << pixels, &forced)) continue;
                for(size_t i = 0; i < best.frames.size(); i++) {
                    const auto size = [](const anim::DecodedFrame& f) {
                        return anim_file_mask_bytes(f.mask_length) + f.pixel_length;
                    };
                    EXPECT_LE(size(best.frames[i]), size(forced.frames[i]))
                        << "format " << format << " mask " << mask << " pixels " << pixels << " frame " << i;
                }
            }
        }
    }
}

TEST(AnimEncoder, RefusesWhatNoFileCanHold) {
    const anim::Animation good = sample_animation(4, 3, 1);
    struct Case {
        const char* name;
        std::function<void(anim::Animation&, anim::EncodeOptions&)> change;
    };
    const std::vector<Case> cases = {
        {"no_frames", [](anim::Animation& a, anim::EncodeOptions&) { a.frames.clear(); }},
        {"too_wide", [](anim::Animation& a, anim::EncodeOptions&) { a.width = 256; }},
        {"frame_of_another_size", [](anim::Animation& a, anim::EncodeOptions&) { a.frames[2].pop_back(); }},
        {"section_past_the_end", [](anim::Animation&, anim::EncodeOptions& o) { o.sections = {{"s", 2, 6}}; }},
        {"section_backwards", [](anim::Animation&, anim::EncodeOptions& o) { o.sections = {{"s", 2, 1}}; }},
        {"default_given", [](anim::Animation&, anim::EncodeOptions& o) { o.sections = {{"default", 0, 1}}; }},
        {"unnamed_section", [](anim::Animation&, anim::EncodeOptions& o) { o.sections = {{"", 0, 1}}; }},
        // Frames that change pixels, with only the fully black mask.
        {"no_encoding_fits", [](anim::Animation&, anim::EncodeOptions& o) { o.allowed_masks = 1; }},
    };
    for(const Case& c : cases) {
        anim::Animation a = good;
        anim::EncodeOptions o;
        c.change(a, o);
        Bytes file;
        std::string error;
        EXPECT_FALSE(anim::encode(a, o, &file, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}
