// Font and image files: what loads draws the same however it was stored,
// and what is broken is refused without reading outside the file.
#include "lv_test_support.h"

#include <fstream>
#include <set>
#include <iterator>

// C linkage, so that the names match the fonts compiled in from C sources.
extern "C" const lv_font_t test_font_dejavu_12_bpp4;
extern "C" const lv_font_t test_font_dejavu_40_bpp4;

namespace {

using lv_test::Display;

class Files : public lv_test::Fixture {};

// A file that cannot be opened gives an empty vector, which the loader then refuses, so the
// caller's check for a null font reports it.
std::vector<uint8_t> font_bytes(const std::string& name) {
    std::ifstream in(lv_test::source_dir() + "/fonts/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Draws white on black in L8, so each byte of the result is the coverage of one pixel and two
// renderings can be compared byte by byte. The escapes in the text are UTF-8 for characters
// outside ASCII. The display and its label are gone on return, so the caller may destroy the font
// right away.
std::vector<uint8_t> render_text(const lv_font_t* font) {
    Display d(96, 16, LV_COLOR_FORMAT_L8);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_t* l = lv_label_create(d.screen());
    lv_label_set_text(l, "Wavy glyphs \xC2\xB0\xC3\xA4\xE2\x86\x92 0123");
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    d.redraw();
    return d.buf;
}

// Compressed with and without the line prefilter, uncompressed, and
// compiled in: the same pixels.
TEST_F(Files, FontStorageFormsDrawAlike) {
    std::vector<std::vector<uint8_t>> files = {font_bytes("dejavu_12_bpp4.font"),
                                               font_bytes("dejavu_12_bpp4_noprefilter.font"),
                                               font_bytes("dejavu_12_bpp4_plain.font")};
    std::vector<uint8_t> reference = render_text(&test_font_dejavu_12_bpp4);
    // Blank frames would be equal too, so the reference must show more than 100 lit pixels before
    // the comparisons mean anything.
    size_t lit = 0;
    for(uint8_t v : reference) lit += v != 0;
    EXPECT_GT(lit, 100u);
    for(auto& f : files) {
        lv_font_t* font = lv_binfont_create_from_buffer(f.data(), (uint32_t)f.size());
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->line_height, test_font_dejavu_12_bpp4.line_height);
        EXPECT_EQ(font->base_line, test_font_dejavu_12_bpp4.base_line);
        EXPECT_EQ(render_text(font), reference);
        lv_binfont_destroy(font);
    }
}

// Glyphs larger than the renderer's scratch on its stack (40 pixels high),
// compiled in with compressed bitmaps, draw what the plain file draws.
TEST_F(Files, LargeCompressedGlyphsDraw) {
    // Like render_text, but on a frame high enough for the 40 pixel font.
    auto draw = [](const lv_font_t* font) {
        Display d(160, 48, LV_COLOR_FORMAT_L8);
        lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
        lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
        lv_obj_t* l = lv_label_create(d.screen());
        lv_label_set_text(l, "W@M");
        lv_obj_set_style_text_font(l, font, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        d.redraw();
        return d.buf;
    };
    std::vector<uint8_t> f = font_bytes("dejavu_40_bpp4_plain.font");
    lv_font_t* plain = lv_binfont_create_from_buffer(f.data(), (uint32_t)f.size());
    ASSERT_NE(plain, nullptr);
    // A copy of the pixels, so the plain font can be destroyed before the compiled-in one is
    // drawn.
    const std::vector<uint8_t> want = draw(plain);
    lv_binfont_destroy(plain);
    size_t lit = 0;
    for(uint8_t v : want) lit += v != 0;
    EXPECT_GT(lit, 1000u);
    EXPECT_EQ(draw(&test_font_dejavu_40_bpp4), want);
}

// One bit per pixel draws only full and empty pixels; more bits add shades.
TEST_F(Files, BitDepthsShadeAsTheyShould) {
    for(int bpp : {1, 2, 4}) {
        std::vector<uint8_t> f = font_bytes("dejavu_12_bpp" + std::to_string(bpp) + ".font");
        lv_font_t* font = lv_binfont_create_from_buffer(f.data(), (uint32_t)f.size());
        ASSERT_NE(font, nullptr);
        std::vector<uint8_t> px = render_text(font);
        std::set<uint8_t> values(px.begin(), px.end());
        // One bit must give exactly the values 0 and 255. Two bits must give three or four values,
        // as there are only four levels, and four bits at least five.
        if(bpp == 1) {
            EXPECT_EQ(values, (std::set<uint8_t>{0, 255}));
        } else {
            EXPECT_GT(values.size(), (size_t)(bpp == 2 ? 2 : 4));
        }
        if(bpp == 2) {
            EXPECT_LE(values.size(), 4u);
        }
        lv_binfont_destroy(font);
    }
}

// Every cut of a font file is refused (its tables no longer fit), and so
// are depths, compressions and sub-pixel modes the loader does not take.
TEST_F(Files, BrokenFontsAreRefused) {
    std::vector<uint8_t> good = font_bytes("dejavu_12_bpp4.font");
    ASSERT_GT(good.size(), 100u);
    // Tries the lengths 0, 7, 14 and so on, all shorter than the whole file. Each cut is a vector
    // of its own with exactly len bytes, so a read past its end leaves the allocation instead of
    // finding the rest of the font.
    for(size_t len = 0; len < good.size(); len += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + (long)len);
        EXPECT_EQ(lv_binfont_create_from_buffer(cut.data(), (uint32_t)cut.size()), nullptr) << "cut at " << len;
    }
    struct Patch {
        size_t at;
        uint8_t value;
    } patches[] = {{37, 5}, {37, 0}, {41, 3}, {42, 1}, {4, 'x'}};
    for(const Patch& p : patches) {
        // Starts from the good bytes again for each patch, so exactly one byte differs from a file
        // that loads and the refusal must come from that byte.
        std::vector<uint8_t> bad = good;
        bad[p.at] = p.value;
        EXPECT_EQ(lv_binfont_create_from_buffer(bad.data(), (uint32_t)bad.size()), nullptr) << "byte " << p.at;
    }
    // A missing file.
    EXPECT_EQ(lv_binfont_create("/no/such.font"), nullptr);
}

// Builds a 12 byte header followed by `data` filler bytes. The 16-bit fields are stored low byte
// first: a width of 4096 becomes 00 10. The amount of data is passed separately and not worked out
// from height and stride, so that a case can make the two disagree.
std::vector<uint8_t> image_file(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, size_t data, uint16_t flags = 0) {
    std::vector<uint8_t> f = {LV_IMAGE_HEADER_MAGIC, cf, (uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)w,
                              (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8), (uint8_t)stride, (uint8_t)(stride >> 8),
                              0, 0};
    f.resize(12 + data, 0x77);
    return f;
}

// Image files that do not hold what their header says are refused.
TEST_F(Files, BrokenImagesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // The complete image needs 2 rows of 12 bytes, 24 in all, so 23 is one too few. I8 has a
    // palette of 256 entries of 4 bytes before its pixels, hence 1024 + 4. For the short stride, 4
    // ARGB8888 pixels need 16 bytes a row and the header says 8; the 64 bytes of data do not make
    // up for that.
    std::vector<Case> cases = {
        {"complete", image_file(LV_COLOR_FORMAT_RGB888, 4, 2, 12, 24), true},
        {"one byte short", image_file(LV_COLOR_FORMAT_RGB888, 4, 2, 12, 23), false},
        {"indexed without its palette", image_file(LV_COLOR_FORMAT_I8, 2, 2, 2, 4), false},
        {"indexed with its palette", image_file(LV_COLOR_FORMAT_I8, 2, 2, 2, 1024 + 4), true},
        {"stride below the width", image_file(LV_COLOR_FORMAT_ARGB8888, 4, 1, 8, 64), false},
        {"compressed", image_file(LV_COLOR_FORMAT_L8, 2, 2, 2, 16, LV_IMAGE_FLAGS_COMPRESSED), false},
        {"unknown format", image_file(0x33, 2, 2, 2, 16), false},
        {"no pixels", image_file(LV_COLOR_FORMAT_L8, 0, 2, 2, 16), false},
        {"too large", image_file(LV_COLOR_FORMAT_ARGB8888, 4096, 4096, 16384, 64), false},
        {"header only", std::vector<uint8_t>(image_file(LV_COLOR_FORMAT_L8, 1, 1, 1, 0)), false},
        {"short header", std::vector<uint8_t>{LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0}, false},
    };
    // One L8 pixel with its one byte of data is complete, so only the changed magic can cause the
    // refusal.
    std::vector<uint8_t> bad_magic = image_file(LV_COLOR_FORMAT_L8, 1, 1, 1, 1);
    bad_magic[0] = 0x12;
    cases.push_back({"wrong magic", bad_magic, false});
    for(const Case& c : cases) {
        // Every case overwrites the same file. The path opened below has no drive letter, so it
        // goes to the default drive, whose root is this temporary folder.
        lv_test::write_file(tmp_dir(), "t.image", c.bytes);
        lv_image_decoder_dsc_t dsc;
        lv_result_t res = lv_image_decoder_open(&dsc, "/t.image", nullptr);
        EXPECT_EQ(res == LV_RESULT_OK, c.ok) << c.what;
        // Only a successful open leaves something to close; leaving it open could show up in the
        // fixture's leak check.
        if(res == LV_RESULT_OK) lv_image_decoder_close(&dsc);
    }
}

// A descriptor's rows must hold its pixels, whatever its data size says.
TEST_F(Files, DescriptorWithShortRowsIsRefused) {
    static uint8_t px[8];
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_L8;
    // Two rows of 2 bytes fit easily into the 8 bytes of data, so a check of the data size alone
    // would pass. What must be noticed is that 1026 pixels do not fit into a stride of 2.
    dsc.header.w = 1026;
    dsc.header.h = 2;
    dsc.header.stride = 2;
    dsc.data = px;
    dsc.data_size = sizeof(px);
    lv_image_header_t header;
    EXPECT_EQ(lv_image_decoder_get_info(&dsc, &header), LV_RESULT_INVALID);
    // Now 2 pixels fill the stride of 2 and 4 rows use exactly the 8 bytes, the largest image this
    // data can hold.
    dsc.header.w = 2;
    dsc.header.h = 4;
    EXPECT_EQ(lv_image_decoder_get_info(&dsc, &header), LV_RESULT_OK);
    lv_image_decoder_dsc_t open;
    EXPECT_EQ(lv_image_decoder_open(&open, &dsc, nullptr), LV_RESULT_OK);
    lv_image_decoder_close(&open);
    dsc.header.h = 5; // 10 bytes of rows in 8
    EXPECT_EQ(lv_image_decoder_open(&open, &dsc, nullptr), LV_RESULT_INVALID);
}

// Reads through a drive's cache give the file's bytes whatever the order
// of seeks and the sizes of the reads.
TEST_F(Files, ReadCacheKeepsPositions) {
    std::vector<uint8_t> data(3000);
    // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block, so data from a
    // wrong block shows. Byte 0 is 0 and byte 256 is 1.
    for(size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + i / 256);
    lv_test::write_file(tmp_dir(), "d.bin", data);
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/d.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    // Without a cache the steps below would only test the host's own file functions.
    ASSERT_NE(f.cache, nullptr);
    // The steps mix reads longer than the 512 byte cache, a read across the end of the file, a
    // step back by one byte and jumps both ways. They share one open file, so each starts with the
    // cache as the one before left it.
    struct Step {
        uint32_t seek;
        uint32_t len;
    } steps[] = {{0, 10}, {5, 600}, {2990, 50}, {1000, 1}, {999, 2}, {100, 2000}, {2500, 100}, {0, 3000}};
    for(const Step& s : steps) {
        ASSERT_EQ(lv_fs_seek(&f, s.seek, LV_FS_SEEK_SET), LV_FS_RES_OK);
        std::vector<uint8_t> got(s.len);
        uint32_t br = 0;
        ASSERT_EQ(lv_fs_read(&f, got.data(), s.len, &br), LV_FS_RES_OK);
        // A read is cut at the end of the file: 50 bytes from 2990 give 10. The subtraction needs
        // every seek to lie within the file.
        uint32_t expect = std::min<uint32_t>(s.len, (uint32_t)data.size() - s.seek);
        ASSERT_EQ(br, expect) << s.seek;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + br, data.begin() + s.seek)) << s.seek;
        uint32_t pos = 0;
        // The position must follow the bytes handed out, not how far the cache has read ahead in
        // the host file.
        lv_fs_tell(&f, &pos);
        EXPECT_EQ(pos, s.seek + br);
    }
    // From the end: size - pos, 0 beyond the size.
    uint32_t pos = 0;
    lv_fs_seek(&f, 10, LV_FS_SEEK_END);
    lv_fs_tell(&f, &pos);
    EXPECT_EQ(pos, 2990u);
    lv_fs_seek(&f, 5000, LV_FS_SEEK_END);
    lv_fs_tell(&f, &pos);
    EXPECT_EQ(pos, 0u);
    lv_fs_close(&f);
}

} // namespace
