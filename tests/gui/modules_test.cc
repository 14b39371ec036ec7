// The content modules and the themes: labels and their fonts, images and
// their fallback, progress values, the overlap fader after the first layout
// pass, and theme styles given by exact class.
#include "gui_test_support.h"

#include <gui/modules/builtin_images.h>
#include <lvgl_addons/lv_label_ext.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/image.h>
#include <gui/modules/label.h>
#include <gui/modules/overlap_fader.h>
#include <gui/modules/progress_bar.h>
#include <lvgl_addons/lv_storage_driver.h>
#include <quor/core/record.h>
#include <storage_test_support.h>

#include <gmock/gmock.h>


using namespace gui_test;
using namespace storage_test;
using device_test::Outcome;
using device_test::plain;

namespace {

// Reads the font on the host side; the test that uses it checks for an empty result and then
// copies the bytes into its device lambda by value.
std::vector<uint8_t> test_font() { return gui_test::host_file(std::string(LVGL_TEST_FONTS) + "/dejavu_12_bpp4.font"); }

// Packs a colour as 0xRRGGBB so that it can be compared with a literal: red 0x16, green 0xA3 and
// blue 0x4A give 0x16A34A.
uint32_t rgb(lv_color_t c) { return (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue; }

// Only the base, name and size are filled in, so construction is left to the label class. The
// instance size must cover a whole Label, because the label's constructor runs on this object too.
lv_obj_class_t derived_label_class() {
    lv_obj_class_t c{};
    c.base_class = &label_lvgl_class;
    c.name = "my-label";
    c.instance_size = sizeof(Label);
    return c;
}
// LVGL objects keep a pointer to their class, so it has to outlive every object made from it; a
// local in the test would not do.
const lv_obj_class_t my_label_class = derived_label_class();

} // namespace

// A label is themed for the widget class first, then for its own class;
// a class derived from it under another name is not a label to the theme.
TEST(Themes, StylesGoByExactClass) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                // Inside this loop the local name hides device_test::plain.
                Widget* plain = widget_alloc(main_root(gui, d));
                uint32_t normal = d == GuiDisplayIdBack ? 0xAAAAAA : 0x666666;
                EXPECT_EQ(rgb(lv_obj_get_style_text_color(&plain->obj, LV_PART_MAIN)), normal);
                const lv_font_t* normal_font = d == GuiDisplayIdBack ? &lv_font_lumo_regular_9 : &lv_font_lumo_regular_5;
                EXPECT_EQ(lv_obj_get_style_text_font(&plain->obj, LV_PART_MAIN), normal_font);
                EXPECT_EQ(lv_obj_get_style_width(&plain->obj, LV_PART_SCROLLBAR), 1) << "the scrollbar style";

                Label* label = label_alloc(main_root(gui, d));
                EXPECT_EQ(rgb(lv_obj_get_style_text_color(label->label, LV_PART_MAIN)), 0xFFFFFFu);
                // The label's own style changes the colour to white but leaves the font alone, so
                // the font from the widget class's style must still show through.
                EXPECT_EQ(lv_obj_get_style_text_font(label->label, LV_PART_MAIN), normal_font)
                    << "the widget class's normal style comes first";

                // Creating the object only allocates it; lv_obj_class_init_obj applies the theme
                // and runs the constructors. Both calls are needed before any style is read.
                lv_obj_t* mine = lv_obj_class_create_obj(&my_label_class, &main_root(gui, d)->obj);
                lv_obj_class_init_obj(mine);
                // Text colour is an inherited property in LVGL, so an object without a style of
                // its own reports its parent's value.
                EXPECT_EQ(rgb(lv_obj_get_style_text_color(mine, LV_PART_MAIN)),
                          rgb(lv_obj_get_style_text_color(&main_root(gui, d)->obj, LV_PART_MAIN)))
                    << "no row: the parent's colour";

