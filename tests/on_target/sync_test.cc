// Synchronisation objects on the real core, where interrupts are real
// exceptions: a put from a handler hands the processor to the woken thread
// as the handler returns, a mutex holder inherits its waiter's priority,
// time-outs end on the tick, and the objects' interrupt-side forms work at
// the kernel's interrupt priority.
#include "on_target.h"
#include "qtest.h"

#include <quor/core/check.h>
#include <quor/core/event_flag.h>
#include <quor/core/kernel.h>
#include <quor/core/message_queue.h>
#include <quor/core/mutex.h>
#include <quor/core/semaphore.h>
#include <quor/core/stream_buffer.h>

#include <kernel/rtos.h>

#include <cstring>

using namespace on_target;

namespace {

// A spare slot of the interrupt registry: nothing on the test board raises
// it but the tests.
constexpr QuorHalInterruptId kIrq = QuorHalInterruptIdUsart1;

void on_interrupt(QuorHalInterruptISR isr, void* context) {
    quor_hal_interrupt_set_isr_ex(kIrq, QuorHalInterruptPriorityNormal, isr, context);
}
void off_interrupt() { quor_hal_interrupt_set_isr_ex(kIrq, QuorHalInterruptPriorityNormal, nullptr, nullptr); }

Trace trace;

} // namespace

QTEST(Sync, QueuePutFromAnInterruptRunsTheWokenThreadBeforeTheInterruptedOne) {
    static QuorMessageQueue* q;
    static uint32_t got;
    trace = {};
    q = quor_message_queue_alloc(2, sizeof(uint32_t));
    auto reader = [](void*) -> int32_t {
        quor_check(quor_message_queue_get(q, &got, QuorWaitForever) == QuorStatusOk);
        trace.add('R');
        return 0;
    };
    QuorThread* r = start("reader", reader, nullptr, QuorThreadPriorityHigh);
    on_interrupt(
        [](void*) {
            uint32_t v = 77;
            quor_check(quor_message_queue_put(q, &v, 0) == QuorStatusOk);
            trace.add('I');
        },
        nullptr);
    trace.add('a');
    raise_interrupt(kIrq);
    trace.add('b');
    off_interrupt();
    finish(r);
    QCHECK(std::strcmp(trace.text, "aIRb") == 0);
    QCHECK_EQ(got, 77);
    quor_message_queue_free(q);
}

QTEST(Sync, TimeOutsEndOnTheTick) {
    QuorMessageQueue* q = quor_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t v = 0;
    QCHECK_EQ(quor_message_queue_get(q, &v, 0), QuorStatusErrorResource);
    uint32_t t0 = quor_get_tick();
    QCHECK_EQ(quor_message_queue_get(q, &v, 25), QuorStatusErrorTimeout);
    QCHECK_EQ(quor_get_tick() - t0, 25);
    quor_message_queue_free(q);

    QuorSemaphore* s = quor_semaphore_alloc(1, 0);
    t0 = quor_get_tick();
    QCHECK_EQ(quor_semaphore_acquire(s, 7), QuorStatusErrorTimeout);
    QCHECK_EQ(quor_get_tick() - t0, 7);
    quor_semaphore_free(s);

    t0 = quor_get_tick();
    QCHECK_EQ(quor_thread_flags_wait(0x1, QuorFlagWaitAny, 12), QuorFlagErrorTimeout);
    QCHECK_EQ(quor_get_tick() - t0, 12);
    quor_delay_ms(1); // at least one full millisecond: two ticks
    QCHECK_EQ(quor_get_tick() - t0, 14);
}

