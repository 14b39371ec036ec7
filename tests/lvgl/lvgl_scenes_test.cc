// Scenes rendered into an L8 and an RGB888 frame and compared with the
// reference pictures in ref_imgs/ (stored scaled up 4 times). Where a scene
// shows a rule worth stating (a placement, a size), the test also checks it
// in numbers, so that a reference made from a wrong picture cannot hide it.
#include "lv_test_scene.h"
#include "lv_test_support.h"

#include <cstring>
#include <functional>

namespace {

using lv_test::Display;

constexpr uint32_t kColors[] = {0xE04040, 0x40C040, 0x4060FF, 0xFFD020, 0xC040C0, 0x40C0C0};

lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_remove_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    return o;
}

// A container with a dark background and a one-pixel padding.
lv_obj_t* cont(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_obj_t* o = box(parent, w, h, 0x303030);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_style_pad_all(o, 1, 0);
    return o;
}

void black_screen(lv_obj_t* scr) {
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
}

struct SceneCase {
    const char* name;
    int width;
    int height;
    std::function<void(lv_obj_t*)> build;
    std::function<void()> check; // numbers, after the layout ran
    uint32_t run_ms = 0;         // virtual time between building and drawing
};

class Scenes : public lv_test::Fixture, public ::testing::WithParamInterface<lv_color_format_t> {
protected:
    void render(const SceneCase& c) {
        Display d(c.width, c.height, GetParam());
        black_screen(d.screen());
        c.build(d.screen());
        lv_obj_update_layout(d.screen());
        if(c.run_ms) lv_test::advance(c.run_ms);
        if(c.check) c.check();
        d.redraw();
        std::string name = std::string(c.name) + (GetParam() == LV_COLOR_FORMAT_L8 ? "_l8" : "_rgb888");
        EXPECT_SCREENSHOT(d.frame(), lv_test::ref_dir(), name, 4);
    }
};

std::string format_name(const ::testing::TestParamInfo<lv_color_format_t>& info) {
    return info.param == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888";
}

INSTANTIATE_TEST_SUITE_P(Formats, Scenes, ::testing::Values(LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_RGB888), format_name);

