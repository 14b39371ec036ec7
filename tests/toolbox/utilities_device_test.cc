// Utilities on the simulated device: microsecond timers on the cycle
// counter, and the programming errors that must end in the crash report.
#include <device_test.h>
#include <toolbox/bit_queue.h>
#include <toolbox/compress.h>
#include <toolbox/dsp.h>
#include <toolbox/path.h>
#include <toolbox/precise_timer.h>

#include <gmock/gmock.h>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

// Checks the timer by polling it and by waiting on a condition that comes true and on one that
// does not.
TEST(PreciseTimer, ExpiresAfterItsTimeAndWaitsForACondition) {
    EXPECT_ON_DEVICE([] {
        const uint64_t start = host_kernel::now_cycles();
        PreciseTimer t = precise_timer_create(250);
        EXPECT_FALSE(precise_timer_is_expired(&t));
        while(!precise_timer_is_expired(&t)) {
        }
        EXPECT_GE(host_kernel::now_cycles() - start, 250 * host_kernel::kCyclesPerUs);
        // The upper bound leaves 10 us for the polling itself, so a timer that expires late fails
        // as well as one that expires early.
        EXPECT_LT(host_kernel::now_cycles() - start, 260 * host_kernel::kCyclesPerUs);

        int polls = 0;
        PreciseTimer w = precise_timer_create(1000);
        // The callback is false twice and true on its third call. The count of 3 shows that the
        // wait stops at the first true answer.
        EXPECT_TRUE(precise_timer_wait_for(&w, [](void* ctx) { return ++*static_cast<int*>(ctx) == 3; }, &polls));
        EXPECT_EQ(polls, 3);

        const uint64_t before = host_kernel::now_cycles();
        PreciseTimer never = precise_timer_create(100);
        // The condition stays false, so the result must be false too, and not before the full 100
        // us have passed.
        EXPECT_FALSE(precise_timer_wait_for(&never, [](void*) { return false; }, nullptr));
        EXPECT_GE(host_kernel::now_cycles() - before, 100 * host_kernel::kCyclesPerUs);

        // The longest time-out the 32-bit cycle count can hold.
        PreciseTimer longest = precise_timer_create(0xFFFFFFFFu / 160);
        // 0xFFFFFFFF / 160 is 26843545 us, or 4294967200 cycles, which still fits in 32 bits. One
        // microsecond more does not, and is the misuse case timer_overflows_cycles.
        EXPECT_FALSE(precise_timer_is_expired(&longest));
    });
}

namespace {
// One misuse and the text its crash report must contain. body is a plain function pointer, so the
// lambdas given for it cannot capture anything.
struct MisuseCase {
    const char* name;
    void (*body)();
    const char* report = "quor_check failed";
};
// GoogleTest finds this through the type's namespace and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class UtilityMisuse : public ::testing::TestWithParam<MisuseCase> {};

// Programming errors end in the crash report, never in memory outside a
// buffer.
TEST_P(UtilityMisuse, IsAFatalCheck) {
    const MisuseCase c = GetParam();
    // The body runs on the device; the second lambda then inspects the outcome. The expected
    // ending has to be named, because here a crash reset is the passing result.
    EXPECT_ON_DEVICE(c.body, [c](const Outcome& o) {
        EXPECT_THAT(plain(o.log), HasSubstr(std::string("[CRASH][test] ") + c.report)) << o.log;
        EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
    }, device_test::expecting(Ending::CrashReset));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilityMisuse,
    ::testing::Values(
        MisuseCase{"bit_read_wider_than_32",
                   [] {
                       uint8_t b[8] = {};
                       BitQ q;
                       bit_queue_init(&q, b, 64);
                       // The queue holds 64 bits, so running out of data cannot be the cause: the
                       // width of 33 alone must trip the check.
                       bit_queue_read(&q, 33);
                   }},
        MisuseCase{"kernel_neighbour_outside",
                   [] {
                       float k[9];
                       // A shift of -1.5 would put weight one and two columns right of the centre,
                       // but a 3 x 3 kernel has one column there.
                       dsp_2d_kernel_subpixel_translate(3, k, -1.5f, 0.0f);
                   }},
        MisuseCase{"timer_overflows_cycles", [] { precise_timer_create(0xFFFFFFFFu / 160 + 1); }},
        MisuseCase{"null_path", [] { path_cleanup(nullptr); }},
        MisuseCase{"unknown_decoder_type",
                   [] {
                       compress_stream_decoder_alloc(CompressTypeMax, nullptr,
                                                     [](void*, uint8_t*, size_t) -> int32_t { return 0; }, nullptr);
                   },
                   "Unimplemented"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });
