// The widget class: input routing, per-display styling, the scrollbar, and
// the two flex containers.
#include "gui_test_support.h"

#include <gui/modules/flex_box.h>
#include <gui/modules/flex_layout.h>

#include <gmock/gmock.h>

using device_test::Outcome;
using device_test::plain;
using namespace gui_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

InputEvent short_press(InputKey k) {
    InputEvent e{};
    e.key = k;
    e.type = InputTypeShort;
    return e;
}

// Style hooks: A styles the back display, B (from A) has none, C (from B)
// styles the front and asks for its base's styling too.
std::vector<std::string> styled;
void style_a_back(const lv_obj_class_t* c, Widget*) { styled.push_back(std::string("A-back:") + c->name); }
void style_c_front(const lv_obj_class_t* c, Widget* w) {
    styled.push_back(std::string("C-front:") + c->name);
    widget_style(c, w);
}
void style_widget_front(const lv_obj_class_t* c, Widget*) { styled.push_back(std::string("A-front:") + c->name); }
const WidgetClassData data_a = {nullptr, {style_widget_front, style_a_back}, nullptr};
const WidgetClassData data_c = {nullptr, {style_c_front, nullptr}, nullptr};

lv_obj_class_t test_class(const lv_obj_class_t* base, const WidgetClassData* data, const char* name) {
    lv_obj_class_t c{};
    c.base_class = base;
    c.user_data = const_cast<WidgetClassData*>(data);
    c.name = name;
    c.width_def = 10;
    c.height_def = 10;
    c.instance_size = sizeof(Widget);
    return c;
}

const lv_obj_class_t class_a = test_class(&widget_lvgl_class, &data_a, "A");
const lv_obj_class_t class_b = test_class(&class_a, nullptr, "B");
const lv_obj_class_t class_c = test_class(&class_b, &data_c, "C");

Widget* make(const lv_obj_class_t* c, Widget* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(c, &parent->obj);
    lv_obj_class_init_obj(o);
    return reinterpret_cast<Widget*>(o);
}

} // namespace

// A hidden widget and everything under it hear nothing; a class hook that
// consumes stops the event before the children; a consuming child does not
// stop its siblings.
TEST(Widget, InputRouting) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            Widget* top = widget_alloc(main_root(gui, GuiDisplayIdFront));
            Probe* parent = probe_alloc(top, 1);
            probe_alloc(&parent->base, 11, true);
            probe_alloc(&parent->base, 12);
            Probe* hidden = probe_alloc(top, 2);
            probe_alloc(&hidden->base, 21);
            widget_set_visible(&hidden->base, false);
            lv_obj_create(&top->obj); // not a widget: skipped
            Probe* last = probe_alloc(top, 3);

            InputEvent e = short_press(InputKeyOk);
            input_calls.clear();
            EXPECT_TRUE(widget_input(top, &e));
            EXPECT_THAT(input_calls, ElementsAre(1, 11, 12, 3));

            parent->consume = true;
            input_calls.clear();
            EXPECT_TRUE(widget_input(top, &e));
            EXPECT_THAT(input_calls, ElementsAre(1, 3)) << "the consuming hook keeps it from its children";

            input_calls.clear();
            EXPECT_FALSE(widget_input(&hidden->base, &e));
            EXPECT_TRUE(input_calls.empty());
            last->consume = false;
            parent->consume = false;
            widget_free(&parent->base);
            input_calls.clear();
            EXPECT_FALSE(widget_input(top, &e)) << "nobody consumed, no scrollbar: not handled";
            EXPECT_THAT(input_calls, ElementsAre(3));
        });
    });
}

// The GUI styles every new widget with the first hook up its class chain
// for that display; a hook that calls widget_style with its own class
// continues the walk above it.
TEST(Widget, PerDisplayStyleWalk) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            styled.clear();
            make(&class_b, main_root(gui, GuiDisplayIdBack));
            EXPECT_THAT(styled, ElementsAre("A-back:A")) << "B has no hooks: A's";
            styled.clear();
            make(&class_c, main_root(gui, GuiDisplayIdBack));
            EXPECT_THAT(styled, ElementsAre("A-back:A")) << "C styles only the front";
            styled.clear();
            make(&class_c, main_root(gui, GuiDisplayIdFront));
            EXPECT_THAT(styled, ElementsAre("C-front:C", "A-front:A"));
            styled.clear();
            widget_alloc(main_root(gui, GuiDisplayIdFront));
            EXPECT_TRUE(styled.empty());
        });
    });
}

// With nothing to scroll no scrollbar is drawn; with content below the
// scrollbar's track and thumb appear at the right edge.
TEST(Widget, ScrollbarOnlyWithSomethingToScroll) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        Widget* w = nullptr;
        locked(gui, [&] {
            w = widget_alloc(main_root(gui, GuiDisplayIdBack));
            widget_set_size(w, 40, 40);
            widget_set_scrollbar_enabled(w, true);
        });
        settle();
        auto lit = [&](const std::vector<uint8_t>& f) {
            int n = 0;
            for(uint8_t v : f) n += v != 0;
            return n;
        };
        EXPECT_EQ(lit(frame(gui, GuiDisplayIdBack)), 0);
        locked(gui, [&] {
            Widget* tall = widget_alloc(w);
            widget_set_size(tall, 10, 120);
        });
        settle();
        std::vector<uint8_t> f = frame(gui, GuiDisplayIdBack);
        EXPECT_GT(lit(f), 0);
        // Width 1, one pixel from the right edge; thumb white, track gray.
        EXPECT_EQ(f[10 * 160 + 38], 0xFF);
        EXPECT_EQ(f[39 * 160 + 38] >> 4, 0x4);
        EXPECT_EQ(f[10 * 160 + 37], 0);
        // The keys scroll by an eighth of the display, bounded: Up by
        // (0, -step) shows what lies below, Down by (0, +step) back.
        InputEvent up = short_press(InputKeyUp), down = short_press(InputKeyDown), ok = short_press(InputKeyOk);
        locked(gui, [&] {
            EXPECT_TRUE(widget_input(w, &up));
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 10);
            EXPECT_TRUE(widget_input(w, &down));
            EXPECT_TRUE(widget_input(w, &down));
            EXPECT_EQ(lv_obj_get_scroll_y(&w->obj), 0);
            EXPECT_FALSE(widget_input(w, &ok));
        });
    });
}

TEST(FlexBox, SettersSetTheToolkitsFlex) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            FlexBox* box = flex_box_alloc(main_root(gui, GuiDisplayIdBack));
            EXPECT_EQ(lv_obj_get_style_width(&box->obj, LV_PART_MAIN), LV_SIZE_CONTENT);
            flex_box_set_flow(box, FlexBoxFlowColumn);
            EXPECT_EQ(lv_obj_get_style_layout(&box->obj, LV_PART_MAIN), LV_LAYOUT_FLEX);
            flex_box_set_align(box, FlexBoxAlignEnd, FlexBoxAlignCenter);
            flex_box_set_spacing(box, 3);
            EXPECT_EQ(lv_obj_get_style_flex_main_place(&box->obj, LV_PART_MAIN), LV_FLEX_ALIGN_END);
            EXPECT_EQ(lv_obj_get_style_flex_cross_place(&box->obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
            EXPECT_EQ(lv_obj_get_style_pad_row(&box->obj, LV_PART_MAIN), 3);
            EXPECT_EQ(lv_obj_get_style_pad_column(&box->obj, LV_PART_MAIN), 0);
            flex_box_set_flow(box, FlexBoxFlowRow);
            flex_box_set_spacing(box, 4);
            EXPECT_EQ(lv_obj_get_style_pad_column(&box->obj, LV_PART_MAIN), 4);
            // Two 10 x 10 children in a row 4 apart: the box is 24 x 10.
            probe_alloc(box, 0);
            probe_alloc(box, 0);
            lv_area_t a = coords(box);
            EXPECT_EQ(lv_area_get_width(&a), 24);
            EXPECT_EQ(lv_area_get_height(&a), 10);
        });
    });
}

TEST(FlexBox, PlacementBeforeTheFlowIsFatal) {
    for(bool spacing : {false, true}) {
        EXPECT_ON_DEVICE(
            [spacing] {
                Gui* gui = start_gui();
                gui_lock(gui);
                FlexBox* box = flex_box_alloc(main_root(gui, GuiDisplayIdBack));
                if(spacing) flex_box_set_spacing(box, 2);
                else flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignStart);
            },
            [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("FlexBox: set the flow first")); },
            device_test::expecting(device_test::Ending::CrashReset));
    }
}

// New children of a column fill its width, of a row its height; a child
// set to content size afterwards keeps its own width. Grow only reaches
// the layout's own children.
TEST(FlexLayout, ChildrenFillTheCrossAxis) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            FlexLayout* column = flex_layout_alloc(main_root(gui, GuiDisplayIdBack), FlexLayoutTypeColumn);
            widget_set_padding(column, 2, 2, 0, 0);
            Widget* full = widget_alloc(column);
            widget_set_height(full, 10);
            Probe* content = probe_alloc(column, 0);
            widget_set_size_content(&content->base);
            Widget* inner = widget_alloc(&content->base);
            widget_set_size(inner, 7, 5);
            lv_area_t a = coords(full);
            EXPECT_EQ(lv_area_get_width(&a), 144);
            a = coords(&content->base);
            EXPECT_EQ(lv_area_get_width(&a), 7);

            FlexLayout* row = flex_layout_alloc(main_root(gui, GuiDisplayIdFront), FlexLayoutTypeRow);
            flex_layout_set_spacing(row, 2);
            EXPECT_EQ(lv_obj_get_style_pad_column(&row->obj, LV_PART_MAIN), 2);
            Widget* tall = widget_alloc(row);
            widget_set_width(tall, 5);
            a = coords(tall);
            EXPECT_EQ(lv_area_get_height(&a), 16);
            // A grandchild does not count as the row's child.
            Widget* grandchild = widget_alloc(tall);
            EXPECT_EQ(lv_obj_get_style_height(&grandchild->obj, LV_PART_MAIN), lv_pct(100));
            EXPECT_EQ(lv_obj_get_style_width(&grandchild->obj, LV_PART_MAIN), lv_pct(100));

            flex_layout_set_child_widget_grow(row, grandchild, 3);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&grandchild->obj, LV_PART_MAIN), 0);
            flex_layout_set_child_widget_grow(row, tall, 3);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&tall->obj, LV_PART_MAIN), 3);

            flex_layout_set_align(row, FlexLayoutAlignSpaceBetween, FlexLayoutAlignEnd, FlexLayoutAlignCenter);
            EXPECT_EQ(lv_obj_get_style_flex_main_place(&row->obj, LV_PART_MAIN), LV_FLEX_ALIGN_SPACE_BETWEEN);
            EXPECT_EQ(lv_obj_get_style_flex_cross_place(&row->obj, LV_PART_MAIN), LV_FLEX_ALIGN_END);
            EXPECT_EQ(lv_obj_get_style_flex_track_place(&row->obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        });
    });
}

TEST(FlexLayout, SpreadingCrossPlacementIsFatal) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            gui_lock(gui);
            FlexLayout* l = flex_layout_alloc(main_root(gui, GuiDisplayIdBack), FlexLayoutTypeRow);
            flex_layout_set_align(l, FlexLayoutAlignStart, FlexLayoutAlignSpaceEvenly, FlexLayoutAlignStart);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("FlexLayout: cross placement")); },
        device_test::expecting(device_test::Ending::CrashReset));
}
