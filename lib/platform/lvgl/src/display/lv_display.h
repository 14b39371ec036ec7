/* Displays: resolution, colour format, the frame buffer and its flush
 * callback, the screens and the three layers, the theme and events. */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_event.h"
#include "../misc/lv_timer.h"
#include "../draw/lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_ROTATION_0 = 0,
    LV_DISPLAY_ROTATION_90,
    LV_DISPLAY_ROTATION_180,
    LV_DISPLAY_ROTATION_270,
} lv_display_rotation_t;

/* lv_display_set_buffers asserts that the partial mode is not used. In full mode lv_inv_area
   replaces any marked area with the whole display. */
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT, /* screen-sized buffer, changed areas drawn in place */
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* lv_screen_load_anim accepts each of these but switches without an animation. */
typedef enum {
    LV_SCR_LOAD_ANIM_NONE,
    LV_SCR_LOAD_ANIM_OVER_LEFT,
    LV_SCR_LOAD_ANIM_OVER_RIGHT,
    LV_SCR_LOAD_ANIM_OVER_TOP,
    LV_SCR_LOAD_ANIM_OVER_BOTTOM,
    LV_SCR_LOAD_ANIM_MOVE_LEFT,
    LV_SCR_LOAD_ANIM_MOVE_RIGHT,
    LV_SCR_LOAD_ANIM_MOVE_TOP,
    LV_SCR_LOAD_ANIM_MOVE_BOTTOM,
    LV_SCR_LOAD_ANIM_FADE_IN,
    LV_SCR_LOAD_ANIM_FADE_ON = LV_SCR_LOAD_ANIM_FADE_IN,
    LV_SCR_LOAD_ANIM_FADE_OUT,
    LV_SCR_LOAD_ANIM_OUT_LEFT,
    LV_SCR_LOAD_ANIM_OUT_RIGHT,
    LV_SCR_LOAD_ANIM_OUT_TOP,
    LV_SCR_LOAD_ANIM_OUT_BOTTOM,
} lv_screen_load_anim_t;

/* area is the bounding box of what was redrawn, with inclusive ends. px_map is the start of the
   whole frame buffer, not the first pixel of area, so the offset has to be computed from the
   stride. Unless a wait callback is set, the transfer must end with lv_display_flush_ready. */
typedef void (*lv_display_flush_cb_t)(lv_display_t * disp, const lv_area_t * area, uint8_t * px_map);
/* Must return only when the transfer is finished, as the refresh code then clears flushing itself
   and goes on. */
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t * disp);

/* State of one display, allocated zeroed by lv_display_create and changed by both the display
   functions and the refresh code. */
struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    uint32_t dpi;
    /* Points to _static_buf1 once lv_display_set_buffers was called, and is null before. */
    lv_draw_buf_t * buf_1;
    lv_draw_buf_t * buf_2;
    /* The buffer being drawn into, the same as buf_1. While it is null, a refresh only discards
       the marked areas. */
    lv_draw_buf_t * buf_act;
    /* Holds only the description of the buffer; the pixels are in memory supplied by the caller. */
    lv_draw_buf_t _static_buf1;
    lv_draw_buf_t _static_buf2;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    /* Volatile because the refresh code polls it in a loop while an interrupt or another task may
       clear it. */
    volatile int flushing;
    volatile int flushing_last;
    lv_display_render_mode_t render_mode;
    /* Set while tasks are recorded and executed; lv_inv_area logs an error and refuses areas
       during that time. */
    uint32_t rendering_in_progress : 1;
    uint32_t rotation : 3;
    lv_color_format_t color_format;
    /* Entries 0 to inv_p - 1 are valid, in display coordinates. When all LV_INV_BUF_SIZE entries
       are taken, they are replaced by one area for the whole display. */
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    /* Areas are accepted while this is 0 or more; each disable subtracts one and each enable adds
       one. */
    int32_t inv_en_cnt;
    /* The target of each refresh. Its draw memory is kept from frame to frame and released with
       the display. */
    lv_layer_t layer;
    /* All root objects of the display, including the three layers; the array belongs to the
       display. */
    lv_obj_t ** screens;
    uint32_t screen_cnt;
    /* This and the following screen and layer pointers refer to entries of screens and become null
       when their object is removed. */
    lv_obj_t * act_scr;
    lv_obj_t * prev_scr;
    lv_obj_t * bottom_layer;
    lv_obj_t * top_layer;
    lv_obj_t * sys_layer;
    void * driver_data;
    void * user_data;
    lv_event_list_t event_list;
    lv_theme_t * theme;
    lv_timer_t * refr_timer;
    uint32_t last_activity_time;
    /* Displays are chained in creation order. */
    lv_display_t * next;
};

lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res);
/* Also deletes all screens of the display; if it was the default, the first remaining display
   takes over. */
void lv_display_delete(lv_display_t * disp);
void lv_display_set_default(lv_display_t * disp);
lv_display_t * lv_display_get_default(void);
lv_display_t * lv_display_get_next(lv_display_t * disp);
/* Resizes the screens and layers, but the frame buffer stays as it was set. */
void lv_display_set_resolution(lv_display_t * disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t * disp);
int32_t lv_display_get_dpi(const lv_display_t * disp);
void lv_display_set_dpi(lv_display_t * disp, int32_t dpi);
void lv_display_set_rotation(lv_display_t * disp, lv_display_rotation_t rotation);
lv_display_rotation_t lv_display_get_rotation(lv_display_t * disp);

/* buf2 is not supported (NULL); the direct mode needs a frame-sized buf1. */
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
/* Changes the mode alone; the checks of lv_display_set_buffers are not made here. */
void lv_display_set_render_mode(lv_display_t * disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb);
void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t * disp);
/* Called by the flush callback (or later, from anywhere) when the frame was taken. */
void lv_display_flush_ready(lv_display_t * disp);
bool lv_display_flush_is_last(lv_display_t * disp);
bool lv_display_is_double_buffered(lv_display_t * disp);
/* Null until a buffer was set. */
lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp);

lv_obj_t * lv_display_get_screen_active(lv_display_t * disp);
lv_obj_t * lv_display_get_screen_prev(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp);
void lv_screen_load(lv_obj_t * scr);
/* With auto_del the screen being replaced is deleted after its unloaded event, so the caller must
   not use it afterwards. */
void lv_screen_load_anim(lv_obj_t * scr, lv_screen_load_anim_t anim_type, uint32_t time, uint32_t delay,
                         bool auto_del);
lv_obj_t * lv_screen_active(void);
lv_obj_t * lv_layer_top(void);
lv_obj_t * lv_layer_sys(void);
lv_obj_t * lv_layer_bottom(void);

/* LV_EVENT_CREATE on a display: sent for every object created on it, with
 * the object as parameter, after the theme and the constructors. */
void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
uint32_t lv_display_get_event_count(lv_display_t * disp);
lv_event_dsc_t * lv_display_get_event_dsc(lv_display_t * disp, uint32_t index);
bool lv_display_delete_event(lv_display_t * disp, uint32_t index);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data);
/* Handlers run before this returns, on the caller's stack. */
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param);

void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th);
lv_theme_t * lv_display_get_theme(lv_display_t * disp);
uint32_t lv_display_get_inactive_time(const lv_display_t * disp);
void lv_display_trigger_activity(lv_display_t * disp);
/* Calls nest; each disable needs its own enable. */
void lv_display_enable_invalidation(lv_display_t * disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t * disp);
lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp);
void lv_display_delete_refr_timer(lv_display_t * disp);
void lv_display_set_user_data(lv_display_t * disp, void * user_data);
void lv_display_set_driver_data(lv_display_t * disp, void * driver_data);
void * lv_display_get_user_data(lv_display_t * disp);
void * lv_display_get_driver_data(lv_display_t * disp);
int32_t lv_display_dpx(const lv_display_t * disp, int32_t n);
int32_t lv_dpx(int32_t n);

/* Converts a size given for 160 dpi, rounded to the nearest pixel: 10 at 130 dpi is (1300 + 80) /
   160 = 8. A non-zero size never shrinks to nothing: 1 at 60 dpi would be 0 and becomes 1. The
   arguments are evaluated more than once. */
#define LV_DPX_CALC(dpi, n) ((n) == 0 ? 0 : LV_MAX((((dpi) * (n) + 80) / 160), 1))
#define LV_DPX(n) LV_DPX_CALC(lv_display_get_dpi(NULL), n)

#ifdef __cplusplus
}
#endif

#endif
