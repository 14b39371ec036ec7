/*
 * Keeps a style as a heap array of property and value pairs, searched from the front, with at most
 * one entry per property. A bit mask of property groups lets lookups skip the search when no
 * property of that group is set. A style must be initialised before anything else, since the other
 * functions rely on its pointer and count, and reset frees the array. The gradient helpers at the
 * end only fill in a descriptor and allocate nothing.
 */
#include "lv_style.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "lv_assert.h"

namespace {

lv_style_const_prop_t * props_of(const lv_style_t * style) {
    return static_cast<lv_style_const_prop_t *>(style->values_and_props);
}

// Rebuilds the mask from scratch. A removed property's bit can't just be cleared, because another
// property may share its group.
void update_groups(lv_style_t * style) {
    style->has_group = 0;
    lv_style_const_prop_t * p = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) style->has_group |= 1u << lv_style_get_prop_group(p[i].prop);
}

}  // namespace

extern "C" {

void lv_style_init(lv_style_t * style) { lv_memzero(style, sizeof(lv_style_t)); }

// Leaves the style empty and ready for reuse, as after lv_style_init.
void lv_style_reset(lv_style_t * style) {
    lv_free(style->values_and_props);
    lv_memzero(style, sizeof(lv_style_t));
}

void lv_style_copy(lv_style_t * dst, const lv_style_t * src) {
    // Frees what dst held, so dst must have been initialised. Copying an empty style ends with dst
    // empty.
    lv_style_reset(dst);
    if(src->prop_cnt == 0) return;
    size_t size = src->prop_cnt * sizeof(lv_style_const_prop_t);
    dst->values_and_props = lv_malloc(size);
    lv_memcpy(dst->values_and_props, src->values_and_props, size);
    dst->prop_cnt = src->prop_cnt;
    dst->has_group = src->has_group;
}

void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_NULL(style);
    if(prop == LV_STYLE_PROP_INV || prop == LV_STYLE_PROP_ANY) return;
    lv_style_const_prop_t * p = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(p[i].prop == prop) {
            // Overwriting in place keeps the properties unique, so lookup and removal can stop at
            // the first match.
            p[i].value = value;
            return;
        }
    }
    // prop_cnt is 8 bits wide and would wrap to 0; a new property beyond 255 is dropped without
    // notice.
    if(style->prop_cnt == 255) return;
    p = static_cast<lv_style_const_prop_t *>(
        lv_realloc(style->values_and_props, (style->prop_cnt + 1) * sizeof(lv_style_const_prop_t)));
    LV_ASSERT_MALLOC(p);
    p[style->prop_cnt].prop = prop;
    p[style->prop_cnt].value = value;
    // The array may have moved, so the pointer is stored before the count grows to cover the new
    // entry.
    style->values_and_props = p;
    style->prop_cnt++;
    style->has_group |= 1u << lv_style_get_prop_group(prop);
}

lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value) {
    // A clear bit proves the property absent; a set one only says that some property of the group
    // is there, so the search still decides. *value is untouched when nothing is found.
    if((style->has_group & (1u << lv_style_get_prop_group(prop))) == 0) return LV_STYLE_RES_NOT_FOUND;
    const lv_style_const_prop_t * p = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(p[i].prop == prop) {
            *value = p[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop) {
    lv_style_const_prop_t * p = props_of(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(p[i].prop != prop) continue;
        // Closes the gap and keeps the order of the rest. The memory isn't shrunk here; the next
        // added property resizes it.
        for(uint32_t j = i + 1; j < style->prop_cnt; j++) p[j - 1] = p[j];
        style->prop_cnt--;
        if(style->prop_cnt == 0) {
            lv_free(style->values_and_props);
            style->values_and_props = nullptr;
        }
        update_groups(style);
        return true;
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t * style) { return style->prop_cnt == 0; }

void lv_grad_init_stops(lv_grad_dsc_t * grad, const lv_color_t colors[], const lv_opa_t opa[],
                        const uint8_t fracs[], int num_stops) {
    // Extra stops are ignored and a negative count becomes 0, which keeps the writes inside
    // grad->stops.
    if(num_stops > LV_GRADIENT_MAX_STOPS) num_stops = LV_GRADIENT_MAX_STOPS;
    if(num_stops < 0) num_stops = 0;
    grad->stops_count = (uint8_t)num_stops;
    for(int i = 0; i < num_stops; i++) {
        grad->stops[i].color = colors[i];
        grad->stops[i].opa = opa ? opa[i] : (lv_opa_t)LV_OPA_COVER;
        // Without fracs the stops are spread evenly: three give 0, 127 and 255. A single stop sits
        // at 0, which also avoids dividing by zero.
        grad->stops[i].frac = fracs ? fracs[i] : (uint8_t)(num_stops > 1 ? 255 * i / (num_stops - 1) : 0);
    }
}

// Sets only the direction and the extension, so it can be called before or after
// lv_grad_init_stops.
void lv_grad_horizontal_init(lv_grad_dsc_t * dsc) {
    dsc->dir = LV_GRAD_DIR_HOR;
    dsc->extend = LV_GRAD_EXTEND_PAD;
}

void lv_grad_vertical_init(lv_grad_dsc_t * dsc) {
    dsc->dir = LV_GRAD_DIR_VER;
    dsc->extend = LV_GRAD_EXTEND_PAD;
}

}  // extern "C"
