/*
 * Scrolls an object by shifting its children and keeping the total shift in spec_attr->scroll.
 * That shift is negative once the content has moved left or up, and the getters flip its sign to
 * give a scroll position. Requests to reach a position, show an object or snap to a child are
 * turned into a relative step for lv_obj_scroll_by, which either starts one animation per axis or
 * moves at once. Both ways end in lv_obj_scroll_by_raw, the one place that changes the shift. The
 * scrollbar geometry is worked out afresh from the scroll position and the content that reaches
 * past the box.
 */
#include "../lv_internal.h"

namespace {

// Milliseconds. anim_time keeps each scroll animation within these two limits.
constexpr uint32_t SCROLL_ANIM_TIME_MIN = 200;
constexpr uint32_t SCROLL_ANIM_TIME_MAX = 400;

// v is the shift to reach, not a step. Adding the scroll position, which is the negated shift,
// leaves the difference: with a shift of -30 and v = -50 the step is -50 + 30 = -20.
void scroll_x_anim(void * obj, int32_t v) {
    lv_obj_t * o = static_cast<lv_obj_t *>(obj);
    lv_obj_scroll_by_raw(o, v + lv_obj_get_scroll_x(o), 0);
}

void scroll_y_anim(void * obj, int32_t v) {
    lv_obj_t * o = static_cast<lv_obj_t *>(obj);
    lv_obj_scroll_by_raw(o, 0, v + lv_obj_get_scroll_y(o));
}

// Set as the deleted callback, so the end event is sent when an animation finishes and also when
// lv_anim_delete cuts it short.
void scroll_end_cb(lv_anim_t * a) {
    // An animation deleted together with its object must not touch it.
    lv_obj_t * obj = static_cast<lv_obj_t *>(a->var);
    if(obj->is_deleting) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Handlers get the animation as the event parameter here, but nullptr when the scroll is not
// animated, so they must check it before use.
void scroll_start_cb(lv_anim_t * a) {
    lv_obj_send_event(static_cast<lv_obj_t *>(a->var), LV_EVENT_SCROLL_BEGIN, a);
}

// The speed is half the display's resolution per second. On a 320 pixel axis that is 160 pixels
// per second: 40 pixels take 250 ms, 10 pixels are raised to 200 ms and 100 pixels are cut to 400
// ms. LV_MAX keeps the speed from becoming zero.
uint32_t anim_time(const lv_obj_t * obj, int32_t distance, bool hor) {
    lv_display_t * d = lv_obj_get_display(obj);
    int32_t res = d ? (hor ? lv_display_get_horizontal_resolution(d) : lv_display_get_vertical_resolution(d)) : 100;
    uint32_t speed = (uint32_t)LV_MAX(res >> 1, 1);
    uint32_t t = lv_anim_speed_to_time(speed, 0, distance);
    return LV_CLAMP(SCROLL_ANIM_TIME_MIN, t, SCROLL_ANIM_TIME_MAX);
}

// How far the parent must scroll along one axis so that area (absolute,
// already moved by `done`) is inside its content box, snapped as the parent
// snaps.
int32_t axis_scroll(lv_obj_t * parent, const lv_area_t * area, int32_t done, bool hor) {
    int32_t p1 = hor ? parent->coords.x1 : parent->coords.y1;
    int32_t p2 = hor ? parent->coords.x2 : parent->coords.y2;
    int32_t pad_start = hor ? lv_obj_get_style_pad_left(parent, LV_PART_MAIN) : lv_obj_get_style_pad_top(parent, LV_PART_MAIN);
    int32_t pad_end = hor ? lv_obj_get_style_pad_right(parent, LV_PART_MAIN) : lv_obj_get_style_pad_bottom(parent, LV_PART_MAIN);
    int32_t a1 = hor ? area->x1 : area->y1;
    int32_t a2 = hor ? area->x2 : area->y2;
    // Positive when the area starts before the content box; end_diff is positive when it ends
    // after the box. For a box of 0..99 and an area of 110..129, start_diff is -110 and end_diff
    // is 30, so the step is -30 and the area lands on 80..99.
    int32_t start_diff = p1 + pad_start - a1 - done;
    int32_t end_diff = -(p2 - pad_end - a2 - done);
    int32_t scroll = 0;
    // The area covers the whole box or fits it exactly, so no step would show more of it.
    if(start_diff >= 0 && end_diff >= 0) scroll = 0;
    else if(start_diff > 0) {
        scroll = start_diff;
        // A step larger than the content hidden on this side is dropped as a whole, not shortened.
        if((hor ? lv_obj_get_scroll_left(parent) : lv_obj_get_scroll_top(parent)) - scroll < 0) scroll = 0;
    }
    else if(end_diff > 0) {
        scroll = -end_diff;
        if((hor ? lv_obj_get_scroll_right(parent) : lv_obj_get_scroll_bottom(parent)) + scroll < 0) scroll = 0;
    }
    // The step found so far cancels out in each case, so a snapping parent lines up even an area
    // that was already visible.
    switch(hor ? lv_obj_get_scroll_snap_x(parent) : lv_obj_get_scroll_snap_y(parent)) {
        case LV_SCROLL_SNAP_START: scroll += p1 + pad_start - (a1 + scroll); break;
        case LV_SCROLL_SNAP_END: scroll += p2 - pad_end - (a2 + scroll); break;
        case LV_SCROLL_SNAP_CENTER: {
            // Middle of the content box. For a parent of 0..99 with paddings of 10 the goal is 50;
            // an area of 20..39 has its middle at 30, so the step is 20.
            int32_t goal = p1 + pad_start + (p2 - p1 + 1) / 2 - (pad_start + pad_end) / 2;
            scroll += goal - ((a2 - a1 + 1) / 2 + a1 + scroll);
            break;
        }
        default: break;
    }
    return scroll;
}

// Moves the parent of child so that area (absolute) is visible in it.
void scroll_area_into_view(const lv_area_t * area, lv_obj_t * child, lv_point_t * scroll_value,
                           lv_anim_enable_t anim_en) {
    lv_obj_t * parent = child->parent;
    // scroll_value stays as it is, so the recursive caller simply goes on to the next ancestor.
    if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_dir_t scroll_dir = lv_obj_get_scroll_dir(parent);
    int32_t y_scroll = axis_scroll(parent, area, scroll_value->y, false);
    int32_t x_scroll = axis_scroll(parent, area, scroll_value->x, true);
    // A negative step moves the content left or up and needs LV_DIR_LEFT or LV_DIR_TOP; a positive
    // one needs LV_DIR_RIGHT or LV_DIR_BOTTOM.
    if((scroll_dir & LV_DIR_LEFT) == 0 && x_scroll < 0) x_scroll = 0;
    if((scroll_dir & LV_DIR_RIGHT) == 0 && x_scroll > 0) x_scroll = 0;
    if((scroll_dir & LV_DIR_TOP) == 0 && y_scroll < 0) y_scroll = 0;
    if((scroll_dir & LV_DIR_BOTTOM) == 0 && y_scroll > 0) y_scroll = 0;
    // An animated step has not moved the coordinates yet, so it is carried along for the next
    // ancestor. Without animation the area has already moved, and adding the step would count it
    // twice.
    scroll_value->x += anim_en ? x_scroll : 0;
    scroll_value->y += anim_en ? y_scroll : 0;
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim_en);
}

// How far the content reaches past the end of the content box along one
// axis (bottom or right): the children, or the object's own content.
int32_t content_past_end(lv_obj_t * obj, bool hor) {
    // Stands for "no child counted" and loses against the object's own content in the final
    // LV_MAX.
    int32_t child_res = LV_COORD_MIN;
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        int32_t end = hor ? child->coords.x2 + lv_obj_get_style_margin_right(child, LV_PART_MAIN)
                          : child->coords.y2 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        child_res = LV_MAX(child_res, end);
    }
    int32_t pad_start = hor ? lv_obj_get_style_pad_left(obj, LV_PART_MAIN) : lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    int32_t pad_end = hor ? lv_obj_get_style_pad_right(obj, LV_PART_MAIN) : lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // Child coordinates already include the scroll shift, so the distance to the inner end of the
    // box is enough. The result is negative when the content stops short of that end.
    if(child_res != LV_COORD_MIN) child_res -= (hor ? obj->coords.x2 : obj->coords.y2) - pad_end - border;
    int32_t self = hor ? lv_obj_get_self_width(obj) : lv_obj_get_self_height(obj);
    self -= (hor ? lv_obj_get_width(obj) : lv_obj_get_height(obj)) - pad_start - pad_end - 2 * border;
    // The object's own size does not change with scrolling, so the scrolled part is taken off
    // here. A self width of 150 in an 80 pixel content box reaches 70 past the end, and 40 after
    // scrolling by 30.
    self -= hor ? lv_obj_get_scroll_x(obj) : lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self);
}

}  // namespace

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t * obj, lv_scrollbar_mode_t mode) {
    lv_obj_allocate_spec_attr(obj);
    // Setting the same mode again causes no redraw.
    if(obj->spec_attr->scrollbar_mode == mode) return;
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

// Only stores the limit. It is applied when an area is scrolled into view and when scrollbars are
// laid out; lv_obj_scroll_by does not check it.
void lv_obj_set_scroll_dir(lv_obj_t * obj, lv_dir_t dir) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_dir = dir;
}

