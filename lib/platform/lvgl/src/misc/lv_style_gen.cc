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

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    lv_style_value_t v = {0};
    switch(prop) {
        case LV_STYLE_MAX_WIDTH:
            v.num = LV_COORD_MAX;
            break;
        case LV_STYLE_MAX_HEIGHT:
            v.num = LV_COORD_MAX;
            break;
        case LV_STYLE_BG_COLOR:
            v.color = lv_color_white();
            break;
        case LV_STYLE_BG_GRAD_STOP:
            v.num = 255;
            break;
        case LV_STYLE_BG_MAIN_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_BG_GRAD_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_BORDER_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_BORDER_SIDE:
            v.num = LV_BORDER_SIDE_FULL;
            break;
        case LV_STYLE_OUTLINE_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_IMAGE_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_TEXT_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_TEXT_FONT:
            v.ptr = LV_FONT_DEFAULT;
            break;
        case LV_STYLE_OPA:
            v.num = LV_OPA_COVER;
            break;
        default:
            break;
    }
    return v;
}

}  // extern "C"
