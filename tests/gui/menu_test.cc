// The menu modules on the running Gui service: keys and focus of the menu,
// the submenu and the dialog, the value list's editing keys, the editors'
// arithmetic and texts, the looks that differ by display, and pictures of
// each module on both displays.
#include "gui_test_support.h"

#include <anim_encoder.h>
#include <gui/modules/builtin_images.h>
#include <gui/modules/dialog.h>
#include <gui/modules/menu.h>
#include <gui/modules/submenu.h>
#include <gui/modules/var_item_list.h>
#include <quor/core/record.h>
#include <screenshot.h>
#include <storage_test_support.h>
#include <system_animations.h>

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

using namespace gui_test;
using device_test::Ending;
using testing::ElementsAre;

namespace {

// Value-initialised, so every field other than the key and the type is zero. The type defaults to
// a short press because that is what the modules act on.
InputEvent event_of(InputKey key, InputType type = InputTypeShort) {
    InputEvent e{};
    e.key = key;
    e.type = type;
    return e;
}

// Straight into the widget's input routing, as the layer hands it over.
bool press(Widget* w, InputKey key, InputType type = InputTypeShort) {
    // The result says whether the widget consumed the key. Item callbacks have already run when
    // this returns, so tests can check their effects on the next line; call it with the GUI lock
    // held.
    const InputEvent e = event_of(key, type);
    return widget_input(w, &e);
}

// What item callbacks saw: (index, context).
std::vector<std::pair<uint32_t, void*>> activations;
// Appends in call order, so a test can check which items ran as well as how often. The vector is
// shared by the tests, and those that check it clear it first.
void activated(uint32_t index, void* context) { activations.emplace_back(index, context); }

// Items whose change callback ran, in call order. The vector's own address is also the context
// handed to the callback, which lets `changed` check that the list passes the context through
// unaltered.
std::vector<VarItem*> changes;
void changed(VarItem* item, void* context) {
    EXPECT_EQ(context, &changes);
    changes.push_back(item);
}

bool focused(lv_obj_t* obj) { return lv_obj_has_state(obj, LV_STATE_FOCUSED); }

} // namespace

// Up focuses the next item and Down the previous one, stopping at the ends;
// Ok and Start run the focused item's callback; only short presses of those
// keys are consumed. The focused item's parts look focused, and its
// animation plays only while it has the focus.
TEST(Menu, KeysFocusAndActivation) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            // Encodes just the small front spinner and stores it on the card under the name the
            // menu item loads later. This has to happen before the locked block, where the icon is
            // set from that path.
            for(const auto& s : system_animations::all()) {
                if(s.file_name != "spinner_front_8x8.anim") continue;
                anim::Bytes bytes;
                std::string error;
                ASSERT_TRUE(anim::encode(s.animation, s.options, &bytes, &error)) << error;
                ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/anims"));
                ASSERT_TRUE(storage_test::put_file(storage, "/ext/anims/spin.anim", bytes));
            }
            locked(gui, [&] {
                activations.clear();
                Menu* menu = menu_alloc(main_root(gui, GuiDisplayIdFront));
                Widget* w = menu_get_base(menu);
                EXPECT_EQ(menu_get_selected_item_index(menu), MENU_BASE_NO_ITEM);
                EXPECT_FALSE(press(w, InputKeyOk)) << "nothing to run in an empty menu";
                // Its value is never read: only the address is used, to recognise the context when
                // the callback reports it.
                int ctx;
                // The indexes 10, 20 and 30 differ from the positions 0, 1 and 2, so a mix-up of
                // index and position would fail the checks below.
                MenuItem* a = menu_add_item(menu, "Alpha", 10, activated, &ctx);
                MenuItem* b = menu_add_item(menu, "Beta", 20, activated, nullptr);
                MenuItem* c = menu_add_item(menu, "Gamma", 30, nullptr, nullptr);
                menu_item_set_sub_label(b, "on");
                menu_item_set_arrow_visible(b, true);
                menu_item_set_icon(b, &I_load_error_9x9);
                // If this assertion fails, it returns from the inner lambda only, so `locked`
                // still releases the GUI lock.
                ASSERT_TRUE(menu_item_set_icon_animated(b, "/ext/anims/spin.anim"));
                // Alpha was added first and holds the focus, so the animation given to Beta must
                // start out paused.
                EXPECT_TRUE(b->icon_animated->timer->paused) << "plays only with the focus";
                EXPECT_EQ(menu_get_selected_item_index(menu), 10u) << "the first item has the focus";

                EXPECT_TRUE(press(w, InputKeyUp));
                EXPECT_EQ(menu_get_selected_item_index(menu), 20u);
                for(lv_obj_t* part : {b->icon, &b->icon_animated->base.obj, b->sub_label, b->arrow})
                    EXPECT_TRUE(focused(part));
                EXPECT_FALSE(focused(a->icon));
                EXPECT_FALSE(b->icon_animated->timer->paused);
                // The first press moves from 20 to 30 and the second finds no further item. It
                // must still report the key as consumed and leave the focus where it is.
                EXPECT_TRUE(press(w, InputKeyUp));
                EXPECT_TRUE(press(w, InputKeyUp)) << "consumed at the end too";
                EXPECT_EQ(menu_get_selected_item_index(menu), 30u) << "no wrap-around";
                EXPECT_FALSE(focused(b->sub_label));
                EXPECT_TRUE(b->icon_animated->timer->paused);
                // Gamma has no callback, yet Ok counts as handled because an item has the focus.
                // Compare the empty menu above, where the same key is refused.
                EXPECT_TRUE(press(w, InputKeyOk)) << "an item without a callback";
                EXPECT_TRUE(activations.empty());
                // Three presses for two moves: 30 to 20, 20 to 10, then one that stays at the
                // first item.
                for(int i = 0; i < 3; i++) EXPECT_TRUE(press(w, InputKeyDown));
                EXPECT_EQ(menu_get_selected_item_index(menu), 10u);

                EXPECT_TRUE(press(w, InputKeyOk));
                EXPECT_TRUE(press(w, InputKeyUp));
                EXPECT_TRUE(press(w, InputKeyStart));
                // Ok ran Alpha with the address of `ctx`, Up moved on, and Start ran Beta with its
                // null context. The order and the contexts both have to match.
                EXPECT_THAT(activations, ElementsAre(std::make_pair(10u, (void*)&ctx), std::make_pair(20u, nullptr)));

                // A refused event must have no side effect either, which is why the focus and the
                // number of activations are checked once more after both loops.
                for(InputType t : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat})
                    EXPECT_FALSE(press(w, InputKeyUp, t)) << "type " << int(t);
                for(InputKey k : {InputKeyBack, InputKeyLeft, InputKeyRight, InputKeySettings})
                    EXPECT_FALSE(press(w, k)) << "key " << int(k);
                EXPECT_EQ(menu_get_selected_item_index(menu), 20u);
                EXPECT_EQ(activations.size(), 2u);

                // Selection goes by the item's index and not by its position. Index 31 belongs to
                // no item, so that call reports failure.
                EXPECT_TRUE(menu_set_selected_item_index(menu, 30));
                EXPECT_TRUE(focused(&c->obj));
                EXPECT_FALSE(menu_set_selected_item_index(menu, 31));
                // Resetting leaves no items and no focus, so `a`, `b` and `c` are not used after
                // this. The menu itself remains and is freed separately.
                menu_reset(menu);
                EXPECT_EQ(menu_base_get_item_count(menu), 0u);
                EXPECT_EQ(menu_get_selected_item_index(menu), MENU_BASE_NO_ITEM);
                menu_free(menu);
            });
        },
        {}, storage_test::with_card(card_for_this_test()));
}