// Moves nothing by itself: the setting counts from the next lv_obj_update_snap or scroll into
// view.
void lv_obj_set_scroll_snap_x(lv_obj_t * obj, lv_scroll_snap_t align) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t * obj, lv_scroll_snap_t align) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_y = align;
}

// An object without spec_attr reports a default, so reading a scroll setting never allocates. The
// getters below do the same.
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t * obj) {
    return obj->spec_attr ? (lv_scrollbar_mode_t)obj->spec_attr->scrollbar_mode : LV_SCROLLBAR_MODE_AUTO;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t * obj) {
    return obj->spec_attr ? (lv_dir_t)obj->spec_attr->scroll_dir : LV_DIR_ALL;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t * obj) {
    return obj->spec_attr ? (lv_scroll_snap_t)obj->spec_attr->scroll_snap_x : LV_SCROLL_SNAP_NONE;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t * obj) {
    return obj->spec_attr ? (lv_scroll_snap_t)obj->spec_attr->scroll_snap_y : LV_SCROLL_SNAP_NONE;
}

// With the content moved up by 40, scroll.y is -40 and the scroll position is 40.
int32_t lv_obj_get_scroll_x(const lv_obj_t * obj) { return obj->spec_attr ? -obj->spec_attr->scroll.x : 0; }
int32_t lv_obj_get_scroll_y(const lv_obj_t * obj) { return obj->spec_attr ? -obj->spec_attr->scroll.y : 0; }
int32_t lv_obj_get_scroll_top(lv_obj_t * obj) { return lv_obj_get_scroll_y(obj); }
int32_t lv_obj_get_scroll_left(lv_obj_t * obj) { return lv_obj_get_scroll_x(obj); }

