/* Label: text with the long modes wrap, dots, scroll, circular scroll and clip. */
#ifndef LV_LABEL_H
#define LV_LABEL_H

#include "../../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF
#define LV_LABEL_TEXT_SELECTION_OFF LV_DRAW_LABEL_NO_TXT_SEL
#define LV_LABEL_DEFAULT_TEXT "Text"
/* Pause at each end of a back-and-forth scroll, in ms. */
#define LV_LABEL_SCROLL_DELAY 300
/* Scrolling without an anim_duration style: 40 px/s, 0.3 s to 10 s per pass. */
#define LV_LABEL_DEF_SCROLL_SPEED lv_anim_speed_clamped(40, 300, 10000)

typedef enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
    LV_LABEL_LONG_MODE_WRAP = LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_MODE_DOTS = LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_MODE_SCROLL = LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR = LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_MODE_CLIP = LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;

typedef struct {
    lv_obj_t obj;
    char * text;
    char * dot_text; /* what DOTS shows: the visible part and "..." (owned), or NULL */
    lv_point_t size_cache;
    lv_point_t offset; /* of the text while it scrolls */
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t expand : 1;
    uint8_t invalid_size_cache : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t * lv_label_create(lv_obj_t * parent);
/* Copies text (NULL: refresh with the current text). */
void lv_label_set_text(lv_obj_t * obj, const char * text);
void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...) LV_FORMAT_ATTRIBUTE(2, 3);
/* Shows text without a copy: it must live as long as the label shows it. */
void lv_label_set_text_static(lv_obj_t * obj, const char * text);
void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t * obj, bool en);
void lv_label_set_text_selection_start(lv_obj_t * obj, uint32_t index);
void lv_label_set_text_selection_end(lv_obj_t * obj, uint32_t index);
char * lv_label_get_text(const lv_obj_t * obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj);
bool lv_label_get_recolor(const lv_obj_t * obj);
void lv_label_ins_text(lv_obj_t * obj, uint32_t pos, const char * txt);
void lv_label_cut_text(lv_obj_t * obj, uint32_t pos, uint32_t cnt);

#ifdef __cplusplus
}
#endif

#endif
