/*
 * Keeps the style list of an object and answers which value a property has. The list order carries
 * the precedence: transition entries come first, then local ones, then shared styles with the
 * newest in front. Look-up walks that list for the current state, then goes up the parents for
 * inheritable properties, and ends with class sizes or the property default. Changes to the list
 * end in lv_obj_refresh_style, which marks layouts dirty, sends LV_EVENT_STYLE_CHANGED and
 * invalidates the drawing area. One global switch can silence these refreshes.
 */
#include "../lv_internal.h"

namespace {

// Shared by all objects. While it is false, refresh requests are dropped and not queued.
bool style_refr = true;

lv_obj_style_t * styles_of(const lv_obj_t * obj) { return static_cast<lv_obj_style_t *>(obj->styles); }

// Finds the best entry for the current state. An entry applies when its state bits are all set in
// the object, and the numerically highest state wins. With object state 3, entries for states 1
// and 2 both apply and 2 wins, while state 4 is skipped.
bool get_prop_core(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t * v) {
    lv_state_t state = obj->state;
    lv_state_t state_inv = (lv_state_t)~state;
    int32_t weight = -1;
    bool found = false;
    const lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(lv_obj_style_get_selector_part(s[i].selector) != part) continue;
        lv_state_t ss = lv_obj_style_get_selector_state(s[i].selector);
        if(ss & state_inv) continue;
        // The comparison includes equality, so of two entries with the same state the earlier one
        // in the list is kept. This is why new styles are inserted in front of older ones.
        if((int32_t)ss <= weight) continue;
        lv_style_value_t tmp;
        if(lv_style_get_prop(s[i].style, prop, &tmp) == LV_STYLE_RES_FOUND) {
            *v = tmp;
            // No applicable entry can have a higher state than an exact match, so the search can
            // end here.
            if(ss == state) return true;
            weight = ss;
            found = true;
        }
    }
    return found;
}

// Walks the whole subtree depth first. The area is invalidated on both sides of the event because
// a handler may change what the child covers, and both the old and the new area need a redraw.
void refresh_children_style(lv_obj_t * obj) {
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_invalidate(child);
        refresh_children_style(child);
    }
}

// Returns the index just behind the leading transition and local entries, or style_cnt when there
// is nothing else. Shared styles inserted there stay weaker than local ones of the same state.
uint32_t first_normal_index(const lv_obj_t * obj) {
    const lv_obj_style_t * s = styles_of(obj);
    uint32_t i = 0;
    while(i < obj->style_cnt && (s[i].is_trans || s[i].is_local)) i++;
    return i;
}

// Grows the array by one and opens a gap at index at, which may equal style_cnt to append. The
// array can move, so pointers from styles_of taken before the call must not be used afterwards.
void insert_style(lv_obj_t * obj, uint32_t at, const lv_obj_style_t & st) {
    LV_ASSERT_MSG(obj->style_cnt < 63, "too many styles on one object");
    lv_obj_style_t * s =
        static_cast<lv_obj_style_t *>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    // Runs from the end so that no entry is overwritten before it is copied: with 3 entries and at
    // = 1, entry 2 goes to 3, then 1 goes to 2.
    for(uint32_t i = obj->style_cnt; i > at; i--) s[i] = s[i - 1];
    s[at] = st;
    obj->styles = s;
    obj->style_cnt++;
}

// Merges the flags of all properties in the style, so the caller can test one mask. An empty style
// gives 0.
uint8_t style_flags(const lv_style_t * style) {
    uint8_t flags = 0;
    const lv_style_const_prop_t * p = static_cast<const lv_style_const_prop_t *>(style->values_and_props);
    for(uint32_t i = 0; i < style->prop_cnt; i++) flags |= lv_style_prop_lookup_flags(p[i].prop);
    return flags;
}

bool style_has(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * v) {
    return lv_style_get_prop(style, prop, v) == LV_STYLE_RES_FOUND;
}

// Compares the union member that the property really uses. A new property holding a colour or a
// pointer needs its own case here, otherwise it is compared through num.
bool same_value(lv_style_prop_t prop, lv_style_value_t a, lv_style_value_t b) {
    switch(prop) {
        case LV_STYLE_BG_COLOR:
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_IMAGE_RECOLOR:
        case LV_STYLE_TEXT_COLOR: return lv_color_eq(a.color, b.color);
        case LV_STYLE_BG_GRAD:
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_ANIM: return false; // the pointed-to record may have changed
        default: return a.num == b.num;
    }
}

}  // namespace

