/*
 * Implements the base class of the object tree: its constructor, destructor and event handler,
 * plus the flags, states and type checks used on objects of every class. Flag and state changes
 * work out what they affect and then invalidate the drawing, mark layouts dirty or refresh styles,
 * so callers need not do so themselves. The event handler turns focus, child, size and style
 * events into state changes and layout marks, and draws the object in two passes, before and after
 * its children. Less common data sits in spec_attr, which is allocated on first need, so code here
 * checks for it or relies on a non-zero child count.
 */
#include "../lv_internal.h"

namespace {

void obj_constructor(const lv_obj_class_t *, lv_obj_t * obj) {
    lv_obj_t * parent = obj->parent;
    if(parent) {
        int32_t sl = lv_obj_get_scroll_left(parent);
        int32_t st = lv_obj_get_scroll_top(parent);
        // Starts at the parent's content corner, moved by its scroll offset. Areas include both
        // ends, so an end one below the start means size zero: with the parent at x1 = 10, a left
        // padding of 4 and no scroll, x1 is 14 and x2 is 13.
        obj->coords.y1 = parent->coords.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - st;
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = parent->coords.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - sl;
        obj->coords.x2 = obj->coords.x1 - 1;
    }
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    // These concern passing input on to a parent or holding a press, and are left off a screen,
    // which has no parent.
    if(parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

void obj_destructor(const lv_obj_class_t *, lv_obj_t * obj) {
    // Dropping the styles would otherwise trigger a refresh of an object that is being torn down.
    lv_obj_enable_style_refresh(false);
    lv_obj_remove_style_all(obj);
    lv_obj_enable_style_refresh(true);
    lv_anim_delete(obj, nullptr);
    if(obj->spec_attr) {
        // Frees only the array of pointers, not the children. It must go before spec_attr, which
        // holds the only pointer to it.
        lv_free(obj->spec_attr->children);
        obj->spec_attr->children = nullptr;
        lv_event_remove_all(&obj->spec_attr->event_list);
        lv_free(obj->spec_attr);
        obj->spec_attr = nullptr;
    }
}

void draw_main(lv_obj_t * obj, lv_layer_t * layer) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // Set before the style is read into the descriptor. The border is then made transparent here
    // and left to draw_post_border, which paints it over the children.
    if(lv_obj_get_style_border_post(obj, LV_PART_MAIN)) dsc.border_post = 1;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.border_post) dsc.border_opa = LV_OPA_TRANSP;
    lv_area_t coords = obj->coords;
    lv_area_increase(&coords, lv_obj_get_style_transform_width(obj, LV_PART_MAIN),
                     lv_obj_get_style_transform_height(obj, LV_PART_MAIN));
    lv_draw_rect(layer, &dsc, &coords);
}

void draw_post_border(lv_obj_t * obj, lv_layer_t * layer) {
    if(!lv_obj_get_style_border_post(obj, LV_PART_MAIN)) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_opa = LV_OPA_TRANSP;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    // Set again because reading the style may have filled them in; a background or outline painted
    // in this pass would cover the children.
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_opa = LV_OPA_TRANSP;
    lv_area_t coords = obj->coords;
    lv_area_increase(&coords, lv_obj_get_style_transform_width(obj, LV_PART_MAIN),
                     lv_obj_get_style_transform_height(obj, LV_PART_MAIN));
    lv_draw_rect(layer, &dsc, &coords);
}

void obj_event(const lv_obj_class_t *, lv_event_t * e) {
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    switch(code) {
        case LV_EVENT_DRAW_MAIN: draw_main(obj, lv_event_get_layer(e)); break;
        case LV_EVENT_DRAW_POST:
            // The scrollbar comes first, so a post border is painted over it.
            lv_obj_draw_scrollbar(obj, lv_event_get_layer(e));
            draw_post_border(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_FOCUSED: {
            if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            // An object focused without a group, for example by a direct event, counts as not
            // editing, since lv_group_get_editing accepts null.
            bool editing = lv_group_get_editing(lv_obj_get_group(obj));
            if(editing) lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
            else {
                lv_obj_add_state(obj, LV_STATE_FOCUSED);
                lv_obj_remove_state(obj, LV_STATE_EDITED);
            }
            break;
        }
        case LV_EVENT_DEFOCUSED:
            lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
            break;
        case LV_EVENT_SCROLL_BEGIN:
        case LV_EVENT_SCROLL_END:
            // In this mode the bar shows only during scrolling, so it has to appear or vanish at
            // these two moments.
            if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_ACTIVE) lv_obj_invalidate(obj);
            break;
        case LV_EVENT_CHILD_CHANGED: {
            int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
            int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
            int32_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
            uint16_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
            // A child's change matters to this object only if it arranges its children, is aligned
            // itself or takes its size from its content; otherwise the layout pass is spared.
            if(layout || align || w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT) lv_obj_mark_layout_as_dirty(obj);
            break;
        }
        case LV_EVENT_CHILD_DELETED:
            // Losing a child can shrink the content, leaving the object scrolled too far. The
            // scroll can only be corrected once the new layout is known, hence the flag.
            obj->readjust_scroll_after_layout = 1;
            lv_obj_mark_layout_as_dirty(obj);
            break;
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
            lv_event_set_ext_draw_size(e, lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN));
            break;
        case LV_EVENT_SIZE_CHANGED: {
            uint16_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
            if(layout || lv_obj_get_style_align(obj, LV_PART_MAIN)) lv_obj_mark_layout_as_dirty(obj);
            uint32_t n = lv_obj_get_child_count(obj);
            // Children may have sizes in percent or alignments that depend on this object's size.
            for(uint32_t i = 0; i < n; i++) lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
            break;
        }
        case LV_EVENT_STYLE_CHANGED: {
            uint32_t n = lv_obj_get_child_count(obj);
            for(uint32_t i = 0; i < n; i++) lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
            break;
        }
        default: break;
    }
}

}  // namespace

