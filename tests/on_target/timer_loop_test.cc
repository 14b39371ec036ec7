// Timers and the event loop on the real tick: kernel timers fire on the
// timer thread at their period, an event loop's timers and subscriptions
// run on the loop's own thread.
#include "on_target.h"
#include "qtest.h"

#include <quor/core/event_loop.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>
#include <quor/core/message_queue.h>
#include <quor/core/timer.h>

#include <kernel/rtos.h>

using namespace on_target;

QTEST(Timer, OnceAndPeriodicFireOnTheTimerThreadAtTheirTicks) {
    static uint32_t once_at, periodic_count;
    static bool on_timer_thread;
    once_at = periodic_count = 0;
    on_timer_thread = false;
    size_t heap0 = memmgr_get_free_heap();
    uint32_t t0 = quor_get_tick();
    QuorTimer* once = quor_timer_alloc(
        [](void*) {
            once_at = quor_get_tick();
            on_timer_thread = xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle();
        },
        QuorTimerTypeOnce, nullptr);
    QuorTimer* periodic = quor_timer_alloc([](void*) { periodic_count++; }, QuorTimerTypePeriodic, nullptr);
    // Timers are never released in this system; their memory stays.
    qtest::keep_heap((uint32_t)(heap0 - memmgr_get_free_heap()));
    QCHECK_EQ(quor_timer_start(once, 50), QuorStatusOk);
    QCHECK_EQ(quor_timer_start(periodic, 10), QuorStatusOk);
    // Ends midway between two periods: expiries at 10, 20 and so on to 100 make 10 calls, and the
    // stop comes well before the one due at 110.
    quor_delay_tick(105);
    QCHECK_EQ(quor_timer_stop(periodic), QuorStatusOk);
    uint32_t count = periodic_count;
    quor_delay_tick(30);
    QCHECK_EQ(once_at - t0, 50);
    QCHECK(on_timer_thread);
    QCHECK_EQ(count, 10);
    QCHECK_EQ(periodic_count, count); // stopped
}

namespace {

// Shared by the test and the loop thread: the test sets `queue` before the thread starts and reads
// the results only after finish() has joined it.
struct LoopRun {
    QuorEventLoop* loop;
    QuorMessageQueue* queue;
    uint32_t timer_calls;
    uint32_t last_timer_tick;
    uint32_t received;
    bool callbacks_on_owner;
    QuorThreadId owner;
};

// Creates, runs and frees the loop on one thread, whose id is stored first so that both callbacks
// can compare against it.
int32_t loop_thread(void* ctx) {
    auto* run = static_cast<LoopRun*>(ctx);
    run->owner = quor_thread_get_current_id();
    run->loop = quor_event_loop_alloc();
    run->callbacks_on_owner = true;
    QuorEventLoopTimer* timer = quor_event_loop_timer_alloc(
        run->loop,
        [](void* c) {
            auto* r = static_cast<LoopRun*>(c);
            r->timer_calls++;
            r->last_timer_tick = quor_get_tick();
            r->callbacks_on_owner &= quor_thread_get_current_id() == r->owner;
            // The fifth call makes quor_event_loop_run return, so the thread goes on to its
            // clean-up and the test's join can end.
            if(r->timer_calls == 5) quor_event_loop_stop(r->loop);
        },
        QuorEventLoopTimerTypePeriodic, run);
    quor_event_loop_subscribe_message_queue(
        run->loop, run->queue, QuorEventLoopEventIn,
        [](QuorEventLoopObject* q, void* c) {
            auto* r = static_cast<LoopRun*>(c);
            uint32_t v = 0;
            // The zero time-out keeps the callback from blocking the loop's thread, which would
            // hold up the timer as well.
            quor_message_queue_get(static_cast<QuorMessageQueue*>(q), &v, 0);
            r->received += v;
            r->callbacks_on_owner &= quor_thread_get_current_id() == r->owner;
        },
        run);
    quor_event_loop_timer_start(timer, 10);
    quor_event_loop_run(run->loop);
    // The subscription and the timer go before the loop they were made on; the queue belongs to
    // the test, which frees it after the join.
    quor_event_loop_unsubscribe(run->loop, run->queue);
    quor_event_loop_timer_free(timer);
    quor_event_loop_free(run->loop);
    return 0;
}

} // namespace

QTEST(EventLoop, TimerAndQueueCallbacksRunOnTheLoopsThreadUntilStopped) {
    static LoopRun run;
    run = {};
    run.queue = quor_message_queue_alloc(4, sizeof(uint32_t));
    uint32_t t0 = quor_get_tick();
    // At high priority the thread sets up its loop and starts the timer before the test goes on,
    // so the periods count from t0 and the fifth ends at tick 50.
    QuorThread* t = start("loop", loop_thread, &run, QuorThreadPriorityHigh, 2048);
    for(uint32_t v = 1; v <= 3; v++) {
        quor_message_queue_put(run.queue, &v, QuorWaitForever);
        quor_delay_tick(7);
    }
    finish(t);
    QCHECK_EQ(run.timer_calls, 5);
    QCHECK_EQ(run.last_timer_tick - t0, 50);
    // The values 1 + 2 + 3, put about 0, 7 and 14 ticks after the start, well before the loop
    // stops.
    QCHECK_EQ(run.received, 6);
    QCHECK(run.callbacks_on_owner);
    quor_message_queue_free(run.queue);
}
