/*
 * Steps the animations of one linked list from a single timer. lv_anim_start appends a heap copy
 * of the caller's template; anim_timer_cb then adds the elapsed ticks to act_time, asks the path
 * callback for a value and hands it to the exec callbacks, and completed repeats, reverses or
 * frees the animation. The shared state also holds two flags that let callbacks start or delete
 * animations in the middle of a pass. lv_anim_core_init must come before the first start, because
 * it resets the list and creates the timer.
 */
#include "lv_anim.h"

#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"
#include "lv_math.h"
#include "lv_timer.h"

namespace {

struct AnimState {
    lv_anim_t * head;
    lv_timer_t * timer;
    // Flips with each pass. An animation whose own bit equals it has had its turn.
    bool run_round;
    // Raised whenever an animation is linked or unlinked. After a callback it warns the pass that
    // the animation in hand, or the next one, may be freed.
    bool list_changed;
};

AnimState state = {nullptr, nullptr, false, false};

constexpr uint32_t SPEED_FLAG = 0x80000000u;

// Only unlinks; freeing is left to the caller, who still needs the animation for its callbacks.
void remove_from_list(lv_anim_t * a) {
    lv_anim_t ** pp = &state.head;
    while(*pp && *pp != a) pp = &(*pp)->next;
    if(*pp) *pp = a->next;
    state.list_changed = true;
}

// A duration made with lv_anim_speed: bits 0..19 the speed in px/s, bits
// 20..25 and 26..30 the clamp limits in units of 100 ms (0: no limit).
void resolve_speed(lv_anim_t * a) {
    // Resolving overwrites the flag, so a second call, as the timer makes after an early apply,
    // changes nothing.
    if((a->duration & SPEED_FLAG) == 0) return;
    uint32_t speed = a->duration & 0xFFFFF;
    uint32_t min_t = ((a->duration >> 20) & 0x3F) * 100;
    // The maximum counts whole seconds, up to 31, while the minimum counts steps of 100 ms, up to
    // 6300 ms.
    uint32_t max_t = ((a->duration >> 26) & 0x1F) * 1000;
    uint32_t t = lv_anim_speed_to_time(speed, a->start_value, a->end_value);
    if(min_t && t < min_t) t = min_t;
    if(max_t && t > max_t) t = max_t;
    a->duration = t;
}

void completed(lv_anim_t * a) {
    // Only the end of a forward run uses up a repeat, so a run and its play-back count as one.
    if(a->playback_now == 0 && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    if(a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now == 1)) {
        // Unlinked before the callbacks, so that one deleting the animations of the same variable
        // cannot find this one and free it twice.
        remove_from_list(a);
        if(a->completed_cb) a->completed_cb(a);
        if(a->deleted_cb) a->deleted_cb(a);
        lv_free(a);
        return;
    }
    // Keep the time that ran past the end, so that repeats do not drift.
    int32_t over = a->act_time - (int32_t)a->duration;
    if(over < 0) over = 0;
    // With a duration of 500, an act_time of 520 and a repeat delay of 100, the next run starts at
    // -80 instead of -100.
    a->act_time = -(int32_t)a->repeat_delay + over;
    if(a->playback_duration != 0) {
        if(a->playback_now == 0) a->act_time = -(int32_t)a->playback_delay + over;
        a->playback_now = a->playback_now == 0 ? 1 : 0;
        // Play-back is an ordinary run with ends and durations exchanged, so the path functions
        // need not know of it. The next turn exchanges them back.
        int32_t tmp = a->start_value;
        a->start_value = a->end_value;
        a->end_value = tmp;
        uint32_t d = a->duration;
        a->duration = a->playback_duration;
        a->playback_duration = d;
    }
}

// One pass over the list, also called directly by lv_anim_refr_now, hence the unused timer
// argument.
void anim_timer_cb(lv_timer_t *) {
    state.run_round = !state.run_round;
    lv_anim_t * a = state.head;
    while(a) {
        lv_anim_t * next = a->next;
        state.list_changed = false;
        if(a->run_round != state.run_round) {
            a->run_round = state.run_round;
            uint32_t now = lv_tick_get();
            // Uses the real time since the last step, so a late timer makes bigger steps but not a
            // slower animation. The unsigned difference survives a wrap of the tick counter.
            a->act_time += (int32_t)(now - a->last_timer_run);
            a->last_timer_run = now;
            if(!a->start_cb_called && a->act_time >= 0) {
                // With early_apply set, lv_anim_start has already added this offset; adding it
                // again would shift the range twice.
                if(a->early_apply == 0 && a->get_value_cb) {
                    int32_t v_ofs = a->get_value_cb(a);
                    a->start_value += v_ofs;
                    a->end_value += v_ofs;
                }
                resolve_speed(a);
                a->start_cb_called = 1;
                if(a->start_cb) a->start_cb(a);
            }
            // If start_cb changed the list, the animation may be gone and must not be touched. If
            // it still lives, its value follows in the next pass.
            if(!state.list_changed && a->act_time >= 0) {
                int32_t original = a->act_time;
                // The path sees a time no later than the end, but the true time is put back
                // afterwards because completed carries the excess over.
                if(a->act_time > (int32_t)a->duration) a->act_time = (int32_t)a->duration;
                int32_t v = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
                a->act_time = original;
                if(v != a->current_value) {
                    a->current_value = v;
                    if(a->exec_cb) a->exec_cb(a->var, v);
                    if(!state.list_changed && a->custom_exec_cb) a->custom_exec_cb(a, v);
                }
                if(!state.list_changed && a->act_time >= (int32_t)a->duration) completed(a);
            }
        }
        // The saved next may be freed, so the walk restarts at the head; the run_round bits keep
        // it from stepping anything twice.
        a = state.list_changed ? state.head : next;
    }
    // Nothing is left to step; lv_anim_start resumes the timer.
    if(state.head == nullptr) lv_timer_pause(state.timer);
}

// Step 0 is the start and 1024 the end; from 0 to 100, step 512 gives 51200 >> 10 = 50. Steps
// beyond 1024 go past the end value. The product is 64 bits wide so that large ranges do not
// overflow.
int32_t path_value(const lv_anim_t * a, int32_t step) {
    int64_t v = (int64_t)step * (a->end_value - a->start_value);
    return (int32_t)(v >> LV_ANIM_RES_SHIFT) + a->start_value;
}

// The curve's x axis is time and its y axis progress, so the elapsed time is turned into a y that
// serves as the step.
int32_t bezier_path(const lv_anim_t * a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t t = lv_map(a->act_time, 0, (int32_t)a->duration, 0, LV_BEZIER_VAL_MAX);
    int32_t step = lv_cubic_bezier(t, x1, y1, x2, y2);
    return path_value(a, step);
}

}  // namespace