// Each main placement on a row of three boxes (6, 4 and 8 wide, gap 2) in
// a content box 40 wide.
TEST_P(Scenes, FlexMainPlacement) {
    static lv_obj_t* rows[6];
    SceneCase c{"flex_main", 44, 60,
                [](lv_obj_t* scr) {
                    for(int i = 0; i < 6; i++) {
                        lv_obj_t* r = cont(scr, 1, 1 + i * 10, 42, 8);
                        lv_obj_set_flex_flow(r, LV_FLEX_FLOW_ROW);
                        lv_obj_set_flex_align(r, (lv_flex_align_t)i, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
                        lv_obj_set_style_pad_column(r, 2, 0);
                        box(r, 6, 6, kColors[0]);
                        box(r, 4, 6, kColors[1]);
                        box(r, 8, 6, kColors[2]);
                        rows[i] = r;
                    }
                },
                [] {
                    // x of each box relative to the content start; free space 40 - 22 = 18.
                    const int32_t expect[6][3] = {
                        {0, 8, 14},   // start
                        {18, 26, 32}, // end
                        {9, 17, 23},  // center
                        {4, 16, 26},  // space evenly: 18 / 4 = 4 on top of the gap
                        {3, 17, 29},  // space around: 18 / 3 = 6 between, half at the ends
                        {0, 17, 32},  // space between: 18 / 2 = 9
                    };
                    for(int i = 0; i < 6; i++) {
                        for(int k = 0; k < 3; k++) {
                            lv_obj_t* b = lv_obj_get_child(rows[i], k);
                            EXPECT_EQ(b->coords.x1 - rows[i]->coords.x1 - 1, expect[i][k]) << "placement " << i << " box " << k;
                        }
                    }
                }};
    render(c);
}

// Cross and track placement in a column, wrapping into tracks, and grow.
TEST_P(Scenes, FlexCrossTrackGrow) {
    static lv_obj_t *col_center, *wrap, *grow_row;
    SceneCase c{"flex_cross", 64, 48,
                [](lv_obj_t* scr) {
                    // Column, cross center: boxes centred in the track, which is
                    // as wide as the widest box and placed at the end.
                    col_center = cont(scr, 1, 1, 20, 30);
                    lv_obj_set_flex_flow(col_center, LV_FLEX_FLOW_COLUMN);
                    lv_obj_set_flex_align(col_center, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END);
                    lv_obj_set_style_pad_row(col_center, 1, 0);
                    box(col_center, 4, 5, kColors[0]);
                    box(col_center, 10, 5, kColors[1]);
                    box(col_center, 6, 5, kColors[2]);
                    // Row wrap: five 8-wide boxes in 28 pixels make two tracks.
                    wrap = cont(scr, 23, 1, 30, 22);
                    lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
                    lv_obj_set_flex_align(wrap, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_SPACE_BETWEEN);
                    lv_obj_set_style_pad_column(wrap, 1, 0);
                    for(int i = 0; i < 5; i++) box(wrap, 8, i == 1 ? 6 : 4, kColors[i]);
                    // Grow 1 and 2 share the free space; the fixed box keeps its width.
                    grow_row = cont(scr, 1, 33, 62, 12);
                    lv_obj_set_flex_flow(grow_row, LV_FLEX_FLOW_ROW);
                    lv_obj_set_style_pad_column(grow_row, 2, 0);
                    lv_obj_t* g1 = box(grow_row, 1, 10, kColors[3]);
                    lv_obj_set_flex_grow(g1, 1);
                    box(grow_row, 10, 10, kColors[4]);
                    lv_obj_t* g2 = box(grow_row, 1, 10, kColors[5]);
                    lv_obj_set_flex_grow(g2, 2);
                },
                [] {
                    lv_obj_t* b1 = lv_obj_get_child(col_center, 1);
                    lv_obj_t* b0 = lv_obj_get_child(col_center, 0);
                    // Track 10 wide at the end of an 18-wide content box: x 8..17.
                    EXPECT_EQ(b1->coords.x1 - col_center->coords.x1 - 1, 8);
                    EXPECT_EQ(b0->coords.x1 - col_center->coords.x1 - 1, 11);
                    lv_obj_t* w3 = lv_obj_get_child(wrap, 3);
                    EXPECT_EQ(w3->coords.x1, wrap->coords.x1 + 1); // first of the second track
                    EXPECT_EQ(w3->coords.y2, wrap->coords.y2 - 1); // space between: the last track at the end
                    // 46 free pixels in shares of 1 and 2, none lost to rounding.
                    EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(grow_row, 0)), 15);
                    EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(grow_row, 2)), 31);
                    EXPECT_TRUE(lv_obj_get_child(grow_row, 0)->w_layout);
                }};
    render(c);
}

