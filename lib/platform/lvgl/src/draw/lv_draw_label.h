/* Text in an area, broken into lines. */
#ifndef LV_DRAW_LABEL_H
#define LV_DRAW_LABEL_H

#include "lv_draw.h"
#include "../misc/lv_text.h"
#include "../misc/lv_bidi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

typedef struct {
    int32_t line_start;
    int32_t y;
    int32_t coord_y;
} lv_draw_label_hint_t;

/* Recorded tasks hold this struct by value in a union, so growth here can enlarge tasks of every
   type. A struct copy carries only the pointers, so what they point to has to last until the task
   has run. */
typedef struct {
    lv_draw_dsc_base_t base;
    const char * text;
    const lv_font_t * font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    uint8_t decor : 3;      /* lv_text_decor_t */
    /* Three bits hold 0 to 7. A mode numbered 8 would be cut to 0 here, though the four bits of
       the image descriptor would keep it. */
    uint8_t blend_mode : 3; /* lv_blend_mode_t */
    uint8_t text_local : 1; /* the text is copied (it always is: tasks run later) */
    lv_draw_label_hint_t * hint;
} lv_draw_label_dsc_t;

void lv_draw_label_dsc_init(lv_draw_label_dsc_t * dsc);
void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords);

#ifdef __cplusplus
}
#endif

#endif
