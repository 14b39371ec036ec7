/* Refreshing displays: invalid areas, layout, drawing and flushing. */
#ifndef LV_REFR_H
#define LV_REFR_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Redraws the invalid areas of disp now (every display when NULL). */
void lv_refr_now(lv_display_t * disp);
/* The refresh timer of a display (user data: the display). */
void lv_display_refr_timer(lv_timer_t * timer);
/* Marks an area of disp (the default display when NULL) for redrawing; a
 * NULL area forgets what was marked. */
void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p);
lv_display_t * lv_refr_get_disp_refreshing(void);
/* Draws obj and its children into the layer, limited to its clip area. */
void lv_obj_redraw(lv_layer_t * layer, lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