// Content size, percentages of the parent's content box, margins, min and
// max sizes, and children that ignore the layout or float.
TEST_P(Scenes, SizingAndMargins) {
    static lv_obj_t *content_box, *pct_parent, *pct_child, *margin_row, *ignored;
    SceneCase c{"sizing", 112, 40,
                [](lv_obj_t* scr) {
                    content_box = cont(scr, 1, 1, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
                    lv_obj_set_style_pad_all(content_box, 2, 0);
                    lv_obj_set_flex_flow(content_box, LV_FLEX_FLOW_ROW);
                    lv_obj_set_style_pad_column(content_box, 1, 0);
                    box(content_box, 5, 5, kColors[0]);
                    box(content_box, 7, 9, kColors[1]);
                    pct_parent = cont(scr, 1, 16, 110, 10); // content box 108 wide
                    pct_child = box(pct_parent, lv_pct(25), lv_pct(100), kColors[2]);
                    lv_obj_t* max_w = box(pct_parent, lv_pct(80), 4, kColors[3]);
                    lv_obj_set_style_max_width(max_w, 30, 0);
                    lv_obj_align(max_w, LV_ALIGN_RIGHT_MID, 0, 0);
                    margin_row = cont(scr, 30, 1, LV_SIZE_CONTENT, 12);
                    lv_obj_set_flex_flow(margin_row, LV_FLEX_FLOW_ROW);
                    lv_obj_t* m = box(margin_row, 6, 6, kColors[4]);
                    lv_obj_set_style_margin_left(m, 3, 0);
                    lv_obj_set_style_margin_right(m, 2, 0);
                    lv_obj_set_style_margin_top(m, 4, 0);
                    box(margin_row, 6, 6, kColors[5]);
                    ignored = box(margin_row, 3, 3, 0xFFFFFF);
                    lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
                    lv_obj_align(ignored, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
                    lv_obj_t* min_h = box(scr, 10, 2, kColors[0]);
                    lv_obj_set_style_min_height(min_h, 8, 0);
                    lv_obj_set_pos(min_h, 1, 29);
                },
                [] {
                    EXPECT_EQ(lv_obj_get_width(content_box), 2 + 5 + 1 + 7 + 2);
                    EXPECT_EQ(lv_obj_get_height(content_box), 2 + 9 + 2);
                    EXPECT_EQ(lv_obj_get_width(pct_child), 27); // 25 % of 108
                    EXPECT_EQ(lv_obj_get_height(pct_child), 8);
                    EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(pct_parent, 1)), 30);
                    lv_obj_t* m = lv_obj_get_child(margin_row, 0);
                    lv_obj_t* after = lv_obj_get_child(margin_row, 1);
                    EXPECT_EQ(m->coords.x1 - margin_row->coords.x1, 1 + 3);
                    EXPECT_EQ(after->coords.x1 - m->coords.x2 - 1, 2);
                    EXPECT_EQ(m->coords.y1 - margin_row->coords.y1, 1 + 4);
                    // The ignored child counts for neither placement nor width.
                    EXPECT_EQ(lv_obj_get_width(margin_row), 1 + 3 + 6 + 2 + 6 + 1);
                    EXPECT_EQ(ignored->coords.x2, margin_row->coords.x2 - 1);
                }};
    render(c);
}

// lv_obj_align_to with all twelve outside alignments around one base, and
// the inside alignments of children.
TEST_P(Scenes, OutsideAlignments) {
    static lv_obj_t* base;
    static lv_obj_t* around[12];
    SceneCase c{"align_out", 60, 40,
                [](lv_obj_t* scr) {
                    base = box(scr, 20, 12, 0x606060);
                    lv_obj_set_pos(base, 20, 14);
                    for(int i = 0; i < 12; i++) {
                        around[i] = box(scr, 4, 4, kColors[i % 6]);
                        lv_obj_align_to(around[i], base, (lv_align_t)(LV_ALIGN_OUT_TOP_LEFT + i), 0, 0);
                    }
                    for(int i = LV_ALIGN_TOP_LEFT; i <= LV_ALIGN_CENTER; i++) {
                        lv_obj_t* in = box(base, 2, 2, 0xFFFFFF);
                        lv_obj_align(in, (lv_align_t)i, 0, 0);
                    }
                },
                [] {
                    const lv_area_t& b = base->coords;
                    EXPECT_EQ(around[0]->coords.y2, b.y1 - 1);  // out top left
                    EXPECT_EQ(around[0]->coords.x1, b.x1);
                    EXPECT_EQ(around[7]->coords.x2, b.x1 - 1);  // out left mid
                    EXPECT_EQ(around[7]->coords.y1, b.y1 + 4);
                    EXPECT_EQ(around[10]->coords.x1, b.x2 + 1); // out right mid
                    EXPECT_EQ(around[5]->coords.x2, b.x2);      // out bottom right
                    EXPECT_EQ(around[5]->coords.y1, b.y2 + 1);
                }};
    render(c);
}

} // namespace

namespace {

// Test pictures, made here so that every pixel is known.
struct TestImages {
    uint8_t rgb[6 * 6 * 3];
    uint8_t argb[8 * 8 * 4];
    uint8_t l8[6 * 6];
    uint8_t i1[8 + 2 * 9]; // palette, then 9 rows of 2 bytes
    uint8_t a8[8 * 8];
    lv_image_dsc_t rgb_dsc, argb_dsc, l8_dsc, i1_dsc, a8_dsc;

