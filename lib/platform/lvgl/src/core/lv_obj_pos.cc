/*
 * Works out where objects are and how big they are, and which part of them can be seen. Setters
 * only write styles; the pixel coordinates in obj->coords are absolute and change later, when
 * lv_obj_update_layout walks the screen, resolves sizes and positions and lets layouts place
 * children. Two flags drive this: layout_inv on the object and scr_layout_inv on its screen.
 * Changes of coordinates invalidate the old area before and the new area after, so that both are
 * redrawn. Code that needs current coordinates after changing styles must update the layout first.
 */
#include "../lv_internal.h"

namespace {

// Shared by all screens. It makes a call to lv_obj_update_layout from an event handler during a
// layout run return at once instead of recursing.
bool layout_running = false;

bool is_floating(const lv_obj_t * obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING); }

// The content size an object needs along one axis: its own content (a
// label's text) or the extent of its children, plus its paddings. Children
// are measured where they are now, unscrolled.
int32_t calc_content_size(lv_obj_t * obj, bool hor) {
    int32_t scroll = hor ? lv_obj_get_scroll_x(obj) : lv_obj_get_scroll_y(obj);
    int32_t space_start = hor ? lv_obj_get_style_space_left(obj, LV_PART_MAIN) : lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t space_end = hor ? lv_obj_get_style_space_right(obj, LV_PART_MAIN) : lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    int32_t self = (hor ? lv_obj_get_self_width(obj) : lv_obj_get_self_height(obj)) + space_start + space_end;
    int32_t origin = hor ? obj->coords.x1 : obj->coords.y1;
    // Stands for "no child counted", which is different from a child that ends at 0 or below.
    int32_t child_res = LV_COORD_MIN;
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        // Hidden and floating children take no room in the content.
        if(lv_obj_has_flag_any(child, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        int32_t end_coord = hor ? child->coords.x2 : child->coords.y2;
        // Measured from the outer edge, so the space at the start is already included, and
        // scrolling is undone: origin 100, child end 149 and scroll 10 give 149 - 100 + 1 + 10 =
        // 60. Only the end space is added later.
        int32_t tmp = end_coord - origin + 1 + scroll;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            // A child aligned to the start has a position that does not depend on this object's
            // size, so its extent can be used as it is. A centred or end-aligned child moves when
            // the size changes.
            bool at_start = hor ? (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                                   align == LV_ALIGN_BOTTOM_LEFT || align == LV_ALIGN_LEFT_MID)
                                : (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                                   align == LV_ALIGN_TOP_MID || align == LV_ALIGN_TOP_RIGHT);
            if(!at_start) {
                // Only an unshifted child: with an offset the size would
                // depend on itself.
                if((hor ? lv_obj_get_style_x(child, LV_PART_MAIN) : lv_obj_get_style_y(child, LV_PART_MAIN)) != 0) continue;
                // Such a child counts with its bare size: 40 wide with a start space of 5 needs
                // 45, wherever it stands now.
                tmp = (hor ? lv_area_get_width(&child->coords) : lv_area_get_height(&child->coords)) + space_start;
            }
        }
        int32_t margin = hor ? lv_obj_get_style_margin_right(child, LV_PART_MAIN)
                             : lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        child_res = LV_MAX(child_res, tmp + margin);
    }
    if(child_res == LV_COORD_MIN) return self;
    // The children cannot push the size below what the object's own content needs.
    return LV_MAX(child_res + space_end, self);
}

