/* Made by scripts/style_api_gen.py from its property table; do not edit. */

#include "lv_style.h"

#include "../font/lv_font.h"

extern "C" {

const uint8_t lv_style_builtin_prop_flag_lookup_table[LV_STYLE_NUM_BUILT_IN_PROPS] = {
    0,
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* width */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* min_width */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* max_width */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* height */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* min_height */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* max_height */
    LV_STYLE_PROP_FLAG_NONE, /* length */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* x */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* y */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* align */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE, /* transform_width */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE, /* transform_height */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* translate_x */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* translate_y */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_top */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_bottom */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_left */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_right */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_row */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* pad_column */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* margin_top */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* margin_bottom */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* margin_left */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* margin_right */
    LV_STYLE_PROP_FLAG_NONE, /* radius */
    LV_STYLE_PROP_FLAG_NONE, /* bg_color */
    LV_STYLE_PROP_FLAG_NONE, /* bg_opa */
    LV_STYLE_PROP_FLAG_NONE, /* bg_grad_color */
    LV_STYLE_PROP_FLAG_NONE, /* bg_grad_dir */
    LV_STYLE_PROP_FLAG_NONE, /* bg_main_stop */
    LV_STYLE_PROP_FLAG_NONE, /* bg_grad_stop */
    LV_STYLE_PROP_FLAG_NONE, /* bg_main_opa */
    LV_STYLE_PROP_FLAG_NONE, /* bg_grad_opa */
    LV_STYLE_PROP_FLAG_NONE, /* bg_grad */
    LV_STYLE_PROP_FLAG_NONE, /* border_color */
    LV_STYLE_PROP_FLAG_NONE, /* border_opa */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* border_width */
    LV_STYLE_PROP_FLAG_NONE, /* border_side */
    LV_STYLE_PROP_FLAG_NONE, /* border_post */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE, /* outline_width */
    LV_STYLE_PROP_FLAG_NONE, /* outline_color */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE, /* outline_opa */
    LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE, /* outline_pad */
    LV_STYLE_PROP_FLAG_NONE, /* image_opa */
    LV_STYLE_PROP_FLAG_NONE, /* image_recolor */
    LV_STYLE_PROP_FLAG_NONE, /* image_recolor_opa */
    LV_STYLE_PROP_FLAG_INHERITABLE, /* text_color */
    LV_STYLE_PROP_FLAG_INHERITABLE, /* text_opa */
    LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* text_font */
    LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* text_letter_space */
    LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* text_line_space */
    LV_STYLE_PROP_FLAG_INHERITABLE, /* text_decor */
    LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* text_align */
    LV_STYLE_PROP_FLAG_NONE, /* opa */
    LV_STYLE_PROP_FLAG_NONE, /* anim */
    LV_STYLE_PROP_FLAG_NONE, /* anim_duration */
    LV_STYLE_PROP_FLAG_NONE, /* blend_mode */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* layout */
    LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* base_dir */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* flex_flow */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* flex_main_place */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* flex_cross_place */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE, /* flex_track_place */
    LV_STYLE_PROP_FLAG_LAYOUT_UPDATE | LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE, /* flex_grow */
};

// The value of a property that no style sets, by property id.
const lv_style_value_t lv_style_builtin_prop_defaults[LV_STYLE_NUM_BUILT_IN_PROPS] = {
    {.num = 0},
    {.num = 0}, /* width */
    {.num = 0}, /* min_width */
    {.num = LV_COORD_MAX}, /* max_width */
    {.num = 0}, /* height */
    {.num = 0}, /* min_height */
    {.num = LV_COORD_MAX}, /* max_height */
    {.num = 0}, /* length */
    {.num = 0}, /* x */
    {.num = 0}, /* y */
    {.num = LV_ALIGN_DEFAULT}, /* align */
    {.num = 0}, /* transform_width */
    {.num = 0}, /* transform_height */
    {.num = 0}, /* translate_x */
    {.num = 0}, /* translate_y */
    {.num = 0}, /* pad_top */
    {.num = 0}, /* pad_bottom */
    {.num = 0}, /* pad_left */
    {.num = 0}, /* pad_right */
    {.num = 0}, /* pad_row */
    {.num = 0}, /* pad_column */
    {.num = 0}, /* margin_top */
    {.num = 0}, /* margin_bottom */
    {.num = 0}, /* margin_left */
    {.num = 0}, /* margin_right */
    {.num = 0}, /* radius */
    {.color = {0xFF, 0xFF, 0xFF}}, /* bg_color */
    {.num = LV_OPA_TRANSP}, /* bg_opa */
    {.color = {0, 0, 0}}, /* bg_grad_color */
    {.num = LV_GRAD_DIR_NONE}, /* bg_grad_dir */
    {.num = 0}, /* bg_main_stop */
    {.num = 255}, /* bg_grad_stop */
    {.num = LV_OPA_COVER}, /* bg_main_opa */
    {.num = LV_OPA_COVER}, /* bg_grad_opa */
    {.ptr = NULL}, /* bg_grad */
    {.color = {0, 0, 0}}, /* border_color */
    {.num = LV_OPA_COVER}, /* border_opa */
    {.num = 0}, /* border_width */
    {.num = LV_BORDER_SIDE_FULL}, /* border_side */
    {.num = 0}, /* border_post */
    {.num = 0}, /* outline_width */
    {.color = {0, 0, 0}}, /* outline_color */
    {.num = LV_OPA_COVER}, /* outline_opa */
    {.num = 0}, /* outline_pad */
    {.num = LV_OPA_COVER}, /* image_opa */
    {.color = {0, 0, 0}}, /* image_recolor */
    {.num = LV_OPA_TRANSP}, /* image_recolor_opa */
    {.color = {0, 0, 0}}, /* text_color */
    {.num = LV_OPA_COVER}, /* text_opa */
    {.ptr = LV_FONT_DEFAULT}, /* text_font */
    {.num = 0}, /* text_letter_space */
    {.num = 0}, /* text_line_space */
    {.num = LV_TEXT_DECOR_NONE}, /* text_decor */
    {.num = LV_TEXT_ALIGN_AUTO}, /* text_align */
    {.num = LV_OPA_COVER}, /* opa */
    {.ptr = NULL}, /* anim */
    {.num = 0}, /* anim_duration */
    {.num = LV_BLEND_MODE_NORMAL}, /* blend_mode */
    {.num = 0}, /* layout */
    {.num = LV_BASE_DIR_LTR}, /* base_dir */
    {.num = LV_FLEX_FLOW_ROW}, /* flex_flow */
    {.num = LV_FLEX_ALIGN_START}, /* flex_main_place */
    {.num = LV_FLEX_ALIGN_START}, /* flex_cross_place */
    {.num = LV_FLEX_ALIGN_START}, /* flex_track_place */
    {.num = 0}, /* flex_grow */
};

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    if(prop < LV_STYLE_NUM_BUILT_IN_PROPS) return lv_style_builtin_prop_defaults[prop];
    lv_style_value_t v = {0};
    return v;
}

}  // extern "C"