    static lv_image_dsc_t dsc(lv_color_format_t cf, uint32_t w, uint32_t h, const uint8_t* data, uint32_t size) {
        lv_image_dsc_t d{};
        d.header.magic = LV_IMAGE_HEADER_MAGIC;
        d.header.cf = cf;
        d.header.w = w;
        d.header.h = h;
        d.header.stride = lv_draw_buf_width_to_stride(w, cf);
        d.data = data;
        d.data_size = size;
        return d;
    }

    TestImages() {
        for(int y = 0; y < 6; y++) {
            for(int x = 0; x < 6; x++) {
                uint8_t* p = &rgb[(y * 6 + x) * 3];
                p[0] = (uint8_t)(x * 50);  // blue
                p[1] = (uint8_t)(y * 50);  // green
                p[2] = 200;                // red
                l8[y * 6 + x] = (uint8_t)((x + y) * 25);
            }
        }
        for(int y = 0; y < 8; y++) {
            for(int x = 0; x < 8; x++) {
                uint8_t* p = &argb[(y * 8 + x) * 4];
                p[0] = 255;
                p[1] = 255;
                p[2] = 255;
                p[3] = (uint8_t)(x * 36); // alpha ramp left to right
                a8[y * 8 + x] = (uint8_t)(y * 36);
            }
        }
        // A ring in index 1; index 0 transparent.
        const uint8_t pal[8] = {0, 0, 0, 0, 0x20, 0xD0, 0xFF, 0xFF};
        std::memcpy(i1, pal, 8);
        for(int y = 0; y < 9; y++) {
            uint16_t row = 0;
            for(int x = 0; x < 9; x++) {
                int dx = x - 4, dy = y - 4;
                int d2 = dx * dx + dy * dy;
                if(d2 >= 9 && d2 <= 17) row |= (uint16_t)(0x8000 >> x);
            }
            i1[8 + y * 2] = (uint8_t)(row >> 8);
            i1[8 + y * 2 + 1] = (uint8_t)row;
        }
        rgb_dsc = dsc(LV_COLOR_FORMAT_RGB888, 6, 6, rgb, sizeof(rgb));
        argb_dsc = dsc(LV_COLOR_FORMAT_ARGB8888, 8, 8, argb, sizeof(argb));
        l8_dsc = dsc(LV_COLOR_FORMAT_L8, 6, 6, l8, sizeof(l8));
        i1_dsc = dsc(LV_COLOR_FORMAT_I1, 9, 9, i1, sizeof(i1));
        a8_dsc = dsc(LV_COLOR_FORMAT_A8, 8, 8, a8, sizeof(a8));
    }
};

// An image file: the 12-byte header, then the rows.
std::vector<uint8_t> image_file(const lv_image_dsc_t& d) {
    std::vector<uint8_t> out(12 + d.data_size);
    out[0] = LV_IMAGE_HEADER_MAGIC;
    out[1] = (uint8_t)d.header.cf;
    out[4] = (uint8_t)d.header.w;
    out[6] = (uint8_t)d.header.h;
    out[8] = (uint8_t)d.header.stride;
    if(d.data_size) std::memcpy(out.data() + 12, d.data, d.data_size);
    return out;
}

lv_obj_t* image_at(lv_obj_t* parent, const void* src, int32_t x, int32_t y) {
    lv_obj_t* img = lv_image_create(parent);
    lv_image_set_src(img, src);
    lv_obj_set_pos(img, x, y);
    return img;
}

} // namespace