                ProgressBar* bar = progress_bar_alloc(main_root(gui, d));
                if(d == GuiDisplayIdBack) {
                    // 51 of 255 is 20 percent opacity.
                    EXPECT_EQ(lv_obj_get_style_bg_opa(&bar->base.obj, LV_PART_MAIN), 51);
                    EXPECT_EQ(lv_obj_get_style_radius(bar->bar, LV_PART_MAIN), 3);
                    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(bar->bar, LV_PART_MAIN)), 0xFFFFFFu);
                } else {
                    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(&bar->base.obj, LV_PART_MAIN)), 0x333333u);
                    // The gradient colour has an effect only with a direction set, so both are
                    // checked.
                    EXPECT_EQ(lv_obj_get_style_bg_grad_dir(bar->bar, LV_PART_MAIN), LV_GRAD_DIR_HOR);
                    EXPECT_EQ(rgb(lv_obj_get_style_bg_grad_color(bar->bar, LV_PART_MAIN)), 0x16A34Au);
                }
            }
            // Screens: black, opaque.
            lv_obj_t* screen = lv_display_get_screen_active(gui->displays[GuiDisplayIdBack].lv_display);
            // An LVGL background is transparent by default, so the colour would mean nothing
            // without full opacity.
            EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(rgb(lv_obj_get_style_bg_color(screen, LV_PART_MAIN)), 0u);
        });
    });
}

// Setting the same font file twice leaves one reference; deleting the
// label gives it back. Text, formatted text and colour reach the inner label.
TEST(Label, FontReferencesTextAndColour) {
    std::vector<uint8_t> font = test_font();
    // Stops here if the font could not be read, before a device is started for nothing.
    ASSERT_FALSE(font.empty());
    EXPECT_ON_DEVICE(
        [font] {
            Storage* storage = static_cast<Storage*>(nullptr);
            Gui* gui = start_gui();
            storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            // The directory comes first, so that the file has a place to go. A failed ASSERT only
            // returns from this lambda, which therefore must not return a value.
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/fonts"));
            ASSERT_TRUE(put_file(storage, "/ext/fonts/a.font", font));
            auto* registry = static_cast<FontRegistry*>(quor_record_open(RECORD_FONT_REGISTRY));
            locked(gui, [&] {
                Label* l = label_alloc(main_root(gui, GuiDisplayIdBack));
                label_set_font(l, "/ext/fonts/a.font");
                // A label that took a second reference here would show a count of 2, and the
                // change to another font further down would then leave 1 instead of 0.
                label_set_font(l, "/ext/fonts/a.font");
                EXPECT_EQ(font_registry_get_references(registry, "/ext/fonts/a.font"), 1u);
                // The pointer is borrowed and backed by the label's single reference. That
                // reference is dropped at the next font change, so the line height is read before
                // it.
                const lv_font_t* loaded = lv_obj_get_style_text_font(l->label, LV_PART_MAIN);
                EXPECT_EQ(loaded->line_height, 14);
                // This path leads to the compiled-in font, which is why the result can be compared
                // by address. Switching to it must also give back the reference to the file.
                label_set_font(l, "/ext/apps_assets/shared/fonts/lumo_regular_7.font");
                EXPECT_EQ(lv_obj_get_style_text_font(l->label, LV_PART_MAIN), &lv_font_lumo_regular_7);
                EXPECT_EQ(font_registry_get_references(registry, "/ext/fonts/a.font"), 0u);
                // Takes the reference again, so that label_free has one to release at the end.
                label_set_font(l, "/ext/fonts/a.font");
                EXPECT_EQ(font_registry_get_references(registry, "/ext/fonts/a.font"), 1u);

                label_set_text_fmt(l, "%u%%", 42u);
                EXPECT_STREQ(lv_label_get_text(l->label), "42%");
                // Compares addresses, not characters: the inner label points straight into
                // l->text. Code that changes this string must hand the label its pointer again,
                // since the buffer may have moved.
                EXPECT_EQ(lv_label_get_text(l->label), quor_string_get_cstr(l->text)) << "shown without a copy";
                label_set_text(l, "Installing update");
                EXPECT_STREQ(lv_label_get_text(l->label), "Installing update");
                // The top byte of the word is the opacity and the lower three are the colour, so
                // 0xFF888888 must arrive as opacity 0xFF and colour 0x888888.
                label_set_text_color(l, color_from_word(0xFF888888));
                EXPECT_EQ(rgb(lv_obj_get_style_text_color(l->label, LV_PART_MAIN)), 0x888888u);
                EXPECT_EQ(lv_obj_get_style_text_opa(l->label, LV_PART_MAIN), 0xFF);
                label_free(l);
                EXPECT_EQ(font_registry_get_references(registry, "/ext/fonts/a.font"), 0u);
            });
        },
        {}, with_card(gui_test::card_for_this_test()));
}

// Progress reports repeat their texts; one that changes nothing must leave
// the display nothing to redraw, and a changed text still must.
TEST(Label, TheSameTextAgainInvalidatesNothing) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            lv_display_t* d = gui->displays[GuiDisplayIdBack].lv_display;
            Label* l = label_alloc(main_root(gui, GuiDisplayIdBack));
            label_set_text(l, "Writing flash");
            Label* percent = label_alloc(main_root(gui, GuiDisplayIdBack));
            label_set_text_fmt(percent, "%u%%", 12u);
            // Draws everything pending, which brings inv_p, the number of areas waiting for a
            // redraw, back to 0. Without this baseline the checks below could not tell new areas
            // from old ones.
            lv_refr_now(d);
            ASSERT_EQ(d->inv_p, 0u);
            label_set_text(l, "Writing flash");
            // The text has to be formatted before it can be compared, so the formatted path needs
            // its own check besides label_set_text.
            label_set_text_fmt(percent, "%u%%", 12u);
            EXPECT_EQ(d->inv_p, 0u);
            // "13%" is as long as "12%", so a comparison by length alone would miss this change.
            label_set_text_fmt(percent, "%u%%", 13u);
            EXPECT_GT(d->inv_p, 0u);
            EXPECT_STREQ(lv_label_get_text(percent->label), "13%");
            // Clears the areas left by the percentage; whatever is pending after the next call
            // then comes from the other label.
            lv_refr_now(d);
            label_set_text(l, "Validating flash");
            EXPECT_GT(d->inv_p, 0u);
            EXPECT_STREQ(lv_label_get_text(l->label), "Validating flash");
        });
    });
}

// A missing file shows the 9 x 9 error icon and says so; a readable file
// or a descriptor replaces it.
TEST(Image, MissingSourceShowsTheErrorIcon) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            // A tiny image built by hand, with four bytes of pixel data at its end. Its width of 2
            // cannot be confused with the 9 of the error icon.
            std::vector<uint8_t> file = {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0,
                                         10, 20, 30, 40};
            ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/shared/images"));
            ASSERT_TRUE(put_file(storage, "/ext/apps_assets/shared/images/t.image", file));
            locked(gui, [&] {
                Image* img = image_alloc(main_root(gui, GuiDisplayIdBack));
                EXPECT_FALSE(image_set_source(img, "/ext/apps_assets/shared/images/none.image"));
                EXPECT_EQ(lv_image_get_src(img->image), &I_load_error_9x9);
                // The outer widget takes the size of its content, so its width shows that the icon
                // was laid out and not merely stored as the source.
                lv_area_t a = coords(&img->base);
                EXPECT_EQ(lv_area_get_width(&a), 9);
                // The same widget is used again, so a failed load must not stick.
                EXPECT_TRUE(image_set_source(img, "/ext/apps_assets/shared/images/t.image"));
                a = coords(&img->base);
                EXPECT_EQ(lv_area_get_width(&a), 2);
                EXPECT_TRUE(image_set_source(img, &I_install_back_12x12));
                EXPECT_EQ(lv_image_get_src(img->image), &I_install_back_12x12);
            });
        },
        {}, with_card(gui_test::card_for_this_test()));
}

// The fill is the value in percent of the bar's content width: nothing at
// 0, half at 50, all at 100.
TEST(ProgressBar, FillFollowsTheValue) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            ProgressBar* bar = progress_bar_alloc(main_root(gui, GuiDisplayIdBack));
            // 104 less 2 pixels of padding on each side leaves a content width of 100, so the
            // percentage and the expected fill in pixels are the same number.
            widget_set_size(&bar->base, 104, 6);
            widget_set_padding(&bar->base, 2, 2, 0, 0);
            // The 25 after the 100 checks that the fill also shrinks. The first element names
            // std::pair because the list's type is deduced from it.
            for(auto [value, width] : {std::pair{0, 0}, {50, 50}, {100, 100}, {25, 25}}) {
                progress_bar_set_value(bar, value);
                // LVGL puts off layout, so without this call the width would still be that of the
                // previous value.
                lv_obj_update_layout(bar->bar);
                EXPECT_EQ(lv_obj_get_width(bar->bar), width) << value;
                EXPECT_EQ(lv_obj_get_height(bar->bar), 6) << value;
                EXPECT_EQ(bar->bar->coords.x1, bar->base.obj.coords.x1 + 2) << "left-aligned";
            }
        });
    });
}

// A fader aligned to a label in a flex row sits against the label once the
// row has been laid out, without being realigned by hand; realigning
// follows a label whose text changed.
TEST(OverlapFader, PlacedAfterTheFirstLayoutPass) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        // Both pointers live outside the locked blocks because the second block uses what the
        // first one created.
        OverlapFader* fader = nullptr;
        Label* percent = nullptr;
        locked(gui, [&] {
            FlexLayout* row = flex_layout_alloc(main_root(gui, GuiDisplayIdFront), FlexLayoutTypeRow);
            widget_set_height(row, 9);
            Label* title = label_alloc(row);
            label_set_text(title, "Installing update");
            // The title takes all the spare width of the row, which pushes the percentage to the
            // right end.
            flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
            percent = label_alloc(row);
            widget_set_size_content(label_get_base(percent));
            label_set_text(percent, "0%");
            fader = overlap_fader_alloc(row);
            widget_set_width(overlap_fader_get_base(fader), 10);
            // The row has not been laid out yet, so the label's position is not final; the fader
            // remembers the parent it waits for in layout_parent.
            overlap_fader_align_to(fader, label_get_base(percent), OverlapFaderSideLeft);
            EXPECT_NE(fader->layout_parent, nullptr) << "waiting for the row's layout";
        });
        // Runs between the two locked blocks, so that the pending layout can take place without
        // the test holding the lock.
        settle();
        locked(gui, [&] {
            lv_area_t p = percent->base.obj.coords, f = fader->base.obj.coords;
            // Coordinates are inclusive: 71 is the last column of a width of 72.
            EXPECT_EQ(p.x2, 71) << "the percentage at the right end";
            // On the left side, the fader's last column is the one just before the label's first,
            // with neither gap nor overlap.
            EXPECT_EQ(f.x2, p.x1 - 1);
            EXPECT_EQ(lv_area_get_width(&f), 10);
            EXPECT_EQ(fader->layout_parent, nullptr) << "one correction only";
            label_set_text(percent, "100%");
            // The new text widens the label only once layout has run. Realigning before that would
            // use the old left edge, and the fader no longer follows by itself.
            lv_obj_update_layout(&percent->base.obj);
            overlap_fader_realign(fader);
            EXPECT_EQ(coords(&fader->base).x2, coords(&percent->base).x1 - 1);
            // Columns 56 to 71 make 16 pixels for "100%".
            EXPECT_EQ(coords(&percent->base).x1, 56);
        });
    });
}

// The label helpers: one scroll pass of the label's width and three spaces
// at the given speed, and a height of whole lines.
TEST(LabelExt, SpeedAndLines) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            lv_obj_t* l = lv_label_create(&main_root(gui, GuiDisplayIdBack)->obj);
            lv_obj_set_style_text_font(l, &lv_font_lumo_regular_9, LV_PART_MAIN);
            lv_obj_set_width(l, 54);
            // lv_obj_set_width only stores a style; the layout pass turns it into the actual width
            // on which the speed calculation depends.
            lv_obj_update_layout(l);
            // Spaces of the 6 x 13 font are 6 wide: (54 + 18) px at 1000 px/min.
            lv_label_ext_set_anim_speed(l, 1000);
            // 72 * 60000 / 1000 gives 4320 ms.
            EXPECT_EQ(lv_obj_get_style_anim_duration(l, LV_PART_MAIN), 72u * 60000 / 1000);
            lv_label_ext_set_anim_speed(l, 7);
            // Multiplying first matters: 4320000 / 7 is 617142, whereas 60000 / 7 * 72 would lose
            // 30 ms to rounding. The result also needs more than 16 bits.
            EXPECT_EQ(lv_obj_get_style_anim_duration(l, LV_PART_MAIN), 72u * 60000 / 7);
            // Set before the line limit, because the limit is stored as a plain height in pixels.
            lv_obj_set_style_text_line_space(l, -2, LV_PART_MAIN);
            lv_label_ext_set_max_lines(l, 3);
            // Three lines have two gaps between them: 39 - 4 = 35 pixels.
            EXPECT_EQ(lv_obj_get_style_max_height(l, LV_PART_MAIN), -2 * 2 + 3 * 13);
        });
    });
    // A speed of 0 has no finite duration and must stop at an assertion. It gets its own run,
    // because the crash ends the device.
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            // The lock is never released here, since the next statement is expected to reset the
            // device.
            gui_lock(gui);
            lv_label_ext_set_anim_speed(lv_label_create(&main_root(gui, GuiDisplayIdBack)->obj), 0);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), ::testing::HasSubstr("quor_assert failed")); },
        device_test::expecting(device_test::Ending::CrashReset));
}