// The key also reaches a menu through the Gui service's input queue, and a
// callback may delete the menu it was called from.
TEST(Menu, KeysThroughTheGuiAndDeletionInTheCallback) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        // Static because the callback below is passed as a plain function pointer and so cannot
        // capture a local variable.
        static Menu* menu;
        locked(gui, [&] {
            menu = menu_alloc(main_root(gui, GuiDisplayIdBack));
            menu_add_item(menu, "One", 1, nullptr, nullptr);
            menu_add_item(
                menu, "Two", 2,
                [](uint32_t index, void*) {
                    // The index is recorded before the menu goes away. The menu's own key handling
                    // is still on the call stack here, so it must not touch the menu or the item
                    // once this callback returns. Clearing the pointer lets the test see that the
                    // deletion took place.
                    activations.emplace_back(index, nullptr);
                    menu_free(menu);
                    menu = nullptr;
                },
                nullptr);
        });
        // Done before any key is queued, so the callback cannot have added an entry yet.
        activations.clear();
        // The order matters: Up moves the focus from "One" to "Two", and Ok then runs the callback
        // of "Two". With Ok alone, "One" would have the focus and no callback would run.
        for(InputKey k : {InputKeyUp, InputKeyOk}) {
            InputEvent e = event_of(k);
            ASSERT_TRUE(gui_send_input(gui, &e));
        }
        // The keys are handled on the GUI thread, so it needs time to take both from the queue.
        // The lock must be free meanwhile, hence the separate locked blocks.
        settle(40);
        locked(gui, [&] {
            EXPECT_EQ(menu, nullptr);
            EXPECT_THAT(activations, ElementsAre(std::make_pair(2u, nullptr)));
        });
    });
}

// The focused item shows its cursor focused and scrolls its text round
// (the speed set at its first focus); the others clip theirs.
TEST(Submenu, FocusScrollsTheTextAndKeysRunItems) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            activations.clear();
            Submenu* s = submenu_alloc(main_root(gui, GuiDisplayIdBack));
            SubmenuItem* a = submenu_add_item(s, "Wireless networks nearby", 0, activated, nullptr);
            SubmenuItem* b = submenu_add_item(s, "Bluetooth devices paired with this one", 1, activated, s);
            submenu_item_set_auxiliary_text(b, "3");
            EXPECT_STREQ(lv_label_get_text(b->auxiliary_label), "3");
            // The flag makes LVGL leave the label out of its parent's layout, so the auxiliary
            // text takes no space from the scrolling primary text.
            EXPECT_TRUE(lv_obj_has_flag(b->auxiliary_label, LV_OBJ_FLAG_IGNORE_LAYOUT));
            EXPECT_STREQ(lv_label_get_text(a->cursor), "\u25B6");

            EXPECT_TRUE(focused(a->cursor));
            EXPECT_EQ(lv_label_get_long_mode(a->primary_label), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
            // The scroll setup is done once, at an item's first focus. The first item got the
            // focus when it was added and is set up; the second still waits until Up reaches it.
            EXPECT_FALSE(a->awaits_lazy_setup);
            EXPECT_TRUE(b->awaits_lazy_setup);
            EXPECT_EQ(lv_label_get_long_mode(b->primary_label), LV_LABEL_LONG_MODE_CLIP);

            EXPECT_TRUE(press(submenu_get_base(s), InputKeyUp));
            EXPECT_FALSE(focused(a->cursor));
            // Losing the focus switches the text back to clipping, so just the focused item
            // scrolls.
            EXPECT_EQ(lv_label_get_long_mode(a->primary_label), LV_LABEL_LONG_MODE_CLIP);
            EXPECT_TRUE(focused(b->cursor));
            EXPECT_EQ(lv_label_get_long_mode(b->primary_label), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
            // 1000 px per minute over the label's width and three spaces.
            lv_obj_update_layout(b->primary_label);
            const lv_font_t* font = lv_obj_get_style_text_font(b->primary_label, LV_PART_MAIN);
            const int32_t width = lv_obj_get_width(b->primary_label) + 3 * lv_font_get_glyph_width(font, ' ', 0);
            // Without this check a label of width 0 could pass the next one, since the three
            // spaces alone still give a valid duration.
            EXPECT_GT(lv_obj_get_width(b->primary_label), 0);
            // 60000 ms for 1000 px is 60 ms per pixel. A label of 94 px with spaces of 2 px, for
            // instance, travels 100 px and has to take 6000 ms.
            EXPECT_EQ(lv_obj_get_style_anim_duration(b->primary_label, LV_PART_MAIN), (uint32_t)(width * 60));
            const lv_anim_t* t = lv_obj_get_style_anim(b->primary_label, LV_PART_MAIN);
            ASSERT_NE(t, nullptr);
            // The text rests for 1000 ms before its first round and for 2500 ms between rounds,
            // which repeat without end.
            EXPECT_EQ(lv_anim_get_delay(t), 1000u);
            EXPECT_EQ(t->repeat_delay, 2500u);
            EXPECT_EQ(t->repeat_cnt, LV_ANIM_REPEAT_INFINITE);

            EXPECT_TRUE(press(submenu_get_base(s), InputKeyOk));
            // The submenu itself was given as the context of the second item, so this also shows
            // that each item keeps its own context; the first one has null.
            EXPECT_THAT(activations, ElementsAre(std::make_pair(1u, (void*)s)));
            EXPECT_EQ(submenu_get_selected_item_index(s), 1u);
            EXPECT_TRUE(submenu_set_selected_item_index(s, 0));
            EXPECT_TRUE(focused(a->cursor));
            submenu_reset(s);
            EXPECT_EQ(submenu_get_selected_item_index(s), MENU_BASE_NO_ITEM);
            // Without items there is nothing to run, so Ok is left unconsumed, as in an empty
            // menu.
            EXPECT_FALSE(press(submenu_get_base(s), InputKeyOk));
            submenu_free(s);
        });
    });
}

// Outside editing Up and Down move the focus and Back is not consumed;
// Ok starts editing the focused value, Up and Down then step it (calling
// back each time), Ok ends editing quietly and Back ends it with a call.
TEST(VarItemList, EditingKeys) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            changes.clear();
            VarItemList* list = var_item_list_alloc(main_root(gui, GuiDisplayIdFront));
            Widget* w = var_item_list_get_base(list);
            // A range of 0 to 10 in steps of 1, starting at 5. That leaves room for the three
            // steps below without reaching a limit.
            VarItem* volume = var_item_list_add_spinbox(list, "Volume", 0, 10, 1, 5, nullptr, changed, &changes);
            VarItem* wifi = var_item_list_add_switch(list, "Wi-Fi", false, changed, &changes);
            EXPECT_EQ(var_item_list_get_selected_item_index(list), 0u);

            EXPECT_FALSE(press(w, InputKeyBack));
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_EQ(var_item_list_get_selected_item_index(list), 1u);
            EXPECT_TRUE(focused(wifi->cursor));
            EXPECT_FALSE(focused(volume->cursor));
            EXPECT_TRUE(press(w, InputKeyDown));
            EXPECT_EQ(var_item_list_get_selected_item_index(list), 0u);

            // Editing marks both the editor and the item's cursor with the edited state, and lets
            // the value text scroll. Leaving the editor has to undo this, as the checks after the
            // next Ok show.
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_EQ(var_item_list_get_edited(list), volume->editor);
            EXPECT_TRUE(lv_obj_has_state(&volume->editor->obj, LV_STATE_EDITED));
            EXPECT_TRUE(lv_obj_has_state(volume->cursor, LV_STATE_EDITED));
            EXPECT_EQ(lv_label_get_long_mode(volume->editor->text), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
            // The value goes 5, 6, 7 and back to 6, so three calls are expected although it ends
            // just one above the start.
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyDown));
            EXPECT_EQ(var_item_get_value(volume), 6);
            EXPECT_STREQ(var_item_get_text(volume), "6");
            EXPECT_EQ(var_item_list_get_selected_item_index(list), 0u) << "the focus stays while editing";
            EXPECT_EQ(changes.size(), 3u);
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_EQ(var_item_list_get_edited(list), nullptr);
            EXPECT_FALSE(lv_obj_has_state(&volume->editor->obj, LV_STATE_EDITED));
            EXPECT_EQ(lv_label_get_long_mode(volume->editor->text), LV_LABEL_LONG_MODE_CLIP);
            EXPECT_EQ(changes.size(), 3u) << "Ok ends editing without a call";

            // Editing has ended, so Up moves the focus again, here to the switch. Start then opens
            // the editor in the same way as Ok.
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyStart));
            EXPECT_EQ(var_item_list_get_edited(list), wifi->editor);
            // A switch is edited like a number from 0 to 1: Up turns it from "Off" to "On" and
            // makes the fourth call.
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_STREQ(var_item_get_text(wifi), "On");
            EXPECT_TRUE(press(w, InputKeyUp)) << "consumed at the maximum";
            EXPECT_EQ(changes.size(), 4u) << "no step past the maximum, no call";
            EXPECT_TRUE(press(w, InputKeyBack));
            EXPECT_EQ(var_item_list_get_edited(list), nullptr);
            // Three entries for the steps of the volume, one for the step of the switch, and a
            // last one made by Back, which reports the item although its value did not change.
            EXPECT_THAT(changes, ElementsAre(volume, volume, volume, wifi, wifi));
            EXPECT_FALSE(press(w, InputKeyBack));
            EXPECT_FALSE(press(w, InputKeyOk, InputTypeLong));

            // Resetting while editing leaves nothing edited behind.
            EXPECT_TRUE(press(w, InputKeyOk));
            // The switch is being edited at this point. The list must drop its edited editor along
            // with the items, or it would go on pointing at an editor that is gone.
            var_item_list_reset(list);
            EXPECT_EQ(var_item_list_get_edited(list), nullptr);
            EXPECT_FALSE(press(w, InputKeyOk));
            var_item_list_free(list);
        });
    });
}

namespace {

// One spinbox range with a starting value. `up` and `down` are both measured from `from`: the test
// puts the value back between the two steps.
struct StepCase {
    int32_t min, max, step, from;
    // Example: with 0 to 10 by 3 the stops are 0, 3, 6, 9 and the extra 10. From 4, which is no
    // stop, up gives 6 and down gives 3; from 10, down gives 9 and not 7. In the INT32 cases a
    // plain sum of value and step would overflow: from INT32_MAX, up has to stay there and down
    // has to land on 1 << 30.
    int32_t up, down; // after one step each way from `from`
};

// Steps land on the minimum plus multiples of the step; the maximum is a
// stop of its own when it is not one of them.
const StepCase step_cases[] = {
    {0, 10, 3, 0, 3, 0},  {0, 10, 3, 4, 6, 3},  {0, 10, 3, 9, 10, 6},  {0, 10, 3, 10, 10, 9},
    {-5, 5, 2, -5, -3, -5}, {-5, 5, 2, -4, -3, -5}, {5, 50, 5, 50, 50, 45}, {-100, -10, 30, -40, -10, -70},
    {INT32_MIN, INT32_MAX, 1 << 30, INT32_MIN, INT32_MIN + (1 << 30), INT32_MIN},
    {INT32_MIN, INT32_MAX, 1 << 30, INT32_MAX, INT32_MAX, 1 << 30},
};

// One editor with the text it must show. The flags are applied after the item has been created,
// and the suffix is used for spinboxes and selectors only.
struct TextCase {
    VarItemType type;
    int32_t min, max, value;
    const char* suffix;
    uint8_t flags;
    const char* text;
};

// A selector's value is an index into this array, so 1 shows "Mid" and 2 is the highest valid
// value. The array lives as long as the program, longer than the lists that are given it.
const char* const kChoices[] = {"Low", "Mid", "High"};

// A suffix follows the value after a space, but the infinity sign replaces both. Timebox values
// are minutes: 59 stays "59 m", 60 is a whole hour, "1 h", and 65 is "1:05" with two digits for
// the minutes. For -90 the sign stands in front of the split magnitude, "-1:30". The flag applies
// at its own limit alone: with the one for the minimum, 100 of 100 still reads "100 %".
const TextCase text_cases[] = {
    {VarItemTypeSpinbox, -10, 10, -7, nullptr, 0, "-7"},
    {VarItemTypeSpinbox, 0, 100, 42, "%", 0, "42 %"},
    {VarItemTypeSpinbox, 0, 100, 0, "%", VarItemEditorFlagInfiniteAtMin, "\u221E"},
    {VarItemTypeSpinbox, 0, 100, 100, "%", VarItemEditorFlagInfiniteAtMin, "100 %"},
    {VarItemTypeSpinbox, 0, 100, 100, nullptr, VarItemEditorFlagInfiniteAtMax, "\u221E"},
    {VarItemTypeTimebox, 0, 1440, 0, nullptr, 0, "0 m"},
    {VarItemTypeTimebox, 0, 1440, 59, nullptr, 0, "59 m"},
    {VarItemTypeTimebox, 0, 1440, 60, nullptr, 0, "1 h"},
    {VarItemTypeTimebox, 0, 1440, 65, nullptr, 0, "1:05"},
    {VarItemTypeTimebox, 0, 1440, 1439, nullptr, 0, "23:59"},
    {VarItemTypeTimebox, 0, 1440, 1440, nullptr, VarItemEditorFlagInfiniteAtMax, "\u221E"},
    {VarItemTypeTimebox, -200, 0, -90, nullptr, 0, "-1:30"},
    {VarItemTypeSelector, 0, 2, 1, nullptr, 0, "Mid"},
    {VarItemTypeSelector, 0, 2, 2, "level", 0, "High level"},
    {VarItemTypeSwitch, 0, 1, 0, nullptr, 0, "Off"},
    {VarItemTypeSwitch, 0, 1, 1, nullptr, 0, "On"},
};

// Creates the item with a step of 1 and no callback. `min` and `max` count for spinboxes and
// timeboxes; a selector takes its range from the three choices and a switch from its two states.
// The caller still has to apply `flags`.
VarItem* add_case(VarItemList* list, const TextCase& c) {
    switch(c.type) {
    case VarItemTypeSpinbox: return var_item_list_add_spinbox(list, "v", c.min, c.max, 1, c.value, c.suffix, nullptr, nullptr);
    case VarItemTypeTimebox: return var_item_list_add_timebox(list, "v", c.min, c.max, 1, c.value, nullptr, nullptr);
    case VarItemTypeSelector:
        return var_item_list_add_selector(list, "v", kChoices, 3, (uint32_t)c.value, c.suffix, nullptr, nullptr);
    case VarItemTypeSwitch: return var_item_list_add_switch(list, "v", c.value != 0, nullptr, nullptr);
    }
    // Reached only with a type outside the four cases.
    return nullptr;
}

} // namespace

// Each step from a value, up and down, with the arrows disabled at the ends.
TEST(VarItemEditor, StepsAndLimits) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            changes.clear();
            VarItemList* list = var_item_list_alloc(main_root(gui, GuiDisplayIdBack));
            for(const StepCase& c : step_cases) {
                SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " by " << c.step << " from " << c.from);
                VarItem* item = var_item_list_add_spinbox(list, "n", c.min, c.max, c.step, c.from, nullptr, changed, &changes);
                VarItemEditor* ed = item->editor;
                // Cleared once the item exists, so that only calls made by the steps below are
                // counted.
                changes.clear();
                // The result tells whether the value moved: it is false when the value already
                // stood at the maximum, and such a refused step makes no call.
                EXPECT_EQ(var_item_editor_increment(ed), c.from < c.max);
                EXPECT_EQ(var_item_get_value(item), c.up);
                // Setting the value directly makes no callback. The count below relies on that: it
                // expects one call for each step that moved, so 1 for a start at either limit and
                // 2 for a start in between.
                var_item_set_value(item, c.from);
                EXPECT_EQ(var_item_editor_decrement(ed), c.from > c.min);
                EXPECT_EQ(var_item_get_value(item), c.down);
                EXPECT_EQ(changes.size(), size_t(c.from < c.max) + size_t(c.from > c.min)) << "a call per step";
                // The value is still the one after the downward step, so the left arrow must be
                // disabled exactly when that step ended on the minimum.
                EXPECT_EQ(lv_obj_has_state(ed->arrow_left, LV_STATE_DISABLED), c.down == c.min);
                var_item_set_value(item, c.max);
                EXPECT_TRUE(lv_obj_has_state(ed->arrow_right, LV_STATE_DISABLED));
                // At the maximum the left arrow has to be enabled again, unless the range holds a
                // single value and both directions are closed.
                EXPECT_FALSE(lv_obj_has_state(ed->arrow_left, LV_STATE_DISABLED) && c.min != c.max);
            }
            // Values are clamped into the range, a selector's to its last choice.
            VarItem* clamped = var_item_list_add_spinbox(list, "c", 1, 3, 1, 99, nullptr, nullptr, nullptr);
            EXPECT_EQ(var_item_get_value(clamped), 3);
            var_item_set_value(clamped, -99);
            EXPECT_EQ(var_item_get_value(clamped), 1);
            // Index 7 lies beyond the three choices and becomes 2, the last one. That is why the
            // next increment is refused and a decrement leads to "Mid".
            VarItem* sel = var_item_list_add_selector(list, "s", kChoices, 3, 7, nullptr, nullptr, nullptr);
            EXPECT_STREQ(var_item_get_text(sel), "High");
            EXPECT_FALSE(var_item_editor_increment(sel->editor));
            EXPECT_TRUE(var_item_editor_decrement(sel->editor));
            EXPECT_STREQ(var_item_get_text(sel), "Mid");
        });
    });
}

// The text of each kind of editor, with and without suffix and ∞.
TEST(VarItemEditor, Texts) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            VarItemList* list = var_item_list_alloc(main_root(gui, GuiDisplayIdBack));
            for(const TextCase& c : text_cases) {
                VarItem* item = add_case(list, c);
                // The item already has a text from its creation, so setting the flags has to renew
                // it: the value 0 with "%" must turn into the infinity sign without any further
                // step.
                var_item_set_flags(item, c.flags);
                EXPECT_STREQ(var_item_get_text(item), c.text) << "type " << int(c.type) << " value " << c.value;
            }
            // A step refreshes the text.
            VarItem* t = var_item_list_add_timebox(list, "t", 0, 120, 15, 45, nullptr, nullptr);
            // 45 plus 15 minutes is 60, shown as "1 h"; the next step gives 75, shown as "1:15".
            // The text changes form between two steps, so it has to be built anew each time.
            ASSERT_TRUE(var_item_editor_increment(t->editor));
            EXPECT_STREQ(var_item_get_text(t), "1 h");
            ASSERT_TRUE(var_item_editor_increment(t->editor));
            EXPECT_STREQ(var_item_get_text(t), "1:15");
        });
    });
}

// The front clips labels and fades them before the editor in narrower
// columns; the back ends them with dots in wider ones and draws no fader.
TEST(VarItemList, LooksByDisplay) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            const struct {
                GuiDisplayId d;
                lv_label_long_mode_t mode;
                bool fader;
                // `box_min` is the least width of the box around the label and `text_max` the
                // greatest width of the editor's text, both in pixels.
                int32_t box_min, text_max;
            } looks[] = {{GuiDisplayIdFront, LV_LABEL_LONG_MODE_CLIP, true, 28, 30},
                         {GuiDisplayIdBack, LV_LABEL_LONG_MODE_DOTS, false, 56, 58}};
            for(const auto& l : looks) {
                // Both rounds make the same calls and differ in the root they start from, so the
                // looks have to follow from the display the parent is on.
                VarItemList* list = var_item_list_alloc(main_root(gui, l.d));
                VarItem* item = var_item_list_add_switch(list, "Bluetooth", true, nullptr, nullptr);
                EXPECT_EQ(item->label_long_mode, l.mode);
                EXPECT_EQ(lv_label_get_long_mode(item->label), l.mode);
                EXPECT_EQ(item->do_draw_fader, l.fader);
                // Where no fader is drawn, none is created either, so code that uses the pointer
                // must expect null on the back display.
                EXPECT_EQ(item->fader != nullptr, l.fader);
                EXPECT_EQ(lv_obj_get_style_min_width(item->label_box, LV_PART_MAIN), l.box_min);
                EXPECT_EQ(lv_obj_get_style_max_width(item->editor->text, LV_PART_MAIN), l.text_max);
            }
        });
    });
}

// A value that is not one of the selector's choices is a programming error.
TEST(VarItemEditor, SelectorBeyondItsChoicesIsFatal) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            // Locked by hand and never unlocked: the device is expected to crash before the end of
            // the function.
            gui_lock(gui);
            VarItemList* list = var_item_list_alloc(main_root(gui, GuiDisplayIdBack));
            VarItem* sel = var_item_list_add_selector(list, "s", kChoices, 3, 0, nullptr, nullptr, nullptr);
            // Setting a value clamps it to the range first, so with the real maximum of 2 the 4
            // would simply become 2. Raising the maximum to 5 lets 4 through to the choice lookup,
            // which has three entries and must refuse it.
            sel->editor->max = 5; // as a corrupted editor would have it
            var_item_set_value(sel, 4);
            // Reached only if the device survived the call; the expected ending is a crash reset.
            ADD_FAILURE() << "accepted";
        },
        {}, device_test::expecting(Ending::CrashReset));
}

// Options in order, the focus moving between them without wrapping, the
// callback with the focused option and the dialog's user data; new options
// replace the old ones.
TEST(Dialog, OptionsKeysAndCallback) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        locked(gui, [&] {
            activations.clear();
            Dialog* d = dialog_alloc(main_root(gui, GuiDisplayIdBack));
            Widget* w = dialog_get_base(d);
            dialog_set_text(d, "Install the update?");
            dialog_set_text_sub(d, "2.1.0");
            const char* const yes_no[] = {"Yes", "No"};
            dialog_set_options(d, yes_no, 2);
            dialog_set_callback(d, activated, d);
            EXPECT_EQ(dialog_get_selected_option(d), 0u);
            // The first option already has the focus, so Down is consumed without moving.
            // Likewise, the second of the two Up presses below stays at the last option.
            EXPECT_TRUE(press(w, InputKeyDown));
            EXPECT_EQ(dialog_get_selected_option(d), 0u);
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_EQ(dialog_get_selected_option(d), 1u);
            // Children of the options box stand in the order of the options, so child 1 is "No".
            // The cast relies on the LVGL object being at the start of DialogOption.
            auto* no = reinterpret_cast<DialogOption*>(lv_obj_get_child(d->options_box, 1));
            EXPECT_TRUE(focused(no->arrow));
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_TRUE(dialog_select_option(d, 0));
            // Only options 0 and 1 exist. The refused call must leave the focus on option 0, which
            // the Start press below confirms by reporting 0.
            EXPECT_FALSE(dialog_select_option(d, 2));
            EXPECT_TRUE(press(w, InputKeyStart));
            EXPECT_FALSE(press(w, InputKeyBack));
            EXPECT_FALSE(press(w, InputKeyOk, InputTypeRepeat));
            EXPECT_THAT(activations, ElementsAre(std::make_pair(1u, (void*)d), std::make_pair(0u, (void*)d)));

            // Set before the options are replaced, so the new option has to pick up the colours
            // stored in the dialog. The second colour is the one for the focused state.
            dialog_set_option_colors(d, color_from_word(0xFF112233), color_from_word(0xFF445566));
            const char* const ok[] = {"OK"};
            dialog_set_options(d, ok, 1);
            // The old options must be gone from the focus group as well as from the box, or the
            // keys could still move the focus to one of them.
            EXPECT_EQ(lv_obj_get_child_count(d->options_box), 1u);
            EXPECT_EQ(lv_group_get_obj_count(d->group), 1u);
            auto* only = reinterpret_cast<DialogOption*>(lv_obj_get_child(d->options_box, 0));
            EXPECT_STREQ(lv_label_get_text(only->label), "OK");
            // The mask drops the top byte, which LVGL fills with the alpha value, and leaves red,
            // green and blue to compare.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(only->label, LV_PART_MAIN)) & 0xFFFFFF, 0x445566u)
                << "focused: the focused colour, inherited by the label";
            activations.clear();
            // With one option Up has nowhere to go, so Ok still reports option 0.
            EXPECT_TRUE(press(w, InputKeyUp));
            EXPECT_TRUE(press(w, InputKeyOk));
            EXPECT_THAT(activations, ElementsAre(std::make_pair(0u, (void*)d)));
            // An empty second text hides its label instead of leaving an empty line in the dialog.
            dialog_set_text_sub(d, "");
            EXPECT_TRUE(lv_obj_has_flag(d->text_sub, LV_OBJ_FLAG_HIDDEN));
            dialog_free(d);
        });
    });
}

// Ok on a dialog without options is a programming error.
TEST(Dialog, OkWithoutOptionsIsFatal) {
    EXPECT_ON_DEVICE(
        [] {
            Gui* gui = start_gui();
            gui_lock(gui);
            Dialog* d = dialog_alloc(main_root(gui, GuiDisplayIdFront));
            // An empty menu leaves Ok unconsumed, but a dialog treats it as fatal, so the result
            // is not looked at: the call is not expected to return.
            press(dialog_get_base(d), InputKeyOk);
            ADD_FAILURE() << "accepted";
        },
        {}, device_test::expecting(Ending::CrashReset));
}

namespace {

// Waits for the refresh and then compares one display with its own reference picture. Call it
// without the GUI lock: the GUI thread has to draw in the meantime, and `frame` takes the lock
// itself. The displays differ in size and pixel format, so each has its own branch and its own
// ending on the picture's name.
void snap(Gui* gui, GuiDisplayId d, const std::string& name) {
    settle();
    std::vector<uint8_t> f = frame(gui, d);
    if(d == GuiDisplayIdFront)
        EXPECT_SCREENSHOT(screenshot::Frame{f.data(), 72, 16, 0, screenshot::Format::RGB888}, ref_dir(), name + "_front", 8);
    else
        EXPECT_SCREENSHOT(screenshot::Frame{f.data(), 160, 80, 0, screenshot::Format::L8}, ref_dir(), name + "_back", 4);
}

const char* display_name(GuiDisplayId d) { return d == GuiDisplayIdFront ? "front" : "back"; }

} // namespace

// Each module on each display, its second entry focused (the scrollbar
// shows where), the value list with its second value being edited.
TEST(MenuModules, Pictures) {
    EXPECT_ON_DEVICE([] {
        Gui* gui = start_gui();
        for(GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            SCOPED_TRACE(display_name(d));
            Widget* root = main_root(gui, d);
            // Declared outside the locked block because the menu must outlive it: the picture is
            // taken with the lock released, and the next block frees the menu.
            Menu* menu;
            locked(gui, [&] {
                menu = menu_alloc(root);
                MenuItem* a = menu_add_item(menu, "Install", 0, nullptr, nullptr);
                menu_item_set_icon(a, &I_install_back_12x12);
                MenuItem* b = menu_add_item(menu, "Errors", 1, nullptr, nullptr);
                menu_item_set_icon(b, d == GuiDisplayIdFront ? &I_error_front_8x8 : &I_error_back_11x11);
                menu_item_set_sub_label(b, "3 new");
                menu_item_set_arrow_visible(b, true);
                for(const char* label : {"Settings", "About this device", "Restart"}) {
                    // These three items share index 2. That does no harm here, since only index 1
                    // is selected and no callback is set.
                    MenuItem* i = menu_add_item(menu, label, 2, nullptr, nullptr);
                    menu_item_set_arrow_visible(i, true);
                }
                menu_set_selected_item_index(menu, 1);
            });
            snap(gui, d, "menu");
            if(d == GuiDisplayIdFront) {
                // The front snaps: the thumb (16 / 5 items = 3 rows) stands
                // at (1 x (16 - 3) + 2) / 4 = row 3 for the second item.
                std::vector<uint8_t> f = frame(gui, d);
                std::string column;
                // Looks at the red byte of the last pixel in each row, where the scrollbar stands.
                // A row has 72 pixels of 3 bytes, so for row 3 this is byte (3 x 72 + 71) x 3 =
                // 861. Values above 200 count as lit.
                for(int y = 0; y < 16; y++) column += f[(y * 72 + 71) * 3] > 200 ? '#' : '.';
                EXPECT_EQ(column, "...###..........");
            }
            Submenu* sub;
            locked(gui, [&] {
                // Each module is freed before the next is created under the same root, so that a
                // picture shows one module alone.
                menu_free(menu);
                sub = submenu_alloc(root);
                submenu_add_item(sub, "Wireless networks", 0, nullptr, nullptr);
                SubmenuItem* b = submenu_add_item(sub, "Bluetooth devices paired", 1, nullptr, nullptr);
                submenu_item_set_auxiliary_text(b, "2");
                for(const char* label : {"Display", "Sound", "Power", "Storage"})
                    submenu_add_item(sub, label, 2, nullptr, nullptr);
                submenu_set_selected_item_index(sub, 1);
            });
            snap(gui, d, "submenu");
            VarItemList* list;
            locked(gui, [&] {
                submenu_free(sub);
                list = var_item_list_alloc(root);
                var_item_list_add_spinbox(list, "Brightness", 0, 100, 10, 70, "%", nullptr, nullptr);
                var_item_list_add_timebox(list, "Sleep after", 0, 240, 15, 90, nullptr, nullptr);
                var_item_list_add_selector(list, "Level", kChoices, 3, 0, nullptr, nullptr, nullptr);
                var_item_list_add_switch(list, "Wireless charging", true, nullptr, nullptr);
                // The value equals the maximum, so the flag set on the next line makes it read as
                // the infinity sign instead of "10".
                VarItem* limit = var_item_list_add_spinbox(list, "Limit", 0, 10, 1, 10, nullptr, nullptr, nullptr);
                var_item_set_flags(limit, VarItemEditorFlagInfiniteAtMax);
                var_item_list_set_selected_item_index(list, 1);
                // Opens the editor of the selected timebox, whose 90 minutes read "1:30", so that
                // the picture shows the edited look.
                press(var_item_list_get_base(list), InputKeyOk);
            });
            snap(gui, d, "var_item_list");
            locked(gui, [&] {
                var_item_list_free(list);
                Dialog* dialog = dialog_alloc(root);
                dialog_set_icon(dialog, d == GuiDisplayIdFront ? &I_error_front_8x8 : &I_error_back_11x11);
                dialog_set_text(dialog, d == GuiDisplayIdFront ? "Retry?" : "The card could not be read.");
                // The second text is given on the back display alone, which has 80 rows against 16
                // on the front.
                if(d == GuiDisplayIdBack) dialog_set_text_sub(dialog, "Code 3/42");
                const char* const options[] = {"Retry", "Cancel"};
                dialog_set_options(dialog, options, 2);
                dialog_select_option(dialog, 1);
            });
            snap(gui, d, "dialog");
            // Deletes the dialog through its parent, since its pointer was local to the block
            // above. The display's root is left empty for whatever comes next.
            locked(gui, [&] { lv_obj_clean(&root->obj); });
        }
    });
}
