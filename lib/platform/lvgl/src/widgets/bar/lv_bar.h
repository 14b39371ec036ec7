/* Bar: an indicator filling the background from its start to its value. */
#ifndef LV_BAR_H
#define LV_BAR_H

#include "../../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_BAR_MODE_NORMAL,
    LV_BAR_MODE_SYMMETRICAL,
    LV_BAR_MODE_RANGE,
} lv_bar_mode_t;

/* Set by lv_bar_set_orientation and stored in a 3-bit field of lv_bar_t, so a new value must still
   fit there. */
typedef enum {
    LV_BAR_ORIENTATION_AUTO,
    LV_BAR_ORIENTATION_HORIZONTAL,
    LV_BAR_ORIENTATION_VERTICAL,
} lv_bar_orientation_t;

/* lv_bar_t holds two of these, so the value and the start value each keep their own end points and
   progress and can animate independently. */
typedef struct {
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state; /* 0..256 while animating, -1 otherwise */
} lv_bar_anim_t;

typedef struct {
    /* Must stay the first member: the functions take an lv_obj_t pointer, which can stand for the
       whole bar only when both share one address. */
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area;
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
    /* The enum values 0 to 2 fit in three bits even where the compiler treats the field as signed,
       which leaves 3 as the largest value. */
    lv_bar_mode_t mode : 3;
    lv_bar_orientation_t orientation : 3;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

lv_obj_t * lv_bar_create(lv_obj_t * parent);
void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode);
void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t orientation);
int32_t lv_bar_get_value(const lv_obj_t * obj);
int32_t lv_bar_get_start_value(const lv_obj_t * obj);
int32_t lv_bar_get_min_value(const lv_obj_t * obj);
int32_t lv_bar_get_max_value(const lv_obj_t * obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj);
lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t * obj);
bool lv_bar_is_symmetrical(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif

#endif
