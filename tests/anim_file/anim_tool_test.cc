// vantrel-anim as users run it: PNG frames (files and folders) in, an
// animation out, and its inspection with the frames written back as PNG;
// refusals with a sentence and a failing exit status.
#include <anim_encoder.h>
#include <png_io.h>
#include <test_data.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using anim::Bytes;
using ::testing::HasSubstr;

namespace {

// One directory for each test, removed by the destructor even when a failed ASSERT returns from
// the test early.
struct Scratch {
    fs::path dir;
    Scratch() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/vantrel-anim-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() {
        // With an error code remove_all reports failure instead of throwing a filesystem error,
        // which would end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Gives 0 for success and 1 for any failure, not the tool's own exit status. Standard error is
// merged into the output so that refusals can be matched there. The arguments are joined unquoted,
// so the paths in them must hold no spaces.
int run(const std::string& args, std::string* output) {
    Bytes out;
    const bool ok = test_data::run_command(std::string(VANTREL_ANIM_TOOL) + " " + args + " 2>&1", &out);
    *output = std::string(out.begin(), out.end());
    return ok ? 0 : 1;
}

// Colour bytes are one of 0, 85, 170 and 255; alpha is too unless opaque is set, which makes it
// 255. The same seed and size give the same picture each time, so equal seeds serve as equal
// frames.
Bytes random_picture(uint32_t w, uint32_t h, uint32_t seed, bool opaque) {
    std::mt19937 rng(seed);
    Bytes p(size_t(w) * h * 4);
    for(size_t i = 0; i < p.size(); i++) p[i] = (opaque && i % 4 == 3) ? 0xFF : uint8_t(rng() % 4 * 85);
    return p;
}

} // namespace

TEST(AnimTool, EncodesPngFramesAndDumpsThemBack) {
    Scratch s;
    fs::create_directories(s.dir / "frames");
    std::string error;
    std::vector<Bytes> frames;
    for(uint32_t i = 0; i < 12; i++) {
        // Frames 3 and 4 the same: a frame that changes nothing.
        frames.push_back(random_picture(10, 6, i == 4 ? 3 : i, false));
        char name[32];
        // The zero padding keeps name order equal to frame order: f02 sorts before f10, where a
        // plain f2 would come after it.
        std::snprintf(name, sizeof name, "f%02u.png", i);
        // The first two as files, the rest from the folder in name order.
        const fs::path dir = i < 2 ? s.dir : s.dir / "frames";
        ASSERT_TRUE(anim::write_png((dir / name).string(), 10, 6, frames.back(), &error)) << error;
    }
    for(const char* format : {"bgra8888", "bgr888", "gray4"}) {
        const std::string file = (s.dir / (std::string(format) + ".anim")).string();
        std::string out;
        // The order of the inputs numbers the frames: f00 and f01 are 0 and 1, and the folder
        // supplies 2 to 11. Two sections are named here, yet the inspection below counts three,
        // because "default" is added over all the frames.
        ASSERT_EQ(run("encode --out " + file + " --format " + format + " --fps 12 --section blink=1-2 --section " +
                          "rest=3-11 " + (s.dir / "f00.png").string() + " " + (s.dir / "f01.png").string() + " " +
                          (s.dir / "frames").string(),
                      &out),
                  0)
            << out;
        EXPECT_THAT(out, HasSubstr("12 frames of 10x6"));

        const fs::path dump = s.dir / (std::string(format) + "_frames");
        ASSERT_EQ(run("info " + file + " --dump " + dump.string() + " --strip " + (dump.string() + ".png"), &out), 0)
            << out;
        EXPECT_THAT(out, HasSubstr(std::string("10x6 ") + format + ", 12 fps, 12 frames, 3 sections"));
        EXPECT_THAT(out, HasSubstr("section \"default\": frames 0-11"));
        EXPECT_THAT(out, HasSubstr("section \"blink\": frames 1-2"));
        EXPECT_THAT(out, HasSubstr("section \"rest\": frames 3-11"));
        EXPECT_THAT(out, HasSubstr("frame   4"));
        EXPECT_THAT(out, HasSubstr("fully-black"));
        for(uint32_t i = 0; i < frames.size(); i++) {
            char name[32];
            // Dumped names have three digits and count from 0 over the whole animation, unlike the
            // two digits of the input names.
            std::snprintf(name, sizeof name, "frame_%03u.png", i);
            uint32_t w = 0, h = 0;
            Bytes back;
            ASSERT_TRUE(anim::read_png((dump / name).string(), &w, &h, &back, &error)) << error;
            EXPECT_EQ(w, 10u);
            EXPECT_EQ(h, 6u);
            // Made a std::string so that == compares the text; on two char pointers it would
            // compare addresses.
            const std::string f = format;
            const auto color_format = f == "bgr888"  ? AnimFileColorFormatBgr888
                                      : f == "gray4" ? AnimFileColorFormatGray4
                                                     : AnimFileColorFormatBgra8888;
            // A format may not hold every colour of the source, so the expected picture is the
            // source put through the encoder's own quantize. Frame 4 must come back as the full
            // picture of frame 3 although it changes nothing.
            EXPECT_EQ(back, anim::quantize(color_format, frames[i])) << format << " frame " << i;
        }
        // The strip lies beside the dump folder, under the folder's name with .png added.
        EXPECT_TRUE(fs::exists(dump.string() + ".png"));
    }
}

TEST(AnimTool, RefusesWithASentence) {
    Scratch s;
    std::string error, out;
    ASSERT_TRUE(anim::write_png((s.dir / "a.png").string(), 4, 4, random_picture(4, 4, 1, true), &error));
    // Differs from a.png in width only, which is enough for the first case to be refused.
    ASSERT_TRUE(anim::write_png((s.dir / "b.png").string(), 5, 4, random_picture(5, 4, 2, true), &error));
    const std::string a = (s.dir / "a.png").string(), b = (s.dir / "b.png").string();
    const std::string file = (s.dir / "x.anim").string();
    struct Case {
        std::string args;
        const char* says;
    };
    // Each fragment is only part of the output, so the temporary path need not be known. Since a
    // is a single picture, frames 0-3 reach past its end. The two info cases differ in that a.png
    // exists but is no animation, while the path without an extension does not exist.
    const std::vector<Case> cases = {
        {"encode --out " + file + " " + a + " " + b, "is 5x4, the first frame 4x4"},
        {"encode --out " + file + " --section s=0-3 " + a, "section s names frames the animation does not have"},
        {"encode --out " + file + " --section s3 " + a, "--section: not NAME=FIRST-LAST"},
        {"encode --out " + file + " --format rgb " + a, "unknown format rgb"},
        {"encode --out " + file + " --masks bitmap,square " + a, "--masks: unknown encoding"},
        {"encode --out " + file + " --fps 300 " + a, "--fps: not 0-255"},
        {"encode --out " + file + " " + (s.dir / "none.png").string(), "none.png"},
        {"encode " + a, "encode needs --out FILE"},
        {"info " + a, "bad signature"},
        {"info " + (s.dir / "a").string(), "cannot read"},
        {"frobnicate", "unknown command frobnicate"},
    };
    for(const Case& c : cases) {
        // The arguments are printed on a failure, since they are what tells one case from another.
        EXPECT_NE(run(c.args, &out), 0) << c.args;
        EXPECT_THAT(out, HasSubstr(c.says)) << c.args;
    }
    // A good file with its last byte cut: the device's own check speaks.
    ASSERT_EQ(run("encode --out " + file + " " + a, &out), 0) << out;
    // Needs the encode above to have succeeded, as the refused cases named the same output path.
    Bytes bytes = test_data::read_file(file);
    bytes.pop_back();
    test_data::write_file(file, bytes);
    EXPECT_NE(run("info " + file, &out), 0);
    EXPECT_THAT(out, HasSubstr("file length does not match the chunks"));
    // Cuts the same bytes further. The first 20 are still those of the good file, so its length
    // alone is what gets refused.
    bytes.resize(20);
    test_data::write_file(file, bytes);
    EXPECT_NE(run("info " + file, &out), 0);
    EXPECT_THAT(out, HasSubstr("shorter than a header"));
}

// The system's animations as the tool writes them, with their strips.
TEST(AnimTool, WritesTheSystemAnimations) {
    Scratch s;
    std::string out;
    ASSERT_EQ(run("system " + s.dir.string() + " --strips", &out), 0) << out;
    for(const char* name : {"spinner_front_8x8", "spinner_back_16x16", "wave_invitation_72x16"}) {
        const std::string file = (s.dir / name).string();
        // The strip's name is the animation's with .png in place of .anim, not added after it.
        EXPECT_TRUE(fs::exists(file + ".png")) << name;
        ASSERT_EQ(run("info " + file + ".anim", &out), 0) << out;
    }
    // Each run replaces the output, so this sees the last name in the list alone;
    // wave_invitation_72x16 has to stay last.
    EXPECT_THAT(out, HasSubstr("72x16 bgr888"));
}
