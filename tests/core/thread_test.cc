// Threads: life cycle with the reclaimer, join, flags, delays, appids and
// the fatal misuse cases.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/thread.h>

#include <kernel/rtos.h>

#include <gmock/gmock.h>

#include <vector>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

namespace {

// Runs threads on the simulated device and checks their state changes, return codes, flags,
// delays, appids and stack limits. A thread is allocated, configured, started, joined and then
// freed, and the tests lean on priorities to know who runs when: equal priority waits for the CPU,
// higher priority runs inside the start call. This vector collects the states that record_state is
// told about, and the life cycle test compares them with the expected order. The fatal cases are a
// table of small bodies, each run by itself and required to end in a crash reset.
std::vector<QuorThreadState> g_states;

// Drops the thread argument, so the recorded order makes sense for one observed thread at a time.
void record_state(QuorThread*, QuorThreadState state, void*) { g_states.push_back(state); }

// The crash report of a run, for tests that expect a fatal check.
void expect_crash(const Outcome& o, const char* message) {
    // The second tag of a crash line names the thread that crashed, here the test's own; a crash
    // in a helper thread would not match.
    EXPECT_THAT(plain(o.log), HasSubstr(std::string("[CRASH][test] ") + message)) << o.log;
    EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
}

} // namespace

TEST(Thread, LifeCycleReclaimAndReturnCode) {
    EXPECT_ON_DEVICE([] {
        QuorThread* t = quor_thread_alloc_ex("worker", 1024, [](void*) -> int32_t {
            quor_delay_ms(5);
            return -17;
        }, nullptr);
        // Registered before the start, otherwise the Starting state would be missing from the
        // record.
        quor_thread_set_state_callback(t, record_state);
        EXPECT_EQ(quor_thread_get_state(t), QuorThreadStateStopped);
        quor_thread_start(t);
        EXPECT_EQ(quor_thread_get_state(t), QuorThreadStateStarting) << "equal priority: it waits for the CPU";
        EXPECT_TRUE(quor_thread_join(t));
        // Read after the join, when the thread is Stopped. Reading it while the thread is still
        // Stopping is a fatal check, as return_code_while_stopping shows.
        EXPECT_EQ(quor_thread_get_return_code(t), -17);
        std::vector<QuorThreadState> want = {QuorThreadStateStarting, QuorThreadStateRunning, QuorThreadStateStopping,
                                             QuorThreadStateStopped};
        EXPECT_EQ(g_states, want);
        // A stopped thread can start again.
        g_states.clear();
        quor_thread_start(t);
        quor_thread_join(t);
        // The record was emptied before the restart, so four entries mean the second run went
        // through the whole cycle again.
        EXPECT_EQ(g_states.size(), 4u);
        quor_thread_free(t);
    });
}

TEST(Thread, HigherPriorityThreadRunsAtOnce) {
    EXPECT_ON_DEVICE([] {
        static int ran;
        static const char* appid;
        ran = 0;
        QuorThread* t = quor_thread_alloc_ex("high", 1024, [](void*) -> int32_t {
            ran = 1;
            appid = quor_thread_get_appid(quor_thread_get_current_id());
            return 0;
        }, nullptr);
        quor_thread_set_priority(t, QuorThreadPriorityHigh);
        // The thread is above the caller, so its body has run, and ran and appid are set, before
        // this returns.
        quor_thread_start(t);
        EXPECT_EQ(ran, 1);
        EXPECT_STREQ(appid, "driver") << "inherits the creator's appid";
        quor_thread_join(t);
        quor_thread_free(t);
    });
}

TEST(Thread, FlagsWaitAnyAllNoClearAndErrors) {
    EXPECT_ON_DEVICE([] {
        QuorThreadId me = quor_thread_get_current_id();
        // The top bit cannot be used as a flag. Like the null thread id below, it is answered with
        // an error value instead of a crash.
        EXPECT_EQ(quor_thread_flags_set(me, 0x80000000U), QuorFlagErrorParameter);
        EXPECT_EQ(quor_thread_flags_set(nullptr, 1), QuorFlagErrorParameter);
        EXPECT_EQ(quor_thread_flags_wait(0x1, QuorFlagWaitAny, 0), QuorFlagErrorResource);
        uint32_t t0 = quor_get_tick();
        EXPECT_EQ(quor_thread_flags_wait(0x1, QuorFlagWaitAny, 20), QuorFlagErrorTimeout);
        EXPECT_EQ(quor_get_tick() - t0, 20u);

        // A helper sets 0x4, then 0x1: WaitAny for 0x3 waits through the 0x4.
        static QuorThreadId waiter;
        waiter = me;
        QuorThread* setter = quor_thread_alloc_ex("setter", 1024, [](void*) -> int32_t {
            quor_delay_tick(5);
            quor_thread_flags_set(waiter, 0x4);
            quor_delay_tick(5);
            quor_thread_flags_set(waiter, 0x1);
            return 0;
        }, nullptr);
        quor_thread_start(setter);
        // The 0x4 set after 5 ticks is outside the mask, so the wait goes on until 0x1 arrives 5
        // ticks later.
        uint32_t got = quor_thread_flags_wait(0x3, QuorFlagWaitAny, QuorWaitForever);
        EXPECT_EQ(got & 0x1u, 0x1u);
        // The wait took only 0x1, so the 0x4 left over and the new 0x8 add up to 0xC.
        EXPECT_EQ(quor_thread_flags_set(me, 0x8), 0xCu) << "0x4 was not cleared by the first wait";
        // Consumes both leftovers so that the checks below start from no flags; otherwise the next
        // set would answer 0xF instead of 0x3.
        quor_thread_flags_wait(0xC, QuorFlagWaitAny, 0);
        quor_thread_join(setter);
        quor_thread_free(setter);

        EXPECT_EQ(quor_thread_flags_set(me, 0x3), 0x3u) << "answers the value after setting";
        EXPECT_EQ(quor_thread_flags_wait(0x3, QuorFlagWaitAll | QuorFlagNoClear, 0), 0x3u);
        // A wait consumes the notification, not the bits: they stay with
        // NoClear and go without it.
        EXPECT_EQ(quor_thread_flags_set(me, 0), 0x3u) << "still there after NoClear";
        EXPECT_EQ(quor_thread_flags_wait(0x3, QuorFlagWaitAll, 0), 0x3u);
        // Setting 0 adds no bit and returns the current value, which makes it a way to read the
        // flags without changing them.
        EXPECT_EQ(quor_thread_flags_set(me, 0), 0u) << "cleared by the wait without NoClear";
    });
}