// Descriptors of each format, an image file through the drive, opacity,
// recolouring and additive blending.
TEST_P(Scenes, Images) {
    static TestImages images;
    static lv_obj_t *from_file, *wrong_ext;
    std::string dir = tmp_dir();
    lv_test::write_file(dir, "img/ring.image", image_file(images.rgb_dsc));
    lv_test::write_file(dir, "img/ring.bin", image_file(images.rgb_dsc));
    SceneCase c{"images", 72, 24,
                [](lv_obj_t* scr) {
                    lv_obj_t* bg = box(scr, 72, 12, 0x4060A0);
                    image_at(bg, &images.rgb_dsc, 1, 3);
                    image_at(bg, &images.argb_dsc, 9, 2);
                    image_at(bg, &images.l8_dsc, 19, 3);
                    image_at(bg, &images.i1_dsc, 27, 1);
                    lv_obj_t* a8 = image_at(bg, &images.a8_dsc, 38, 2);
                    lv_obj_set_style_image_recolor(a8, lv_color_hex(0xFFD020), 0);
                    from_file = image_at(bg, "/img/ring.image", 48, 3);
                    wrong_ext = image_at(bg, "/img/ring.bin", 56, 3);
                    lv_obj_t* half = image_at(scr, &images.rgb_dsc, 1, 15);
                    lv_obj_set_style_image_opa(half, LV_OPA_50, 0);
                    lv_obj_t* recolored = image_at(scr, &images.l8_dsc, 9, 15);
                    lv_obj_set_style_image_recolor(recolored, lv_color_hex(0xFF0000), 0);
                    lv_obj_set_style_image_recolor_opa(recolored, LV_OPA_70, 0);
                    lv_obj_t* gray = box(scr, 20, 8, 0x808080);
                    lv_obj_set_pos(gray, 18, 15);
                    lv_obj_t* add = image_at(gray, &images.rgb_dsc, 2, 1);
                    lv_obj_set_style_blend_mode(add, LV_BLEND_MODE_ADDITIVE, 0);
                    lv_obj_t* sub = image_at(gray, &images.rgb_dsc, 11, 1);
                    lv_obj_set_style_blend_mode(sub, LV_BLEND_MODE_SUBTRACTIVE, 0);
                },
                [] {
                    EXPECT_NE(lv_image_get_src(from_file), nullptr);
                    EXPECT_EQ(lv_obj_get_width(from_file), 6);
                    // Only the ".image" extension is an image file.
                    EXPECT_EQ(lv_image_get_src(wrong_ext), nullptr);
                    EXPECT_EQ(lv_obj_get_width(wrong_ext), 0);
                }};
    render(c);
}

// Canvases over an ARGB8888 buffer (drawn pixel by pixel and with the draw
// calls) and over a 1-bit indexed buffer.
TEST_P(Scenes, Canvases) {
    static uint8_t argb[12 * 12 * 4];
    static uint8_t i1[8 + 2 * 12];
    static lv_obj_t* indexed;
    SceneCase c{"canvas", 40, 16,
                [](lv_obj_t* scr) {
                    lv_obj_t* bg = box(scr, 40, 16, 0x205020);
                    lv_obj_t* cv = lv_canvas_create(bg);
                    lv_canvas_set_buffer(cv, argb, 12, 12, LV_COLOR_FORMAT_ARGB8888);
                    lv_canvas_fill_bg(cv, lv_color_hex(0xFFFFFF), LV_OPA_TRANSP);
                    for(int i = 0; i < 12; i++) {
                        lv_canvas_set_px(cv, i, i, lv_color_hex(0xFF0000), LV_OPA_COVER);
                        lv_canvas_set_px(cv, 11 - i, i, lv_color_hex(0x00FFFF), LV_OPA_50);
                    }
                    lv_obj_set_pos(cv, 2, 2);
                    indexed = lv_canvas_create(bg);
                    std::memset(i1, 0, sizeof(i1));
                    lv_canvas_set_buffer(indexed, i1, 12, 12, LV_COLOR_FORMAT_I1);
                    lv_canvas_set_palette(indexed, 0, lv_color32_make(0, 0, 0, 0));
                    lv_canvas_set_palette(indexed, 1, lv_color32_make(0xFF, 0xD0, 0x20, 0xFF));
                    for(int y = 0; y < 12; y++) {
                        for(int x = 0; x < 12; x++) {
                            if((x / 3 + y / 3) % 2 == 0) lv_canvas_set_px(indexed, x, y, lv_color_make(0, 0, 1), LV_OPA_COVER);
                        }
                    }
                    lv_obj_set_pos(indexed, 16, 2);
                    // Drawing into a canvas with the draw calls.
                    static uint8_t rgb[8 * 12 * 3];
                    lv_obj_t* drawn = lv_canvas_create(bg);
                    lv_canvas_set_buffer(drawn, rgb, 8, 12, LV_COLOR_FORMAT_RGB888);
                    lv_canvas_fill_bg(drawn, lv_color_hex(0x000040), LV_OPA_COVER);
                    lv_layer_t layer;
                    lv_canvas_init_layer(drawn, &layer);
                    lv_draw_rect_dsc_t r;
                    lv_draw_rect_dsc_init(&r);
                    r.bg_color = lv_color_hex(0x40C0C0);
                    r.radius = 2;
                    lv_area_t a = {1, 1, 6, 10};
                    lv_draw_rect(&layer, &r, &a);
                    lv_canvas_finish_layer(drawn, &layer);
                    lv_obj_set_pos(drawn, 30, 2);
                },
                [] {
                    lv_color32_t px = lv_canvas_get_px(indexed, 0, 0);
                    EXPECT_EQ(px.red, 0xFF);
                    EXPECT_EQ(px.alpha, 0xFF);
                    EXPECT_EQ(lv_canvas_get_px(indexed, 3, 0).alpha, 0);
                }};
    render(c);
}

