// The event loop: one readiness event per pass, level and edge triggering,
// one-shot and self-unsubscribing items, timer order and phase, the tick,
// custom events, deferred calls and stop.
#include <device_test.h>
#include <quor/core/event_loop.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/message_queue.h>
#include <quor/core/thread.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// State shared between a test body and its loop callbacks. The callbacks are lambdas without
// captures, passed as plain function pointers, so they reach this state through g rather than by
// reference.
struct Fixture {
    QuorEventLoop* loop = nullptr;
    QuorMessageQueue* queue = nullptr;
    std::vector<std::string> trace;
    int calls = 0;
};

// Set by fresh(). The helpers below and the callbacks dereference it, so a test calls fresh()
// before using any of them.
Fixture* g;

// Prefixes the entry with the current tick, so comparing the trace with an expected list checks
// the time of a callback as well as its order.
void add(const std::string& what) { g->trace.push_back(std::to_string(quor_get_tick()) + " " + what); }

// The timeout of 0 means the call does not wait for room, which also suits the test that calls it
// from an interrupt. The queue has 8 slots and the tests hold at most three messages in it.
void put(uint32_t v) { quor_message_queue_put(g->queue, &v, 0); }

// Arms a one-shot timer whose callback stops the loop. quor_event_loop_run blocks the test thread
// until a stop, so a test without another source of stop calls this before run. The ticks count
// from about that moment, because the tests enter run straight afterwards.
void stop_after(uint32_t ticks) {
    QuorEventLoopTimer* t = quor_event_loop_timer_alloc(g->loop, [](void*) { quor_event_loop_stop(g->loop); },
                                                        QuorEventLoopTimerTypeOnce, nullptr);
    quor_event_loop_timer_start(t, ticks);
}

// The fixture is static so that g stays valid after this returns. Assigning a new Fixture clears
// the trace and the call count before the loop and the queue are allocated; the caller frees the
// loop.
Fixture& fresh() {
    static Fixture f;
    f = Fixture();
    g = &f;
    f.loop = quor_event_loop_alloc();
    f.queue = quor_message_queue_alloc(8, sizeof(uint32_t));
    return f;
}

} // namespace

