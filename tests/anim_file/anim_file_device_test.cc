// The decoder on the simulated device, reading files from a card through
// the storage service: what loads and what does not, frames that change
// nothing or carry a pad pixel, sections with finish-current and loop,
// which broken frames are read again and which are skipped, the
// intermediate buffer with its cut-out, round trips of every encoding
// through the encoder, and the programming errors that are fatal.
#include "anim_test_files.h"

#include <anim_file/anim_file.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <storage_test_support.h>
#include <system_animations.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <random>

using anim_test::Bytes;
using anim_test::joint;
using anim_test::RawFile;
using anim_test::RawFrame;
using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using storage_test::put_file;
using storage_test::start_services;
using storage_test::with_card;
using ::testing::HasSubstr;

namespace {

const char kErrorLine[] = "[E][AnimFile] Error! Enable ANIM_FILE_DETAILED_ERRORS for detail";

std::string card() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("anim_") + info->test_suite_name() + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return storage_test::make_card(name);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Marks the device log after a case, on the device.
void mark(const char* name) { quor_log_print_format(QuorLogLevelInfo, "test", "after %s", name); }

// The log of each case: from the mark before it to its own.
template <typename Case>
std::vector<std::string> log_parts(const std::string& log, const std::vector<Case>& cases) {
    std::vector<std::string> parts;
    size_t at = 0;
    for(const Case& c : cases) {
        const size_t end = log.find(std::string("[test] after ") + c.name, at);
        if(end == std::string::npos) break;
        parts.push_back(log.substr(at, end - at));
        at = end;
    }
    parts.push_back(log.substr(at));
    return parts;
}

// A decoder with its output, on the device.
struct Playing {
    AnimFile* anim = nullptr;
    Bytes out;

    Playing(Storage* storage, const std::string& path, uint32_t options = AnimFileOptionNone) {
        anim = anim_file_alloc(storage, path.c_str(), options);
        if(anim) {
            const AnimFileInfo info = anim_file_info(anim);
            out.assign(size_t(info.width) * info.height * 4, 0);
            anim_file_set_out_buf(anim, info.width, info.height, out.data());
        }
    }
    ~Playing() {
        if(anim) anim_file_free(anim);
    }
    AnimFileFrameInfo frame() { return anim_file_frame(anim); }
};

// Six frames of one colour each, so that the output names the frame on
// screen: frame n is (n, 10 n, 100, 255) in blue, green, red, alpha.
anim::Animation numbered_frames(uint32_t count) {
    anim::Animation a;
    a.width = 3;
    a.height = 2;
    for(uint32_t n = 0; n < count; n++) a.frames.push_back(anim_test::solid(3, 2, uint8_t(n), uint8_t(10 * n), 100));
    return a;
}

// The frame whose colour the output shows, or -1.
int shown(const Bytes& out) {
    const int n = out[0];
    for(size_t i = 0; i < out.size(); i += 4)
        if(out[i] != n || out[i + 1] != 10 * n || out[i + 2] != 100 || out[i + 3] != 0xFF) return -1;
    return n;
}

} // namespace

// A file loads only when its header, its length and its first section are
// right; each refusal logs the error line, says why (the detail line of
// host builds) and gives back every byte it took.
TEST(AnimFileLoad, RefusesBadHeadersLengthsAndFirstSections) {
    anim::EncodeOptions o;
    o.sections = {{"blink", 1, 2}};
    Bytes good = anim_test::encode(numbered_frames(3), o);
    ASSERT_FALSE(good.empty());
    const uint32_t S = anim_test::header(good)->sections_chunk_length;

    struct Case {
        const char* name;
        std::function<void(Bytes&)> patch;
        const char* reason; // null: loads
    };
    const std::vector<Case> cases = {
        {"good", [](Bytes&) {}, nullptr},
        {"one_byte_longer", [](Bytes& f) { f.push_back(0); }, "file length does not match the chunks"},
        {"one_byte_shorter", [](Bytes& f) { f.pop_back(); }, "file length does not match the chunks"},
        {"shorter_than_a_header", [](Bytes& f) { f.resize(20); }, "header cut short"},
        {"signature", [](Bytes& f) { f[7] = '2'; }, "bad signature"},
        {"color_format_3", [](Bytes& f) { anim_test::header(f)->color_format = 3; }, "unknown color format"},
        {"flags", [](Bytes& f) { anim_test::header(f)->flags = 1; }, "unknown flags"},
        {"no_sections", [](Bytes& f) { anim_test::header(f)->section_count = 0; }, "no sections"},
        {"no_frames", [](Bytes& f) { anim_test::header(f)->frame_count = 0; }, "no frames"},
        {"first_not_default", [](Bytes& f) { f[ANIM_FILE_HEADER_SIZE + ANIM_FILE_SECTION_SIZE] = 'D'; },
         "first section is not \"default\""},
        {"first_starts_late", [](Bytes& f) { anim_test::section(f, 0)->start = 1; },
         "first section does not cover every frame"},
        {"first_ends_early", [](Bytes& f) { anim_test::section(f, 0)->end = 1; },
         "first section does not cover every frame"},
        {"first_ends_late", [](Bytes& f) { anim_test::section(f, 0)->end = 3; },
         "first section does not cover every frame"},
        {"first_offset", [](Bytes& f) { anim_test::section(f, 0)->frame_offs += 1; },
         "first section does not start at the first frame"},
        // One byte moved from the frames chunk to the sections chunk: its
        // last byte is then a frame's encoding, not a terminator.
        {"sections_unterminated",
         [](Bytes& f) {
             anim_test::header(f)->sections_chunk_length += 1;
             anim_test::header(f)->frames_chunk_length -= 1;
         },
         "sections chunk not terminated"},
        {"sections_chunk_shorter_than_a_record",
         [S](Bytes& f) {
             // "fault\0": a terminated chunk of 6 bytes, then the frames.
             Bytes chunk = {'f', 'a', 'u', 'l', 't', 0};
             f.erase(f.begin() + ANIM_FILE_HEADER_SIZE, f.begin() + ANIM_FILE_HEADER_SIZE + S);
             f.insert(f.begin() + ANIM_FILE_HEADER_SIZE, chunk.begin(), chunk.end());
             anim_test::header(f)->sections_chunk_length = uint32_t(chunk.size());
         },
         "no first section"},
        // A header that claims a huge sections chunk, on a file that really
        // is that long: refused before anything is allocated for it.
        {"sections_chunk_too_long",
         [](Bytes& f) {
             const uint32_t extra = ANIM_FILE_SECTIONS_MAX_LENGTH;
             f.insert(f.begin() + ANIM_FILE_HEADER_SIZE + anim_test::header(f)->sections_chunk_length, extra, 0);
             anim_test::header(f)->sections_chunk_length += extra;
         },
         "sections chunk too long"},
    };
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(const Case& c : cases) {
                Bytes file = good;
                c.patch(file);
                const std::string path = std::string("/ext/") + c.name + ".anim";
                ASSERT_TRUE(put_file(storage, path.c_str(), file));
                const size_t heap = memmgr_get_free_heap();
                AnimFile* anim = anim_file_alloc(storage, path.c_str(), AnimFileOptionNone);
                EXPECT_EQ(anim != nullptr, c.reason == nullptr) << c.name;
                if(anim) {
                    EXPECT_EQ(anim_file_info(anim).frames, 3u);
                    EXPECT_EQ(anim_file_info(anim).width, 3u);
                    anim_file_free(anim);
                }
                EXPECT_EQ(memmgr_get_free_heap(), heap) << c.name;
                mark(c.name);
            }
            const size_t heap = memmgr_get_free_heap();
            EXPECT_EQ(anim_file_alloc(storage, "/ext/missing.anim", AnimFileOptionNone), nullptr);
            EXPECT_EQ(memmgr_get_free_heap(), heap);
        },
        [&](const Outcome& o) {
            const std::vector<std::string> parts = log_parts(plain(o.log), cases);
            ASSERT_EQ(parts.size(), cases.size() + 1);
            for(size_t i = 0; i < cases.size(); i++) {
                const Case& c = cases[i];
                if(c.reason) {
                    EXPECT_EQ(count(parts[i], kErrorLine), 1u) << c.name << "\n" << parts[i];
                    EXPECT_THAT(parts[i], HasSubstr(std::string("[D][AnimFile] ") + c.reason)) << c.name;
                } else {
                    EXPECT_EQ(count(parts[i], "[AnimFile]"), 0u) << c.name << "\n" << parts[i];
                }
            }
            EXPECT_THAT(parts.back(), HasSubstr("[D][AnimFile] cannot open the file"));
        },
        with_card(card()));
}

namespace {

// One step of a playback script: optionally a section request first, then
// a frame with the report and the picture it must give.
struct Step {
    const char* request = nullptr; // section name
    uint32_t request_flags = AnimFilePlayFlagNone;
    bool request_result = true;
    uint32_t index = 0;
    uint32_t flags = AnimFileFrameFlagNone;
    int shown = -1;
};

void play_script(Playing& p, const std::vector<Step>& script) {
    for(size_t i = 0; i < script.size(); i++) {
        const Step& s = script[i];
        if(s.request) {
            EXPECT_EQ(anim_file_set_section(p.anim, s.request_flags, s.request), s.request_result) << "step " << i;
        }
        const AnimFileFrameInfo info = p.frame();
        EXPECT_EQ(info.index, s.index) << "step " << i;
        EXPECT_EQ(info.flags, s.flags) << "step " << i;
        EXPECT_EQ(shown(p.out), s.shown) << "step " << i;
    }
}

constexpr uint32_t kLast = AnimFileFrameFlagLast;
constexpr uint32_t kFinished = AnimFileFrameFlagFinished;
constexpr uint32_t kLooping = AnimFileFrameFlagLooping;
constexpr uint32_t kSwitch = AnimFileFrameFlagSwitchToRequested;
constexpr uint32_t kError = AnimFileFrameFlagError;
constexpr uint32_t kFinishCurrent = AnimFilePlayFlagFinishCurrent;
constexpr uint32_t kLoop = AnimFilePlayFlagLoop;

} // namespace

// Playback through sections: the first two calls both report index 0; a
// range without loop reports Last with its last frame and then Finished on
// every call, keeping that frame; a plain request switches at once, a
// finish-current request at the end of the active range (or at once when
// that range is already on its last frame), the latest pending request
// winning; a looping range starts over with Looping.
TEST(AnimFileSequence, SectionsFinishCurrentAndLoop) {
    anim::EncodeOptions o;
    o.sections = {{"a", 1, 2}, {"b", 3, 5}};
    const Bytes file = anim_test::encode(numbered_frames(6), o);
    const std::vector<Step> script = {
        {nullptr, 0, true, 0, 0, 0},
        {nullptr, 0, true, 0, 0, 1},
        {nullptr, 0, true, 1, 0, 2},
        {nullptr, 0, true, 2, 0, 3},
        {nullptr, 0, true, 3, 0, 4},
        {nullptr, 0, true, 4, kLast, 5},
        {nullptr, 0, true, 5, kFinished, 5},
        {nullptr, 0, true, 5, kFinished, 5},
        {"nothing", kLoop, false, 5, kFinished, 5},
        {"a", kLoop, true, 1, kSwitch, 1},
        {nullptr, 0, true, 1, kLast, 2},
        {nullptr, 0, true, 2, kLooping, 1},
        {"b", kFinishCurrent, true, 1, kLast, 2},
        {nullptr, 0, true, 2, kSwitch, 3},
        {nullptr, 0, true, 3, 0, 4},
        {nullptr, 0, true, 4, kLast, 5},
        {nullptr, 0, true, 5, kFinished, 5},
        // On the last frame already: at once (the request has moved the
        // index before the step).
        {"b", kFinishCurrent, true, 3, kSwitch, 3},
        {"a", kFinishCurrent, true, 3, 0, 4},
        // A later request replaces the pending one.
        {"default", kFinishCurrent, true, 4, kLast, 5},
        {nullptr, 0, true, 5, kSwitch, 0},
        {nullptr, 0, true, 0, 0, 1},
    };

    // The same file with both sections named "a": the later one plays.
    // With one record more than the header counts, or a range that lies,
    // no section is found (the file still loads: its first section is
    // right).
    Bytes twins = file, overfull = file, lying = file;
    reinterpret_cast<char*>(anim_test::section(twins, 2))[ANIM_FILE_SECTION_SIZE] = 'a';
    anim_test::header(overfull)->section_count = 2;
    anim_test::section(lying, 1)->end = 6;
    Bytes backwards = file;
    anim_test::section(backwards, 2)->end = 2;
    Bytes outside = file;
    anim_test::section(outside, 2)->frame_offs = uint32_t(outside.size());

    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(auto& [name, bytes] : std::vector<std::pair<const char*, const Bytes*>>{
                    {"/ext/s.anim", &file}, {"/ext/twins.anim", &twins}, {"/ext/overfull.anim", &overfull},
                    {"/ext/lying.anim", &lying}, {"/ext/backwards.anim", &backwards}, {"/ext/outside.anim", &outside}})
                ASSERT_TRUE(put_file(storage, name, *bytes));
            {
                Playing p(storage, "/ext/s.anim");
                ASSERT_TRUE(p.anim);
                play_script(p, script);
            }
            {
                Playing p(storage, "/ext/twins.anim");
                ASSERT_TRUE(p.anim);
                play_script(p, {{"a", 0, true, 3, kSwitch, 3}, {nullptr, 0, true, 3, 0, 4}, {nullptr, 0, true, 4, kLast, 5}});
            }
            for(auto [path, broken] : std::vector<std::pair<const char*, const char*>>{{"/ext/overfull.anim", "a"},
                                                                                       {"/ext/lying.anim", "a"},
                                                                                       {"/ext/backwards.anim", "b"},
                                                                                       {"/ext/outside.anim", "b"}}) {
                Playing p(storage, path);
                ASSERT_TRUE(p.anim) << path;
                EXPECT_FALSE(anim_file_set_section(p.anim, kLoop, broken)) << path;
                // The default section plays on as if nothing was asked.
                play_script(p, {{nullptr, 0, true, 0, 0, 0}, {nullptr, 0, true, 0, 0, 1}});
            }
        },
        [&](const Outcome& o) {
            const std::string log = plain(o.log);
            EXPECT_EQ(count(log, kErrorLine), 4u) << log;
            EXPECT_EQ(count(log, "[D][AnimFile] more section records than the header counts"), 1u);
            EXPECT_EQ(count(log, "[D][AnimFile] section range outside the frames"), 2u);
            EXPECT_EQ(count(log, "[D][AnimFile] section offset outside the frames chunk"), 1u);
        },
        with_card(card()));
}

namespace {

Bytes bgr(size_t pixels, uint8_t b, uint8_t g, uint8_t r) {
    Bytes out;
    for(size_t i = 0; i < pixels; i++) out.insert(out.end(), {b, g, r});
    return out;
}

// The 4 x 2 output with pixel i as `colours[i]` (blue, green, red; alpha
// 255).
Bytes picture(const std::vector<std::array<uint8_t, 3>>& colours) {
    Bytes out;
    for(const auto& c : colours) out.insert(out.end(), {c[0], c[1], c[2], 0xFF});
    return out;
}

Bytes gray_picture(const std::vector<uint8_t>& levels) {
    Bytes out;
    for(uint8_t l : levels) out.insert(out.end(), {uint8_t(l << 4), uint8_t(l << 4), uint8_t(l << 4), 0xFF});
    return out;
}

const RawFrame kFullA = {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw), {}, 0, bgr(8, 1, 2, 3)};
const RawFrame kFullC = {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw), {}, 0, bgr(8, 7, 8, 9)};

} // namespace

// A frame that changes nothing leaves the output as it was; the same frame
// carrying pixel data is an error, and the next call goes on to the frame
// after it. Gray4 packs two pixels a byte: one pad pixel is fine, two
// spare pixels are an error.
TEST(AnimFileFrames, FullyBlackFramesAndTheGray4PadPixel) {
    RawFile black;
    black.frames = {kFullA,
                    {joint(AnimFileMaskEncodingFullyBlack, AnimFilePixelEncodingRaw), {}, 0, {}},
                    {joint(AnimFileMaskEncodingFullyBlack, AnimFilePixelEncodingRaw), {}, 0, bgr(1, 9, 9, 9)},
                    {joint(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRaw), {0x20}, 3, bgr(1, 7, 8, 9)}};
    RawFile gray;
    gray.color_format = AnimFileColorFormatGray4;
    gray.frames = {{joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw), {}, 0, {0x01, 0x23, 0x45, 0x67}},
                   // Pixels 0, 2 and 3: three levels and a pad nibble.
                   {joint(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRaw), {0xB0}, 4, {0xFE, 0xD0}},
                   // Two pixels, four levels.
                   {joint(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRaw), {0xC0}, 2, {0xAB, 0xCD}},
                   {joint(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRaw), {0x80}, 1, {0x90}}};
    const Bytes black_file = anim_test::build(black), gray_file = anim_test::build(gray);
    const Bytes all_a = picture(std::vector<std::array<uint8_t, 3>>(8, {1, 2, 3}));
    Bytes a_and_c = all_a;
    std::copy_n(picture({{7, 8, 9}}).begin(), 4, a_and_c.begin() + 8);

    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            ASSERT_TRUE(put_file(storage, "/ext/black.anim", black_file));
            ASSERT_TRUE(put_file(storage, "/ext/gray.anim", gray_file));
            {
                Playing p(storage, "/ext/black.anim");
                ASSERT_TRUE(p.anim);
                const std::vector<std::pair<AnimFileFrameInfo, Bytes>> expected = {
                    {{0, 0}, all_a}, {{0, 0}, all_a}, {{kError, 1}, all_a}, {{kLast, 2}, a_and_c}};
                for(size_t i = 0; i < expected.size(); i++) {
                    const AnimFileFrameInfo info = p.frame();
                    EXPECT_EQ(info.flags, expected[i].first.flags) << i;
                    EXPECT_EQ(info.index, expected[i].first.index) << i;
                    EXPECT_EQ(p.out, expected[i].second) << i;
                }
            }
            {
                Playing p(storage, "/ext/gray.anim");
                ASSERT_TRUE(p.anim);
                EXPECT_EQ(p.frame().flags, 0u);
                EXPECT_EQ(p.out, gray_picture({0, 1, 2, 3, 4, 5, 6, 7}));
                EXPECT_EQ(p.frame().flags, 0u);
                EXPECT_EQ(p.out, gray_picture({15, 1, 14, 13, 4, 5, 6, 7}));
                // The failed frame placed its two pixels before the check.
                EXPECT_EQ(p.frame().flags, kError);
                EXPECT_EQ(p.out, gray_picture({10, 11, 14, 13, 4, 5, 6, 7}));
                EXPECT_EQ(p.frame().flags, kLast);
                EXPECT_EQ(p.out, gray_picture({9, 11, 14, 13, 4, 5, 6, 7}));
            }
        },
        [&](const Outcome& o) {
            const std::string log = plain(o.log);
            EXPECT_EQ(count(log, kErrorLine), 2u) << log;
            EXPECT_EQ(count(log, "[D][AnimFile] pixels left over after the mask"), 2u);
        },
        with_card(card()));
}

// Which broken frames are read again and which are skipped: a frame that
// could not be read in full (a bad or lying header, data cut short) stays
// requested and every later call tries it again; a frame that was read but
// does not decode counts as shown, and the next call renders the frame
// after it. A failed frame keeps what it wrote, and flags that were pending
// reach the next good frame.
TEST(AnimFileFrames, ReadErrorsRetryDecodeErrorsMoveOn) {
    const uint8_t raw_white = joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRaw);
    struct Case {
        const char* name;
        RawFrame broken;
        bool retried;
        const char* reason;
        std::optional<uint16_t> max_mask = std::nullopt, max_pixels = std::nullopt;
        bool last = false; // the broken frame ends the file
    };
    const std::vector<Case> cases = {
        {"unknown_encoding", {0x53, {}, 0, bgr(8, 5, 5, 5)}, true, "unknown frame encoding"},
        {"pixel_encoding_3", {0x13, {}, 0, bgr(8, 5, 5, 5)}, true, "unknown frame encoding"},
        {"mask_on_a_plain_mask", {raw_white, {0xFF}, 8, bgr(8, 5, 5, 5)}, true, "mask data on a plain mask"},
        {"mask_over_the_maximum",
         {joint(AnimFileMaskEncodingBitmap, AnimFilePixelEncodingRaw), {0xFF, 0x80}, 9, bgr(8, 5, 5, 5)}, true,
         "mask longer than the header allows", uint16_t(8)},
        {"compressed_over_the_maximum",
         {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRle), {}, 0, {0x08, 5, 5, 5}}, true,
         "pixel data longer than the header allows", std::nullopt, uint16_t(3)},
        {"raw_larger_than_a_working_frame", {raw_white, {}, 0, bgr(33, 5, 5, 5)}, true,
         "pixel data larger than a working frame"},
        // The record claims more pixel data than the file holds.
        {"cut_short", {raw_white, {}, 0, bgr(4, 5, 5, 5), uint16_t(24)}, true, "pixel data cut short", std::nullopt,
         std::nullopt, true},
        {"rle_too_long", {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRle), {}, 0, {0x7F, 5, 5, 5}},
         false, "RLE pixel data broken or too long"},
        {"rle_literal_past_the_data",
         {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingRle), {}, 0, {0x88, 5, 5, 5}}, false,
         "RLE pixel data broken or too long"},
        {"qoi_too_long", {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingQoiLike), {}, 0, {0xFD, 0xFD}},
         false, "QOI-like pixel data broken or too long"},
        {"qoi_chunk_cut", {joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingQoiLike), {}, 0, {0xFE, 1, 2}},
         false, "QOI-like pixel data broken or too long"},
        {"short_of_pixels", {raw_white, {}, 0, bgr(4, 5, 5, 5)}, false,
         "mask changes more pixels than the frame carries"},
        {"pixels_left_over", {raw_white, {}, 0, bgr(9, 5, 5, 5)}, false, "pixels left over after the mask"},
    };
    std::vector<Bytes> files;
    for(const Case& c : cases) {
        RawFile f;
        f.frames = {kFullA, c.broken};
        if(!c.last) f.frames.push_back(kFullC);
        f.max_mask_length = c.max_mask;
        f.max_pixel_length = c.max_pixels;
        files.push_back(anim_test::build(f));
    }
    // A request that is pending while its first frame fails reports its
    // switch with the next good frame.
    RawFile pending;
    pending.frames = {{joint(AnimFileMaskEncodingFullyWhite, AnimFilePixelEncodingQoiLike), {}, 0, {0xFE}}, kFullA,
                      kFullC};
    const Bytes pending_file = anim_test::build(pending);

    const Bytes all_a = picture(std::vector<std::array<uint8_t, 3>>(8, {1, 2, 3}));
    const Bytes all_c = picture(std::vector<std::array<uint8_t, 3>>(8, {7, 8, 9}));
    const Bytes all_5 = picture(std::vector<std::array<uint8_t, 3>>(8, {5, 5, 5}));
    Bytes half = all_a;
    std::copy_n(all_5.begin(), 16, half.begin());
    // What a failed frame leaves: it placed what it could before the checks.
    auto after_failure = [&](const std::string& name) {
        return name == "short_of_pixels" ? half : name == "pixels_left_over" ? all_5 : all_a;
    };

    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            quor_log_set_level(QuorLogLevelDebug);
            for(size_t i = 0; i < cases.size(); i++) {
                const Case& c = cases[i];
                const std::string path = std::string("/ext/") + c.name + ".anim";
                ASSERT_TRUE(put_file(storage, path.c_str(), files[i]));
                Playing p(storage, path);
                ASSERT_TRUE(p.anim) << c.name;
                EXPECT_EQ(p.frame().flags, 0u) << c.name;
                AnimFileFrameInfo info = p.frame();
                EXPECT_EQ(info.flags, kError) << c.name;
                EXPECT_EQ(info.index, 0u) << c.name;
                const Bytes after_error = p.out;
                EXPECT_EQ(after_error, after_failure(c.name)) << c.name;
                info = p.frame();
                EXPECT_EQ(info.index, 1u) << c.name;
                if(c.retried) {
                    EXPECT_EQ(info.flags, kError) << c.name;
                    EXPECT_EQ(p.out, after_error) << c.name;
                    EXPECT_EQ(p.frame().flags, kError) << c.name;
                } else {
                    EXPECT_EQ(info.flags, kLast) << c.name;
                    EXPECT_EQ(p.out, all_c) << c.name;
                }
                mark(c.name);
            }
            ASSERT_TRUE(put_file(storage, "/ext/pending.anim", pending_file));
            Playing p(storage, "/ext/pending.anim");
            ASSERT_TRUE(p.anim);
            ASSERT_TRUE(anim_file_set_section(p.anim, kLoop, "default"));
            EXPECT_EQ(p.frame().flags, kError);
            const AnimFileFrameInfo info = p.frame();
            EXPECT_EQ(info.flags, kSwitch);
            EXPECT_EQ(p.out, all_a);
        },
        [&](const Outcome& o) {
            const std::vector<std::string> parts = log_parts(plain(o.log), cases);
            ASSERT_EQ(parts.size(), cases.size() + 1);
            for(size_t i = 0; i < cases.size(); i++) {
                const Case& c = cases[i];
                EXPECT_EQ(count(parts[i], kErrorLine), c.retried ? 3u : 1u) << c.name << "\n" << parts[i];
                EXPECT_THAT(parts[i], HasSubstr(std::string("[D][AnimFile] ") + c.reason)) << c.name;
            }
        },
        with_card(card()));
}

namespace {

// Pictures of `w` x `h` with every channel different, alpha included.
anim::Animation varied_frames(uint32_t w, uint32_t h, uint32_t count, uint32_t seed) {
    anim::Animation a;
    a.width = w;
    a.height = h;
    std::mt19937 rng(seed);
    Bytes p(size_t(w) * h * 4);
    for(auto& b : p) b = uint8_t(rng());
    for(uint32_t f = 0; f < count; f++) {
        a.frames.push_back(p);
        // The next frame changes a diagonal band and one whole row.
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++)
                if((x + y + f) % 3 == 0 || y == (f % h))
                    for(int c = 0; c < 4; c++) p[(size_t(y) * w + x) * 4 + c] = uint8_t(rng());
    }
    return a;
}

// The window of `frame` (w x h) at integer offset (ox, oy), zero outside.
Bytes window(const Bytes& frame, uint32_t w, uint32_t h, uint32_t ww, uint32_t wh, int ox, int oy) {
    Bytes out(size_t(ww) * wh * 4, 0);
    for(uint32_t y = 0; y < wh; y++)
        for(uint32_t x = 0; x < ww; x++) {
            const int sx = int(x) + ox, sy = int(y) + oy;
            if(sx < 0 || sy < 0 || sx >= int(w) || sy >= int(h)) continue;
            std::copy_n(&frame[(size_t(sy) * w + sx) * 4], 4, &out[(size_t(y) * ww + x) * 4]);
        }
    return out;
}

} // namespace

// With the intermediate buffer frames build off-screen and the output is
// cut out of them through the 3 x 3 kernel: the whole frame, a smaller
// window at an offset (pixels from outside the frame stay 0), and a half
// pixel shift that blends each pixel with its right neighbour (and with the
// zero border at the right edge), in the kernel's 8-bit fixed point.
TEST(AnimFileIntermediate, CutsWindowsOutOfTheFrame) {
    anim::EncodeOptions o;
    o.color_format = AnimFileColorFormatBgra8888;
    const anim::Animation a = varied_frames(6, 4, 4, 7);
    const Bytes file = anim_test::encode(a, o);
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            ASSERT_TRUE(put_file(storage, "/ext/i.anim", file));
            const size_t heap = memmgr_get_free_heap();
            {
                Playing full(storage, "/ext/i.anim", AnimFileOptionIntermediateInternalBuffer);
                ASSERT_TRUE(full.anim);
                AnimFile* win = anim_file_alloc(storage, "/ext/i.anim", AnimFileOptionIntermediateInternalBuffer);
                AnimFile* half = anim_file_alloc(storage, "/ext/i.anim", AnimFileOptionIntermediateInternalBuffer);
                ASSERT_TRUE(win && half);
                Bytes win_out(4 * 3 * 4), half_out(6 * 4 * 4);
                anim_file_set_out_buf(win, 4, 3, win_out.data());
                anim_file_set_offset(win, 3, -1);
                // An offset set before the output stays: it is a normalised
                // kernel.
                anim_file_set_offset(half, 0.5f, 0);
                anim_file_set_out_buf(half, 6, 4, half_out.data());
                for(size_t f = 0; f < a.frames.size(); f++) {
                    EXPECT_EQ(full.frame().flags & kError, 0u);
                    EXPECT_EQ(full.out, a.frames[f]) << f;
                    EXPECT_EQ(anim_file_frame(win).flags & kError, 0u);
                    EXPECT_EQ(win_out, window(a.frames[f], 6, 4, 4, 3, 3, -1)) << f;
                    EXPECT_EQ(anim_file_frame(half).flags & kError, 0u);
                    Bytes blended(6 * 4 * 4);
                    for(uint32_t y = 0; y < 4; y++)
                        for(uint32_t x = 0; x < 6; x++)
                            for(int c = 0; c < 4; c++) {
                                const int left = a.frames[f][(y * 6 + x) * 4 + c];
                                const int right = x + 1 < 6 ? a.frames[f][(y * 6 + x + 1) * 4 + c] : 0;
                                blended[(y * 6 + x) * 4 + c] = uint8_t((left * 128 + right * 128) >> 8);
                            }
                    EXPECT_EQ(half_out, blended) << f;
                }
                // A smaller output later on: only the window changes.
                Bytes small(2 * 2 * 4);
                anim_file_set_out_buf(full.anim, 2, 2, small.data());
                anim_file_set_offset(full.anim, 1, 1);
                ASSERT_TRUE(anim_file_set_section(full.anim, 0, "default"));
                EXPECT_EQ(full.frame().flags, kSwitch);
                EXPECT_EQ(small, window(a.frames[0], 6, 4, 2, 2, 1, 1));
                anim_file_free(win);
                anim_file_free(half);
            }
            EXPECT_EQ(memmgr_get_free_heap(), heap);
        },
        {}, with_card(card()));
}