// The size the styles give obj along one axis, in pixels.
int32_t resolve_size(lv_obj_t * obj, bool hor) {
    lv_obj_t * parent = obj->parent;
    lv_style_prop_t prop = hor ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT;
    int32_t v = lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
    // Floating objects measure percentages against the parent's outer size, others against its
    // content box. The minimum and maximum limits use the same reference.
    int32_t parent_size = is_floating(obj) ? (hor ? lv_obj_get_width(parent) : lv_obj_get_height(parent))
                                           : (hor ? lv_obj_get_content_width(parent) : lv_obj_get_content_height(parent));
    if(v == LV_SIZE_CONTENT) {
        v = calc_content_size(obj, hor);
    }
    else if(LV_COORD_IS_PCT(v)) {
        // A percentage of a content-sized parent would depend on itself.
        bool parent_content = (hor ? parent->w_layout : parent->h_layout) == 0 &&
                              lv_obj_get_style_prop(parent, LV_PART_MAIN, prop).num == LV_SIZE_CONTENT;
        // The circle is broken by giving obj only its own spaces, leaving no room for content. In
        // the normal case 50 % of 201 gives 100; the product is formed in 64 bits so that it
        // cannot overflow. A parent sized by its own layout does not count as content-sized.
        if(parent_content)
            v = hor ? lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0)
                    : lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0);
        else
            v = (int32_t)(((int64_t)LV_COORD_GET_PCT(v) * parent_size) / 100);
    }
    if(hor) return lv_clamp_width(v, lv_obj_get_style_min_width(obj, LV_PART_MAIN), lv_obj_get_style_max_width(obj, LV_PART_MAIN), parent_size);
    return lv_clamp_height(v, lv_obj_get_style_min_height(obj, LV_PART_MAIN), lv_obj_get_style_max_height(obj, LV_PART_MAIN), parent_size);
}

// Children are handled before their parent, because a content-sized parent measures their
// coordinates. The whole tree is walked, but only objects with layout_inv set are recalculated.
void layout_update_core(lv_obj_t * obj) {
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) layout_update_core(obj->spec_attr->children[i]);
    if(obj->layout_inv) {
        // Cleared before the work, so that an object marked again during it stays marked for the
        // next pass.
        obj->layout_inv = 0;
        lv_obj_refr_size(obj);
        lv_obj_refr_pos(obj);
        // Comes after the object's own size is known, since the layout shares out that space among
        // the children.
        if(n > 0) lv_layout_apply(obj);
    }
    // Waits until the children have been placed; the scroll limits depend on where they end.
    if(obj->readjust_scroll_after_layout) {
        obj->readjust_scroll_after_layout = 0;
        lv_obj_readjust_scroll(obj, LV_ANIM_OFF);
    }
}

}  // namespace

extern "C" {

// Percentage limits become pixels first: with a reference of 200 and a minimum of 50 %, a width of
// 60 is raised to 100. Limits in pixels are used as given.
int32_t lv_clamp_width(int32_t width, int32_t min_width, int32_t max_width, int32_t ref_width) {
    if(LV_COORD_IS_PCT(min_width)) min_width = (ref_width * LV_COORD_GET_PCT(min_width)) / 100;
    if(LV_COORD_IS_PCT(max_width)) max_width = (ref_width * LV_COORD_GET_PCT(max_width)) / 100;
    return LV_CLAMP(min_width, width, max_width);
}

int32_t lv_clamp_height(int32_t height, int32_t min_height, int32_t max_height, int32_t ref_height) {
    if(LV_COORD_IS_PCT(min_height)) min_height = (ref_height * LV_COORD_GET_PCT(min_height)) / 100;
    if(LV_COORD_IS_PCT(max_height)) max_height = (ref_height * LV_COORD_GET_PCT(max_height)) / 100;
    return LV_CLAMP(min_height, height, max_height);
}

// Stores the position in the local style. The coordinates follow when lv_obj_refr_pos runs, and
// not at all while a layout positions the object.
void lv_obj_set_pos(lv_obj_t * obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t * obj, int32_t x) {
    lv_style_value_t v;
    // An unchanged value is dropped here, which saves the style update and what follows from it;
    // the other setters below do the same. v is only valid when the property was found, so that
    // test must come first.
    if(lv_obj_get_local_style_prop(obj, LV_STYLE_X, &v, 0) == LV_STYLE_RES_FOUND && v.num == x) return;
    lv_obj_set_style_x(obj, x, 0);
}

void lv_obj_set_y(lv_obj_t * obj, int32_t y) {
    lv_style_value_t v;
    if(lv_obj_get_local_style_prop(obj, LV_STYLE_Y, &v, 0) == LV_STYLE_RES_FOUND && v.num == y) return;
    lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t * obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t * obj, int32_t w) {
    lv_style_value_t v;
    if(lv_obj_get_local_style_prop(obj, LV_STYLE_WIDTH, &v, 0) == LV_STYLE_RES_FOUND && v.num == w) return;
    lv_obj_set_style_width(obj, w, 0);
}

void lv_obj_set_height(lv_obj_t * obj, int32_t h) {
    lv_style_value_t v;
    if(lv_obj_get_local_style_prop(obj, LV_STYLE_HEIGHT, &v, 0) == LV_STYLE_RES_FOUND && v.num == h) return;
    lv_obj_set_style_height(obj, h, 0);
}

// With spaces of 10 on both sides, a content width of 80 sets a width of 100. w has to be in
// pixels: adding to a percentage or to LV_SIZE_CONTENT would change its meaning. The spaces are
// read now, so later padding changes do not adjust the width.
void lv_obj_set_content_width(lv_obj_t * obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0));
}

