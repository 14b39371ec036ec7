/* Styles: sets of (property, value) pairs that objects take through part
 * and state selectors. */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "lv_types.h"
#include "lv_area.h"
#include "lv_color.h"
#include "lv_anim.h"
#include "lv_text.h"
#include "lv_bidi.h"
#include "../layouts/flex/lv_flex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_RADIUS_CIRCLE 0x7FFF
#define LV_SCALE_NONE 256

/* Eight bits, so property numbers can't go above 255. */
typedef uint8_t lv_style_prop_t;

/* Not found is 0, so a result can be tested as a plain condition. */
typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

#define LV_STYLE_PROP_FLAG_NONE (0)
/* One bit per effect, so that a property can carry several flags in one byte of the lookup table. */
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
#define LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE (1 << 1)
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 2)
#define LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE (1 << 3)
#define LV_STYLE_PROP_FLAG_LAYER_UPDATE (1 << 4)
#define LV_STYLE_PROP_FLAG_TRANSFORM (1 << 5)
/* All six bits above; a new flag has to be added here as well. */
#define LV_STYLE_PROP_FLAG_ALL (0x3F)

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

/* Bits, so underline and strikethrough can be combined as 0x03. */
typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    /* The four sides together: 0x01 + 0x02 + 0x04 + 0x08. LV_BORDER_SIDE_INTERNAL is a separate
       bit and not part of it. */
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
    LV_GRAD_DIR_LINEAR = 3,
    LV_GRAD_DIR_RADIAL = 4,
    LV_GRAD_DIR_CONICAL = 5,
} lv_grad_dir_t;

typedef enum {
    LV_GRAD_EXTEND_PAD,
    LV_GRAD_EXTEND_REPEAT,
    LV_GRAD_EXTEND_REFLECT,
} lv_grad_extend_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* position 0..255 along the gradient */
} lv_gradient_stop_t;

/* Has a fixed size and holds its stops itself, so it can be copied by plain assignment. */
typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    /* Only the first stops_count entries are meaningful; lv_grad_init_stops leaves the others as
       they were. */
    uint8_t stops_count;
    uint8_t dir : 4;    /* lv_grad_dir_t; only VER and HOR are drawn */
    uint8_t extend : 3; /* lv_grad_extend_t */
} lv_grad_dsc_t;

/* Nothing records which member was written, so the property must tell the reader which one to use.
   A ptr is stored as it is: the data behind it is neither copied nor freed with the style. */
typedef union {
    int32_t num;
    const void * ptr;
    lv_color_t color;
} lv_style_value_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/* Owns its array. Plain assignment would leave two styles with the same pointer, and resetting
   both would free it twice; lv_style_copy makes a separate array. */
typedef struct {
    void * values_and_props; /* lv_style_const_prop_t[prop_cnt] */
    uint32_t has_group;      /* bit n: a property of group n is set */
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t * style);
void lv_style_reset(lv_style_t * style);
void lv_style_copy(lv_style_t * dst, const lv_style_t * src);
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value);
bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t * style);
/* Four neighbouring properties share a group: 8 to 11 are group 2. Numbers from 124 up all fall
   into group 31, which keeps the shift in a 32-bit mask valid. */
static inline uint32_t lv_style_get_prop_group(lv_style_prop_t prop) {
    uint32_t group = prop >> 2;
    return group > 31 ? 31 : group;
}
extern const uint8_t lv_style_builtin_prop_flag_lookup_table[];
/* Declared early because the next function calls it, while its body comes after lv_style_gen.h. */
static inline uint8_t lv_style_prop_lookup_flags(lv_style_prop_t prop);
/* True if at least one bit of flag is set; with several flags passed it doesn't require them all. */
static inline bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    return (lv_style_prop_lookup_flags(prop) & flag) != 0;
}

/* Gradients (only the stops, the direction and the extension are used). */
void lv_grad_init_stops(lv_grad_dsc_t * grad, const lv_color_t colors[], const lv_opa_t opa[],
                        const uint8_t fracs[], int num_stops);
void lv_grad_horizontal_init(lv_grad_dsc_t * dsc);
void lv_grad_vertical_init(lv_grad_dsc_t * dsc);

#ifdef __cplusplus
}
#endif

#include "lv_style_gen.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline uint8_t lv_style_prop_lookup_flags(lv_style_prop_t prop) {
    /* Tested before the range check, so that it gets every flag whatever its number. */
    if(prop == LV_STYLE_PROP_ANY) return LV_STYLE_PROP_FLAG_ALL;
    /* Keeps the index inside the table; properties beyond the built-in ones have no flags. */
    if(prop >= LV_STYLE_NUM_BUILT_IN_PROPS) return LV_STYLE_PROP_FLAG_NONE;
    return lv_style_builtin_prop_flag_lookup_table[prop];
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

static inline void lv_style_set_size(lv_style_t * style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
/* Sets the four sides but not the row and column gaps, which lv_style_set_pad_gap handles. The
   sides are separate properties, so one can be overridden afterwards. */
static inline void lv_style_set_pad_all(lv_style_t * style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
static inline void lv_style_set_pad_hor(lv_style_t * style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t * style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
/* The space between children, between rows and between columns, as opposed to the padding at the
   edges. */
static inline void lv_style_set_pad_gap(lv_style_t * style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
/* Like the padding version, four separate properties and not one combined value. */
static inline void lv_style_set_margin_all(lv_style_t * style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
static inline void lv_style_set_margin_hor(lv_style_t * style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
static inline void lv_style_set_margin_ver(lv_style_t * style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}

#ifdef __cplusplus
}
#endif

#endif