// A low thread holds the mutex a high one waits for while a middle one
// wants to spin: the holder runs at the waiter's priority until it gives
// the mutex back, so the high thread gets it before the middle one runs.
QTEST(Sync, MutexHolderInheritsTheWaitersPriority) {
    static QuorMutex* m;
    static volatile bool stop;
    static UBaseType_t low_after_release;
    trace = {};
    stop = false;
    m = quor_mutex_alloc(QuorMutexTypeNormal);
    auto low = [](void*) -> int32_t {
        quor_check(quor_mutex_acquire(m, QuorWaitForever) == QuorStatusOk);
        trace.add('L');
        spin_ticks(20);
        quor_mutex_release(m);
        low_after_release = uxTaskPriorityGet(nullptr);
        return 0;
    };
    auto high = [](void*) -> int32_t {
        quor_check(quor_mutex_acquire(m, QuorWaitForever) == QuorStatusOk);
        trace.add('H');
        quor_mutex_release(m);
        return 0;
    };
    auto middle = [](void*) -> int32_t {
        trace.add('M');
        // Bounded, so that a holder it starves still gets through.
        uint32_t t0 = quor_get_tick();
        while(!stop && quor_get_tick() - t0 < 100) {
        }
        return 0;
    };
    QuorThread* l = start("low", low, nullptr, QuorThreadPriorityLowest);
    quor_delay_ms(2); // the low thread takes the mutex and spins
    QuorThread* h = start("high", high, nullptr, QuorThreadPriorityHigh);
    QuorThread* mid = start("middle", middle, nullptr, QuorThreadPriorityLow);
    finish(h);
    stop = true;
    finish(mid);
    finish(l);
    QCHECK(std::strcmp(trace.text, "LHM") == 0);
    QCHECK_EQ(low_after_release, QuorThreadPriorityLowest);
    quor_mutex_free(m);
}

QTEST(Sync, SemaphoreAndEventFlagFromAnInterrupt) {
    static QuorSemaphore* s;
    static QuorEventFlag* f;
    s = quor_semaphore_alloc(3, 0);
    f = quor_event_flag_alloc();
    on_interrupt(
        [](void*) {
            quor_semaphore_release(s);
            quor_semaphore_release(s);
            quor_event_flag_set(f, 0x5);
        },
        nullptr);
    raise_interrupt(kIrq);
    off_interrupt();
    QCHECK_EQ(quor_semaphore_get_count(s), 2);
    QCHECK_EQ(quor_semaphore_acquire(s, 0), QuorStatusOk);
    QCHECK_EQ(quor_semaphore_acquire(s, 0), QuorStatusOk);
    QCHECK_EQ(quor_semaphore_acquire(s, 0), QuorStatusErrorResource);
    // The interrupt's flag change is carried out by the timer thread, which
    // runs once this thread waits.
    uint32_t t0 = quor_get_tick();
    QCHECK_EQ(quor_event_flag_wait(f, 0x5, QuorFlagWaitAll, 100), 0x5);
    QCHECK(quor_get_tick() - t0 < 5);
    QCHECK_EQ(quor_event_flag_get(f), 0);
    QCHECK_EQ(quor_event_flag_wait(f, 0x1, QuorFlagWaitAny, 0), QuorFlagErrorResource);
    quor_semaphore_free(s);
    quor_event_flag_free(f);
}

// The reader sleeps until the trigger level is reached, however the bytes
// arrive.
QTEST(Sync, StreamBufferWakesItsReaderAtTheTriggerLevel) {
    static QuorStreamBuffer* sb;
    static uint8_t got[8];
    static size_t got_n;
    trace = {};
    got_n = 0;
    sb = quor_stream_buffer_alloc(16, 4);
    auto reader = [](void*) -> int32_t {
        got_n = quor_stream_buffer_receive(sb, got, sizeof got, QuorWaitForever);
        trace.add('R');
        return 0;
    };
    QuorThread* r = start("reader", reader, nullptr, QuorThreadPriorityHigh);
    on_interrupt(
        [](void*) {
            static const uint8_t two[2] = {1, 2};
            quor_stream_buffer_send(sb, two, 2, 0);
        },
        nullptr);
    raise_interrupt(kIrq);
    trace.add('2');
    raise_interrupt(kIrq);
    trace.add('4');
    off_interrupt();
    finish(r);
    QCHECK(std::strcmp(trace.text, "2R4") == 0);
    QCHECK_EQ(got_n, 4);
    QCHECK(got[0] == 1 && got[1] == 2 && got[2] == 1 && got[3] == 2);
    quor_stream_buffer_free(sb);
}
