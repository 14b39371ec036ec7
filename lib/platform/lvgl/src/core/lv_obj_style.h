/* Styles on objects: shared styles with selectors, local properties,
 * property look-up with state precedence and inheritance. */
#ifndef LV_OBJ_STYLE_H
#define LV_OBJ_STYLE_H

#include "../misc/lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry in the style list of an object. Its position in the array matters, as earlier entries
   win among those with the same state. */
typedef struct {
    const lv_style_t * style;
    /* The low 16 bits hold the state and the upper 8 the part, which together fill the 24 bits. */
    uint32_t selector : 24;
    /* Set when the object allocated the style for its own properties; lv_obj_remove_style then
       frees it. */
    uint32_t is_local : 1;
    /* Marks a transition style, which is kept in front of the local ones and is also freed on
       removal. */
    uint32_t is_trans : 1;
} lv_obj_style_t;

/* Ordered from least to most work: nothing, redraw, new extra draw size, new layout. */
typedef enum {
    LV_STYLE_STATE_CMP_SAME,
    LV_STYLE_STATE_CMP_DIFF_REDRAW,
    LV_STYLE_STATE_CMP_DIFF_DRAW_PAD,
    LV_STYLE_STATE_CMP_DIFF_LAYOUT,
} lv_style_state_cmp_t;

/* Styles added later take precedence over earlier ones of the same state. */
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
/* Returns true if at least one entry was replaced. The new style takes over the precedence of the
   old one. */
bool lv_obj_replace_style(lv_obj_t * obj, const lv_style_t * old_style, const lv_style_t * new_style,
                          lv_style_selector_t selector);
/* NULL style: every style of the selector; LV_PART_ANY | LV_STATE_ANY: of any selector. */
void lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
/* The literal selects any part (0x0F0000) and any state (0xFFFF). Local and transition styles go
   too, not just the shared ones. */
static inline void lv_obj_remove_style_all(lv_obj_t * obj) {
    lv_obj_remove_style(obj, NULL, (lv_style_selector_t)0x0F0000 | 0xFFFF);
}
/* Tells every object that uses style that the style changed (NULL: all styles). */
void lv_obj_report_style_change(lv_style_t * style);
/* Needed after a style was changed directly; the setters for local properties call it themselves. */
void lv_obj_refresh_style(lv_obj_t * obj, lv_style_selector_t selector, lv_style_prop_t prop);
/* Switch off around many changes to avoid repeated work. Changes made meanwhile are not
   remembered, so refresh explicitly after switching on again, for instance with
   lv_obj_report_style_change(NULL). */
void lv_obj_enable_style_refresh(bool en);
/* Gives the effective value for the object's current state; the typed getters are thin wrappers
   around it. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop);
bool lv_obj_has_style_prop(const lv_obj_t * obj, lv_style_selector_t selector, lv_style_prop_t prop);
/* The value must be stored in the union member that fits the property, as the typed setters do. */
void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
/* Looks just at the local style of exactly this selector, without state matching or inheritance. */
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t * value,
                                           lv_style_selector_t selector);
/* Returns false if there is no local style for the selector or it lacks the property. */
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Compares the styles for two states without changing the object's state. */
lv_style_state_cmp_t lv_obj_style_state_compare(lv_obj_t * obj, lv_state_t state1, lv_state_t state2);
/* Opacity of obj multiplied by the opacities of its ancestors. */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part);
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return (lv_state_t)(selector & 0xFFFF);
}
/* The part stays in its bit position: 0x020001 gives 0x020000, not 2, and so compares directly
   with the LV_PART_ values. */
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}

#ifdef __cplusplus
}
#endif

#include "lv_obj_style_gen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets four separate local properties, and each one that really changes triggers its own refresh. */
static inline void lv_obj_set_style_pad_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_pad_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
/* The gap lies between children, along rows and columns, unlike the paddings at the edges. */
static inline void lv_obj_set_style_pad_gap(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
static inline void lv_obj_set_style_margin_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
static inline void lv_obj_set_style_margin_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}
static inline void lv_obj_set_style_margin_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
/* Width and height are refreshed one after the other, so a handler of the first event still sees
   the old height. */
static inline void lv_obj_set_style_size(lv_obj_t * obj, int32_t width, int32_t height,
                                         lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
/* Distance from the outer edge to the content, as the border takes up room inside the object:
   padding 10 and border 2 give 12. */
static inline int32_t lv_obj_get_style_space_left(const lv_obj_t * obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_right(const lv_obj_t * obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_top(const lv_obj_t * obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + lv_obj_get_style_border_width(obj, part);
}
static inline int32_t lv_obj_get_style_space_bottom(const lv_obj_t * obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + lv_obj_get_style_border_width(obj, part);
}

#ifdef __cplusplus
}
#endif

#endif