extern "C" {

void lv_obj_enable_style_refresh(bool en) { style_refr = en; }

// The list stores the pointer, not a copy, so the style must live as long as it is attached.
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector) {
    lv_obj_style_t st = {style, selector, 0, 0};
    insert_style(obj, first_normal_index(obj), st);
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

// Swaps the pointer in place, which keeps the entry's position and therefore its precedence. Local
// styles are left alone because the object owns them. Returns false without a refresh when nothing
// matched.
bool lv_obj_replace_style(lv_obj_t * obj, const lv_style_t * old_style, const lv_style_t * new_style,
                          lv_style_selector_t selector) {
    bool replaced = false;
    lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(s[i].style == old_style && s[i].selector == selector && !s[i].is_local) {
            s[i].style = new_style;
            replaced = true;
        }
    }
    if(replaced) lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
    return replaced;
}

void lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector) {
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    lv_style_prop_t prop = LV_STYLE_PROP_ANY;
    // Removing a style without properties changes nothing visible, so the refresh is skipped. This
    // is read before the loop, which may free style itself if it is a local one.
    if(style && style->prop_cnt == 0) prop = LV_STYLE_PROP_INV;
    lv_obj_style_t * s = styles_of(obj);
    uint32_t w = 0;
    bool removed = false;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        lv_state_t ss = lv_obj_style_get_selector_state(s[i].selector);
        lv_part_t sp = lv_obj_style_get_selector_part(s[i].selector);
        bool match = (state == LV_STATE_ANY || ss == state) && (part == LV_PART_ANY || sp == part) &&
                     (style == nullptr || s[i].style == style);
        if(!match) {
            // Kept entries are moved down over removed ones, so their relative order, and with it
            // the precedence, survives.
            s[w++] = s[i];
            continue;
        }
        // Local and transition styles belong to the object and are freed with their entry. Shared
        // styles belong to the caller and are just detached.
        if(s[i].is_local || s[i].is_trans) {
            lv_style_t * ls = const_cast<lv_style_t *>(s[i].style);
            lv_style_reset(ls);
            lv_free(ls);
        }
        removed = true;
    }
    obj->style_cnt = w;
    if(w == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
    if(removed && prop != LV_STYLE_PROP_INV) lv_obj_refresh_style(obj, selector, prop);
}

// Refreshes an object once even if it uses the style under several selectors, then descends into
// the children whether or not the object itself matched.
static void report_core(lv_obj_t * obj, const lv_style_t * style) {
    const lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(style == nullptr || s[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    uint32_t n = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < n; i++) report_core(obj->spec_attr->children[i], style);
}

void lv_obj_report_style_change(lv_style_t * style) {
    if(!style_refr) return;
    for(lv_display_t * d = lv_display_get_first(); d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_core(d->screens[i], style);
    }
}

// Applies the consequences of a changed property, chosen by its flags. The first invalidation
// covers the area as it was before sizes change, the last one the area afterwards.
void lv_obj_refresh_style(lv_obj_t * obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    if(!style_refr) return;
    lv_obj_invalidate(obj);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool is_layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool is_ext_draw = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE);
    bool is_inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    bool parent_layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE);
    // Other parts matter to the layout just when the object takes its size from its content.
    if(is_layout && (part == LV_PART_ANY || part == LV_PART_MAIN ||
                     lv_obj_get_style_height(obj, 0) == LV_SIZE_CONTENT ||
                     lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT)) {
        lv_obj_mark_layout_as_dirty(obj);
    }
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
    // A handler may have deleted the object, so it must not be touched after a failed event.
    if(res != LV_RESULT_OK) return;
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && (prop == LV_STYLE_PROP_ANY || parent_layout || is_layout)) {
        lv_obj_t * parent = obj->parent;
        if(parent) lv_obj_mark_layout_as_dirty(parent);
    }
    if(prop == LV_STYLE_PROP_ANY || is_ext_draw) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    // An inherited property that affects neither layout nor draw size sends no event to the
    // children. Scrollbar styles are left out because inheritance reads the main part of the
    // parents.
    if(prop == LV_STYLE_PROP_ANY || (is_inheritable && (is_ext_draw || is_layout))) {
        if(part != LV_PART_SCROLLBAR) refresh_children_style(obj);
    }
}

// Tries the requested part first. An inheritable property then falls back to the main part of the
// same object and to the main part of each ancestor; others stop after the first try.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    const lv_obj_t * o = obj;
    lv_part_t p = part;
    while(o) {
        if(o->style_cnt && get_prop_core(o, p, prop, &v)) return v;
        if(!inheritable) break;
        if(p != LV_PART_MAIN) {
            p = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        const lv_obj_class_t * c = obj->class_p;
        while(c && (prop == LV_STYLE_WIDTH ? c->width_def : c->height_def) == 0) c = c->base_class;
        v.num = c ? (prop == LV_STYLE_WIDTH ? c->width_def : c->height_def) : 0;
        return v;
    }
    return lv_style_prop_get_default(prop);
}