extern "C" {

void lv_anim_core_init(void) {
    state = AnimState{nullptr, nullptr, false, false};
    state.timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    // The list is empty at first, so the timer waits for lv_anim_start.
    lv_timer_pause(state.timer);
}

void lv_anim_core_deinit(void) {
    lv_anim_delete_all();
    if(state.timer) lv_timer_delete(state.timer);
    state.timer = nullptr;
}

void lv_anim_init(lv_anim_t * a) {
    lv_memzero(a, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t * lv_anim_start(const lv_anim_t * a) {
    // Done before linking the copy, which would otherwise match and be deleted too. Without an
    // exec_cb nothing is replaced.
    if(a->exec_cb != nullptr) lv_anim_delete(a->var, a->exec_cb);
    lv_anim_t * n = static_cast<lv_anim_t *>(lv_malloc(sizeof(lv_anim_t)));
    LV_ASSERT_MALLOC(n);
    lv_memcpy(n, a, sizeof(lv_anim_t));
    // A template that names itself as the variable would leave the copy pointing at the caller's
    // struct, often a local one.
    if(n->var == a) n->var = n;
    // Counts as already stepped, so an animation started from a callback waits for the next pass.
    n->run_round = state.run_round;
    n->last_timer_run = lv_tick_get();
    n->start_cb_called = 0;
    // Differs from any ordinary value, so the first step is applied even if it equals the start
    // value.
    n->current_value = INT32_MIN;
    if(n->early_apply) {
        if(n->get_value_cb) {
            int32_t v_ofs = n->get_value_cb(n);
            n->start_value += v_ofs;
            n->end_value += v_ofs;
        }
        resolve_speed(n);
        // Shows the start value at once, even while a delay is still running.
        if(n->exec_cb && n->var) n->exec_cb(n->var, n->start_value);
    }
    // Appended: animations run in start order.
    n->next = nullptr;
    lv_anim_t ** pp = &state.head;
    while(*pp) pp = &(*pp)->next;
    *pp = n;
    state.list_changed = true;
    if(state.timer) {
        // A timer that was paused begins a full period from now.
        if(state.timer->paused) lv_timer_reset(state.timer);
        lv_timer_resume(state.timer);
    }
    return n;
}

uint32_t lv_anim_get_playtime(const lv_anim_t * a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t one = a->duration + a->playback_delay + a->playback_duration;
    uint32_t delay = a->act_time < 0 ? (uint32_t)-a->act_time : 0;
    // The repeat delay falls between runs only: a delay of 200, a duration of 500, 3 runs and a
    // repeat delay of 100 make 200 + 1500 + 200 = 1900 ms.
    return delay + one * a->repeat_cnt + a->repeat_delay * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
}

bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t * a = state.head;
    while(a) {
        lv_anim_t * next = a->next;
        if((a->var == var || var == nullptr) && (a->exec_cb == exec_cb || exec_cb == nullptr)) {
            remove_from_list(a);
            if(a->deleted_cb) a->deleted_cb(a);
            lv_free(a);
            deleted = true;
            // A deleted callback may delete others: start over.
            next = state.head;
        }
        a = next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    while(state.head) {
        lv_anim_t * a = state.head;
        state.head = a->next;
        lv_free(a);
    }
    state.list_changed = true;
}

// Finds the earliest started match. Unlike in lv_anim_delete, a null var matches only animations
// whose var is null.
lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t * a = state.head; a; a = a->next) {
        if(a->var == var && (a->exec_cb == exec_cb || exec_cb == nullptr)) return a;
    }
    return nullptr;
}

bool lv_anim_custom_delete(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb) {
    return lv_anim_delete(a ? a->var : nullptr, reinterpret_cast<lv_anim_exec_xcb_t>(exec_cb));
}

lv_anim_t * lv_anim_custom_get(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb) {
    for(lv_anim_t * i = state.head; i; i = i->next) {
        if(i->var == (a ? a->var : nullptr) && (i->custom_exec_cb == exec_cb || exec_cb == nullptr)) return i;
    }
    return nullptr;
}

// Includes animations still waiting for their delay.
uint16_t lv_anim_count_running(void) {
    uint16_t n = 0;
    for(lv_anim_t * a = state.head; a; a = a->next) n++;
    return n;
}

lv_timer_t * lv_anim_get_timer(void) { return state.timer; }

void lv_anim_refr_now(void) { anim_timer_cb(nullptr); }

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    uint32_t d = (uint32_t)LV_ABS(start - end);
    if(speed == 0) speed = 1;
    // From 0 to 50 at 200 px/s takes 50 * 1000 / 200 = 250 ms. A move too short for 1 ms still
    // gets 1, so the result is never 0.
    uint32_t time = (uint32_t)(((uint64_t)d * 1000) / speed);
    return time == 0 ? 1 : time;
}

