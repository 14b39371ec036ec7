/*
 * Delivers events to lists of callbacks that may themselves add or remove callbacks, send again or
 * delete the target. Removing one blanks its callback pointer, and blanked records are freed only
 * when no send is walking the list. Events in flight form a chain from a file-wide head; a sender
 * pushes its event first and pops it afterwards, in reverse order. Deleting a target marks its
 * events in that chain, which tells a running send to leave the list alone. The chain head and the
 * id counter are unlocked globals, so callers must not use them concurrently.
 */
#include "lv_event.h"

#include "../stdlib/lv_mem.h"
#include "lv_assert.h"

namespace {

// Newest event in flight. The chain does not own its events, so each must stay alive until it is
// popped.
lv_event_t * event_head = nullptr;
uint32_t last_id = LV_EVENT_LAST;

// Frees blanked records and closes the gaps in place, keeping the call order: A, blank, C becomes
// A, C. It does nothing during a send, whose index would otherwise point at the wrong record; the
// outermost send calls it again at its end.
void compact(lv_event_list_t * list) {
    if(list->sending || !list->has_removed) return;
    uint32_t w = 0;
    for(uint32_t r = 0; r < list->cnt; r++) {
        if(list->dsc[r]->cb == nullptr) lv_free(list->dsc[r]);
        else list->dsc[w++] = list->dsc[r];
    }
    list->cnt = w;
    list->has_removed = 0;
    if(w == 0) {
        lv_free(list->dsc);
        list->dsc = nullptr;
    }
}

}  // namespace

extern "C" {

void lv_event_push(lv_event_t * e) {
    e->prev = event_head;
    event_head = e;
}

// e must be the newest event, since anything pushed after it would leave the chain as well.
void lv_event_pop(lv_event_t * e) { event_head = e->prev; }

void lv_event_mark_deleted(void * target) {
    // The whole chain is searched because nested sends can involve the same target, and an event
    // that started at the target may by now be handled on another object.
    for(lv_event_t * e = event_head; e; e = e->prev) {
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}

// Runs one phase, either the pre-process callbacks or the ordinary ones. LV_RESULT_INVALID means
// the target was deleted; a callback that stops processing still yields LV_RESULT_OK.
lv_result_t lv_event_send(lv_event_list_t * list, lv_event_t * e, bool preprocess) {
    if(list == nullptr || list->cnt == 0) return LV_RESULT_OK;
    list->sending++;
    lv_result_t res = LV_RESULT_OK;
    // Callbacks added during the send are not called in it.
    uint32_t cnt = list->cnt;
    // The second bound is read afresh each round because lv_event_remove_all in a callback sets
    // the count to 0.
    for(uint32_t i = 0; i < cnt && i < list->cnt; i++) {
        lv_event_dsc_t * dsc = list->dsc[i];
        if(dsc->cb == nullptr) continue;
        bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        uint32_t filter = dsc->filter & ~LV_EVENT_PREPROCESS;
        if(filter != LV_EVENT_ALL && filter != (uint32_t)e->code) continue;
        // All callbacks share one event record, so their own user data is put in just before each
        // call.
        e->user_data = dsc->user_data;
        dsc->cb(e);
        if(e->deleted) {
            // The list belonged to the deleted target and is gone.
            return LV_RESULT_INVALID;
        }
        // Leaves the loop rather than the function, so the nesting depth is still lowered and
        // removals are still compacted.
        if(e->stop_processing) break;
    }
    list->sending--;
    compact(list);
    return res;
}

// Duplicates are not detected: a callback added twice gets two records and is called twice.
lv_event_dsc_t * lv_event_add(lv_event_list_t * list, lv_event_cb_t cb, lv_event_code_t filter, void * user_data) {
    lv_event_dsc_t * dsc = static_cast<lv_event_dsc_t *>(lv_malloc(sizeof(lv_event_dsc_t)));
    LV_ASSERT_MALLOC(dsc);
    dsc->cb = cb;
    dsc->filter = filter;
    dsc->user_data = user_data;
    list->dsc = static_cast<lv_event_dsc_t **>(lv_realloc(list->dsc, (list->cnt + 1) * sizeof(lv_event_dsc_t *)));
    LV_ASSERT_MALLOC(list->dsc);
    list->dsc[list->cnt++] = dsc;
    return dsc;
}

// dsc is dereferenced only once it is found in the list, so a pointer that is not there simply
// gives false.
bool lv_event_remove_dsc(lv_event_list_t * list, lv_event_dsc_t * dsc) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i] == dsc && dsc->cb) return lv_event_remove(list, i);
    }
    return false;
}

uint32_t lv_event_get_count(lv_event_list_t * list) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i]->cb) n++;
    }
    return n;
}

// The index counts live records only. With A, blank, C, index 1 gives C, whereas lv_event_remove
// takes the raw position, 2. The two agree when no removal is pending.
lv_event_dsc_t * lv_event_get_dsc(lv_event_list_t * list, uint32_t index) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i]->cb == nullptr) continue;
        if(index == 0) return list->dsc[i];
        index--;
    }
    return nullptr;
}

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t * dsc) { return dsc ? dsc->cb : nullptr; }
void * lv_event_dsc_get_user_data(lv_event_dsc_t * dsc) { return dsc ? dsc->user_data : nullptr; }

bool lv_event_remove(lv_event_list_t * list, uint32_t index) {
    if(index >= list->cnt || list->dsc[index]->cb == nullptr) return false;
    // Removal only marks the record while a send walks the list.
    list->dsc[index]->cb = nullptr;
    list->has_removed = 1;
    compact(list);
    return true;
}

// A null cb matches any callback with this user data. Records are blanked first and compacted once
// after the loop, so the indices hold while it runs.
uint32_t lv_event_remove_cb_with_user_data(lv_event_list_t * list, lv_event_cb_t cb, void * user_data) {
    uint32_t removed = 0;
    for(uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t * d = list->dsc[i];
        if(d->cb && (cb == nullptr || d->cb == cb) && d->user_data == user_data) {
            d->cb = nullptr;
            list->has_removed = 1;
            removed++;
        }
    }
    compact(list);
    return removed;
}

// Frees the records at once, even during a send, so pointers to them end here. The sending depth
// is left alone for a running send to count down.
void lv_event_remove_all(lv_event_list_t * list) {
    for(uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    list->dsc = nullptr;
    list->cnt = 0;
    list->has_removed = 0;
}

void * lv_event_get_target(lv_event_t * e) { return e->original_target; }
void * lv_event_get_current_target(lv_event_t * e) { return e->current_target; }
lv_event_code_t lv_event_get_code(lv_event_t * e) {
    return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS);
}
void * lv_event_get_param(lv_event_t * e) { return e->param; }
void * lv_event_get_user_data(lv_event_t * e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t * e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t * e) { e->stop_processing = 1; }
// The first id is LV_EVENT_LAST + 1, so registered ids do not clash with the built-in codes before
// it.
uint32_t lv_event_register_id(void) { return ++last_id; }

}  // extern "C"
