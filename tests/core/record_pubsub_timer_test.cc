// Records, publish/subscribe and kernel timers.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/pubsub.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <quor/core/timer.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {
// Checks how threads meet through records, how messages reach subscribers and when timers fire.
// Records are compared by the address of g_data, not by its value. Callbacks and threads write
// what happened into g_trace, most of them through add, which puts the current tick in front. The
// body then compares the trace with the expected list, and clears it before a new part because it
// outlives a device run.
int g_data = 42;
std::vector<std::string> g_trace;
void add(const std::string& s) { g_trace.push_back(std::to_string(quor_get_tick()) + " " + s); }

// High priority makes the new thread run at once, until it blocks or ends, before the caller goes
// on. The tests count on this when they look at the trace right after a start.
QuorThread* start(const char* name, QuorThreadCallback fn) {
    QuorThread* t = quor_thread_alloc_ex(name, 2048, fn, nullptr);
    quor_thread_set_priority(t, QuorThreadPriorityHigh);
    quor_thread_start(t);
    return t;
}
} // namespace

TEST(Record, OpenedBeforeCreatedWakesEveryWaiter) {
    EXPECT_ON_DEVICE([] {
        g_trace.clear();
        // Opens the record and ends without closing it, so both holds are still counted after the
        // threads are gone.
        auto opener = [](void*) -> int32_t {
            void* d = quor_record_open("storage");
            add(std::string("opened ") + (d == &g_data ? "data" : "?"));
            return 0;
        };
        QuorThread* a = start("a", opener);
        QuorThread* b = start("b", opener);
        // Both threads have run by now and are blocked inside the open; an open that returned
        // early would have left a line here.
        EXPECT_TRUE(g_trace.empty()) << "both wait";
        quor_delay_tick(7);
        quor_record_create("storage", &g_data);
        quor_thread_join(a);
        quor_thread_join(b);
        ASSERT_EQ(g_trace.size(), 2u);
        // Just the ending is compared, which leaves the ticks and the order of the two threads
        // open.
        EXPECT_THAT(g_trace[0], testing::EndsWith("opened data"));
        EXPECT_THAT(g_trace[1], testing::EndsWith("opened data"));
        EXPECT_EQ(quor_record_get_holders_count("storage"), 2);
        // The closes come from this thread, not from those that opened: the count belongs to the
        // record and not to a thread.
        quor_record_close("storage");
        quor_record_close("storage");
        EXPECT_EQ(quor_record_open_ex("storage", 0), &g_data) << "a created record opens at once";
        quor_record_close("storage");
    });
}