TEST(EventLoop, LevelTriggeredReaderOfOneMessageIsCalledEachPassWithATimerBetween) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        // The messages are queued before the subscription exists, so this also shows that a
        // level-triggered subscription notices data that is already waiting.
        put(1);
        put(2);
        put(3);
        quor_event_loop_subscribe_message_queue(
            f.loop, f.queue, QuorEventLoopEventIn,
            [](QuorEventLoopObject* q, void*) {
                // Takes one message per call. What is left keeps the queue readable, so the item
                // is due again on the next pass, after timers have had their turn.
                uint32_t v;
                quor_message_queue_get((QuorMessageQueue*)q, &v, 0);
                add("msg " + std::to_string(v));
            },
            nullptr);
        // A timer that is due at once: it runs between the first two reads.
        QuorEventLoopTimer* t = quor_event_loop_timer_alloc(f.loop, [](void*) { add("timer"); },
                                                            QuorEventLoopTimerTypeOnce, nullptr);
        quor_event_loop_timer_start(t, 0);
        stop_after(10);
        // Taken right before run, so expected times are offsets from it. Here the four entries
        // carry t0 itself: the loop works through messages and timer without sleeping a tick.
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        std::string s = std::to_string(t0);
        std::vector<std::string> want = {s + " msg 1", s + " timer", s + " msg 2", s + " msg 3"};
        EXPECT_EQ(f.trace, want);
        // The subscription goes before the loop does, since freeing a loop with a signalled object
        // still subscribed is a fatal check, as FreeingChecks shows.
        quor_event_loop_unsubscribe(f.loop, f.queue);
        quor_event_loop_timer_free(t);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, EdgeTriggeredGetsOneCallForSeveralPuts) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        // The callback reads nothing. With level triggering the queue would stay ready and the
        // callback would run on pass after pass until the stop; with the edge flag the count stays
        // at 1.
        quor_event_loop_subscribe_message_queue(
            f.loop, f.queue, (QuorEventLoopEvent)(QuorEventLoopEventIn | QuorEventLoopEventFlagEdge),
            [](QuorEventLoopObject*, void*) { g->calls++; }, nullptr);
        // These puts come after the subscription, so it sees them as edges, and before run, so the
        // three signals have merged into one by the time the loop first looks.
        put(1);
        put(2);
        put(3);
        stop_after(5);
        quor_event_loop_run(f.loop);
        EXPECT_EQ(f.calls, 1);
        EXPECT_EQ(quor_message_queue_get_count(f.queue), 3u) << "edge callbacks need not consume";
        quor_event_loop_unsubscribe(f.loop, f.queue);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, UnsubscribeAndOneShotFromInsideTheCallback) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        put(1);
        quor_event_loop_subscribe_message_queue(
            f.loop, f.queue, QuorEventLoopEventIn,
            [](QuorEventLoopObject* q, void*) {
                g->calls++;
                quor_event_loop_unsubscribe(g->loop, q); // released after this returns
            },
            nullptr);
        stop_after(5);
        quor_event_loop_run(f.loop);
        // Message 1 is still unread in the queue. The second half relies on this: it adds 2 and 3
        // and expects three calls.
        EXPECT_EQ(f.calls, 1) << "not called again although the message stays";

        // A one-shot subscription resubscribes itself from its callback.
        static QuorEventLoopEventCallback once;
        // The callback has to name itself to resubscribe. A lambda without captures cannot use a
        // local variable, but it can use a static one, so the pointer is static.
        once = [](QuorEventLoopObject* q, void*) {
            uint32_t v;
            quor_message_queue_get((QuorMessageQueue*)q, &v, 0);
            add("once " + std::to_string(v));
            // With 1, 2 and 3 queued, the calls for 1 and 2 subscribe again and the call for 3
            // does not. The one-shot item is then gone, so this half needs no unsubscribe before
            // the loop is freed.
            if(v < 3)
                quor_event_loop_subscribe_message_queue(
                    g->loop, (QuorMessageQueue*)q,
                    (QuorEventLoopEvent)(QuorEventLoopEventIn | QuorEventLoopEventFlagOnce), once, nullptr);
        };
        put(2);
        put(3);
        quor_event_loop_subscribe_message_queue(f.loop, f.queue,
                                                (QuorEventLoopEvent)(QuorEventLoopEventIn | QuorEventLoopEventFlagOnce),
                                                once, nullptr);
        f.trace.clear();
        stop_after(5);
        // The same loop is run a second time after a stop; its subscriptions and timers work as
        // before.
        quor_event_loop_run(f.loop);
        ASSERT_EQ(f.trace.size(), 3u);
        EXPECT_THAT(f.trace[2], testing::EndsWith("once 3"));
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, EqualTimersFireInStartOrderAndOverduePeriodicKeepsPhase) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        // The context parameter is a void*, so the const of the literal is cast away. The
        // callbacks just read the name.
        auto named = [](const char* n) { return (void*)n; };
        QuorEventLoopTimer* a =
            quor_event_loop_timer_alloc(f.loop, [](void* n) { add((const char*)n); }, QuorEventLoopTimerTypeOnce,
                                        named("a"));
        QuorEventLoopTimer* b =
            quor_event_loop_timer_alloc(f.loop, [](void* n) { add((const char*)n); }, QuorEventLoopTimerTypeOnce,
                                        named("b"));
        // b is allocated second but started first, with the same 20-tick delay. The expected order
        // b, a therefore shows that ties follow the start calls and not the allocation order.
        quor_event_loop_timer_start(b, 20);
        quor_event_loop_timer_start(a, 20);
        EXPECT_FALSE(quor_event_loop_timer_is_running(a)) << "requests apply on the loop's next pass";
        // A periodic 100-tick timer whose first callback takes 250 ticks.
        static int periodic_calls;
        periodic_calls = 0;
        QuorEventLoopTimer* p = quor_event_loop_timer_alloc(
            f.loop,
            [](void*) {
                add("p");
                // The delay blocks the loop's own thread, so no timer can be served between 100
                // and 350. Later calls return at once.
                if(++periodic_calls == 1) quor_delay_tick(250);
            },
            QuorEventLoopTimerTypePeriodic, nullptr);
        quor_event_loop_timer_start(p, 100);
        // 460 lies between the expiry at 400 and the one that would follow at 500, so the trace
        // holds exactly three p entries.
        stop_after(460);
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        auto at = [t0](uint32_t dt, const char* w) { return std::to_string(t0 + dt) + " " + w; };
        // p at 100 runs till 350; overdue, it fires at once (350), then keeps
        // the 100-tick phase: 400. The periods it missed are skipped.
        std::vector<std::string> want = {at(20, "b"), at(20, "a"), at(100, "p"), at(350, "p"), at(400, "p")};
        EXPECT_EQ(f.trace, want);
        // Unlike a and b, which have fired once and are done, the periodic timer is still armed
        // when the loop stops.
        quor_event_loop_timer_stop(p);
        quor_event_loop_timer_free(a);
        quor_event_loop_timer_free(b);
        quor_event_loop_timer_free(p);
        quor_event_loop_free(f.loop);
    });
}

