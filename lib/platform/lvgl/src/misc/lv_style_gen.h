/* Made by scripts/style_api_gen.py from its property table; do not edit. */

#ifndef LV_STYLE_GEN_H
#define LV_STYLE_GEN_H

#ifdef __cplusplus
extern "C" {
#endif

enum _lv_style_id_t {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_WIDTH = 1,
    LV_STYLE_MIN_WIDTH = 2,
    LV_STYLE_MAX_WIDTH = 3,
    LV_STYLE_HEIGHT = 4,
    LV_STYLE_MIN_HEIGHT = 5,
    LV_STYLE_MAX_HEIGHT = 6,
    LV_STYLE_LENGTH = 7,
    LV_STYLE_X = 8,
    LV_STYLE_Y = 9,
    LV_STYLE_ALIGN = 10,
    LV_STYLE_TRANSFORM_WIDTH = 11,
    LV_STYLE_TRANSFORM_HEIGHT = 12,
    LV_STYLE_TRANSLATE_X = 13,
    LV_STYLE_TRANSLATE_Y = 14,
    LV_STYLE_PAD_TOP = 15,
    LV_STYLE_PAD_BOTTOM = 16,
    LV_STYLE_PAD_LEFT = 17,
    LV_STYLE_PAD_RIGHT = 18,
    LV_STYLE_PAD_ROW = 19,
    LV_STYLE_PAD_COLUMN = 20,
    LV_STYLE_MARGIN_TOP = 21,
    LV_STYLE_MARGIN_BOTTOM = 22,
    LV_STYLE_MARGIN_LEFT = 23,
    LV_STYLE_MARGIN_RIGHT = 24,
    LV_STYLE_RADIUS = 25,
    LV_STYLE_BG_COLOR = 26,
    LV_STYLE_BG_OPA = 27,
    LV_STYLE_BG_GRAD_COLOR = 28,
    LV_STYLE_BG_GRAD_DIR = 29,
    LV_STYLE_BG_MAIN_STOP = 30,
    LV_STYLE_BG_GRAD_STOP = 31,
    LV_STYLE_BG_MAIN_OPA = 32,
    LV_STYLE_BG_GRAD_OPA = 33,
    LV_STYLE_BG_GRAD = 34,
    LV_STYLE_BORDER_COLOR = 35,
    LV_STYLE_BORDER_OPA = 36,
    LV_STYLE_BORDER_WIDTH = 37,
    LV_STYLE_BORDER_SIDE = 38,
    LV_STYLE_BORDER_POST = 39,
    LV_STYLE_OUTLINE_WIDTH = 40,
    LV_STYLE_OUTLINE_COLOR = 41,
    LV_STYLE_OUTLINE_OPA = 42,
    LV_STYLE_OUTLINE_PAD = 43,
    LV_STYLE_IMAGE_OPA = 44,
    LV_STYLE_IMAGE_RECOLOR = 45,
    LV_STYLE_IMAGE_RECOLOR_OPA = 46,
    LV_STYLE_TEXT_COLOR = 47,
    LV_STYLE_TEXT_OPA = 48,
    LV_STYLE_TEXT_FONT = 49,
    LV_STYLE_TEXT_LETTER_SPACE = 50,
    LV_STYLE_TEXT_LINE_SPACE = 51,
    LV_STYLE_TEXT_DECOR = 52,
    LV_STYLE_TEXT_ALIGN = 53,
    LV_STYLE_OPA = 54,
    LV_STYLE_ANIM = 55,
    LV_STYLE_ANIM_DURATION = 56,
    LV_STYLE_BLEND_MODE = 57,
    LV_STYLE_LAYOUT = 58,
    LV_STYLE_BASE_DIR = 59,
    LV_STYLE_FLEX_FLOW = 60,
    LV_STYLE_FLEX_MAIN_PLACE = 61,
    LV_STYLE_FLEX_CROSS_PLACE = 62,
    LV_STYLE_FLEX_TRACK_PLACE = 63,
    LV_STYLE_FLEX_GROW = 64,
    LV_STYLE_LAST_BUILT_IN_PROP = 64,
    LV_STYLE_NUM_BUILT_IN_PROPS = LV_STYLE_LAST_BUILT_IN_PROP + 1,
    LV_STYLE_PROP_ANY = 0xFF,
};

static inline void lv_style_set_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_WIDTH, v);
}
static inline void lv_style_set_min_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MIN_WIDTH, v);
}
static inline void lv_style_set_max_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MAX_WIDTH, v);
}
static inline void lv_style_set_height(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_HEIGHT, v);
}
static inline void lv_style_set_min_height(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MIN_HEIGHT, v);
}
static inline void lv_style_set_max_height(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MAX_HEIGHT, v);
}
static inline void lv_style_set_length(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_LENGTH, v);
}
static inline void lv_style_set_x(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_X, v);
}
static inline void lv_style_set_y(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_Y, v);
}
static inline void lv_style_set_align(lv_style_t * style, lv_align_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_ALIGN, v);
}
static inline void lv_style_set_transform_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TRANSFORM_WIDTH, v);
}
static inline void lv_style_set_transform_height(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TRANSFORM_HEIGHT, v);
}
static inline void lv_style_set_translate_x(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TRANSLATE_X, v);
}
static inline void lv_style_set_translate_y(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TRANSLATE_Y, v);
}
static inline void lv_style_set_pad_top(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_TOP, v);
}
static inline void lv_style_set_pad_bottom(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_BOTTOM, v);
}
static inline void lv_style_set_pad_left(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_LEFT, v);
}
static inline void lv_style_set_pad_right(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_RIGHT, v);
}
static inline void lv_style_set_pad_row(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_ROW, v);
}
static inline void lv_style_set_pad_column(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_PAD_COLUMN, v);
}
static inline void lv_style_set_margin_top(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MARGIN_TOP, v);
}
static inline void lv_style_set_margin_bottom(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MARGIN_BOTTOM, v);
}
static inline void lv_style_set_margin_left(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MARGIN_LEFT, v);
}
static inline void lv_style_set_margin_right(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_MARGIN_RIGHT, v);
}
static inline void lv_style_set_radius(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_RADIUS, v);
}
static inline void lv_style_set_bg_color(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_BG_COLOR, v);
}
static inline void lv_style_set_bg_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_OPA, v);
}
static inline void lv_style_set_bg_grad_color(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_BG_GRAD_COLOR, v);
}
static inline void lv_style_set_bg_grad_dir(lv_style_t * style, lv_grad_dir_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_GRAD_DIR, v);
}
static inline void lv_style_set_bg_main_stop(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_MAIN_STOP, v);
}
static inline void lv_style_set_bg_grad_stop(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_GRAD_STOP, v);
}
static inline void lv_style_set_bg_main_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_MAIN_OPA, v);
}
static inline void lv_style_set_bg_grad_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BG_GRAD_OPA, v);
}
static inline void lv_style_set_bg_grad(lv_style_t * style, const lv_grad_dsc_t * value)
{
    lv_style_value_t v = {0};
    v.ptr = value;
    lv_style_set_prop(style, LV_STYLE_BG_GRAD, v);
}
static inline void lv_style_set_border_color(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_BORDER_COLOR, v);
}
static inline void lv_style_set_border_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BORDER_OPA, v);
}
static inline void lv_style_set_border_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BORDER_WIDTH, v);
}
static inline void lv_style_set_border_side(lv_style_t * style, lv_border_side_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BORDER_SIDE, v);
}
static inline void lv_style_set_border_post(lv_style_t * style, bool value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BORDER_POST, v);
}
static inline void lv_style_set_outline_width(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_OUTLINE_WIDTH, v);
}
static inline void lv_style_set_outline_color(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_OUTLINE_COLOR, v);
}
static inline void lv_style_set_outline_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_OUTLINE_OPA, v);
}
static inline void lv_style_set_outline_pad(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_OUTLINE_PAD, v);
}
static inline void lv_style_set_image_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_IMAGE_OPA, v);
}
static inline void lv_style_set_image_recolor(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_IMAGE_RECOLOR, v);
}
static inline void lv_style_set_image_recolor_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_IMAGE_RECOLOR_OPA, v);
}
static inline void lv_style_set_text_color(lv_style_t * style, lv_color_t value)
{
    lv_style_value_t v = {0};
    v.color = value;
    lv_style_set_prop(style, LV_STYLE_TEXT_COLOR, v);
}
static inline void lv_style_set_text_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TEXT_OPA, v);
}
static inline void lv_style_set_text_font(lv_style_t * style, const lv_font_t * value)
{
    lv_style_value_t v = {0};
    v.ptr = value;
    lv_style_set_prop(style, LV_STYLE_TEXT_FONT, v);
}
static inline void lv_style_set_text_letter_space(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TEXT_LETTER_SPACE, v);
}
static inline void lv_style_set_text_line_space(lv_style_t * style, int32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TEXT_LINE_SPACE, v);
}
static inline void lv_style_set_text_decor(lv_style_t * style, lv_text_decor_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TEXT_DECOR, v);
}
static inline void lv_style_set_text_align(lv_style_t * style, lv_text_align_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_TEXT_ALIGN, v);
}
static inline void lv_style_set_opa(lv_style_t * style, lv_opa_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_OPA, v);
}
static inline void lv_style_set_anim(lv_style_t * style, const lv_anim_t * value)
{
    lv_style_value_t v = {0};
    v.ptr = value;
    lv_style_set_prop(style, LV_STYLE_ANIM, v);
}
static inline void lv_style_set_anim_duration(lv_style_t * style, uint32_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_ANIM_DURATION, v);
}
static inline void lv_style_set_blend_mode(lv_style_t * style, lv_blend_mode_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BLEND_MODE, v);
}
static inline void lv_style_set_layout(lv_style_t * style, uint16_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_LAYOUT, v);
}
static inline void lv_style_set_base_dir(lv_style_t * style, lv_base_dir_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_BASE_DIR, v);
}
static inline void lv_style_set_flex_flow(lv_style_t * style, lv_flex_flow_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_FLEX_FLOW, v);
}
static inline void lv_style_set_flex_main_place(lv_style_t * style, lv_flex_align_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_FLEX_MAIN_PLACE, v);
}
static inline void lv_style_set_flex_cross_place(lv_style_t * style, lv_flex_align_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_FLEX_CROSS_PLACE, v);
}
static inline void lv_style_set_flex_track_place(lv_style_t * style, lv_flex_align_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_FLEX_TRACK_PLACE, v);
}
static inline void lv_style_set_flex_grow(lv_style_t * style, uint8_t value)
{
    lv_style_value_t v = {0};
    v.num = (int32_t)value;
    lv_style_set_prop(style, LV_STYLE_FLEX_GROW, v);
}

#ifdef __cplusplus
}
#endif

#endif