// Can be negative, when there is empty space below the content. lv_obj_readjust_scroll relies on
// that.
int32_t lv_obj_get_scroll_bottom(lv_obj_t * obj) { return content_past_end(obj, false); }
int32_t lv_obj_get_scroll_right(lv_obj_t * obj) { return content_past_end(obj, true); }

// Gives the position a running animation is heading for, or the current one for an axis at rest.
// End values are shifts, hence the minus.
void lv_obj_get_scroll_end(lv_obj_t * obj, lv_point_t * end) {
    lv_anim_t * a = lv_anim_get(obj, scroll_x_anim);
    end->x = a ? -a->end_value : lv_obj_get_scroll_x(obj);
    a = lv_anim_get(obj, scroll_y_anim);
    end->y = a ? -a->end_value : lv_obj_get_scroll_y(obj);
}

lv_result_t lv_obj_scroll_by_raw(lv_obj_t * obj, int32_t x, int32_t y) {
    if(x == 0 && y == 0) return LV_RESULT_OK;
    lv_obj_allocate_spec_attr(obj);
    // The shift and the children's coordinates must change together, because the scroll limits are
    // computed from both.
    obj->spec_attr->scroll.x += x;
    obj->spec_attr->scroll.y += y;
    lv_obj_move_children_by(obj, x, y, true);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    // A handler may have deleted obj, so it must not be touched after a failed event.
    if(res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

// Positive dx and dy move the content right and down, which lowers the scroll position. No limit
// is applied here; lv_obj_scroll_by_bounded does that first.
void lv_obj_scroll_by(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_deleted_cb(&a, scroll_end_cb);
        if(dx) {
            lv_anim_set_duration(&a, anim_time(obj, dx, true));
            int32_t sx = lv_obj_get_scroll_x(obj);
            // Runs between shifts, not positions: at position 30 with dx = -20 it goes from -30 to
            // -50. When both axes move, each has its own animation and sends its own begin and end
            // events.
            lv_anim_set_values(&a, -sx, -sx + dx);
            lv_anim_set_exec_cb(&a, scroll_x_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_start_cb(&a, scroll_start_cb);
            lv_anim_start(&a);
        }
        if(dy) {
            lv_anim_set_duration(&a, anim_time(obj, dy, false));
            int32_t sy = lv_obj_get_scroll_y(obj);
            lv_anim_set_values(&a, -sy, -sy + dy);
            lv_anim_set_exec_cb(&a, scroll_y_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_start_cb(&a, scroll_start_cb);
            lv_anim_start(&a);
        }
        return;
    }
    // A running animation writes target shifts and would pull the content back after this jump.
    lv_anim_delete(obj, scroll_y_anim);
    lv_anim_delete(obj, scroll_x_anim);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    if(res != LV_RESULT_OK) return;
    res = lv_obj_scroll_by_raw(obj, dx, dy);
    if(res != LV_RESULT_OK) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    // The limits below are read from child coordinates, which a pending layout would make stale.
    lv_obj_update_layout(obj);
    int32_t x_current = -lv_obj_get_scroll_x(obj);
    int32_t x_bounded = x_current + dx;
    if(x_bounded > 0) x_bounded = 0;
    if(x_bounded < 0) {
        // The hidden parts on both sides add up to the whole scroll range, wherever the content
        // stands now. At position 30 with 50 left on the right the range is 80, so dx = -70 gives
        // -100, is held at -80 and becomes a step of -50.
        int32_t scroll_max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
        // Content smaller than the box has no range, so position 0 is all that is allowed.
        if(scroll_max < 0) scroll_max = 0;
        if(x_bounded < -scroll_max) x_bounded = -scroll_max;
    }
    int32_t y_current = -lv_obj_get_scroll_y(obj);
    int32_t y_bounded = y_current + dy;
    if(y_bounded > 0) y_bounded = 0;
    if(y_bounded < 0) {
        int32_t scroll_max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
        if(scroll_max < 0) scroll_max = 0;
        if(y_bounded < -scroll_max) y_bounded = -scroll_max;
    }
    dx = x_bounded - x_current;
    dy = y_bounded - y_current;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t * obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t * obj, int32_t x, lv_anim_enable_t anim_en) {
    // Stopped first, so that the difference is measured from a position that no longer changes.
    lv_anim_delete(obj, scroll_x_anim);
    int32_t diff = -x + lv_obj_get_scroll_x(obj);
    lv_obj_scroll_by_bounded(obj, diff, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t * obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    int32_t diff = -y + lv_obj_get_scroll_y(obj);
    lv_obj_scroll_by_bounded(obj, 0, diff, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t * obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    // Scrolls the direct parent only; an object without a parent has nothing to scroll it.
    if(obj->parent) scroll_area_into_view(&obj->coords, obj, &p, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t * obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    lv_obj_t * child = obj;
    while(child && child->parent) {
        // The area stays that of obj at each level, while child climbs to pick the next parent. p
        // holds the animated steps of the inner levels, so outer parents judge the area by where
        // it will end up.
        scroll_area_into_view(&obj->coords, child, &p, anim_en);
        child = child->parent;
    }
}

// Counts animated scrolling only; a jump is over before its call returns.
bool lv_obj_is_scrolling(const lv_obj_t * obj) {
    return lv_anim_get(const_cast<lv_obj_t *>(obj), scroll_y_anim) ||
           lv_anim_get(const_cast<lv_obj_t *>(obj), scroll_x_anim);
}

void lv_obj_stop_scroll_anim(const lv_obj_t * obj) {
    lv_anim_delete(const_cast<lv_obj_t *>(obj), scroll_y_anim);
    lv_anim_delete(const_cast<lv_obj_t *>(obj), scroll_x_anim);
}

void lv_obj_update_snap(lv_obj_t * obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_scroll_snap_t sy = lv_obj_get_scroll_snap_y(obj);
    lv_scroll_snap_t sx = lv_obj_get_scroll_snap_x(obj);
    if(sy == LV_SCROLL_SNAP_NONE && sx == LV_SCROLL_SNAP_NONE) return;
    // The snappable child nearest to the snap line.
    int32_t ptop = lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    int32_t pbottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t pleft = lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    int32_t pright = lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    // Means that no child was found yet, and is turned into a step of 0 after the loop.
    int32_t best_y = LV_COORD_MAX;
    int32_t best_x = LV_COORD_MAX;
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t * c = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(c, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        if(!lv_obj_has_flag(c, LV_OBJ_FLAG_SNAPPABLE)) continue;
        int32_t dy = 0;
        switch(sy) {
            // The step that brings the child onto the snap line: with the line at 10 and the
            // child's top at 34 it is -24, so the content moves up.
            case LV_SCROLL_SNAP_START: dy = obj->coords.y1 + ptop - c->coords.y1; break;
            case LV_SCROLL_SNAP_END: dy = obj->coords.y2 - pbottom - c->coords.y2; break;
            case LV_SCROLL_SNAP_CENTER:
                dy = (obj->coords.y1 + ptop + obj->coords.y2 - pbottom) / 2 - (c->coords.y1 + c->coords.y2) / 2;
                break;
            default: break;
        }
        // The strict comparison keeps the earlier child when two are equally near.
        if(sy != LV_SCROLL_SNAP_NONE && LV_ABS(dy) < LV_ABS(best_y)) best_y = dy;
        int32_t dx = 0;
        switch(sx) {
            case LV_SCROLL_SNAP_START: dx = obj->coords.x1 + pleft - c->coords.x1; break;
            case LV_SCROLL_SNAP_END: dx = obj->coords.x2 - pright - c->coords.x2; break;
            case LV_SCROLL_SNAP_CENTER:
                dx = (obj->coords.x1 + pleft + obj->coords.x2 - pright) / 2 - (c->coords.x1 + c->coords.x2) / 2;
                break;
            default: break;
        }
        if(sx != LV_SCROLL_SNAP_NONE && LV_ABS(dx) < LV_ABS(best_x)) best_x = dx;
    }
    if(best_x == LV_COORD_MAX) best_x = 0;
    if(best_y == LV_COORD_MAX) best_y = 0;
    // The scroll limits still hold, so a child close to either end of the content may stop short
    // of its snap line.
    lv_obj_scroll_by_bounded(obj, best_x, best_y, anim_en);
}

void lv_obj_get_scrollbar_area(lv_obj_t * obj, lv_area_t * hor_area, lv_area_t * ver_area) {
    // An end before its start marks an empty area, which is what callers see for a bar that is not
    // to be shown.
    lv_area_set(hor_area, 0, 0, -1, -1);
    lv_area_set(ver_area, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t sm = lv_obj_get_scrollbar_mode(obj);
    if(sm == LV_SCROLLBAR_MODE_OFF) return;
    if(sm == LV_SCROLLBAR_MODE_ACTIVE && !lv_obj_is_scrolling(obj)) return;
    if(lv_obj_get_child_count(obj) == 0 && obj->spec_attr == nullptr) return;
    int32_t st = lv_obj_get_scroll_top(obj);
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj);
    int32_t sr = lv_obj_get_scroll_right(obj);
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    // Mode ON shows a bar even if there is nothing to scroll; other modes need hidden content on
    // that axis.
    bool ver_draw = (dir & LV_DIR_VER) && (sm == LV_SCROLLBAR_MODE_ON || st > 0 || sb > 0);
    bool hor_draw = (dir & LV_DIR_HOR) && (sm == LV_SCROLLBAR_MODE_ON || sl > 0 || sr > 0);
    if(!hor_draw && !ver_draw) return;
    int32_t top_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t bottom_space = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t left_space = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    int32_t right_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    int32_t min_size = LV_MAX(lv_obj_get_style_length(obj, LV_PART_SCROLLBAR), 1);
    int32_t obj_h = lv_obj_get_height(obj);
    int32_t obj_w = lv_obj_get_width(obj);
    // Each bar's thickness is taken off the other's track, so the two do not overlap in the
    // corner.
    int32_t ver_space = ver_draw ? thickness : 0;
    int32_t hor_space = hor_draw ? thickness : 0;
    int32_t content_h = obj_h + st + sb;
    if(ver_draw && content_h > 0) {
        ver_area->x2 = obj->coords.x2 - right_space;
        ver_area->x1 = ver_area->x2 - thickness + 1;
        int32_t track = obj_h - top_space - bottom_space - hor_space;
        // The bar takes the same share of the track as the visible part takes of the content. With
        // height 100, 50 hidden above, 150 below and a track of 100, it is 100 * 100 / 300 = 33
        // long.
        int32_t sb_h = LV_MAX((track * obj_h) / content_h, min_size);
        int32_t rem = track - sb_h;
        int32_t scroll_h = content_h - obj_h;
        // Nothing to scroll, so the bar fills the track. This also keeps scroll_h from being a
        // zero divisor below.
        if(scroll_h <= 0) {
            ver_area->y1 = obj->coords.y1 + top_space;
            ver_area->y2 = obj->coords.y2 - bottom_space - hor_space - 1;
        }
        else {
            // Placed by what is still hidden below: in the example above rem is 67, so the bar
            // starts at 67 - 67 * 150 / 200 = 17. With nothing left below it sits at the end of
            // the track.
            int32_t sb_y = rem - (rem * sb) / scroll_h;
            ver_area->y1 = obj->coords.y1 + sb_y + top_space;
            ver_area->y2 = ver_area->y1 + sb_h - 1;
            // Content pulled past its limits would push the bar off the track; cutting it at the
            // edge makes it shorter instead.
            if(ver_area->y1 < obj->coords.y1 + top_space) ver_area->y1 = obj->coords.y1 + top_space;
            if(ver_area->y2 > obj->coords.y2 - hor_space - bottom_space)
                ver_area->y2 = obj->coords.y2 - hor_space - bottom_space;
        }
    }
    int32_t content_w = obj_w + sl + sr;
    if(hor_draw && content_w > 0) {
        hor_area->y2 = obj->coords.y2 - bottom_space;
        hor_area->y1 = hor_area->y2 - thickness + 1;
        int32_t track = obj_w - left_space - right_space - ver_space;
        int32_t sb_w = LV_MAX((track * obj_w) / content_w, min_size);
        int32_t rem = track - sb_w;
        int32_t scroll_w = content_w - obj_w;
        if(scroll_w <= 0) {
            hor_area->x1 = obj->coords.x1 + left_space;
            hor_area->x2 = obj->coords.x2 - right_space - ver_space - 1;
        }
        else {
            // Same rule as for the vertical bar, with the content hidden on the right.
            int32_t sb_x = rem - (rem * sr) / scroll_w;
            hor_area->x1 = obj->coords.x1 + sb_x + left_space;
            hor_area->x2 = hor_area->x1 + sb_w - 1;
            if(hor_area->x1 < obj->coords.x1 + left_space) hor_area->x1 = obj->coords.x1 + left_space;
            if(hor_area->x2 > obj->coords.x2 - ver_space - right_space)
                hor_area->x2 = obj->coords.x2 - ver_space - right_space;
        }
    }
}

void lv_obj_scrollbar_invalidate(lv_obj_t * obj) {
    if(obj->spec_attr == nullptr || lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return;
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    // Two negative extents would multiply to a positive size, so the order of the ends is tested
    // as well.
    if(lv_area_get_size(&hor) > 0 && hor.x2 >= hor.x1) lv_obj_invalidate_area(obj, &hor);
    if(lv_area_get_size(&ver) > 0 && ver.x2 >= ver.x1) lv_obj_invalidate_area(obj, &ver);
}

void lv_obj_readjust_scroll(lv_obj_t * obj, lv_anim_enable_t anim_en) {
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t st = lv_obj_get_scroll_top(obj);
        int32_t sb = lv_obj_get_scroll_bottom(obj);
        // There is a gap below the content while some of it is hidden above, as after children
        // shrink or go away. The content moves down by the smaller of the two: a gap of 30 with 20
        // hidden above gives 20.
        if(sb < 0 && st > 0) {
            sb = LV_MIN(st, -sb);
            lv_obj_scroll_by(obj, 0, sb, anim_en);
        }
    }
    // Axes that snap are skipped, as their position follows a snap line.
    if(lv_obj_get_scroll_snap_x(obj) == LV_SCROLL_SNAP_NONE) {
        int32_t sl = lv_obj_get_scroll_left(obj);
        int32_t sr = lv_obj_get_scroll_right(obj);
        if(sr < 0 && sl > 0) {
            sr = LV_MIN(sl, -sr);
            lv_obj_scroll_by(obj, sr, 0, anim_en);
        }
    }
}

void lv_obj_draw_scrollbar(lv_obj_t * obj, lv_layer_t * layer) {
    if(obj->spec_attr == nullptr || lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return;
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    // Both directions are tested because a thickness of 0 also yields an empty area.
    bool has_hor = hor.x2 >= hor.x1 && hor.y2 >= hor.y1;
    bool has_ver = ver.x2 >= ver.x1 && ver.y2 >= ver.y1;
    if(!has_hor && !has_ver) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    // Nothing is drawn when both background and border are as good as transparent.
    if(dsc.bg_opa <= LV_OPA_MIN && dsc.border_opa <= LV_OPA_MIN) return;
    if(has_ver) lv_draw_rect(layer, &dsc, &ver);
    if(has_hor) lv_draw_rect(layer, &dsc, &hor);
}

}  // extern "C"
