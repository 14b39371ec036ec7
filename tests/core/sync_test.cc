// Synchronisation objects: status codes from threads and interrupts, and
// the misuse that is fatal.
#include <device_test.h>
#include <quor/core/event_flag.h>
#include <quor/core/kernel.h>
#include <quor/core/message_queue.h>
#include <quor/core/mutex.h>
#include <quor/core/semaphore.h>
#include <quor/core/stream_buffer.h>
#include <quor/core/thread.h>

#include <gmock/gmock.h>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Each scenario runs as a body inside EXPECT_ON_DEVICE and checks the exact status codes of
// message queues, semaphores, mutexes, event flags and stream buffers, from a thread and, for
// some, from an interrupt entered through in_interrupt. Helper threads get a priority above the
// test body, so they run until they block as soon as they are started or woken, and the next line
// can already check their effect. What they share with the body sits in statics, because
// captureless lambdas reach nothing else. Misuse that is fatal gets a body of its own that must
// end in a crash reset.
void in_interrupt(const std::function<void()>& fn) { host_kernel::run_in_interrupt(78, fn); }

// The priority is set before the start, so a thread above the caller runs inside quor_thread_start
// and may already have blocked or finished when this returns. The caller hands the result to
// finish().
QuorThread* start_thread(const char* name, QuorThreadCallback fn, void* ctx = nullptr,
                         QuorThreadPriority prio = QuorThreadPriorityNormal) {
    QuorThread* t = quor_thread_alloc_ex(name, 2048, fn, ctx);
    quor_thread_set_priority(t, prio);
    quor_thread_start(t);
    return t;
}

// Joins before freeing, so the thread's body has ended when its object goes away. The body must
// therefore return on its own, or the test hangs here.
void finish(QuorThread* t) {
    quor_thread_join(t);
    quor_thread_free(t);
}

} // namespace

TEST(MessageQueue, StatusCodesFromThreadsAndInterrupts) {
    EXPECT_ON_DEVICE([] {
        QuorMessageQueue* q = quor_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 7;
        uint32_t out = 0;
        // On an empty queue a zero timeout answers ErrorResource at once, while a timeout that
        // runs out answers ErrorTimeout. The 10 ticks measured below show that the second call
        // really waited.
        EXPECT_EQ(quor_message_queue_get(q, &out, 0), QuorStatusErrorResource);
        uint32_t t0 = quor_get_tick();
        EXPECT_EQ(quor_message_queue_get(q, &out, 10), QuorStatusErrorTimeout);
        EXPECT_EQ(quor_get_tick() - t0, 10u);
        // A null message is refused before it takes a slot: the count is still 0 when the
        // interrupt below reads it.
        EXPECT_EQ(quor_message_queue_put(q, nullptr, 0), QuorStatusErrorParameter);
        in_interrupt([&] {
            // An interrupt cannot block, so asking to wait is a parameter error even though both
            // slots are free.
            EXPECT_EQ(quor_message_queue_put(q, &v, QuorWaitForever), QuorStatusErrorParameter);
            EXPECT_EQ(quor_message_queue_get_count(q), 0u) << "nothing queued";
            EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusOk);
            EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusOk);
            EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusErrorResource) << "full";
            EXPECT_EQ(quor_message_queue_get_space(q), 0u);
        });
        EXPECT_EQ(quor_message_queue_put(q, &v, 0), QuorStatusErrorResource);
        // A thread may wait for space, but nobody drains the queue during these 5 ticks, so the
        // wait runs out.
        EXPECT_EQ(quor_message_queue_put(q, &v, 5), QuorStatusErrorTimeout);
        EXPECT_EQ(quor_message_queue_get(q, &out, 0), QuorStatusOk);
        EXPECT_EQ(out, 7u);
        // Two messages went in and one came out of a queue for two, which leaves one queued and
        // one free slot.
        EXPECT_EQ(quor_message_queue_get_count(q), 1u);
        EXPECT_EQ(quor_message_queue_get_space(q), 1u);
    });
}

