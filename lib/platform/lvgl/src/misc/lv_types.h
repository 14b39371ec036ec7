/* Basic types shared by every area. */
#ifndef LV_TYPES_H
#define LV_TYPES_H

#include "../lv_conf_internal.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OK counts as 1, so a result also works as a truth value. After INVALID the caller must leave the
   object alone. */
typedef enum {
    LV_RESULT_INVALID = 0, /* the object was deleted in the call */
    LV_RESULT_OK,
} lv_result_t;

typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;
typedef int32_t lv_coord_t; /* kept for code written against older versions */
typedef float lv_value_precise_t;

#define LV_UNUSED(x) ((void)x)
#define LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_LARGE_RAM_ARRAY
#define LV_ATTRIBUTE_MEM_ALIGN
#define LV_ATTRIBUTE_FAST_MEM
#define LV_ATTRIBUTE_TIMER_HANDLER
#define LV_ATTRIBUTE_FLUSH_READY
#define LV_ATTRIBUTE_EXTERN_DATA
/* Expands to a typedef, so it produces no code or storage and the semicolon after its use is valid
   at file scope. */
#define LV_EXPORT_CONST_INT(int_value) typedef int lv_export_##int_value##_t
/* Both numbers are parameter positions counted from 1, the format string first and then the first
   value it prints. */
#define LV_FORMAT_ATTRIBUTE(fmt, args) __attribute__((format(printf, fmt, args)))

/* An argument may be evaluated twice here and in the macros below, so pass none with side effects. */
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
/* The lower bound wins when the bounds cross: LV_CLAMP(5, 3, 2) takes the minimum 2 first and then
   gives 5. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))

/* Declared without their fields, so headers can pass pointers to these records without including
   one another. */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_anim_t lv_anim_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_task_t lv_draw_task_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_fs_drv_t lv_fs_drv_t;
typedef struct _lv_indev_t lv_indev_t;
typedef struct _lv_image_decoder_t lv_image_decoder_t;
typedef struct _lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
typedef uint32_t lv_style_selector_t;

#ifdef __cplusplus
}
#endif

#endif