uint32_t lv_anim_speed(uint32_t speed) { return SPEED_FLAG | (speed & 0xFFFFF); }

uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    // The minimum is rounded down and the maximum up, so 250 and 1500 become 200 and 2000 ms. A
    // minimum below 100 sets no limit.
    uint32_t min_u = LV_MIN(min_time / 100, 0x3Fu);
    uint32_t max_u = LV_MIN((max_time + 999) / 1000, 0x1Fu);
    return SPEED_FLAG | (max_u << 26) | (min_u << 20) | (speed & 0xFFFFF);
}

int32_t lv_anim_path_linear(const lv_anim_t * a) {
    int32_t step = lv_map(a->act_time, 0, (int32_t)a->duration, 0, LV_ANIM_RESOLUTION);
    return path_value(a, step);
}

int32_t lv_anim_path_ease_in(const lv_anim_t * a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(1),
                       LV_BEZIER_VAL_FLOAT(1));
}

int32_t lv_anim_path_ease_out(const lv_anim_t * a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58),
                       LV_BEZIER_VAL_FLOAT(1));
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t * a) {
    return bezier_path(a, LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0.58),
                       LV_BEZIER_VAL_FLOAT(1));
}

int32_t lv_anim_path_overshoot(const lv_anim_t * a) {
    // The second control height of 1300 lies above 1024, which carries the value past the end
    // before it settles there.
    return bezier_path(a, 341, 0, 683, 1300);
}

int32_t lv_anim_path_bounce(const lv_anim_t * a) {
    // Falls to the end, then two shrinking bounces back from it.
    int32_t t = lv_map(a->act_time, 0, (int32_t)a->duration, 0, LV_BEZIER_VAL_MAX);
    int32_t step;
    // The fall takes t up to 613; each bounce is half a sine wave, 160 and then 50 steps deep. At
    // t = 742 the angle is 90 degrees, the low point of the first bounce. At 1024 the sine is 0
    // again, so the end is met.
    if(t < 614) step = lv_bezier3(t * 1024 / 614, 0, 0, 1024, 1024);
    else if(t < 870) step = 1024 - lv_trigo_sin((int16_t)((t - 614) * 180 / 256)) * 160 / 32768;
    else step = 1024 - lv_trigo_sin((int16_t)((t - 870) * 180 / 154)) * 50 / 32768;
    return path_value(a, step);
}

int32_t lv_anim_path_step(const lv_anim_t * a) {
    // Holds the start value for the whole duration, then jumps.
    return a->act_time >= (int32_t)a->duration ? a->end_value : a->start_value;
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a) {
    const lv_anim_bezier3_para_t * p = &a->parameter.bezier3;
    return bezier_path(a, p->x1, p->y1, p->x2, p->y2);
}

}  // extern "C"