// t would fire at 50. At 40 kick stops it and starts it again with 30, so the one expected entry
// is at 40 + 30 = 70. An entry at 50 would mean the stop was lost, and an empty trace would mean
// the stop had overridden the later start.
TEST(EventLoop, RestartAndStopStartInOneCallback) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        // Static so that kick's callback, which has no captures, can reach it.
        static QuorEventLoopTimer* t;
        t = quor_event_loop_timer_alloc(f.loop, [](void*) { add("t"); }, QuorEventLoopTimerTypeOnce, nullptr);
        quor_event_loop_timer_start(t, 50);
        QuorEventLoopTimer* kick = quor_event_loop_timer_alloc(
            f.loop,
            [](void*) {
                // Stop then start with a new interval, in one callback.
                quor_event_loop_timer_stop(t);
                quor_event_loop_timer_start(t, 30);
            },
            QuorEventLoopTimerTypeOnce, nullptr);
        quor_event_loop_timer_start(kick, 40);
        stop_after(100);
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        std::vector<std::string> want = {std::to_string(t0 + 70) + " t"};
        EXPECT_EQ(f.trace, want);
        // The interval reported afterwards is that of the latest start, 30 and not 50.
        EXPECT_EQ(quor_event_loop_timer_get_interval(t), 30u);
        quor_event_loop_timer_free(t);
        quor_event_loop_timer_free(kick);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, TickKeepsItsPhase) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        quor_event_loop_tick_set(f.loop, 10, [](void*) {
            add("tick");
            // The first call comes at 10 and holds the loop until 23, past the tick due at 20.
            // That one is delivered late, at 23, and the next comes at 30, not at 23 + 10 = 33.
            if(++g->calls == 1) quor_delay_tick(13);
        }, nullptr);
        // 35 leaves room for the tick at 30 and ends the run before the one at 40.
        stop_after(35);
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        ASSERT_GE(f.trace.size(), 3u);
        EXPECT_EQ(f.trace[0], std::to_string(t0 + 10) + " tick");
        EXPECT_EQ(f.trace[1], std::to_string(t0 + 23) + " tick") << "the 20 tick was late";
        EXPECT_EQ(f.trace[2], std::to_string(t0 + 30) + " tick") << "and the phase is kept";
        // Interval 0 with a null callback removes the tick before the loop is freed.
        quor_event_loop_tick_set(f.loop, 0, nullptr, nullptr);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, CustomEventsPendingCallsAndStopWithEvents) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        // Bits set before the callback exists arrive once it is installed.
        quor_event_loop_set_custom_event(f.loop, 0x5);
        static uint32_t seen;
        seen = 0;
        // The bits are ORed together, so the check on seen holds whether bits 0 and 2 arrive in
        // one call or in two.
        quor_event_loop_set_custom_event_callback(f.loop, [](uint32_t e, void*) { seen |= e; }, nullptr);
        // The deferred call is queued from outside the loop and runs inside run, where it leaves
        // the single trace entry checked below.
        quor_event_loop_pend_callback(f.loop, [](void*) { add("pending"); }, nullptr);
        stop_after(2);
        quor_event_loop_run(f.loop);
        EXPECT_EQ(seen, 0x5u);
        ASSERT_EQ(f.trace.size(), 1u);

        // Stop arriving with an Event flag: run returns; the waiting item is
        // handled only after another notification.
        quor_event_loop_subscribe_message_queue(
            f.loop, f.queue, QuorEventLoopEventIn,
            [](QuorEventLoopObject* q, void*) {
                uint32_t v;
                quor_message_queue_get((QuorMessageQueue*)q, &v, 0);
                g->calls++;
            },
            nullptr);
        put(1); // Event flag
        quor_event_loop_stop(f.loop); // and Stop, in one wake-up
        quor_event_loop_run(f.loop);
        // Zero calls shows that the stop won over the message: run returned without reading it,
        // and message 1 is still queued.
        EXPECT_EQ(f.calls, 0);
        EXPECT_EQ(quor_event_loop_get_state(f.loop), QuorEventLoopStateStopped);
        // This put is the new notification. Level triggering then calls the callback until the
        // queue is empty, once for the leftover 1 and once for 2, which makes the count 2.
        put(2);
        stop_after(5);
        quor_event_loop_run(f.loop);
        EXPECT_EQ(f.calls, 2) << "both messages, once the next notification came";
        quor_event_loop_unsubscribe(f.loop, f.queue);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, ObjectsFromOtherThreadsAndInterruptsWakeTheLoop) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        quor_event_loop_subscribe_message_queue(
            f.loop, f.queue, QuorEventLoopEventIn,
            [](QuorEventLoopObject* q, void*) {
                uint32_t v;
                quor_message_queue_get((QuorMessageQueue*)q, &v, 0);
                add("got " + std::to_string(v));
                // The last message ends the run, so no stop timer is needed. It also means that
                // run would not return if either wake-up were lost.
                if(v == 2) quor_event_loop_stop(g->loop);
            },
            nullptr);
        // The producer begins with a delay, so the loop is already asleep in run when the first
        // message comes. The entries at exactly 5 and 10 ticks show that it is woken in the same
        // tick as the put.
        QuorThread* producer = quor_thread_alloc_ex("producer", 2048, [](void*) -> int32_t {
            quor_delay_tick(5);
            put(1);
            quor_delay_tick(5);
            // The second put is made in interrupt context, so the queue has to notify the loop
            // from there as well as from a thread.
            host_kernel::run_in_interrupt(62, [] { put(2); });
            return 0;
        }, nullptr);
        quor_thread_start(producer);
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        std::vector<std::string> want = {std::to_string(t0 + 5) + " got 1", std::to_string(t0 + 10) + " got 2"};
        EXPECT_EQ(f.trace, want);
        // The loop stops on the producer's last put, which can be before that thread has returned.
        // Joining waits for its end, so that it is not freed while running.
        quor_thread_join(producer);
        quor_thread_free(producer);
        quor_event_loop_unsubscribe(f.loop, f.queue);
        quor_event_loop_free(f.loop);
    });
}