// Backgrounds: gradients with stops and opacities, radius, border sides,
// outline, whole-object opacity of a parent and its children.
TEST_P(Scenes, RectanglesAndOpacity) {
    static lv_grad_dsc_t fade;
    static lv_grad_dsc_t three;
    SceneCase c{"rects", 80, 40,
                [](lv_obj_t* scr) {
                    lv_obj_t* ver = box(scr, 14, 16, 0xFF0000);
                    lv_obj_set_pos(ver, 2, 2);
                    lv_obj_set_style_bg_grad_color(ver, lv_color_hex(0x0000FF), 0);
                    lv_obj_set_style_bg_grad_dir(ver, LV_GRAD_DIR_VER, 0);
                    lv_obj_t* hor = box(scr, 20, 16, 0x104224);
                    lv_obj_set_pos(hor, 18, 2);
                    lv_obj_set_style_bg_grad_color(hor, lv_color_hex(0x16A34A), 0);
                    lv_obj_set_style_bg_grad_dir(hor, LV_GRAD_DIR_HOR, 0);
                    lv_obj_set_style_radius(hor, 4, 0);
                    // Black from transparent to opaque over a white box: a fader.
                    lv_obj_t* white = box(scr, 20, 16, 0xFFFFFF);
                    lv_obj_set_pos(white, 40, 2);
                    lv_color_t blacks[2] = {lv_color_black(), lv_color_black()};
                    lv_opa_t opas[2] = {0, 255};
                    uint8_t fracs[2] = {0, 255};
                    lv_grad_init_stops(&fade, blacks, opas, fracs, 2);
                    lv_grad_horizontal_init(&fade);
                    lv_obj_t* fader = box(white, 10, 16, 0x000000);
                    lv_obj_set_style_bg_grad(fader, &fade, 0);
                    lv_obj_align(fader, LV_ALIGN_RIGHT_MID, 0, 0);
                    lv_color_t cs[3] = {lv_color_hex(0xFF0000), lv_color_hex(0x00FF00), lv_color_hex(0x0000FF)};
                    lv_grad_init_stops(&three, cs, nullptr, nullptr, 3);
                    lv_grad_vertical_init(&three);
                    lv_obj_t* tri = box(scr, 14, 16, 0);
                    lv_obj_set_style_bg_grad(tri, &three, 0);
                    lv_obj_set_pos(tri, 63, 2);
                    // Border on two sides, an outline with padding, a circle.
                    lv_obj_t* bordered = box(scr, 14, 12, 0x303030);
                    lv_obj_set_pos(bordered, 3, 24);
                    lv_obj_set_style_border_width(bordered, 2, 0);
                    lv_obj_set_style_border_color(bordered, lv_color_hex(0xFFD020), 0);
                    lv_obj_set_style_border_side(bordered, (lv_border_side_t)(LV_BORDER_SIDE_LEFT | LV_BORDER_SIDE_BOTTOM), 0);
                    lv_obj_t* outlined = box(scr, 10, 8, 0x4060FF);
                    lv_obj_set_pos(outlined, 24, 26);
                    lv_obj_set_style_radius(outlined, 3, 0);
                    lv_obj_set_style_outline_width(outlined, 1, 0);
                    lv_obj_set_style_outline_pad(outlined, 1, 0);
                    lv_obj_set_style_outline_color(outlined, lv_color_white(), 0);
                    lv_obj_t* circle = box(scr, 12, 12, 0xC040C0);
                    lv_obj_set_pos(circle, 40, 24);
                    lv_obj_set_style_radius(circle, LV_RADIUS_CIRCLE, 0);
                    // 50 % on the parent: the child is mixed at 50 % too.
                    lv_obj_t* half = box(scr, 20, 12, 0xFFFFFF);
                    lv_obj_set_pos(half, 56, 24);
                    lv_obj_set_style_opa(half, LV_OPA_50, 0);
                    lv_obj_t* inner = box(half, 8, 8, 0xFF0000);
                    lv_obj_center(inner);
                },
                nullptr};
    render(c);
}