TEST(MessageQueue, BlockedGetIsWokenByAPutFromAnInterrupt) {
    EXPECT_ON_DEVICE([] {
        static QuorMessageQueue* q;
        q = quor_message_queue_alloc(4, sizeof(uint32_t));
        // Fires three ticks from now, when the test thread is already blocked in the get below. It
        // installs and pends interrupt 40, whose handler does the put.
        host_kernel::schedule_in(3 * host_kernel::kCyclesPerTick, [] {
            host_kernel::irq_set_handler(40, [] {
                uint32_t v = 99;
                quor_message_queue_put(q, &v, 0);
            });
            host_kernel::irq_enable(40);
            host_kernel::irq_set_priority(40, 10);
            host_kernel::irq_set_pending(40);
        });
        uint32_t t0 = quor_get_tick();
        uint32_t out = 0;
        EXPECT_EQ(quor_message_queue_get(q, &out, QuorWaitForever), QuorStatusOk);
        EXPECT_EQ(out, 99u);
        // Exactly 3 ticks means the blocked thread resumed in the same tick as the put.
        EXPECT_EQ(quor_get_tick() - t0, 3u);
    });
}

TEST(Semaphore, BinaryCountingAndInterrupts) {
    EXPECT_ON_DEVICE([] {
        // The arguments are the maximum and the initial count. (1, 1) is a binary semaphore that
        // starts available; (3, 1) below starts with a count of 1 and space for 2.
        QuorSemaphore* b = quor_semaphore_alloc(1, 1);
        EXPECT_EQ(quor_semaphore_acquire(b, 0), QuorStatusOk);
        EXPECT_EQ(quor_semaphore_acquire(b, 0), QuorStatusErrorResource);
        EXPECT_EQ(quor_semaphore_acquire(b, 3), QuorStatusErrorTimeout);
        EXPECT_EQ(quor_semaphore_release(b), QuorStatusOk);
        EXPECT_EQ(quor_semaphore_release(b), QuorStatusErrorResource) << "beyond the maximum";
        QuorSemaphore* c = quor_semaphore_alloc(3, 1);
        EXPECT_EQ(quor_semaphore_get_count(c), 1u);
        EXPECT_EQ(quor_semaphore_get_space(c), 2u);
        in_interrupt([&] {
            // The count is 1, so the token is there, yet a timeout of one tick is still refused in
            // an interrupt.
            EXPECT_EQ(quor_semaphore_acquire(c, 1), QuorStatusErrorParameter);
            EXPECT_EQ(quor_semaphore_acquire(c, 0), QuorStatusOk);
            EXPECT_EQ(quor_semaphore_acquire(c, 0), QuorStatusErrorResource);
            EXPECT_EQ(quor_semaphore_release(c), QuorStatusOk);
        });
        EXPECT_EQ(quor_semaphore_get_count(c), 1u);
    });
    // An initial count of 3 above the maximum of 2 is a fatal check, not an error code, so it
    // needs a separate run.
    EXPECT_ON_DEVICE([] { quor_semaphore_alloc(2, 3); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
                     device_test::expecting(Ending::CrashReset));
}

TEST(Mutex, RecursiveNeedsAsManyReleasesAndInterruptsGetISR) {
    EXPECT_ON_DEVICE([] {
        static QuorMutex* m;
        static int other_got;
        m = quor_mutex_alloc(QuorMutexTypeRecursive);
        other_got = 0;
        EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusOk);
        // The owner can take a recursive mutex again without blocking, and now owes two releases.
        EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusOk);
        EXPECT_EQ(quor_mutex_get_owner(m), quor_thread_get_current_id());
        in_interrupt([] {
            // The ISR status wins even though the interrupted thread owns the mutex; neither call
            // changes how many releases are owed.
            EXPECT_EQ(quor_mutex_acquire(m, 0), QuorStatusErrorISR);
            EXPECT_EQ(quor_mutex_release(m), QuorStatusErrorISR);
        });
        // Runs at once because of its high priority: the release fails, then it blocks in acquire
        // until the owner has released twice.
        QuorThread* other = start_thread("other", [](void*) -> int32_t {
            EXPECT_EQ(quor_mutex_release(m), QuorStatusErrorResource) << "held by another thread";
            EXPECT_EQ(quor_mutex_acquire(m, QuorWaitForever), QuorStatusOk);
            other_got = 1;
            quor_mutex_release(m);
            return 0;
        }, nullptr, QuorThreadPriorityHigh);
        EXPECT_EQ(other_got, 0);
        quor_mutex_release(m);
        EXPECT_EQ(other_got, 0) << "one release is not enough";
        // The second release hands over the mutex, and the higher-priority thread sets other_got
        // before this call returns.
        quor_mutex_release(m);
        EXPECT_EQ(other_got, 1);
        finish(other);
        QuorMutex* n = quor_mutex_alloc(QuorMutexTypeNormal);
        EXPECT_EQ(quor_mutex_release(n), QuorStatusErrorResource) << "not taken";
        EXPECT_EQ(quor_mutex_get_owner(n), nullptr);
        quor_mutex_free(n);
    });
}