TEST(Thread, DelaysInTicks) {
    EXPECT_ON_DEVICE([] {
        // Without this the first measurement could start late in a tick and count differently from
        // run to run.
        quor_delay_tick(1); // align to a tick boundary
        uint32_t t0 = quor_get_tick();
        quor_delay_ms(1);
        EXPECT_EQ(quor_get_tick() - t0, 2u) << "1 ms sleeps 2 ticks, so a full millisecond passes";
        t0 = quor_get_tick();
        quor_delay_ms(0);
        EXPECT_EQ(quor_get_tick(), t0) << "0 yields";
        t0 = quor_get_tick();
        quor_delay_us(2500);
        // 2500 us is two and a half ticks of 1 ms, so the counter moves by 2 or 3 depending on
        // where in a tick the delay starts.
        EXPECT_GE(quor_get_tick() - t0, 2u);
        EXPECT_LE(quor_get_tick() - t0, 3u);
    });
}

TEST(Thread, AppidOfIdleTaskIsSystem) {
    EXPECT_ON_DEVICE([] {
        // A null thread id is accepted here and gets the same answer as the idle task.
        EXPECT_STREQ(quor_thread_get_appid(nullptr), "system");
        EXPECT_STREQ(quor_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
    });
}

// One fatal case. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. The body is a plain function pointer, so its lambda cannot
// capture anything.
struct ThreadMisuse {
    const char* name;
    void (*body)();
};

class ThreadFatal : public ::testing::TestWithParam<ThreadMisuse> {};

// A body that gets past its misuse and returns fails the test, because the run then does not end
// in the expected crash reset.
TEST_P(ThreadFatal, IsAFatalCheck) {
    EXPECT_ON_DEVICE(GetParam().body, [](const Outcome& o) { expect_crash(o, "quor_check failed"); },
                     device_test::expecting(Ending::CrashReset));
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, ThreadFatal,
    ::testing::Values(
        ThreadMisuse{"join_self",
                     [] {
                         QuorThread* me = quor_thread_get_current();
                         // A thread that waits for its own end would never wake, so this is a
                         // fatal check and not a hang.
                         quor_thread_join(me);
                     }},
        ThreadMisuse{"stack_zero", [] { quor_thread_set_stack_size(quor_thread_alloc(), 0); }},
        ThreadMisuse{"stack_unaligned", [] { quor_thread_set_stack_size(quor_thread_alloc(), 3); }},
        ThreadMisuse{"stack_too_big", [] { quor_thread_set_stack_size(quor_thread_alloc(), 0x40000); }},
        ThreadMisuse{"return_code_while_stopping",
                     [] {
                         // The reclaimer runs below this thread here, so the
                         // finished thread waits in Stopping.
                         quor_thread_set_current_priority(QuorThreadPriority(19));
                         QuorThread* t = quor_thread_alloc_ex("t", 1024, [](void*) -> int32_t { return 1; }, nullptr);
                         quor_thread_set_priority(t, QuorThreadPriority(20));
                         // Priority 20 is above the caller's 19, so the thread runs to its end
                         // inside this call. The reclaimer gets no CPU before the next line, and
                         // the state stays at Stopping.
                         quor_thread_start(t);
                         EXPECT_EQ(quor_thread_get_state(t), QuorThreadStateStopping);
                         // The fatal call: the code 1 has been returned, but the thread is not
                         // Stopped yet.
                         quor_thread_get_return_code(t);
                     }},
        ThreadMisuse{"join_service",
                     [] {
                         QuorThread* s = quor_thread_alloc_service("svc", 1024, [](void*) -> int32_t {
                             for(;;) quor_delay_tick(100);
                         }, nullptr);
                         // The service was never started, so the crash comes from joining a
                         // service at all and not from its endless loop.
                         quor_thread_join(s);
                     }}),
    [](const ::testing::TestParamInfo<ThreadMisuse>& info) { return info.param.name; });

TEST(Thread, LargestStackIsAccepted) {
    EXPECT_ON_DEVICE([] {
        QuorThread* t = quor_thread_alloc();
        // The largest multiple of 4 below 0x40000, the size that stack_too_big shows to be fatal.
        quor_thread_set_stack_size(t, 0x3FFFC);
        EXPECT_EQ(quor_thread_get_stack_size(t), 0x3FFFCu);
        quor_thread_free(t);
    });
}

TEST(Thread, ServiceReturningCrashes) {
    EXPECT_ON_DEVICE(
        [] {
            QuorThread* s = quor_thread_alloc_service("svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            quor_thread_start(s);
            // Gives the service time to run and return. The crash happens in its thread, which is
            // why the log line is tagged svc and not test.
            quor_delay_ms(10);
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][svc] Service threads MUST NOT return"));
        }, device_test::expecting(Ending::CrashReset));
}
