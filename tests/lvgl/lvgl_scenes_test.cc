// Scenes rendered into an L8 and an RGB888 frame and compared with the
// reference pictures in ref_imgs/ (stored scaled up 4 times). Where a scene
// shows a rule worth stating (a placement, a size), the test also checks it
// in numbers, so that a reference made from a wrong picture cannot hide it.
#include "lv_test_support.h"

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