TEST(EventLoop, FreeingChecks) {
    // A pending custom flag at free is only logged.
    EXPECT_ON_DEVICE(
        [] {
            // The message checked below is logged at debug level, so the level is raised before
            // the loop is freed.
            quor_log_set_level(QuorLogLevelDebug);
            QuorEventLoop* loop = quor_event_loop_alloc();
            // Custom bit 0 appears in the log as 0x10, four places higher than the value passed
            // here.
            quor_event_loop_set_custom_event(loop, 1);
            quor_event_loop_free(loop);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[D][QuorEventLoop] Some events were not processed: 0x10\r\n"));
        });
    // A subscribed object that has signalled is a fatal check.
    EXPECT_ON_DEVICE(
        [] {
            QuorEventLoop* loop = quor_event_loop_alloc();
            QuorMessageQueue* q = quor_message_queue_alloc(1, 4);
            uint32_t v = 0;
            // Filling the queue before subscribing makes the item ready straight away, so it is
            // pending when the loop is freed without having run.
            quor_message_queue_put(q, &v, 0);
            quor_event_loop_subscribe_message_queue(loop, q, QuorEventLoopEventIn,
                                                    [](QuorEventLoopObject*, void*) {}, nullptr);
            quor_event_loop_free(loop);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
        device_test::expecting(Ending::CrashReset));
    // Two subscriptions of one object, and a second loop on the same direction.
    EXPECT_ON_DEVICE(
        [] {
            QuorEventLoop* loop = quor_event_loop_alloc();
            QuorMessageQueue* q = quor_message_queue_alloc(1, 4);
            quor_event_loop_subscribe_message_queue(loop, q, QuorEventLoopEventIn,
                                                    [](QuorEventLoopObject*, void*) {}, nullptr);
            // The directions differ, In and then Out, but the object is the same queue on the same
            // loop, and that is enough for the check. The device is expected to crash in this
            // call, so no clean-up follows it.
            quor_event_loop_subscribe_message_queue(loop, q, QuorEventLoopEventOut,
                                                    [](QuorEventLoopObject*, void*) {}, nullptr);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
        device_test::expecting(Ending::CrashReset));
}

TEST(EventLoop, RestartBeforeTheFirstStartIsAppliedKeepsTheStartInterval) {
    EXPECT_ON_DEVICE([] {
        Fixture& f = fresh();
        QuorEventLoopTimer* p = quor_event_loop_timer_alloc(f.loop, [](void*) { add("p"); },
                                                            QuorEventLoopTimerTypePeriodic, nullptr);
        quor_event_loop_timer_start(p, 10);
        // Restart takes no interval of its own. It has to use the 10 from the start request still
        // waiting, not the interval the timer had before it. The calls at 10 and 20 show this, and
        // the stop at 25 comes before a third.
        quor_event_loop_timer_restart(p); // same pass: the start is not applied yet
        stop_after(25);
        uint32_t t0 = quor_get_tick();
        quor_event_loop_run(f.loop);
        std::vector<std::string> want = {std::to_string(t0 + 10) + " p", std::to_string(t0 + 20) + " p"};
        EXPECT_EQ(f.trace, want);
        EXPECT_EQ(quor_event_loop_timer_get_interval(p), 10u);
        quor_event_loop_timer_stop(p);
        quor_event_loop_timer_free(p);
        quor_event_loop_free(f.loop);
    });
}