void lv_obj_set_content_height(lv_obj_t * obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0));
}

void lv_obj_set_layout(lv_obj_t * obj, uint32_t layout) { lv_obj_set_style_layout(obj, (uint16_t)layout, 0); }

// True when the parent's layout decides the position, in which case lv_obj_refr_pos leaves the
// object alone. Hidden, floating and layout-ignoring objects are exempt, and a screen has no
// parent to place it.
bool lv_obj_is_layout_positioned(const lv_obj_t * obj) {
    if(lv_obj_has_flag_any(obj, (lv_obj_flag_t)(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)))
        return false;
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return false;
    return lv_obj_get_style_layout(parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

void lv_obj_mark_layout_as_dirty(lv_obj_t * obj) {
    // Both flags are needed: the screen's flag makes lv_obj_update_layout start a pass, and the
    // object's own flag makes the pass recalculate it.
    obj->layout_inv = 1;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
}

void lv_obj_update_layout(const lv_obj_t * obj) {
    // A nested caller therefore gets the coordinates as they stand in the middle of the run.
    if(layout_running) return;
    layout_running = true;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    // A pass can invalidate layouts again (a content size that changed its
    // parent); give up after a bounded number so a cycle cannot hang.
    for(int pass = 0; pass < 32 && scr->scr_layout_inv; pass++) {
        // Reset before the walk, so that a mark set during it asks for another pass instead of
        // being lost.
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
    }
    layout_running = false;
}

// Returns true only if the size changed. An axis whose size the layout has set keeps its current
// value, and screens are left as they are.
bool lv_obj_refr_size(lv_obj_t * obj) {
    if(obj->w_layout && obj->h_layout) return false;
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return false;

    int32_t w = obj->w_layout ? lv_obj_get_width(obj) : resolve_size(obj, true);
    int32_t h = obj->h_layout ? lv_obj_get_height(obj) : resolve_size(obj, false);
    // A layout or style result below zero is treated as empty.
    if(w < 0) w = 0;
    if(h < 0) h = 0;
    if(lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;

    // Must come before the coordinates change, or the area the object gives up would stay on the
    // display.
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    lv_obj_scrollbar_invalidate(parent);
    // The top left corner stays fixed and the ends are inclusive: x1 = 10 with a width of 50 gives
    // x2 = 59. A width of 0 gives x2 = 9, one less than x1.
    obj->coords.y2 = obj->coords.y1 + h - 1;
    obj->coords.x2 = obj->coords.x1 + w - 1;
    // Sent once the new size is in place; the old area goes along for lv_event_get_old_size.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &ori);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    // Only noted here, because the children may still be moved by the layout; layout_update_core
    // acts on it afterwards.
    obj->readjust_scroll_after_layout = 1;
    lv_obj_scrollbar_invalidate(parent);
    lv_obj_refresh_ext_draw_size(obj);
    return true;
}

void lv_obj_refr_pos(lv_obj_t * obj) {
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t * parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    // A screen has nothing to align to, so its x and y are taken as absolute coordinates.
    if(parent == nullptr) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    bool floating = is_floating(obj);
    int32_t pw = floating ? lv_obj_get_width(parent) : lv_obj_get_content_width(parent);
    int32_t ph = floating ? lv_obj_get_height(parent) : lv_obj_get_content_height(parent);
    if(LV_COORD_IS_PCT(x)) x = (pw * LV_COORD_GET_PCT(x)) / 100;
    if(LV_COORD_IS_PCT(y)) y = (ph * LV_COORD_GET_PCT(y)) / 100;
    int32_t w = lv_obj_get_width(obj);
    int32_t h = lv_obj_get_height(obj);
    int32_t tr_x = lv_obj_get_style_translate_x(obj, LV_PART_MAIN);
    int32_t tr_y = lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
    // A translation in percent refers to the object's own size, unlike x and y, which refer to the
    // parent: -50 % on an object 80 wide moves it 40 to the left.
    if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
    if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
    x += tr_x;
    y += tr_y;
    // x and y become offsets from the aligned place. In a parent 200 wide, an object 50 wide
    // aligned top right with x = -10 lands at -10 + 200 - 50 = 140. Halves are rounded one by one,
    // so centring 50 in 201 gives 100 - 25 = 75.
    switch(lv_obj_get_style_align(obj, LV_PART_MAIN)) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT: break;
        case LV_ALIGN_TOP_MID: x += pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += pw - w; break;
        case LV_ALIGN_LEFT_MID: y += ph / 2 - h / 2; break;
        case LV_ALIGN_BOTTOM_LEFT: y += ph - h; break;
        case LV_ALIGN_BOTTOM_MID:
            x += pw / 2 - w / 2;
            y += ph - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x += pw - w;
            y += ph - h;
            break;
        case LV_ALIGN_RIGHT_MID:
            x += pw - w;
            y += ph / 2 - h / 2;
            break;
        case LV_ALIGN_CENTER:
            x += pw / 2 - w / 2;
            y += ph / 2 - h / 2;
            break;
        default: break;
    }
    lv_obj_move_to(obj, x, y);
}

// x and y count from the parent's content box, or from its outer box for a floating object, which
// also ignores scrolling. A parent at 100, scrolled by 20 and with a left space of 5, puts x = 10
// at 100 - 20 + 5 + 10 = 95.
void lv_obj_move_to(lv_obj_t * obj, int32_t x, int32_t y) {
    lv_obj_t * parent = obj->parent;
    if(parent) {
        if(is_floating(obj)) {
            x += parent->coords.x1;
            y += parent->coords.y1;
        }
        else {
            x += parent->coords.x1 - lv_obj_get_scroll_x(parent) + lv_obj_get_style_space_left(parent, LV_PART_MAIN);
            y += parent->coords.y1 - lv_obj_get_scroll_y(parent) + lv_obj_get_style_space_top(parent, LV_PART_MAIN);
        }
    }
    int32_t dx = x - obj->coords.x1;
    int32_t dy = y - obj->coords.y1;
    // Nothing moved, so no redraw and no event; this also keeps repeated layout passes from
    // triggering each other.
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    if(parent) lv_obj_scrollbar_invalidate(parent);
    lv_area_move(&obj->coords, dx, dy);
    // Coordinates are absolute, so all descendants, floating ones included, must shift by the same
    // distance.
    lv_obj_move_children_by(obj, dx, dy, false);
    if(parent) lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    if(parent) lv_obj_scrollbar_invalidate(parent);
}

// ignore_floating spares only the direct children. Deeper levels get false, because a floating
// grandchild has to follow its own parent when that one moves.
void lv_obj_move_children_by(lv_obj_t * obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        if(ignore_floating && is_floating(child)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

void lv_obj_set_align(lv_obj_t * obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }

// The alignment stays in the style, so the object is aligned anew whenever its position is
// refreshed; lv_obj_align_to calculates a position once.
void lv_obj_align(lv_obj_t * obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_align_to(lv_obj_t * obj, const lv_obj_t * base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    // The sizes and coordinates read below must be current, or the result would be based on an old
    // layout.
    lv_obj_update_layout(obj);
    if(base == nullptr) base = obj->parent;
    LV_ASSERT_NULL(base);
    lv_obj_t * parent = obj->parent;
    // The inner alignments use the content box of base, hence its spaces. The outer ones further
    // down use its full width and height.
    int32_t bleft = lv_obj_get_style_space_left(base, LV_PART_MAIN);
    int32_t btop = lv_obj_get_style_space_top(base, LV_PART_MAIN);
    int32_t ow = lv_obj_get_width(obj);
    int32_t oh = lv_obj_get_height(obj);
    int32_t bw = lv_obj_get_width(base);
    int32_t bh = lv_obj_get_height(base);
    int32_t bcw = lv_obj_get_content_width(base);
    int32_t bch = lv_obj_get_content_height(base);
    int32_t x = 0;
    int32_t y = 0;
    if(align == LV_ALIGN_DEFAULT) align = LV_ALIGN_TOP_LEFT;
    switch(align) {
        case LV_ALIGN_CENTER:
            // With a content width of 100, an object 40 wide and a left space of 5, x is 50 - 20 +
            // 5 = 35 from the left edge of base.
            x = bcw / 2 - ow / 2 + bleft;
            y = bch / 2 - oh / 2 + btop;
            break;
        case LV_ALIGN_TOP_LEFT:
            x = bleft;
            y = btop;
            break;
        case LV_ALIGN_TOP_MID:
            x = bcw / 2 - ow / 2 + bleft;
            y = btop;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x = bcw - ow + bleft;
            y = btop;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            x = bleft;
            y = bch - oh + btop;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x = bcw / 2 - ow / 2 + bleft;
            y = bch - oh + btop;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x = bcw - ow + bleft;
            y = bch - oh + btop;
            break;
        case LV_ALIGN_LEFT_MID:
            x = bleft;
            y = bch / 2 - oh / 2 + btop;
            break;
        case LV_ALIGN_RIGHT_MID:
            x = bcw - ow + bleft;
            y = bch / 2 - oh / 2 + btop;
            break;
        // The outer alignments put obj beside base without overlap: an object 20 high gets y =
        // -20, so its last row lies directly above the first row of base. A gap comes from the
        // offsets.
        case LV_ALIGN_OUT_TOP_LEFT:
            x = 0;
            y = -oh;
            break;
        case LV_ALIGN_OUT_TOP_MID:
            x = bw / 2 - ow / 2;
            y = -oh;
            break;
        case LV_ALIGN_OUT_TOP_RIGHT:
            x = bw - ow;
            y = -oh;
            break;
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            x = 0;
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_MID:
            x = bw / 2 - ow / 2;
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            x = bw - ow;
            y = bh;
            break;
        case LV_ALIGN_OUT_LEFT_TOP:
            x = -ow;
            y = 0;
            break;
        case LV_ALIGN_OUT_LEFT_MID:
            x = -ow;
            y = bh / 2 - oh / 2;
            break;
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            x = -ow;
            y = bh - oh;
            break;
        case LV_ALIGN_OUT_RIGHT_TOP:
            x = bw;
            y = 0;
            break;
        case LV_ALIGN_OUT_RIGHT_MID:
            x = bw;
            y = bh / 2 - oh / 2;
            break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            x = bw;
            y = bh - oh;
            break;
        default: break;
    }
    // Moves from coordinates relative to base to absolute ones, which allows base and obj to have
    // different parents.
    x += x_ofs + base->coords.x1;
    y += y_ofs + base->coords.y1;
    // To the coordinates lv_obj_move_to takes: the parent's content box
    // (scrolled), or its outer box for a floating object.
    if(parent) {
        if(is_floating(obj)) {
            x -= parent->coords.x1;
            y -= parent->coords.y1;
        }
        else {
            x += -parent->coords.x1 + lv_obj_get_scroll_x(parent) - lv_obj_get_style_space_left(parent, LV_PART_MAIN);
            y += -parent->coords.y1 + lv_obj_get_scroll_y(parent) - lv_obj_get_style_space_top(parent, LV_PART_MAIN);
        }
    }
    // The calculated position counts from the top left; an alignment kept from before would be
    // added to it. The position is fixed from here on and does not follow base when that moves.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_get_coords(const lv_obj_t * obj, lv_area_t * coords) { *coords = obj->coords; }

// Reads the position back from the coordinates, undoing what lv_obj_move_to adds for an object
// that does not float. It therefore includes the effect of alignment and layout, unlike
// lv_obj_get_x_aligned, which returns the style value.
int32_t lv_obj_get_x(const lv_obj_t * obj) {
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return obj->coords.x1;
    return obj->coords.x1 - parent->coords.x1 + lv_obj_get_scroll_x(parent) - lv_obj_get_style_space_left(parent, 0);
}

// One past the last pixel, unlike coords.x2: x = 10 with a width of 50 gives 60.
int32_t lv_obj_get_x2(const lv_obj_t * obj) { return lv_obj_get_x(obj) + lv_obj_get_width(obj); }

int32_t lv_obj_get_y(const lv_obj_t * obj) {
    lv_obj_t * parent = obj->parent;
    if(parent == nullptr) return obj->coords.y1;
    return obj->coords.y1 - parent->coords.y1 + lv_obj_get_scroll_y(parent) - lv_obj_get_style_space_top(parent, 0);
}

int32_t lv_obj_get_y2(const lv_obj_t * obj) { return lv_obj_get_y(obj) + lv_obj_get_height(obj); }
int32_t lv_obj_get_x_aligned(const lv_obj_t * obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }
int32_t lv_obj_get_y_aligned(const lv_obj_t * obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }
int32_t lv_obj_get_width(const lv_obj_t * obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t * obj) { return lv_area_get_height(&obj->coords); }

// Becomes negative when the spaces are wider than the object.
int32_t lv_obj_get_content_width(const lv_obj_t * obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t * obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

void lv_obj_get_content_coords(const lv_obj_t * obj, lv_area_t * area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// The object's handlers fill in the size. The axis not wanted starts at LV_COORD_MIN instead of 0,
// and an object whose handlers give no answer has a self width of 0.
int32_t lv_obj_get_self_width(const lv_obj_t * obj) {
    lv_point_t p = {0, LV_COORD_MIN};
    lv_obj_send_event(const_cast<lv_obj_t *>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t * obj) {
    lv_point_t p = {LV_COORD_MIN, 0};
    lv_obj_send_event(const_cast<lv_obj_t *>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// A change of the object's own content matters only if at least one axis is sized by content; the
// result tells whether a new layout was requested.
bool lv_obj_refresh_self_size(lv_obj_t * obj) {
    int32_t w_set = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(w_set != LV_SIZE_CONTENT && h_set != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_invalidate_area(const lv_obj_t * obj, const lv_area_t * area) {
    // Works on a copy because the visibility test clips the area in place; only the part that can
    // be seen is passed to the display.
    lv_area_t a = *area;
    if(!lv_obj_area_is_visible(obj, &a)) return;
    lv_inv_area(lv_obj_get_display(obj), &a);
}

// The box is widened by the extra draw size, so that outlines and transformed edges are redrawn
// too.
void lv_obj_invalidate(const lv_obj_t * obj) {
    lv_area_t a = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&a, ext, ext);
    lv_obj_invalidate_area(obj, &a);
}

// On true, area has been cut down to its visible part. On false it may already have been changed
// and should not be used.
bool lv_obj_area_is_visible(const lv_obj_t * obj, lv_area_t * area) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    lv_display_t * disp = lv_obj_get_display(scr);
    if(disp == nullptr) return false;
    // Objects on a screen that is neither active, previous nor one of the display's layers cannot
    // be seen.
    if(scr != disp->act_scr && scr != disp->prev_scr && scr != disp->bottom_layer && scr != disp->top_layer &&
       scr != disp->sys_layer)
        return false;
    lv_area_t coords = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&coords, ext, ext);
    if(!lv_area_intersect(area, area, &coords)) return false;
    // The area is cut by every ancestor in turn: 90 to 130 inside a parent from 0 to 99 leaves 90
    // to 99. One hidden ancestor hides everything below it.
    for(lv_obj_t * p = obj->parent; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        lv_area_t pc = p->coords;
        // Overflow is let through only as far as the ancestor's extra draw size, not without
        // limit.
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
            int32_t pext = lv_obj_get_ext_draw_size(p);
            lv_area_increase(&pc, pext, pext);
        }
        if(!lv_area_intersect(area, area, &pc)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t * obj) {
    lv_area_t a = obj->coords;
    int32_t ext = lv_obj_get_ext_draw_size(obj);
    lv_area_increase(&a, ext, ext);
    return lv_obj_area_is_visible(obj, &a);
}

// Widens the area that takes clicks on all four sides. Drawing and layout do not use this value.
void lv_obj_set_ext_click_area(lv_obj_t * obj, int32_t size) {
    lv_obj_allocate_spec_attr(obj);
    obj->spec_attr->ext_click_pad = size;
}

void lv_obj_get_click_area(const lv_obj_t * obj, lv_area_t * area) {
    *area = obj->coords;
    if(obj->spec_attr) lv_area_increase(area, obj->spec_attr->ext_click_pad, obj->spec_attr->ext_click_pad);
}

// Tests a plain rectangle with radius 0, so a point in the corner of a rounded object counts as a
// hit.
bool lv_obj_hit_test(lv_obj_t * obj, const lv_point_t * point) {
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    return lv_area_is_point_on(&a, point, 0);
}

}  // extern "C"
