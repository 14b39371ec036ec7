/* UTF-8 text: decoding, measuring and breaking into lines. */
#ifndef LV_TEXT_H
#define LV_TEXT_H

#include "lv_types.h"
#include "lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_TXT_ENC_UTF8 1
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TEXT_LEN_MAX UINT32_MAX

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, /* never wrap */
    LV_TEXT_FLAG_FIT = 0x02,    /* max_width is already the longest line */
    LV_TEXT_FLAG_BREAK_ALL = 0x04,
    LV_TEXT_FLAG_RECOLOR = 0x08,
} lv_text_flag_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

/* Size of the text laid out in lines of at most max_width. */
void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/* Bytes of the line that starts at txt (including its line end or the
 * spaces it breaks at), and the width of what it shows. */
uint32_t lv_text_get_next_line(const char * txt, uint32_t len, const lv_font_t * font, int32_t letter_space,
                               int32_t max_width, int32_t * used_width, lv_text_flag_t flag);
/* Width of the first length bytes, without the last letter space. */
int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space);
bool lv_text_is_break_char(uint32_t letter);
/* A new string (lv_malloc) from a printf format. */
char * lv_text_set_text_vfmt(const char * fmt, va_list ap);

uint32_t lv_text_encoded_next(const char * txt, uint32_t * i);
uint32_t lv_text_encoded_prev(const char * txt, uint32_t * i_start);
uint8_t lv_text_encoded_size(const char * txt);
uint32_t lv_text_get_encoded_length(const char * txt);
uint32_t lv_text_encoded_get_byte_id(const char * txt, uint32_t utf8_id);
uint32_t lv_text_encoded_get_char_id(const char * txt, uint32_t byte_id);

#ifdef __cplusplus
}
#endif

#endif
