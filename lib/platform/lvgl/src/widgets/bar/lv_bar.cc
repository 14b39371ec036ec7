/*
 * Draws a value as a filled strip inside the object's padding and border, and can animate changes
 * to it. The setters store the target at once and start an animation that moves only a progress
 * number in a record inside the bar. Each animation step invalidates the object, and the draw
 * event then blends the record's start and end by that progress. The start value has a record of
 * its own, which is used in range mode.
 */
#include "../../lv_internal.h"

#include <cstddef>

#define MY_CLASS (&lv_bar_class)

namespace {

// Marks a record with no animation, so the stored value is shown; while one runs the state goes
// from 0 to ANIM_STATE_END.
constexpr int32_t ANIM_STATE_INV = -1;
// A power of two, so that shown_value can divide by shifting 8 bits and lands exactly on the end
// value.
constexpr int32_t ANIM_STATE_END = 256;

void bar_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->start_value = 0;
    bar->cur_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->orientation = LV_BAR_ORIENTATION_AUTO;
    bar->cur_value_anim = {0, 0, ANIM_STATE_INV};
    bar->start_value_anim = {0, 0, ANIM_STATE_INV};
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_CHAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// The value animations run on the records inside the bar, not on the object.
void bar_destructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    // Left running, an animation would write its state into the bar's memory after the bar is
    // gone.
    lv_anim_delete(&bar->cur_value_anim, nullptr);
    lv_anim_delete(&bar->start_value_anim, nullptr);
}

bool is_hor(lv_obj_t * obj) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    if(bar->orientation == LV_BAR_ORIENTATION_HORIZONTAL) return true;
    if(bar->orientation == LV_BAR_ORIENTATION_VERTICAL) return false;
    // With automatic orientation the longer side decides, and a square bar counts as horizontal.
    return lv_obj_get_width(obj) >= lv_obj_get_height(obj);
}

// Going from 20 to 80 at state 128 this gives 20 + (60 * 128 >> 8) = 50. The product is taken in
// 64 bits so that a wide range does not overflow it.
int32_t shown_value(const lv_bar_anim_t & a, int32_t value) {
    if(a.anim_state == ANIM_STATE_INV) return value;
    return a.anim_start + (int32_t)(((int64_t)(a.anim_end - a.anim_start) * a.anim_state) >> 8);
}

void draw_indicator(lv_obj_t * obj, lv_layer_t * layer) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    int32_t range = bar->max_value - bar->min_value;
    // Equal bounds would divide by zero below, so no indicator is drawn.
    if(range <= 0) return;
    lv_area_t area;
    lv_obj_get_coords(obj, &area);
    area.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    area.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    area.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    area.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    int32_t cur = LV_CLAMP(bar->min_value, shown_value(bar->cur_value_anim, bar->cur_value), bar->max_value);
    int32_t start = bar->mode == LV_BAR_MODE_RANGE ? shown_value(bar->start_value_anim, bar->start_value) : bar->min_value;
    // The strip grows from zero, or from the nearest bound when zero is out of range: 10 to 50
    // starts at 10.
    if(bar->mode == LV_BAR_MODE_SYMMETRICAL) start = LV_CLAMP(bar->min_value, 0, bar->max_value);
    int32_t lo = LV_MIN(start, cur) - bar->min_value;
    int32_t hi = LV_MAX(start, cur) - bar->min_value;
    bool hor = is_hor(obj);
    int32_t len = hor ? lv_area_get_width(&area) : lv_area_get_height(&area);
    // Offsets in pixels along the bar. In symmetrical mode with range -50 to 50, value 25 and 200
    // pixels, lo is 50 and hi is 75, giving a = 100 and b = 150.
    int32_t a = (int32_t)(((int64_t)lo * len) / range);
    int32_t b = (int32_t)(((int64_t)hi * len) / range);
    if(b <= a) return;
    if(hor) {
        int32_t x1 = area.x1;
        area.x1 = x1 + a;
        // Area coordinates are inclusive, hence the -1: offsets 100 and 150 cover 50 pixels, x1 +
        // 100 to x1 + 149.
        area.x2 = x1 + b - 1;
    }
    else {
        // Vertical bars fill upwards, so offsets count back from the bottom edge: with y2 at 199,
        // offsets 100 and 150 cover rows 50 to 99.
        int32_t y2 = area.y2;
        area.y2 = y2 - a;
        area.y1 = y2 - b + 1;
    }
    bar->indic_area = area;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(layer, &dsc, &area);
}

void bar_event(const lv_obj_class_t *, lv_event_t * e) {
    lv_result_t res = lv_obj_event_base(MY_CLASS, e);
    // The base handler may have deleted the object, which must not be touched after that.
    if(res != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    if(code == LV_EVENT_DRAW_MAIN) draw_indicator(obj, lv_event_get_layer(e));
    else if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        lv_event_set_ext_draw_size(e, lv_obj_calculate_ext_draw_size(obj, LV_PART_INDICATOR));
    }
}

// Steps back from a record inside the bar to the bar itself; offset must be that of the very field
// var points to.
lv_bar_t * bar_of(void * var, size_t offset) {
    return reinterpret_cast<lv_bar_t *>(static_cast<uint8_t *>(var) - offset);
}