extern "C" {

// Root of the class chain: its null base_class ends the walk in lv_obj_has_class.
const lv_obj_class_t lv_obj_class = {
    nullptr,         // base_class
    obj_constructor, // constructor_cb
    obj_destructor,  // destructor_cb
    obj_event,       // event_cb
    nullptr,         // user_data
    "obj",           // name
    LV_DPI_DEF,      // width_def
    LV_DPI_DEF,      // height_def
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_obj_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t * lv_obj_create(lv_obj_t * parent) {
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // A hidden object is not invalidated: invalidate it while still visible.
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if(f & LV_OBJ_FLAG_HIDDEN) {
        // The HIDDEN flag is already set here, so the step skips this object. If the group is
        // frozen or has no other focusable object, the focus stays where it is.
        if(lv_obj_has_state(obj, LV_STATE_FOCUSED)) {
            lv_group_t * group = lv_obj_get_group(obj);
            if(group && lv_group_get_focused(group) == obj) lv_group_focus_next(group);
        }
    }
    // Hiding or floating an object can take it out of its parent's layout, so its siblings have to
    // be placed again. The LAYOUT flags count as a change even when the membership stays the same.
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) {
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(obj, &hor, &ver);
        lv_obj_invalidate_area(obj, &hor);
        lv_obj_invalidate_area(obj, &ver);
    }
}

void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // The scrollbar areas are asked for before the flag goes, while the object still counts as
    // scrollable; they are what has to be redrawn without the bars.
    if(f & LV_OBJ_FLAG_SCROLLABLE) {
        lv_area_t hor, ver;
        lv_obj_get_scrollbar_area(obj, &hor, &ver);
        lv_obj_invalidate_area(obj, &hor);
        lv_obj_invalidate_area(obj, &ver);
    }
    obj->flags &= ~(uint32_t)f;
    if(f & LV_OBJ_FLAG_HIDDEN) {
        // Comes after the flag is cleared, because invalidating a hidden object has no effect.
        lv_obj_invalidate(obj);
        if(lv_obj_is_layout_positioned(obj) && obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(was_on_layout != lv_obj_is_layout_positioned(obj) || (f & (LV_OBJ_FLAG_LAYOUT_1 | LV_OBJ_FLAG_LAYOUT_2))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_update_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v) {
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}

// True only if all bits of f are set: with LV_OBJ_FLAG_SCROLL_CHAIN both the horizontal and the
// vertical bit are needed. lv_obj_has_flag_any is content with one.
bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) == (uint32_t)f; }
bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

// Compares the styles of the old and new state first and does only the work the difference calls
// for: nothing, a redraw, a new extra draw size, or a full style refresh, which is the costliest.
static void set_state(lv_obj_t * obj, lv_state_t new_state) {
    if(obj->state == new_state) return;
    lv_state_t prev = obj->state;
    lv_style_state_cmp_t cmp = lv_obj_style_state_compare(obj, prev, new_state);
    obj->state = new_state;
    if(cmp == LV_STYLE_STATE_CMP_SAME) return;
    if(cmp == LV_STYLE_STATE_CMP_DIFF_REDRAW) {
        lv_obj_invalidate(obj);
        return;
    }
    if(cmp == LV_STYLE_STATE_CMP_DIFF_DRAW_PAD) {
        // The first call covers the old extra draw area, the one after the refresh covers the new
        // area; with just one of them, a shadow that shrinks or grows would be left half drawn.
        lv_obj_invalidate(obj);
        lv_obj_refresh_ext_draw_size(obj);
        lv_obj_invalidate(obj);
        return;
    }
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t * obj, lv_state_t state) {
    lv_state_t new_state = obj->state | state;
    if(obj->state != new_state) {
        // True only when DISABLED is newly set: from 0x0002 to 0x0082 the masked result is 0x0080,
        // and the children are disabled too, recursively. Children added later do not pick it up
        // here.
        if(new_state & ~obj->state & LV_STATE_DISABLED) {
            uint32_t n = lv_obj_get_child_count(obj);
            for(uint32_t i = 0; i < n; i++) lv_obj_add_state(obj->spec_attr->children[i], LV_STATE_DISABLED);
        }
        set_state(obj, new_state);
    }
}

void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state) {
    lv_state_t new_state = obj->state & ~state;
    if(obj->state != new_state) {
        // Mirrors lv_obj_add_state. Children are enabled along with the parent, including any that
        // had been disabled on their own.
        if(obj->state & ~new_state & LV_STATE_DISABLED) {
            uint32_t n = lv_obj_get_child_count(obj);
            for(uint32_t i = 0; i < n; i++) lv_obj_remove_state(obj->spec_attr->children[i], LV_STATE_DISABLED);
        }
        set_state(obj, new_state);
    }
}

