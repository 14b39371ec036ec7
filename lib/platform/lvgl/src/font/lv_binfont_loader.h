/* Fonts from the converter's binary format ("--format bin"). */
#ifndef LV_BINFONT_LOADER_H
#define LV_BINFONT_LOADER_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NULL when the file is missing or is not a font this loader takes. */
lv_font_t * lv_binfont_create(const char * path);
lv_font_t * lv_binfont_create_from_buffer(void * buffer, uint32_t size);
void lv_binfont_destroy(lv_font_t * font);

#ifdef __cplusplus
}
#endif

#endif
