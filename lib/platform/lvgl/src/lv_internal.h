/* Calls between the toolkit's own areas; not part of the API. */
#ifndef LV_INTERNAL_H
#define LV_INTERNAL_H

#include "../lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The scrollbar of an object (base class draw post). */
void lv_obj_draw_scrollbar(lv_obj_t * obj, lv_layer_t * layer);
/* The screens and layers of all displays, for validity checks. */
lv_display_t * lv_display_get_first(void);
void lv_display_remove_screen(lv_display_t * disp, lv_obj_t * scr);
void lv_display_add_screen(lv_display_t * disp, lv_obj_t * scr);
/* The software renderer. */
void lv_draw_sw_init(void);
void lv_draw_sw_deinit(void);
void lv_draw_sw_execute(lv_layer_t * layer, lv_draw_task_t * head);
/* The global lock's mutex. */
void lv_os_init(void);
void lv_os_deinit(void);
/* While a display is being drawn: the object being drawn and its opacity
 * including its ancestors', so that descriptors need not walk the tree. */
void lv_refr_set_current(const lv_obj_t * obj, lv_opa_t opa);
bool lv_refr_get_current_opa(const lv_obj_t * obj, lv_opa_t * opa);
/* Inits and deinits of the areas. */
void lv_group_init(void);
void lv_group_deinit(void);
void lv_bin_decoder_init(void);
void lv_image_decoder_init(void);

#ifdef __cplusplus
}
#endif

#endif