void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v) {
    if(v) lv_obj_add_state(obj, state);
    else lv_obj_remove_state(obj, state);
}

lv_state_t lv_obj_get_state(const lv_obj_t * obj) { return obj->state; }
// True if any of the given bits is set, unlike lv_obj_has_flag, which wants them all.
bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state) { return (obj->state & state) != 0; }

lv_group_t * lv_obj_get_group(const lv_obj_t * obj) { return obj && obj->spec_attr ? obj->spec_attr->group_p : nullptr; }

// Does nothing if the record exists, so callers may use it before each access. Zero is not the
// right default for the scroll direction and scrollbar mode, so these are set by hand.
void lv_obj_allocate_spec_attr(lv_obj_t * obj) {
    if(obj->spec_attr) return;
    obj->spec_attr = static_cast<lv_obj_spec_attr_t *>(lv_malloc_zeroed(sizeof(lv_obj_spec_attr_t)));
    LV_ASSERT_MALLOC(obj->spec_attr);
    obj->spec_attr->scroll_dir = LV_DIR_ALL;
    obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p) {
    for(const lv_obj_class_t * c = obj ? obj->class_p : nullptr; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj) { return obj->class_p; }

// Depth-first search that only follows pointers from root; obj is compared but never dereferenced.
static bool tree_contains(const lv_obj_t * root, const lv_obj_t * obj) {
    if(root == obj) return true;
    uint32_t n = lv_obj_get_child_count(root);
    for(uint32_t i = 0; i < n; i++) {
        if(tree_contains(root->spec_attr->children[i], obj)) return true;
    }
    return false;
}

// Can therefore be asked about a pointer whose object is already gone. It walks every screen of
// every display, so its cost grows with the number of objects, and a new object at the same
// address also counts as valid.
bool lv_obj_is_valid(const lv_obj_t * obj) {
    for(lv_display_t * d = lv_display_get_first(); d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(tree_contains(d->screens[i], obj)) return true;
        }
    }
    return false;
}

static void null_on_delete_cb(lv_event_t * e) {
    lv_obj_t ** p = static_cast<lv_obj_t **>(lv_event_get_user_data(e));
    *p = nullptr;
}

// The address of the caller's pointer is kept until the object is deleted, so that variable must
// live at least as long as the object. A later change of the variable does not undo this: deleting
// the first object still sets it to null.
void lv_obj_null_on_delete(lv_obj_t ** obj_ptr) {
    lv_obj_add_event_cb(*obj_ptr, null_on_delete_cb, LV_EVENT_DELETE, obj_ptr);
}

}  // extern "C"
