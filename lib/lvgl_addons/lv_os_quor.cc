// The toolkit's OS interface on the Core runtime. Threads are Core threads
// at the mapped priority; they are never deleted. Mutexes are normal
// (non-recursive) Core mutexes: the global lock, the GUI lock, must not be
// taken twice by one thread. A thread sync is one waiter and one pending
// signal, so that a signal that comes before the wait is not lost; the
// waiter sleeps on its thread flag 1.
#include <lvgl.h>

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/mutex.h>
#include <quor/core/thread.h>

namespace {

constexpr uint32_t SYNC_FLAG = 1;

const QuorThreadPriority lv_prio_map[] = {
    QuorThreadPriorityLowest, // LV_THREAD_PRIO_LOWEST
    QuorThreadPriorityLow,    // LV_THREAD_PRIO_LOW
    QuorThreadPriorityNormal, // LV_THREAD_PRIO_MID
    QuorThreadPriorityHigh,   // LV_THREAD_PRIO_HIGH
    QuorThreadPriorityHighest, // LV_THREAD_PRIO_HIGHEST
};

int32_t thread_body(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    quor_check(thread);
    quor_check((unsigned)prio < sizeof(lv_prio_map) / sizeof(lv_prio_map[0]));
    thread->callback = callback;
    thread->user_data = user_data;
    thread->quor_thread = quor_thread_alloc_ex(name, (uint32_t)stack_size, thread_body, thread);
    quor_thread_set_priority(thread->quor_thread, lv_prio_map[prio]);
    quor_thread_start(thread->quor_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    quor_check(thread);
    quor_crash("QuorOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    quor_check(mutex);
    mutex->quor_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    quor_check(mutex);
    return quor_mutex_acquire(mutex->quor_mutex, QuorWaitForever) == QuorStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    quor_check(mutex);
    return quor_mutex_acquire(mutex->quor_mutex, 0) == QuorStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    quor_check(mutex);
    return quor_mutex_release(mutex->quor_mutex) == QuorStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    quor_check(mutex);
    quor_mutex_free(mutex->quor_mutex);
    mutex->quor_mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    quor_check(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    quor_check(sync);
    bool pending;
    {
        quor::CriticalSection cs;
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if(!pending) sync->sync_thread = quor_thread_get_current_id();
    }
    if(pending) return LV_RESULT_OK;
    uint32_t flags = quor_thread_flags_wait(SYNC_FLAG, QuorFlagWaitAny, QuorWaitForever);
    return (flags & QuorFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    quor_check(sync);
    QuorThreadId waiter;
    {
        quor::CriticalSection cs;
        waiter = sync->sync_thread;
        sync->sync_thread = nullptr;
        if(waiter == nullptr) sync->sync_pending = true;
    }
    if(waiter) quor_thread_flags_set(waiter, SYNC_FLAG);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) { return lv_thread_sync_signal(sync); }

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    quor_check(sync);
    return LV_RESULT_OK;
}
}
