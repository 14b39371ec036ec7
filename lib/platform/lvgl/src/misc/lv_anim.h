/* Animations: a value moved from start to end along a path over a
 * duration, applied through an exec callback, with delay, repeats and
 * play-back. One timer steps them all. */
#ifndef LV_ANIM_H
#define LV_ANIM_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
/* Must stay the power of two behind LV_ANIM_RESOLUTION: paths scale up to the resolution and are
   brought back by this shift. */
#define LV_ANIM_RES_SHIFT 10
#define LV_ANIM_RESOLUTION 1024

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

/* Returns the finished value, not a step. The timer calls it with act_time between 0 and duration. */
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t *);
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
/* Gets the animation itself in place of its variable, so it can reach user_data and the other
   fields. */
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t *, int32_t);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(lv_anim_t *);
/* The result is added to both start and end, which makes them relative: 0 to 100 with a result of
   30 runs from 30 to 130. */
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t *);
/* Called after the animation has left the list and just before it is freed, so the pointer must
   not be kept. */
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t *);

typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

/* Serves both as the template the setters fill in and as the running list node. lv_anim_start
   copies it, so the template may go out of scope, and changing it later does not affect the
   running copy. */
struct _lv_anim_t {
    /* Together with exec_cb this identifies an animation for replacing, finding and deleting. */
    void * var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void * user_data;
    lv_anim_path_cb_t path_cb;
    /* Exchanged with end_value for each play-back run, so a callback may find the two reversed. */
    int32_t start_value;
    /* The last value applied; the exec callbacks are skipped while the path returns the same one. */
    int32_t current_value;
    int32_t end_value;
    /* Milliseconds, or a coded speed with the top bit set until the animation is started or its
       delay ends. */
    uint32_t duration;
    int32_t act_time; /* negative while the delay runs */
    uint32_t playback_delay;
    /* 0 means no play-back. Exchanged with duration at each turn. */
    uint32_t playback_duration;
    uint32_t repeat_delay;
    /* Runs still to go; the infinite value is never counted down. Both 0 and 1 give a single run. */
    uint32_t repeat_cnt;
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    /* Private to the animation timer. */
    uint32_t last_timer_run;
    /* Set while the value travels back. */
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    /* Applies the start value when the animation is started and not when its delay is over. It
       also moves the get_value_cb call to that moment. */
    uint8_t early_apply : 1;
    lv_anim_t * next;
};

/* Must come before the setters, since it clears the whole struct. It leaves a single linear run
   from 0 to 100 in 500 ms with early apply on. */
void lv_anim_init(lv_anim_t * a);
static inline void lv_anim_set_var(lv_anim_t * a, void * var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t * a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_duration(lv_anim_t * a, uint32_t duration) { a->duration = duration; }
static inline void lv_anim_set_time(lv_anim_t * a, uint32_t duration) { a->duration = duration; }
/* There is no separate delay field: 200 is stored as an act_time of -200, and the animation starts
   when that reaches 0. */
static inline void lv_anim_set_delay(lv_anim_t * a, uint32_t delay) { a->act_time = -(int32_t)delay; }
static inline void lv_anim_set_values(lv_anim_t * a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = INT32_MIN;
    a->end_value = end;
}
static inline void lv_anim_set_custom_exec_cb(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb) {
    a->custom_exec_cb = exec_cb;
}
static inline void lv_anim_set_path_cb(lv_anim_t * a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t * a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t * a, lv_anim_get_value_cb_t get_value_cb) {
    a->get_value_cb = get_value_cb;
}
static inline void lv_anim_set_completed_cb(lv_anim_t * a, lv_anim_completed_cb_t completed_cb) {
    a->completed_cb = completed_cb;
}
static inline void lv_anim_set_deleted_cb(lv_anim_t * a, lv_anim_deleted_cb_t deleted_cb) {
    a->deleted_cb = deleted_cb;
}
/* Any value other than 0 turns play-back on; the time and reverse variants set the same field. */
static inline void lv_anim_set_playback_duration(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_playback_time(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_playback_delay(lv_anim_t * a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_reverse_duration(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_reverse_delay(lv_anim_t * a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t * a, uint32_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t * a, uint32_t delay) { a->repeat_delay = delay; }
static inline void lv_anim_set_early_apply(lv_anim_t * a, bool en) { a->early_apply = en; }
static inline void lv_anim_set_user_data(lv_anim_t * a, void * user_data) { a->user_data = user_data; }
/* Read only by lv_anim_path_custom_bezier3, which must be set as the path for these to matter. */
static inline void lv_anim_set_bezier3_param(lv_anim_t * a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}
/* Gives the delay still left, which on a running animation may be that of a repeat or a play-back,
   and 0 during a run. */
static inline uint32_t lv_anim_get_delay(const lv_anim_t * a) { return (uint32_t)(a->act_time < 0 ? -a->act_time : 0); }
static inline uint32_t lv_anim_get_time(const lv_anim_t * a) { return a->duration; }
static inline uint32_t lv_anim_get_repeat_count(const lv_anim_t * a) { return a->repeat_cnt; }
static inline void * lv_anim_get_user_data(const lv_anim_t * a) { return a->user_data; }
/* Remaining delay plus all the runs with their play-backs and pauses, or LV_ANIM_PLAYTIME_INFINITE
   for endless repeats. */
uint32_t lv_anim_get_playtime(const lv_anim_t * a);

/* Starts a copy of a; an animation running on the same variable with the
 * same exec callback is deleted first. Returns the running copy. */
lv_anim_t * lv_anim_start(const lv_anim_t * a);
/* Deletes the animations of var (any var when NULL) with exec_cb (any when NULL). */
bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb);
bool lv_anim_custom_delete(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb);
lv_anim_t * lv_anim_custom_get(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb);
uint16_t lv_anim_count_running(void);
lv_timer_t * lv_anim_get_timer(void);
/* Steps the animations at once without waiting for the timer; the callbacks run inside this call. */
void lv_anim_refr_now(void);

/* Duration for moving from start to end at speed pixels per second. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
/* A duration that lv_anim_start resolves from the distance (speed in px/s). */
uint32_t lv_anim_speed(uint32_t speed);
/* Limits in milliseconds, with 0 for none. They are stored coarsely: the minimum in steps of 100
   ms, the maximum in whole seconds. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);

int32_t lv_anim_path_linear(const lv_anim_t * a);
int32_t lv_anim_path_ease_in(const lv_anim_t * a);
int32_t lv_anim_path_ease_out(const lv_anim_t * a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t * a);
int32_t lv_anim_path_overshoot(const lv_anim_t * a);
int32_t lv_anim_path_bounce(const lv_anim_t * a);
int32_t lv_anim_path_step(const lv_anim_t * a);
int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a);

/* Needs a running timer core. */
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
