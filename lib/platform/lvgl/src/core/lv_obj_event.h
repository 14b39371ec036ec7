/* Events of objects: sending, bubbling, class handlers and callbacks. */
#ifndef LV_OBJ_EVENT_H
#define LV_OBJ_EVENT_H

#include "../misc/lv_event.h"
#include "../misc/lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_COVER_RES_COVER = 0,
    LV_COVER_RES_NOT_COVER = 1,
    LV_COVER_RES_MASKED = 2,
} lv_cover_res_t;

typedef struct {
    lv_cover_res_t res;
    const lv_area_t * area;
} lv_cover_check_info_t;

/* Sends to obj: pre-process callbacks, the class handlers, the callbacks,
 * then the parents when the event bubbles. LV_RESULT_INVALID when obj was
 * deleted in the process. */
lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param);
/* Calls the event handler of class_p's base class (of obj's class when
 * class_p is NULL): what a class handler calls first. */
lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e);
lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e);
lv_obj_t * lv_event_get_target_obj(lv_event_t * e);
lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
uint32_t lv_obj_get_event_count(lv_obj_t * obj);
lv_event_dsc_t * lv_obj_get_event_dsc(lv_obj_t * obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t * obj, uint32_t index);
bool lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc);
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data);

lv_indev_t * lv_event_get_indev(lv_event_t * e);
lv_layer_t * lv_event_get_layer(lv_event_t * e);
const lv_area_t * lv_event_get_old_size(lv_event_t * e);
uint32_t lv_event_get_key(lv_event_t * e);
int32_t lv_event_get_rotary_diff(lv_event_t * e);
lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e);
void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size);
lv_point_t * lv_event_get_self_size_info(lv_event_t * e);
const lv_area_t * lv_event_get_cover_area(lv_event_t * e);
void lv_event_set_cover_res(lv_event_t * e, lv_cover_res_t res);
lv_draw_task_t * lv_event_get_draw_task(lv_event_t * e);

#ifdef __cplusplus
}
#endif

#endif