TEST(Record, TimeoutsAndCountErrors) {
    EXPECT_ON_DEVICE([] {
        // A timeout of 0 gives null at once, while 50 waits the full 50 ticks before it gives
        // null.
        EXPECT_EQ(quor_record_open_ex("gui", 0), nullptr);
        uint32_t t0 = quor_get_tick();
        EXPECT_EQ(quor_record_open_ex("gui", 50), nullptr);
        EXPECT_EQ(quor_get_tick() - t0, 50u);
        // The entry the open made stays; a later create fills it.
        quor_record_create("gui", &g_data);
        EXPECT_EQ(quor_record_open("gui"), &g_data);
        quor_record_close("gui");
        // There was one successful open and one close, so this second close is one too many. It
        // also shows that the opens that timed out were not counted as holders; otherwise this
        // close would pass.
        quor_record_close("gui");
    }, [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] Closed more times than opened")); },
       device_test::expecting(Ending::CrashReset));
    EXPECT_ON_DEVICE([] {
        quor_record_create("storage", &g_data);
        // A name can be filled once; a second create is fatal even with the same data.
        quor_record_create("storage", &g_data);
    }, [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
       device_test::expecting(Ending::CrashReset));
}

TEST(PubSub, NewestFirstAndUnsubscribeInTheMiddle) {
    EXPECT_ON_DEVICE([] {
        g_trace.clear();
        QuorPubSub* p = quor_pubsub_alloc();
        // Writes the subscriber's name and the number in the message, so the trace shows both the
        // order and which publish a line belongs to.
        auto cb = [](const void* msg, void* ctx) {
            g_trace.push_back(std::string((const char*)ctx) + ":" + std::to_string(*(const int*)msg));
        };
        quor_pubsub_subscribe(p, cb, (void*)"old");
        QuorPubSubSubscription* mid = quor_pubsub_subscribe(p, cb, (void*)"mid");
        quor_pubsub_subscribe(p, cb, (void*)"new");
        int m = 1;
        quor_pubsub_publish(p, &m);
        quor_pubsub_unsubscribe(p, mid);
        m = 2;
        quor_pubsub_publish(p, &m);
        // The latest subscriber is called first. With mid removed, the second message goes from
        // new straight to old, so the list is still whole on both sides of the gap.
        std::vector<std::string> want = {"new:1", "mid:1", "old:1", "new:2", "old:2"};
        EXPECT_EQ(g_trace, want);
        // Placed last because it ends the run; the trace has been compared by then.
        quor_pubsub_unsubscribe(p, mid); // not subscribed any more: fatal
    }, [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
       device_test::expecting(Ending::CrashReset));
}

TEST(Timer, OnceRestartedFromItsCallbackAndPeriodicUntilStopped) {
    EXPECT_ON_DEVICE([] {
        g_trace.clear();
        // Static, since the callback has no captures and must restart the timer it belongs to.
        static QuorTimer* once;
        static int once_count;
        once_count = 0;
        once = quor_timer_alloc([](void*) {
            add(std::string("once on ") + quor_thread_get_name(quor_thread_get_current_id()));
            // Restarts on the first call alone. The timer fires at t0 + 100 and t0 + 200, and the
            // wait of 350 is long enough to show a third firing if there were one.
            if(++once_count == 1) quor_timer_start(once, 100);
        }, QuorTimerTypeOnce, nullptr);
        uint32_t t0 = quor_get_tick();
        EXPECT_EQ(quor_timer_start(once, 100), QuorStatusOk);
        quor_delay_tick(350);
        std::vector<std::string> want = {std::to_string(t0 + 100) + " once on TimersSrv",
                                         std::to_string(t0 + 200) + " once on TimersSrv"};
        EXPECT_EQ(g_trace, want);

        g_trace.clear();
        QuorTimer* p = quor_timer_alloc([](void*) { add("p"); }, QuorTimerTypePeriodic, nullptr);
        t0 = quor_get_tick();
        quor_timer_start(p, 30);
        // 65 ticks cover the firings at 30 and 60 and stop short of the one at 90.
        quor_delay_tick(65);
        // A start while running changes the period and restarts the count.
        quor_timer_start(p, 50);
        uint32_t t1 = quor_get_tick();
        // Counted from t1, the new period fires at 50 and 100. The wait of 120 ends before 150, so
        // the stop comes between two firings.
        quor_delay_tick(120);
        quor_timer_stop(p);
        // The stop is a command to the timer thread; it applies when that
        // thread runs, below this one.
        EXPECT_TRUE(quor_timer_is_running(p));
        // Long enough for further firings at a period of 50, so the trace also proves that the
        // stop took effect.
        quor_delay_tick(200);
        EXPECT_FALSE(quor_timer_is_running(p));
        std::vector<std::string> want2 = {std::to_string(t0 + 30) + " p", std::to_string(t0 + 60) + " p",
                                          std::to_string(t1 + 50) + " p", std::to_string(t1 + 100) + " p"};
        EXPECT_EQ(g_trace, want2);
    });
    // Waiting forever is not a period a timer can have; the start must stop at a check.
    EXPECT_ON_DEVICE([] { quor_timer_start(quor_timer_alloc([](void*) {}, QuorTimerTypeOnce, nullptr), QuorWaitForever); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
                     device_test::expecting(Ending::CrashReset));
}