void anim_cb(void * var, int32_t v) {
    static_cast<lv_bar_anim_t *>(var)->anim_state = v;
    lv_obj_invalidate(&bar_of(var, offsetof(lv_bar_t, cur_value_anim))->obj);
}

void start_anim_cb(void * var, int32_t v) {
    static_cast<lv_bar_anim_t *>(var)->anim_state = v;
    lv_obj_invalidate(&bar_of(var, offsetof(lv_bar_t, start_value_anim))->obj);
}

// Runs when the animation is deleted, after which drawing goes back to the stored value.
void anim_completed(lv_anim_t * a) {
    lv_bar_anim_t * s = static_cast<lv_bar_anim_t *>(a->var);
    s->anim_state = ANIM_STATE_INV;
}

void set_animated(lv_obj_t * obj, int32_t new_value, int32_t * value_ptr, lv_bar_anim_t * anim, lv_anim_enable_t en,
                  lv_anim_exec_xcb_t exec) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(en == LV_ANIM_OFF || duration == 0) {
        // A running animation has to go first, or its next step would set the state again and
        // bring back the old movement.
        lv_anim_delete(anim, exec);
        anim->anim_state = ANIM_STATE_INV;
        *value_ptr = new_value;
        lv_obj_invalidate(obj);
        return;
    }
    // Starts from what is on screen, so a change midway does not jump: halfway from 0 to 100, a
    // new value of 20 moves from 50. It has to be read before the stored value is overwritten.
    int32_t from = anim->anim_state == ANIM_STATE_INV ? *value_ptr : shown_value(*anim, *value_ptr);
    // lv_bar_set_range leaves a running animation's ends alone, so the shown value can lie below a
    // newer minimum.
    if(from < bar->min_value) from = bar->min_value;
    *value_ptr = new_value;
    anim->anim_start = from;
    anim->anim_end = new_value;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, anim);
    // Animates the progress and not the value, so the same steps serve a range of any width.
    lv_anim_set_values(&a, 0, ANIM_STATE_END);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_deleted_cb(&a, anim_completed);
    lv_anim_set_duration(&a, duration);
    lv_anim_start(&a);
}

}  // namespace

extern "C" {

// Fields are set by position and must keep the order of the class record. The instance size covers
// the whole lv_bar_t, which the casts from lv_obj_t rely on, and the last field makes a theme
// treat a bar only as its own class.
const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,   bar_constructor, bar_destructor,
    bar_event,       nullptr,         "bar",
    LV_DPI_DEF * 2,  LV_DPI_DEF / 10, LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,   sizeof(lv_bar_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_bar_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    if(bar->mode == LV_BAR_MODE_RANGE && value < bar->start_value) value = bar->start_value;
    // The stored value is the target, so asking for it again leaves a running animation as it is.
    if(bar->cur_value == value) return;
    set_animated(obj, value, &bar->cur_value, &bar->cur_value_anim, anim, anim_cb);
}

void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    if(bar->mode != LV_BAR_MODE_RANGE) return;
    // The start cannot pass the current value, so raise the value first: with the value at 10, a
    // start of 40 becomes 10.
    start_value = LV_CLAMP(bar->min_value, start_value, bar->cur_value);
    if(bar->start_value == start_value) return;
    set_animated(obj, start_value, &bar->start_value, &bar->start_value_anim, anim, start_anim_cb);
}

void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    if(min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    bar->min_value = min;
    bar->max_value = max;
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    // Uses the value clamped just above, which keeps min <= start <= value <= max. With start 10
    // and value 100, a range of 20 to 80 gives 20 and 80.
    bar->start_value = LV_CLAMP(min, bar->start_value, bar->cur_value);
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode) {
    lv_bar_t * bar = reinterpret_cast<lv_bar_t *>(obj);
    bar->mode = mode;
    if(mode != LV_BAR_MODE_RANGE) bar->start_value = bar->min_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t orientation) {
    reinterpret_cast<lv_bar_t *>(obj)->orientation = orientation;
    lv_obj_invalidate(obj);
}

// Returns the target even while an animation still shows something in between.
int32_t lv_bar_get_value(const lv_obj_t * obj) { return reinterpret_cast<const lv_bar_t *>(obj)->cur_value; }
int32_t lv_bar_get_start_value(const lv_obj_t * obj) { return reinterpret_cast<const lv_bar_t *>(obj)->start_value; }
int32_t lv_bar_get_min_value(const lv_obj_t * obj) { return reinterpret_cast<const lv_bar_t *>(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t * obj) { return reinterpret_cast<const lv_bar_t *>(obj)->max_value; }
lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj) { return reinterpret_cast<lv_bar_t *>(obj)->mode; }
lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t * obj) { return reinterpret_cast<lv_bar_t *>(obj)->orientation; }
bool lv_bar_is_symmetrical(lv_obj_t * obj) { return reinterpret_cast<lv_bar_t *>(obj)->mode == LV_BAR_MODE_SYMMETRICAL; }

}  // extern "C"
