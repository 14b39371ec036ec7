// The device-test harness judges every run by how it ended: each case here
// is a run the harness must pass or must fail. The failing cases print the
// child's failure on purpose.
#include <device_test.h>
#include <quor/core/check.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_power.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

using device_test::Ending;
using device_test::Options;
using device_test::Outcome;

namespace {

struct Case {
    const char* name;
    bool boot; // the whole image instead of a body
    std::function<void()> body;
    Options options;
    bool passes;
    std::function<void(const Outcome&)> check = {};
};

constexpr uint64_t kTwoSeconds = 2000 * host_kernel::kCyclesPerTick;

Options with(std::function<void(Options&)> edit) {
    Options o;
    edit(o);
    return o;
}

void crash_then_fail() {
    quor_check(false);
    ADD_FAILURE() << "never reached: the crash resets the device";
}

class Harness : public ::testing::TestWithParam<Case> {};

TEST_P(Harness, JudgesHowTheRunEnded) {
    const Case& c = GetParam();
    int r = c.boot ? device_test::boot(c.check, c.options) : device_test::run(c.body, c.check, c.options);
    if(c.passes)
        EXPECT_EQ(r, 0);
    else
        EXPECT_NE(r, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Harness,
    ::testing::Values(
        Case{"body_returns", false, [] {}, {}, true},
        Case{"crash_not_expected", false, crash_then_fail, {}, false},
        Case{"crash_expected", false, crash_then_fail, device_test::expecting(Ending::CrashReset), true,
             [](const Outcome& o) {
                 EXPECT_TRUE(o.crashed);
                 EXPECT_TRUE(o.body_ran);
             }},
        Case{"expected_crash_does_not_happen", false, [] {}, device_test::expecting(Ending::CrashReset), false},
        Case{"crash_halts_with_debugger", false, crash_then_fail, with([](Options& o) {
                 o.debugger = true;
                 o.expect = Ending::CrashHalt;
             }),
             true},
        Case{"crash_halts_but_reset_expected", false, crash_then_fail, with([](Options& o) {
                 o.debugger = true;
                 o.expect = Ending::CrashReset;
             }),
             false},
        // The test thread's priority is out of range: start-up crashes
        // before the body, even though the test expects a crash.
        Case{"crash_before_the_body", false, [] {}, with([](Options& o) {
                 o.priority = 99;
                 o.expect = Ending::CrashReset;
             }),
             false},
        Case{"reset_not_expected", false, [] { quor_hal_power_reset(); }, {}, false},
        Case{"reset_expected", false, [] { quor_hal_power_reset(); }, device_test::expecting(Ending::Reset), true},
        Case{"body_blocks_for_ever", false, [] { quor_thread_flags_wait(1, QuorFlagWaitAny, QuorWaitForever); }, {},
             false},
        Case{"check_fails", false, [] {}, {}, false, [](const Outcome&) { ADD_FAILURE() << "on purpose"; }},
        Case{"body_never_reaches_the_kernel", false,
             [] {
                 std::atomic<unsigned> spins{0};
                 for(;;) spins.fetch_add(1, std::memory_order_relaxed);
             },
             with([](Options& o) { o.host_timeout_s = 1; }), false},
        // The booted image never idles (the panels' frame pulses and the GUI's
        // tick run for ever): a boot without a fault ends at its time limit.
        Case{"boot_runs_to_its_time_limit", true, nullptr, with([](Options& o) { o.kernel.time_limit_cycles = kTwoSeconds; }),
             true},
        Case{"boot_expects_a_reset_that_never_comes", true, nullptr,
             device_test::expecting(Ending::Reset,
                                    with([](Options& o) { o.kernel.time_limit_cycles = kTwoSeconds; })),
             false},
        Case{"boot_stops_before_start_up_is_complete", true, nullptr,
             with([](Options& o) { o.kernel.time_limit_cycles = host_kernel::kCyclesPerTick; }), false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
