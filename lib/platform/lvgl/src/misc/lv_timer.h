/* Timers: callbacks run by lv_timer_handler when their period elapsed. */
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef void (*lv_timer_cb_t)(lv_timer_t *);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void * user_data;
    int32_t repeat_count; /* -1: for ever */
    volatile int paused;
    uint32_t auto_delete : 1;
    /* Private to the handler. */
    uint32_t run_round;
    uint32_t ready_now : 1; /* run at the next pass whatever the period */
    lv_timer_t * next;
};

/* Runs the due timers under the global lock; returns the milliseconds until
 * the next one is due (LV_NO_TIMER_READY when none is waiting). */
uint32_t lv_timer_handler(void);
/* lv_timer_handler, but only when the time it asked for last has passed. */
void lv_timer_periodic_handler(void);
uint32_t lv_timer_handler_run_in_period(uint32_t period);

lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data);
lv_timer_t * lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t * timer);
void lv_timer_pause(lv_timer_t * timer);
void lv_timer_resume(lv_timer_t * timer);
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t * timer, uint32_t period);
/* Runs the timer at the next handler pass. */
void lv_timer_ready(lv_timer_t * timer);
/* After n runs the timer is deleted (or paused without auto delete); -1 runs for ever. */
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data);
void lv_timer_reset(lv_timer_t * timer);
void lv_timer_enable(bool en);
uint32_t lv_timer_get_idle(void);
uint32_t lv_timer_get_time_until_next(void);
lv_timer_t * lv_timer_get_next(lv_timer_t * timer);
static inline void * lv_timer_get_user_data(lv_timer_t * timer) { return timer->user_data; }
static inline bool lv_timer_get_paused(lv_timer_t * timer) { return timer->paused; }

void lv_timer_core_init(void);
void lv_timer_core_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
