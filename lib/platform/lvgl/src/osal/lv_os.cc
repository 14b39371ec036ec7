/*
 * Guards the toolkit with one global mutex that exists only between lv_os_init and lv_os_deinit.
 * Outside that span, locking and unlocking do nothing and lv_lock_isr reports OK.
 */
#include "../lv_internal.h"

namespace {
lv_mutex_t global_lock;
bool lock_ready = false;
}  // namespace

extern "C" {

void lv_os_init(void) {
    if(lock_ready) return;
    lv_mutex_init(&global_lock);
    lock_ready = true;
}

void lv_os_deinit(void) {
    if(!lock_ready) return;
    lv_mutex_delete(&global_lock);
    lock_ready = false;
}

void lv_lock(void) {
    if(lock_ready) lv_mutex_lock(&global_lock);
}

lv_result_t lv_lock_isr(void) { return lock_ready ? lv_mutex_lock_isr(&global_lock) : LV_RESULT_OK; }

void lv_unlock(void) {
    if(lock_ready) lv_mutex_unlock(&global_lock);
}

}  // extern "C"