TEST(EventFlag, SetWakesWaiterWhoConsumesItsBits) {
    EXPECT_ON_DEVICE([] {
        static QuorEventFlag* f;
        static uint32_t waiter_got;
        f = quor_event_flag_alloc();
        // Blocks on 0x1 before start_thread returns, so the set below finds a waiter.
        QuorThread* w = start_thread("waiter", [](void*) -> int32_t {
            waiter_got = quor_event_flag_wait(f, 0x1, QuorFlagWaitAny, QuorWaitForever);
            return 0;
        }, nullptr, QuorThreadPriorityHigh);
        // The waiter preempts inside this call and clears the 0x1 it waited for. Of 0x3 only 0x2
        // is left when the return value is read.
        uint32_t r = quor_event_flag_set(f, 0x3);
        EXPECT_EQ(waiter_got, 0x3u) << "the waiter saw both bits";
        EXPECT_EQ(r, 0x2u) << "after the call: the waiter consumed 0x1";
        finish(w);
        EXPECT_EQ(quor_event_flag_clear(f, 0x2), 0x2u) << "answers the bits before clearing";
        EXPECT_EQ(quor_event_flag_wait(f, 0x1, QuorFlagWaitAny, 0), QuorFlagErrorResource);
        EXPECT_EQ(quor_event_flag_wait(f, 0x1, QuorFlagWaitAny, 4), QuorFlagErrorTimeout);
        quor_event_flag_set(f, 0x5);
        // WaitAll needs both bits of 0x5, and NoClear leaves them set, as the get below confirms.
        EXPECT_EQ(quor_event_flag_wait(f, 0x5, QuorFlagWaitAll | QuorFlagNoClear, 0), 0x5u);
        EXPECT_EQ(quor_event_flag_get(f), 0x5u);
        // From an interrupt the set is deferred to the timer thread.
        in_interrupt([] { EXPECT_EQ(quor_event_flag_set(f, 0x8), 0x8u); });
        // The 0x5 kept by NoClear may come back along with 0x8, hence the mask. The timeout gives
        // the timer thread time to carry out the deferred set.
        EXPECT_EQ(quor_event_flag_wait(f, 0x8, QuorFlagWaitAny, 10) & 0x8u, 0x8u);
    });
    // Bit 24 is outside the flags a caller may set, and trying it is fatal.
    EXPECT_ON_DEVICE([] { quor_event_flag_set(quor_event_flag_alloc(), 0x1000000); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
                     device_test::expecting(Ending::CrashReset));
}

TEST(StreamBuffer, TriggerLevelWakesTheReader) {
    EXPECT_ON_DEVICE([] {
        static QuorStreamBuffer* sb;
        static size_t got;
        static uint32_t woke_at;
        // Room for 16 bytes, with a trigger level of 4: a blocked reader sleeps until 4 bytes are
        // there.
        sb = quor_stream_buffer_alloc(16, 4);
        got = 0;
        QuorThread* r = start_thread("reader", [](void*) -> int32_t {
            uint8_t buf[16];
            got = quor_stream_buffer_receive(sb, buf, sizeof(buf), QuorWaitForever);
            woke_at = quor_get_tick();
            return 0;
        }, nullptr, QuorThreadPriorityHigh);
        uint8_t bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(quor_stream_buffer_send(sb, bytes, 3, 0), 3u);
        // Lets time pass so that a reader woken too early would have run and changed got.
        quor_delay_tick(5);
        EXPECT_EQ(got, 0u) << "3 bytes are below the trigger level";
        uint32_t t = quor_get_tick();
        // The fourth byte reaches the trigger level. The reader preempts inside the send, so got
        // and woke_at are set before it returns, in the same tick.
        EXPECT_EQ(quor_stream_buffer_send(sb, bytes + 3, 1, 0), 1u);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(woke_at, t);
        finish(r);
        uint8_t big[20] = {};
        // The reader emptied the buffer, so 16 of the 20 bytes fit once the 2 ticks have run out.
        EXPECT_EQ(quor_stream_buffer_send(sb, big, 20, 2), 16u) << "writes what fits after the wait";
        EXPECT_TRUE(quor_stream_buffer_is_full(sb));
        uint8_t out[20];
        EXPECT_EQ(quor_stream_buffer_receive(sb, out, 20, 0), 16u);
        // An empty buffer answers 0 bytes after the wait, not an error status.
        EXPECT_EQ(quor_stream_buffer_receive(sb, out, 20, 3), 0u);
    });
}
