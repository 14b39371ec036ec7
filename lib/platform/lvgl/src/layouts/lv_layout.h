/* Layouts: LV_LAYOUT_FLEX places the children of an object. */
#ifndef LV_LAYOUT_H
#define LV_LAYOUT_H

#include "../misc/lv_types.h"
#include "flex/lv_flex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gets the object whose children are to be placed, and the user_data given at registration. */
typedef void (*lv_layout_update_cb_t)(lv_obj_t *, void * user_data);

typedef enum {
    /* Must stay 0: lv_layout_apply takes only ids above it. */
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
    LV_LAYOUT_LAST,
} lv_layout_t;

uint32_t lv_layout_register(lv_layout_update_cb_t cb, void * user_data);
void lv_layout_apply(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
