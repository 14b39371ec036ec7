#include "lv_timer.h"

#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"

namespace {

struct TimerState {
    lv_timer_t * head;
    bool running;
    bool enabled;
    bool list_changed; // a timer was created or deleted during a pass
    uint32_t round;
    uint32_t time_until_next;
    uint32_t periodic_last_tick;
};

TimerState state = {nullptr, false, true, false, 0, 0, 0};

uint32_t remaining(const lv_timer_t * t) {
    if(t->ready_now) return 0;
    uint32_t elapsed = lv_tick_elaps(t->last_run);
    return elapsed >= t->period ? 0 : t->period - elapsed;
}

// Runs one timer if it is due. A timer deleted in its own callback is not
// touched again: the deletion marks the list as changed.
void finish(lv_timer_t * t) {
    if(t->auto_delete) lv_timer_delete(t);
    else t->paused = 1;
}

void exec(lv_timer_t * t) {
    if(t->paused) return;
    if(t->repeat_count == 0) {
        // Its last run was in a pass that changed the list.
        finish(t);
        return;
    }
    if(remaining(t) != 0) return;
    int32_t original = t->repeat_count;
    if(t->repeat_count > 0) t->repeat_count--;
    t->last_run = lv_tick_get();
    t->ready_now = 0;
    state.list_changed = false;
    if(t->timer_cb && original != 0) t->timer_cb(t);
    if(state.list_changed) return;
    if(t->repeat_count == 0) finish(t);
}

}  // namespace

extern "C" {

void lv_timer_core_init(void) { state = TimerState{nullptr, false, true, false, 0, 0, 0}; }

void lv_timer_core_deinit(void) {
    while(state.head) lv_timer_delete(state.head);
}

uint32_t lv_timer_handler(void) {
    lv_lock();
    if(state.running || !state.enabled) {
        lv_unlock();
        return 1;
    }
    state.running = true;
    state.round++;
    bool restart;
    do {
        restart = false;
        for(lv_timer_t * t = state.head; t; t = t->next) {
            if(t->run_round == state.round) continue;
            t->run_round = state.round;
            exec(t);
            if(state.list_changed) {
                // The list may have lost the timer we stand on: start over;
                // timers that already ran this round are skipped.
                state.list_changed = false;
                restart = true;
                break;
            }
        }
    } while(restart);

    uint32_t next = LV_NO_TIMER_READY;
    for(lv_timer_t * t = state.head; t; t = t->next) {
        if(t->paused) continue;
        uint32_t r = remaining(t);
        if(r < next) next = r;
    }
    state.time_until_next = next;
    state.running = false;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    if(lv_tick_elaps(state.periodic_last_tick) >= state.time_until_next) {
        lv_timer_handler();
        state.periodic_last_tick = lv_tick_get();
    }
}

uint32_t lv_timer_handler_run_in_period(uint32_t period) {
    static uint32_t last_tick = 0;
    if(lv_tick_elaps(last_tick) >= period) {
        last_tick = lv_tick_get();
        return lv_timer_handler();
    }
    return 1;
}

lv_timer_t * lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data) {
    lv_timer_t * t = static_cast<lv_timer_t *>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    LV_ASSERT_MALLOC(t);
    t->period = period;
    t->timer_cb = timer_xcb;
    t->repeat_count = -1;
    t->paused = 0;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    t->auto_delete = 1;
    t->run_round = state.round; // not run in the pass that created it
    t->next = state.head;
    state.head = t;
    state.list_changed = true;
    // A new timer may be due before what the periodic handler waits for.
    state.time_until_next = 0;
    return t;
}

void lv_timer_delete(lv_timer_t * timer) {
    lv_timer_t ** pp = &state.head;
    while(*pp && *pp != timer) pp = &(*pp)->next;
    if(*pp == nullptr) return;
    *pp = timer->next;
    state.list_changed = true;
    lv_free(timer);
}

void lv_timer_pause(lv_timer_t * timer) { timer->paused = 1; }

void lv_timer_resume(lv_timer_t * timer) {
    timer->paused = 0;
    state.time_until_next = 0;
}

void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t * timer, uint32_t period) {
    timer->period = period;
    state.time_until_next = 0;
}

// A flag rather than a last run in the past: that would not work for a
// period near the clock's range (a timer that waits for ever until ready).
void lv_timer_ready(lv_timer_t * timer) {
    timer->ready_now = 1;
    state.time_until_next = 0;
}

void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete) { timer->auto_delete = auto_delete ? 1 : 0; }
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data) { timer->user_data = user_data; }
void lv_timer_reset(lv_timer_t * timer) {
    timer->last_run = lv_tick_get();
    timer->ready_now = 0;
}
void lv_timer_enable(bool en) { state.enabled = en; }
uint32_t lv_timer_get_idle(void) { return 0; }
uint32_t lv_timer_get_time_until_next(void) { return state.time_until_next; }
lv_timer_t * lv_timer_get_next(lv_timer_t * timer) { return timer ? timer->next : state.head; }

}  // extern "C"