extern "C" const lv_font_t test_font_dejavu_12_bpp4;

namespace {

lv_obj_t* text_label(lv_obj_t* parent, const char* text, lv_label_long_mode_t mode, int32_t y, int32_t h) {
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_long_mode(l, mode);
    lv_label_set_text(l, text);
    lv_obj_set_style_text_font(l, &test_font_dejavu_12_bpp4, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(0xFFD020), 0);
    lv_obj_set_style_bg_color(l, lv_color_hex(0x202040), 0);
    lv_obj_set_style_bg_opa(l, LV_OPA_COVER, 0);
    lv_obj_set_width(l, 40);
    lv_obj_set_height(l, h);
    lv_obj_set_pos(l, 2, y);
    lv_obj_set_style_anim_duration(l, 2000, 0);
    return l;
}

} // namespace

// The long modes after 700 ms of a 2 s scroll; text in a compiled-in,
// compressed 4-bit font.
TEST_P(Scenes, LabelLongModes) {
    static lv_obj_t *wrap, *dots, *scroll, *circ;
    SceneCase c{"label_modes", 104, 66,
                [](lv_obj_t* scr) {
                    wrap = text_label(scr, "Installing the new update", LV_LABEL_LONG_WRAP, 2, LV_SIZE_CONTENT);
                    lv_obj_set_width(wrap, 56);
                    dots = text_label(scr, "Installing update", LV_LABEL_LONG_DOT, 50, 14);
                    lv_obj_t* clip = text_label(scr, "Installing", LV_LABEL_LONG_CLIP, 2, 14);
                    lv_obj_set_pos(clip, 62, 2);
                    scroll = text_label(scr, "Installing update", LV_LABEL_LONG_SCROLL, 18, 14);
                    lv_obj_set_pos(scroll, 62, 18);
                    circ = text_label(scr, "Installing update", LV_LABEL_LONG_SCROLL_CIRCULAR, 34, 14);
                    lv_obj_set_pos(circ, 62, 34);
                },
                [] {
                    const lv_font_t* f = &test_font_dejavu_12_bpp4;
                    // Whole words move to the next line: "Installing", "the new", "update".
                    EXPECT_EQ(lv_obj_get_height(wrap), 3 * 14);
                    // Dots: as much as fits in front of "...", and not one letter more.
                    const char* shown = reinterpret_cast<lv_label_t*>(dots)->dot_text;
                    ASSERT_NE(shown, nullptr);
                    size_t n = std::strlen(shown) - 3;
                    EXPECT_EQ(std::strncmp(shown, "Installing update", n), 0);
                    EXPECT_LE(lv_text_get_width(shown, (uint32_t)n + 3, f, 0), 40);
                    std::string more = std::string("Installing update").substr(0, n + 1) + "...";
                    EXPECT_GT(lv_text_get_width(more.c_str(), (uint32_t)more.size(), f, 0), 40);
                    // 700 ms into a 2 s pass the text moved 35 % of its way.
                    int32_t way = reinterpret_cast<lv_label_t*>(scroll)->size_cache.x - 40;
                    int32_t ofs = reinterpret_cast<lv_label_t*>(scroll)->offset.x;
                    EXPECT_NEAR(ofs, -way * 35 / 100, 1);
                    // The circular scroll runs over the text and three spaces at the same duration.
                    int32_t circ_way = reinterpret_cast<lv_label_t*>(circ)->size_cache.x + 3 * lv_font_get_glyph_width(f, ' ', ' ');
                    EXPECT_NEAR(reinterpret_cast<lv_label_t*>(circ)->offset.x, -circ_way * 35 / 100, 1);
                },
                700};
    render(c);
}