// Matches the selector exactly and ignores the object's current state, parents and defaults.
bool lv_obj_has_style_prop(const lv_obj_t * obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    const lv_obj_style_t * s = styles_of(obj);
    lv_style_value_t v;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(s[i].selector == selector && style_has(s[i].style, prop, &v)) return true;
    }
    return false;
}

// Keeps one local style per selector, created on first use. Setting an equal value again returns
// early, without layout work or events.
void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_obj_style_t * s = styles_of(obj);
    lv_style_t * local = nullptr;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(s[i].is_local && s[i].selector == selector) {
            local = const_cast<lv_style_t *>(s[i].style);
            break;
        }
    }
    if(local) {
        lv_style_value_t old;
        if(style_has(local, prop, &old) && same_value(prop, old, value)) return;
    }
    else {
        local = static_cast<lv_style_t *>(lv_malloc(sizeof(lv_style_t)));
        lv_style_init(local);
        uint32_t at = 0;
        while(at < obj->style_cnt && s[at].is_trans) at++;
        lv_obj_style_t st = {local, selector, 1, 0};
        insert_style(obj, at, st);
    }
    lv_style_set_prop(local, prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t * value,
                                           lv_style_selector_t selector) {
    const lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(s[i].is_local && s[i].selector == selector) return lv_style_get_prop(s[i].style, prop, value);
    }
    return LV_STYLE_RES_NOT_FOUND;
}

// Removes the property but leaves the local style attached, even if it is now empty, for later
// use. The refresh runs just when something was removed.
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(s[i].is_local && s[i].selector == selector) {
            lv_style_t * local = const_cast<lv_style_t *>(s[i].style);
            bool removed = lv_style_remove_prop(local, prop);
            if(removed) lv_obj_refresh_style(obj, selector, prop);
            return removed;
        }
    }
    return false;
}

// Tells how much work a state change needs by looking at entries that apply in one state but not
// in the other. Layout is the strongest answer and returns at once; the weaker ones can still be
// raised by later entries.
lv_style_state_cmp_t lv_obj_style_state_compare(lv_obj_t * obj, lv_state_t state1, lv_state_t state2) {
    lv_style_state_cmp_t res = LV_STYLE_STATE_CMP_SAME;
    const lv_obj_style_t * s = styles_of(obj);
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        lv_state_t ss = lv_obj_style_get_selector_state(s[i].selector);
        bool valid1 = (ss & ~state1) == 0;
        bool valid2 = (ss & ~state2) == 0;
        if(valid1 == valid2) continue;
        uint8_t flags = style_flags(s[i].style);
        if(lv_obj_style_get_selector_part(s[i].selector) == LV_PART_MAIN && (flags & LV_STYLE_PROP_FLAG_LAYOUT_UPDATE))
            return LV_STYLE_STATE_CMP_DIFF_LAYOUT;
        // Inherited text properties reach children, which may measure text.
        if(flags & LV_STYLE_PROP_FLAG_INHERITABLE) return LV_STYLE_STATE_CMP_DIFF_LAYOUT;
        if(flags & LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE) res = LV_STYLE_STATE_CMP_DIFF_DRAW_PAD;
        else if(res == LV_STYLE_STATE_CMP_SAME) res = LV_STYLE_STATE_CMP_DIFF_REDRAW;
    }
    return res;
}

// For the main part, a value provided by the running refresh saves the walk up the tree.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part) {
    lv_opa_t cached;
    if(part == LV_PART_MAIN && lv_refr_get_current_opa(obj, &cached)) return cached;
    lv_opa_t res = LV_OPA_COVER;
    const lv_obj_t * o = obj;
    lv_part_t p = part;
    while(o) {
        lv_opa_t opa = lv_obj_get_style_opa(o, p);
        // One transparent level hides the result whatever the others are, so the walk can end
        // early.
        if(opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(opa < LV_OPA_MAX) res = (lv_opa_t)LV_OPA_MIX2(res, opa);
        o = o->parent;
        p = LV_PART_MAIN;
    }
    if(res <= LV_OPA_MIN) return LV_OPA_TRANSP;
    if(res >= LV_OPA_MAX) return LV_OPA_COVER;
    return res;
}

}  // extern "C"