// Files made by the encoder with each colour format, mask encoding and
// pixel encoding forced, and the system's animations, decode on the device
// to exactly the pictures that went in (as the colour format shows them),
// frame by frame; the decoder gives back all its memory.
TEST(AnimFileRoundTrip, EveryFormatAndEncodingThroughTheEncoder) {
    struct Case {
        std::string name;
        anim::Animation animation;
        anim::EncodeOptions options;
        Bytes file;
    };
    std::vector<Case> cases;
    for(unsigned format = 0; format < ANIM_FILE_COLOR_FORMAT_COUNT; format++) {
        for(unsigned mask = 0; mask < ANIM_FILE_MASK_ENCODING_COUNT; mask++) {
            for(unsigned pixels = 0; pixels < ANIM_FILE_PIXEL_ENCODING_COUNT; pixels++) {
                Case c;
                c.name = std::string(anim::color_format_name(AnimFileColorFormat(format))) + "_" +
                         anim::mask_encoding_name(AnimFileMaskEncoding(mask)) + "_" +
                         anim::pixel_encoding_name(AnimFilePixelEncoding(pixels));
                c.animation = varied_frames(9, 5, 4, format * 100 + mask * 10 + pixels);
                // A frame that changes nothing, for the fully black mask.
                c.animation.frames.insert(c.animation.frames.begin() + 2, c.animation.frames[1]);
                c.options.color_format = AnimFileColorFormat(format);
                c.options.allowed_masks = 1u << mask;
                // Only "nothing changed" fits a fully black mask.
                if(mask == AnimFileMaskEncodingFullyBlack) c.options.allowed_masks |= 1u << AnimFileMaskEncodingFullyWhite;
                c.options.allowed_pixels = 1u << pixels;
                c.file = anim_test::encode(c.animation, c.options);
                ASSERT_FALSE(c.file.empty()) << c.name;
                // The forced encoding is really in the file.
                anim::Decoded d;
                std::string error;
                ASSERT_TRUE(anim::decode(c.file, &d, &error)) << c.name << ": " << error;
                bool mask_used = false;
                for(const auto& f : d.frames) {
                    mask_used |= f.mask == AnimFileMaskEncoding(mask);
                    EXPECT_EQ(f.pixels, AnimFilePixelEncoding(pixels)) << c.name;
                }
                EXPECT_TRUE(mask_used) << c.name;
                cases.push_back(std::move(c));
            }
        }
    }
    for(auto& s : system_animations::all()) {
        Bytes file = anim_test::encode(s.animation, s.options);
        cases.push_back({s.file_name, s.animation, s.options, file});
    }
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = start_services();
            const size_t heap = memmgr_get_free_heap();
            for(const Case& c : cases) {
                const std::string path = "/ext/" + c.name + ".anim";
                ASSERT_TRUE(put_file(storage, path.c_str(), c.file));
                Playing p(storage, path);
                ASSERT_TRUE(p.anim) << c.name;
                for(size_t f = 0; f < c.animation.frames.size(); f++) {
                    const AnimFileFrameInfo info = p.frame();
                    EXPECT_EQ(info.flags & kError, 0u) << c.name << " frame " << f;
                    EXPECT_EQ(p.out, anim::quantize(c.options.color_format, c.animation.frames[f]))
                        << c.name << " frame " << f;
                }
            }
            EXPECT_EQ(memmgr_get_free_heap(), heap);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), ::testing::Not(HasSubstr("[AnimFile]"))); },
        with_card(card()));
}

namespace {
struct MisuseCase {
    const char* name;
    void (*body)(Storage* storage);
    const char* report;
};
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

AnimFile* open_test_file(Storage* storage, uint32_t options = AnimFileOptionNone) {
    RawFile f;
    f.frames = {kFullA};
    put_file(storage, "/ext/m.anim", anim_test::build(f));
    return anim_file_alloc(storage, "/ext/m.anim", options);
}
uint8_t g_out[64 * 4];
} // namespace

class AnimFileMisuse : public ::testing::TestWithParam<MisuseCase> {};

// Programming errors end in the crash report, never in writes outside the
// caller's buffer.
TEST_P(AnimFileMisuse, IsAFatalCheck) {
    const MisuseCase c = GetParam();
    EXPECT_ON_DEVICE(
        [c] { c.body(start_services()); },
        [c](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr(std::string("[CRASH][test] ") + c.report)) << o.log; },
        device_test::expecting(Ending::CrashReset, with_card(card())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimFileMisuse,
    ::testing::Values(
        MisuseCase{"output_of_another_size",
                   [](Storage* s) { anim_file_set_out_buf(open_test_file(s), 2, 2, g_out); },
                   "anim output of another size needs the intermediate buffer"},
        MisuseCase{"window_larger_than_the_frame",
                   [](Storage* s) {
                       anim_file_set_out_buf(open_test_file(s, AnimFileOptionIntermediateInternalBuffer), 5, 2, g_out);
                   },
                   "quor_assert failed"},
        MisuseCase{"no_output_buffer", [](Storage* s) { anim_file_set_out_buf(open_test_file(s), 4, 2, nullptr); },
                   "quor_assert failed"},
        MisuseCase{"frame_before_the_output", [](Storage* s) { anim_file_frame(open_test_file(s)); },
                   "anim output buffer not set"},
        MisuseCase{"unknown_option", [](Storage* s) { anim_file_alloc(s, "/ext/m.anim", 2); }, "quor_assert failed"},
        MisuseCase{"null_path", [](Storage* s) { anim_file_alloc(s, nullptr, 0); }, "quor_assert failed"},
        MisuseCase{"null_section_name",
                   [](Storage* s) { anim_file_set_section(open_test_file(s), 0, nullptr); }, "quor_assert failed"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });
