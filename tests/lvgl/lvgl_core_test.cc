// Behaviour of objects, classes, events, styles, timers, animations,
// groups and scrolling, in virtual time.
#include "lv_test_support.h"

#include <string>
#include <vector>

namespace {

using lv_test::Display;

class Core : public lv_test::Fixture {};

// A record of what happened, in order.
std::vector<std::string> journal;

struct Base {
    lv_obj_t obj;
    int constructed_as_base;
};

struct Derived {
    Base base;
    int value;
};

void base_ctor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    journal.push_back(std::string("ctor base for ") + class_p->name + " as " + obj->class_p->name);
}
void base_dtor(const lv_obj_class_t*, lv_obj_t* obj) { journal.push_back(std::string("dtor base as ") + obj->class_p->name); }
void derived_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    journal.push_back("ctor derived");
    reinterpret_cast<Derived*>(obj)->value = 42;
}
void derived_dtor(const lv_obj_class_t*, lv_obj_t*) { journal.push_back("dtor derived"); }

extern const lv_obj_class_t base_class;
void base_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_result_t res = lv_obj_event_base(&base_class, e);
    if(res != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_CHILD_CREATED)
        journal.push_back(std::string("child created on ") + lv_event_get_current_target_obj(e)->class_p->name);
}

const lv_obj_class_t base_class = {&lv_obj_class, base_ctor, base_dtor, base_event, nullptr, "base", lv_pct(100),
                                   lv_pct(100), 0, 0, sizeof(Base), LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
const lv_obj_class_t derived_class = {&base_class, derived_ctor, derived_dtor, nullptr, nullptr, "derived",
                                      LV_SIZE_CONTENT, 0, 0, 0, sizeof(Derived), LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

lv_obj_t* create(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(o);
    return o;
}

void theme_apply(lv_theme_t*, lv_obj_t* obj) { journal.push_back(std::string("theme for ") + obj->class_p->name); }

void on_display_create(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    journal.push_back(std::string("display create ") + obj->class_p->name);
    EXPECT_EQ(lv_event_get_target(e), lv_event_get_user_data(e));
}

// Constructors run base first with the object standing as that base; the
// theme runs before them (for the base class too when the class chain is
// theme-inheritable); the display hears of the object when it is complete;
// destructors run most derived first; sizes default along the chain.
TEST_F(Core, ClassChainThemeAndCreateEvent) {
    Display d(40, 20, LV_COLOR_FORMAT_L8);
    lv_theme_t theme{};
    theme.apply_cb = theme_apply;
    lv_display_set_theme(d.disp, &theme);
    lv_display_add_event_cb(d.disp, on_display_create, LV_EVENT_CREATE, d.disp);
    journal.clear();
    lv_obj_t* parent = create(&base_class, d.screen());
    lv_obj_t* obj = create(&derived_class, parent);
    EXPECT_EQ(reinterpret_cast<Derived*>(obj)->value, 42);
    const std::vector<std::string> expect = {
        "theme for base",
        "ctor base for base as base",
        "display create base",
        "theme for base",
        "theme for derived",
        "ctor base for derived as base",
        "ctor derived",
        "display create derived",
        "child created on base",
    };
    EXPECT_EQ(journal, expect);
    lv_obj_update_layout(d.screen());
    EXPECT_EQ(lv_obj_get_width(parent), 40);  // 100 % of the screen
    EXPECT_EQ(lv_obj_get_width(obj), 0);      // content, nothing in it
    EXPECT_EQ(lv_obj_get_height(obj), 20);    // the base class's 100 %
    EXPECT_TRUE(lv_obj_has_class(obj, &base_class));
    EXPECT_TRUE(lv_obj_check_type(obj, &derived_class));
    EXPECT_FALSE(lv_obj_check_type(obj, &base_class));

    journal.clear();
    lv_obj_delete(parent);
    const std::vector<std::string> gone = {"dtor derived", "dtor base as base", "dtor base as base"};
    EXPECT_EQ(journal, gone);
}

void note_event(lv_event_t* e) {
    const char* who = static_cast<const char*>(lv_event_get_user_data(e));
    journal.push_back(std::string(who) + " " + std::to_string(lv_event_get_code(e)));
}

// Deleting deletes the children first, each told before its destructor;
// CHILD_CREATED bubbles to every ancestor, other events only with the
// bubble flag.
TEST_F(Core, DeleteOrderAndBubbling) {
    Display d(40, 20, LV_COLOR_FORMAT_L8);
    lv_obj_t* a = lv_obj_create(d.screen());
    lv_obj_t* b = lv_obj_create(a);
    lv_obj_add_event_cb(a, note_event, LV_EVENT_CHILD_CREATED, (void*)"a");
    lv_obj_add_event_cb(b, note_event, LV_EVENT_CHILD_CREATED, (void*)"b");
    journal.clear();
    lv_obj_create(b);
    std::vector<std::string> expect = {"b " + std::to_string(LV_EVENT_CHILD_CREATED),
                                       "a " + std::to_string(LV_EVENT_CHILD_CREATED)};
    EXPECT_EQ(journal, expect);

    journal.clear();
    lv_obj_add_event_cb(a, note_event, LV_EVENT_VALUE_CHANGED, (void*)"a");
    lv_obj_send_event(b, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_TRUE(journal.empty());
    lv_obj_add_flag(b, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_send_event(b, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(journal.size(), 1u);

    lv_obj_t* c = lv_obj_get_child(b, 0);
    lv_obj_add_event_cb(a, note_event, LV_EVENT_DELETE, (void*)"a");
    lv_obj_add_event_cb(b, note_event, LV_EVENT_DELETE, (void*)"b");
    lv_obj_add_event_cb(c, note_event, LV_EVENT_DELETE, (void*)"c");
    journal.clear();
    lv_obj_delete(a);
    std::string del = " " + std::to_string(LV_EVENT_DELETE);
    expect = {"a" + del, "b" + del, "c" + del};
    EXPECT_EQ(journal, expect);
    EXPECT_EQ(lv_obj_get_child_count(d.screen()), 0u);
}

// A callback that deletes its own object ends the send with INVALID and
// touches nothing afterwards.
TEST_F(Core, DeleteInOwnEvent) {
    Display d(40, 20, LV_COLOR_FORMAT_L8);
    lv_obj_t* a = lv_obj_create(d.screen());
    lv_obj_add_event_cb(
        a, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(a, note_event, LV_EVENT_CLICKED, (void*)"never");
    journal.clear();
    EXPECT_EQ(lv_obj_send_event(a, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(lv_obj_get_child_count(d.screen()), 0u);
}

// The style of the highest matching state wins; among equal states the
// local style, then the style added last; text properties inherit.
TEST_F(Core, StylePrecedenceAndInheritance) {
    Display d(40, 20, LV_COLOR_FORMAT_L8);
    lv_style_t normal, focused, later;
    lv_style_init(&normal);
    lv_style_init(&focused);
    lv_style_init(&later);
    lv_style_set_text_color(&normal, lv_color_hex(0x111111));
    lv_style_set_text_color(&focused, lv_color_hex(0x222222));
    lv_style_set_text_color(&later, lv_color_hex(0x333333));
    lv_obj_t* parent = lv_obj_create(d.screen());
    lv_obj_t* child = lv_label_create(parent);
    lv_obj_add_style(parent, &normal, 0);
    lv_obj_add_style(parent, &focused, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, 0)), 0xFF111111u);
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, 0)), 0xFF222222u);
    lv_obj_add_style(parent, &later, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(parent, 0)), 0xFF333333u);
    lv_obj_set_style_text_color(parent, lv_color_hex(0x444444), LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(parent, 0)), 0xFF444444u);
    lv_obj_remove_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(parent, 0)), 0xFF111111u);
    // Not inherited: background opacity falls back to its default.
    lv_style_set_bg_opa(&normal, LV_OPA_50);
    lv_obj_report_style_change(&normal);
    EXPECT_EQ(lv_obj_get_style_bg_opa(parent, 0), LV_OPA_50);
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), LV_OPA_TRANSP);
    lv_obj_delete(parent);
    lv_style_reset(&normal);
    lv_style_reset(&focused);
    lv_style_reset(&later);
}

int timer_runs = 0;
void count_timer(lv_timer_t*) { timer_runs++; }

// Period, repeat count (then deleted), pause and resume, ready, and a
// timer deleting itself in its callback.
TEST_F(Core, TimersInVirtualTime) {
    timer_runs = 0;
    lv_timer_t* t = lv_timer_create(count_timer, 100, nullptr);
    lv_test::advance(99);
    EXPECT_EQ(timer_runs, 0);
    lv_test::advance(1);
    EXPECT_EQ(timer_runs, 1);
    lv_test::advance(250);
    EXPECT_EQ(timer_runs, 3);
    lv_timer_pause(t);
    lv_test::advance(500);
    EXPECT_EQ(timer_runs, 3);
    lv_timer_resume(t);
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ(timer_runs, 4);
    lv_timer_set_repeat_count(t, 2);
    lv_test::advance(1000);
    EXPECT_EQ(timer_runs, 6);
    EXPECT_EQ(lv_timer_get_next(nullptr), lv_anim_get_timer()); // deleted after its runs; the animation timer remains

    int self_runs = 0;
    lv_timer_t* self = lv_timer_create(
        [](lv_timer_t* tm) {
            (*static_cast<int*>(lv_timer_get_user_data(tm)))++;
            lv_timer_delete(tm);
        },
        10, &self_runs);
    (void)self;
    lv_test::advance(100);
    EXPECT_EQ(self_runs, 1);
    // Without auto delete a finished timer is paused instead.
    // A timer that waits for ever runs when made ready, then waits again.
    timer_runs = 0;
    lv_timer_t* forever = lv_timer_create(count_timer, 0xFFFFFFFF, nullptr);
    lv_test::advance(100);
    EXPECT_EQ(timer_runs, 0);
    lv_timer_ready(forever);
    lv_test::advance(1);
    lv_test::advance(100);
    EXPECT_EQ(timer_runs, 1);
    lv_timer_delete(forever);
    lv_timer_t* kept = lv_timer_create(count_timer, 10, nullptr);
    lv_timer_set_repeat_count(kept, 1);
    lv_timer_set_auto_delete(kept, false);
    lv_test::advance(50);
    EXPECT_TRUE(lv_timer_get_paused(kept));
    lv_timer_delete(kept);
}

std::vector<int32_t> anim_values;
void record_value(void*, int32_t v) { anim_values.push_back(v); }

// Values along the path at the animation timer's steps, a delay, repeats
// with their pause, play-back, and the ease-out path ahead of linear.
TEST_F(Core, AnimationsInVirtualTime) {
    static int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record_value);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 50);
    anim_values.clear();
    lv_anim_start(&a);
    EXPECT_EQ(anim_values, std::vector<int32_t>{0}); // applied early, before the delay
    // The animation timer steps every 16 ms: its sixth step is 46 ms past the delay.
    lv_test::advance(96);
    ASSERT_FALSE(anim_values.empty());
    EXPECT_NEAR(anim_values.back(), 46, 1);
    lv_test::advance(200);
    EXPECT_EQ(anim_values.back(), 100);
    EXPECT_EQ(lv_anim_count_running(), 0);

    // Two runs with a 100 ms pause, the second played back.
    lv_anim_set_delay(&a, 0);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_repeat_delay(&a, 100);
    lv_anim_set_playback_duration(&a, 100);
    anim_values.clear();
    lv_anim_start(&a);
    lv_test::advance(144); // 100 ms forward, then 44 ms of the play-back
    EXPECT_NEAR(anim_values.back(), 56, 1);
    lv_test::advance(1000);
    EXPECT_EQ(anim_values.back(), 0);
    EXPECT_EQ(lv_anim_count_running(), 0);

    // Ease-out is ahead of linear in the first half.
    lv_anim_set_repeat_count(&a, 1);
    lv_anim_set_playback_duration(&a, 0);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    anim_values.clear();
    lv_anim_start(&a);
    lv_test::advance(32);
    EXPECT_GT(anim_values.back(), 32 + 10);
    EXPECT_TRUE(lv_anim_delete(&var, record_value));
    EXPECT_EQ(lv_anim_count_running(), 0);
}

// Next and previous focus, without wrap-around at the ends; the focused
// object has the focused state, the others not.
TEST_F(Core, FocusGroups) {
    Display d(40, 20, LV_COLOR_FORMAT_L8);
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    lv_obj_t* items[3];
    for(auto& it : items) {
        it = lv_obj_create(d.screen());
        lv_group_add_obj(g, it);
    }
    EXPECT_EQ(lv_group_get_focused(g), items[0]);
    EXPECT_TRUE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items[2]);
    EXPECT_FALSE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), items[1]);
    lv_group_set_wrap(g, true);
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items[0]);
    // Deleting the focused object moves the focus.
    lv_obj_delete(items[0]);
    EXPECT_EQ(lv_group_get_obj_count(g), 2u);
    EXPECT_NE(lv_group_get_focused(g), nullptr);
    lv_group_delete(g);
}

// Bounded scrolling stops at the content's ends; scroll snapping brings the
// focused child to the centre.
TEST_F(Core, ScrollBoundedAndSnap) {
    Display d(40, 40, LV_COLOR_FORMAT_L8);
    lv_obj_t* list = lv_obj_create(d.screen());
    lv_obj_set_size(list, 40, 30);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* rows[6];
    for(auto& r : rows) {
        r = lv_obj_create(list);
        lv_obj_set_size(r, 40, 10);
    }
    lv_obj_update_layout(list);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 30);
    lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    lv_obj_scroll_by_bounded(list, 0, 12, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 18);
    lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);

    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    lv_obj_scroll_to_view(rows[3], LV_ANIM_OFF);
    EXPECT_EQ((rows[3]->coords.y1 + rows[3]->coords.y2) / 2, (list->coords.y1 + list->coords.y2) / 2);
    // An animated scroll ends in the same place, in virtual time.
    lv_obj_scroll_to_view(rows[1], LV_ANIM_ON);
    lv_test::advance(500, 8);
    EXPECT_EQ((rows[1]->coords.y1 + rows[1]->coords.y2) / 2, (list->coords.y1 + list->coords.y2) / 2);
}

// The display is redrawn by its refresh timer, at most every 16 ms, and
// only when something changed; the flush gets the whole buffer.
TEST_F(Core, RefreshTimerAndFlush) {
    Display d(20, 10, LV_COLOR_FORMAT_L8);
    lv_test::advance(16);
    int after_first = d.flushes;
    EXPECT_EQ(after_first, 1);
    lv_test::advance(96); // to t = 112, just after a refresh
    EXPECT_EQ(d.flushes, after_first);
    lv_obj_t* o = lv_obj_create(d.screen());
    lv_obj_set_size(o, 4, 4);
    lv_obj_set_pos(o, 3, 2);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_test::advance(15);
    EXPECT_EQ(d.flushes, after_first);
    lv_test::advance(1);
    EXPECT_EQ(d.flushes, after_first + 1);
    EXPECT_EQ(d.l8(3, 2), 255); // white background by default
    EXPECT_EQ(d.l8(2, 2), 0);   // a transparent screen shows black
    // Where it was made (at the parent's origin, 4 x 4) and where it went.
    EXPECT_EQ(d.last_area.x1, 0);
    EXPECT_EQ(d.last_area.y1, 0);
    EXPECT_EQ(d.last_area.x2, 6);
    EXPECT_EQ(d.last_area.y2, 5);
}

// Mixing rounds down: white at opacity 51 over black is 50 in an L8 frame,
// green at 223 over black 0xDE in an RGB888 frame.
TEST_F(Core, BlendRounding) {
    Display l8(4, 4, LV_COLOR_FORMAT_L8);
    Display rgb(4, 4, LV_COLOR_FORMAT_RGB888);
    for(Display* d : {&l8, &rgb}) {
        lv_obj_set_style_bg_color(d->screen(), lv_color_black(), 0);
        lv_obj_set_style_bg_opa(d->screen(), LV_OPA_COVER, 0);
        lv_obj_t* o = lv_obj_create(d->screen());
        lv_obj_set_size(o, 4, 4);
        lv_obj_set_style_bg_color(o, d == &l8 ? lv_color_white() : lv_color_hex(0x00FF00), 0);
        lv_obj_set_style_bg_opa(o, d == &l8 ? 51 : 223, 0);
        d->redraw();
    }
    EXPECT_EQ(l8.l8(1, 1), 50);
    EXPECT_EQ(rgb.rgb(1, 1), 0x00DE00u);
}

// A floating object aligned outside a child of a flex row before the layout
// ran is put right by one realignment on the row's LAYOUT_CHANGED.
TEST_F(Core, FloatingAlignToAfterLayout) {
    Display d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* row = lv_obj_create(d.screen());
    lv_obj_set_size(row, 72, 9);
    lv_obj_set_style_pad_left(row, 3, 0);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* grow = lv_label_create(row);
    lv_label_set_text(grow, "Installing");
    lv_obj_set_flex_grow(grow, 1);
    lv_obj_t* pct = lv_label_create(row);
    lv_label_set_text(pct, "42%");
    static lv_obj_t* fader;
    static lv_obj_t* target;
    fader = lv_obj_create(row);
    target = pct;
    lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_size(fader, 10, lv_pct(100));
    lv_obj_align_to(fader, pct, LV_ALIGN_OUT_LEFT_MID, 0, 0);
    lv_obj_add_event_cb(
        row,
        [](lv_event_t* e) {
            lv_obj_align_to(fader, target, LV_ALIGN_OUT_LEFT_MID, 0, 0);
            lv_obj_remove_event_cb_with_user_data(lv_event_get_current_target_obj(e), nullptr, nullptr);
        },
        LV_EVENT_LAYOUT_CHANGED, nullptr);
    lv_obj_update_layout(d.screen());
    EXPECT_EQ(fader->coords.x2, pct->coords.x1 - 1);
    EXPECT_EQ(fader->coords.y1, pct->coords.y1 + lv_obj_get_height(pct) / 2 - lv_obj_get_height(fader) / 2);
    EXPECT_EQ(lv_obj_get_height(fader), 9); // a floating child's 100 % is its parent's height
    EXPECT_EQ(pct->coords.x2, row->coords.x2); // the label that grows pushes the other to the end
    EXPECT_EQ(lv_obj_get_event_count(row), 0u);
}

} // namespace