// Binary fonts made by the converter at 1, 2, 3, 4 and 8 bits per pixel,
// and the compiled-in form of the 4-bit one.
TEST_P(Scenes, FontFiles) {
    set_drive_root(lv_test::source_dir());
    static lv_font_t* fonts[5];
    const int bpps[5] = {1, 2, 3, 4, 8};
    for(int i = 0; i < 5; i++) {
        std::string path = "/fonts/dejavu_12_bpp" + std::to_string(bpps[i]) + ".font";
        fonts[i] = lv_binfont_create(path.c_str());
        ASSERT_NE(fonts[i], nullptr) << path;
    }
    SceneCase c{"fonts", 96, 86,
                [](lv_obj_t* scr) {
                    const char* names[6] = {"1 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92", "2 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92",
                                            "3 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92", "4 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92",
                                            "8 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92", "C 4 bit Ag\xC2\xB0\xC3\xA4\xE2\x86\x92"};
                    for(int i = 0; i < 6; i++) {
                        lv_obj_t* l = lv_label_create(scr);
                        lv_label_set_text(l, names[i]);
                        lv_obj_set_style_text_font(l, i < 5 ? fonts[i] : &test_font_dejavu_12_bpp4, 0);
                        lv_obj_set_style_text_color(l, lv_color_white(), 0);
                        lv_obj_set_pos(l, 2, 1 + i * 14);
                    }
                },
                nullptr};
    render(c);
    for(lv_font_t* f : fonts) lv_binfont_destroy(f);
}

// A QR code of some text, scaled to whole pixels and centred; a standard
// reader (zbarimg) must read the text back from the picture.
TEST_P(Scenes, QrCode) {
    static const char* text = "vantrel update stage";
    SceneCase c{"qrcode", 64, 64,
                [](lv_obj_t* scr) {
                    lv_obj_t* qr = lv_qrcode_create(scr);
                    lv_qrcode_set_size(qr, 60);
                    lv_qrcode_set_dark_color(qr, lv_color_black());
                    lv_qrcode_set_light_color(qr, lv_color_white());
                    EXPECT_EQ(lv_qrcode_update(qr, text, (uint32_t)std::strlen(text)), LV_RESULT_OK);
                    lv_obj_center(qr);
                    // Too much data for the size: refused.
                    lv_obj_t* small = lv_qrcode_create(scr);
                    lv_qrcode_set_size(small, 10);
                    EXPECT_EQ(lv_qrcode_update(small, text, (uint32_t)std::strlen(text)), LV_RESULT_INVALID);
                    lv_obj_add_flag(small, LV_OBJ_FLAG_HIDDEN);
                },
                nullptr};
    render(c);
    Display d(64, 64, GetParam());
    black_screen(d.screen());
    c.build(d.screen());
    d.redraw();
    std::string png = tmp_dir() + "/qr.png";
    ASSERT_TRUE(screenshot::write_png(png, d.frame(), 4));
    std::string cmd = "zbarimg --quiet --raw " + png;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[128] = {};
    size_t n = fread(out, 1, sizeof(out) - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(out, n), std::string(text) + "\n");
}

namespace {
class Panels : public lv_test::Fixture {};
} // namespace

// The install screen of the measurement on both panels, in a font file.
TEST_F(Panels, InstallScreens) {
    set_drive_root(lv_test::source_dir());
    lv_font_t* font = lv_binfont_create("/fonts/dejavu_12_bpp4.font");
    ASSERT_NE(font, nullptr);
    {
        Display back(160, 80, LV_COLOR_FORMAT_L8);
        lv_test::build_panel_scene(back.screen(), true, font);
        back.redraw();
        EXPECT_SCREENSHOT(back.frame(), lv_test::ref_dir(), "panel_back_l8", 2);
        Display front(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_test::build_panel_scene(front.screen(), false, font);
        front.redraw();
        EXPECT_SCREENSHOT(front.frame(), lv_test::ref_dir(), "panel_front_rgb888", 4);
    }
    lv_binfont_destroy(font);
}
