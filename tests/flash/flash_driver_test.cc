// The flash driver on the simulated device: page programming in bursts and
// quad-words, the bank of a page, the geometry, the fatal checks and the
// time-out of every wait, the option-bit correction at start-up, the image
// file across runs and power lost in the middle of a page.
#include <test_data.h>
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_flash.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using sim::FlashModel;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr uint32_t kBase = FlashModel::kBase;
constexpr uint32_t kPage = FlashModel::kPageSize;
constexpr uint32_t kBit28 = 1U << 28;
// What start-up leaves of the factory word. A device that already holds it gets no option
// programming, as the already_clear case below checks.
constexpr uint32_t kCorrectedOptr = FlashModel::kFactoryOptr & ~kBit28;

// Used inside the device bodies and also in the outcome checks after a run has ended, so counters
// are read here even after a crash or a power loss.
FlashModel& model() { return sim::Board::get().flash; }

using test_data::pattern;

std::vector<uint8_t> page_bytes(uint32_t page) {
    std::vector<uint8_t> v(kPage);
    quor_hal_flash_read(kBase + page * kPage, v.data(), v.size());
    return v;
}

// An empty range counts as erased. The 8192-byte case relies on this, since it leaves no tail to
// look at.
bool all_erased(const uint8_t* p, size_t n) {
    for(size_t i = 0; i < n; i++)
        if(p[i] != 0xFF) return false;
    return true;
}

// A board whose option bit is already corrected, so that start-up leaves
// the controller alone and a test's operations are the first ones.
device_test::Options corrected(std::function<void(sim::Board&)> more = {}) {
    device_test::Options o;
    // The extra step is captured by value because the lambda is stored in the options and runs
    // after this function has returned. It runs after the option word is set, so it sees the
    // corrected board.
    o.prepare = [more](sim::Board& b) {
        b.flash.set_stored_optr(kCorrectedOptr);
        if(more) more(b);
    };
    return o;
}

std::string temp_image(const char* name) {
    std::string p = test_data::scratch_dir() + "/" + name;
    // Both files go, since FlashImage expects one option programming in its first run; its second
    // run shows that a kept correction makes that 0.
    std::remove(p.c_str());
    std::remove((p + ".options").c_str());
    return p;
}

std::vector<uint8_t> file_range(const std::string& path, size_t offset, size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg((std::streamoff)offset);
    std::vector<uint8_t> v(size);
    in.read(reinterpret_cast<char*>(v.data()), (std::streamsize)size);
    // Shrunk to what was really read: a short file gives fewer bytes and a missing one gives none.
    // Callers must check the size before they compare.
    v.resize((size_t)in.gcount());
    return v;
}

std::string crash_line(const std::string& message, const std::string& thread = "test") {
    // The line end and the start of the register dump belong to the match. Without them the
    // expected "BSY timeout" would also accept the longer "BSY timeout: Burst pre-op" and hide
    // that the wrong wait had ended.
    return "[CRASH][" + thread + "] " + message + "\r\n\tr0 : ";
}

} // namespace

// ---- programming ---------------------------------------------------------------

struct ProgramCase {
    size_t length;
    uint64_t bursts;
    uint64_t quad_words;
};

class FlashProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(FlashProgram, BurstsThenPaddedQuadWordsOverTheErasedPage) {
    const ProgramCase c = GetParam();
    EXPECT_ON_DEVICE(
        [c] {
            const uint32_t page = 7;
            // Earlier content: programming must erase it first.
            auto old = pattern(kPage, 0x5A);
            quor_hal_flash_program_page(page, old.data(), old.size());
            ASSERT_EQ(page_bytes(page), old);

            // The counters add up over the whole run, so the differences leave out the first
            // programming of the page and count just the second one.
            FlashModel::Counters before = model().counters();
            uint64_t invalidations = model().icache_invalidations();
            auto data = pattern(c.length, 0x11);
            quor_hal_flash_program_page(page, data.data(), data.size());
            FlashModel::Counters after = model().counters();
            EXPECT_EQ(after.page_erases - before.page_erases, 1u);
            EXPECT_EQ(after.bursts - before.bursts, c.bursts);
            EXPECT_EQ(after.quad_words - before.quad_words, c.quad_words);

            auto got = page_bytes(page);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
            EXPECT_TRUE(all_erased(got.data() + c.length, kPage - c.length)) << "padding and the rest are 0xFF";
            // Page 7 has a neighbour on either side. Neither was programmed, so a byte other than
            // 0xFF there would mean that a write had left its page.
            EXPECT_TRUE(all_erased(page_bytes(page - 1).data(), kPage));
            EXPECT_TRUE(all_erased(page_bytes(page + 1).data(), kPage));

            EXPECT_TRUE(model().read_nscr() & FlashModel::kCrLock) << "locked between operations";
            EXPECT_EQ(model().read_nssr(), 0u) << "no flag left behind";
            // One invalidation for the whole page, whatever the number of bursts and quad-words.
            EXPECT_EQ(model().icache_invalidations(), invalidations + 1);
        },
        {}, corrected());
}

// Whole blocks of 128 bytes go out as bursts and the rest as quad-words of 16, rounded up. 200
// bytes are 1 burst and 72 left over, which take 5 quad-words; 8191 bytes are 63 bursts and 127
// left over, which take 8.
INSTANTIATE_TEST_SUITE_P(Lengths, FlashProgram,
                         ::testing::Values(ProgramCase{8192, 64, 0}, ProgramCase{100, 0, 7}, ProgramCase{1, 0, 1},
                                           ProgramCase{128, 1, 0}, ProgramCase{200, 1, 5},
                                           ProgramCase{8191, 63, 8}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return "length_" + std::to_string(info.param.length);
                         });

TEST(FlashProgram, HundredBytesEndInAQuadWordPaddedWithErasedBytes) {
    EXPECT_ON_DEVICE(
        [] {
            model().set_trace(true);
            auto data = pattern(100, 0x33);
            quor_hal_flash_program_page(2, data.data(), data.size());
            auto ops = model().operations();
            // One erase and 7 quad-words, as 100 / 16 rounds up to 7. This is an ASSERT because
            // the lines below index into the list.
            ASSERT_EQ(ops.size(), 8u);
            EXPECT_EQ(ops[0].kind, FlashModel::OperationKind::PageErase);
            for(int i = 1; i < 8; i++) {
                EXPECT_EQ(ops[i].kind, FlashModel::OperationKind::QuadWord);
                // Operation 0 is the erase, so operation 1 writes the start of the page and
                // operation 7 writes offset 96.
                EXPECT_EQ(ops[i].address, kBase + 2 * kPage + 16U * (uint32_t)(i - 1));
            }
            uint8_t last[16];
            // The last quad-word starts at 96 and holds data bytes 96 to 99, followed by 12 bytes
            // of padding.
            quor_hal_flash_read(kBase + 2 * kPage + 96, last, sizeof(last));
            EXPECT_EQ(std::memcmp(last, data.data() + 96, 4), 0);
            EXPECT_TRUE(all_erased(last + 4, 12));
        },
        {}, corrected());
}

TEST(FlashProgram, InterruptsAndOtherThreadsWaitForThePage) {
    // Static because neither the device body nor the thread function captures anything, yet both
    // need the value.
    static uint64_t g_woke_at;
    EXPECT_ON_DEVICE(
        [] {
            g_woke_at = 0;
            QuorThread* t = quor_thread_alloc_ex("waker", 1024, [](void*) -> int32_t {
                quor_delay_ms(5); // due while the page is being programmed
                g_woke_at = host_kernel::now_cycles();
                return 0;
            }, nullptr);
            // A higher priority than the test thread's would let the waker run as soon as its
            // delay is over, so a late wake-up shows that the switch was held back.
            quor_thread_set_priority(t, QuorThreadPriorityHigh);
            quor_thread_start(t);
            uint64_t start = host_kernel::now_cycles();
            auto data = pattern(kPage, 1);
            quor_hal_flash_program_page(9, data.data(), data.size());
            uint64_t end = host_kernel::now_cycles();
            // Guards the check below: were the page done in under 5 ms, the waker would be due
            // after it anyway and its late wake-up would prove nothing.
            ASSERT_GT(end - start, 20 * host_kernel::kCyclesPerTick) << "a page takes over 20 ms";
            // Gives the waker time to run before its time stamp is read. If it had not run, the
            // stamp would still be 0 and the next check would fail.
            quor_delay_ms(1);
            EXPECT_GE(g_woke_at, end) << "the higher-priority thread ran inside the page";
            quor_thread_join(t);
            quor_thread_free(t);
        },
        {}, corrected());
}

// ---- geometry -------------------------------------------------------------------

struct BankCase {
    uint16_t size_kb;
    uint32_t page;
    uint32_t bank;
    uint32_t index;
};

class FlashBank : public ::testing::TestWithParam<BankCase> {};

// The banks split the device in half, and the index starts again at 0 in the second. 4096 KiB are
// 512 pages, so page 256 is bank 2, index 0; with 2048 KiB bank 2 already starts at page 128.
TEST_P(FlashBank, PageIsErasedAtItsIndexInItsBank) {
    const BankCase c = GetParam();
    device_test::Options o = corrected();
    o.state.flash_size_kb = c.size_kb;
    EXPECT_ON_DEVICE(
        [c] {
            // The page just below, or page 1 for page 0. For page 256 this is page 255, the last
            // one of the other bank.
            uint32_t other = c.page == 0 ? 1 : c.page - 1;
            auto data = pattern(256, 7);
            // Both pages get data first; on blank pages neither the erase nor the survival of the
            // neighbour could be seen.
            quor_hal_flash_program_page(c.page, data.data(), data.size());
            quor_hal_flash_program_page(other, data.data(), data.size());
            // Switched on after the two programs, so that the erase is the one operation in the
            // list.
            model().set_trace(true);
            quor_hal_flash_erase(c.page);
            auto ops = model().operations();
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0].bank, c.bank);
            EXPECT_EQ(ops[0].index, c.index);
            EXPECT_TRUE(all_erased(page_bytes(c.page).data(), kPage));
            EXPECT_FALSE(all_erased(page_bytes(other).data(), 256)) << "only that page";
        },
        {}, o);
}

INSTANTIATE_TEST_SUITE_P(Pages, FlashBank,
                         ::testing::Values(BankCase{4096, 0, 1, 0}, BankCase{4096, 255, 1, 255},
                                           BankCase{4096, 256, 2, 0}, BankCase{4096, 511, 2, 255},
                                           BankCase{2048, 128, 2, 0}),
                         [](const ::testing::TestParamInfo<BankCase>& info) {
                             return std::to_string(info.param.size_kb) + "k_page_" + std::to_string(info.param.page);
                         });

struct SizeCase {
    uint16_t size_word;
    uint32_t size;
    uint32_t pages;
};

class FlashGeometry : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FlashGeometry, SizeWordGivesEndAndPageNumbers) {
    const SizeCase c = GetParam();
    device_test::Options o = corrected();
    o.state.flash_size_kb = c.size_word;
    EXPECT_ON_DEVICE(
        [c] {
            EXPECT_EQ(quor_hal_flash_get_size(), c.size);
            EXPECT_EQ(quor_hal_flash_get_free_end_address(), kBase + c.size);
            EXPECT_EQ(quor_hal_flash_get_page_count(), c.pages);
            EXPECT_EQ(quor_hal_flash_get_pages_per_bank(), c.pages / 2);
            const struct {
                uintptr_t address;
                int16_t page;
            } table[] = {
                {0, -1},
                {kBase - 1, -1},
                {kBase, 0},
                {kBase + kPage - 1, 0},
                {kBase + kPage, 1},
                {kBase + c.size - 1, (int16_t)(c.pages - 1)},
                {kBase + c.size, -1},
                {0xFFFFFFFFu, -1},
            };
            // The rows sit on both sides of each limit: the byte before the base and the first
            // byte past the end give -1, while the last byte of the device still belongs to the
            // last page.
            for(const auto& row : table)
                EXPECT_EQ(quor_hal_flash_get_page_number(row.address), row.page) << std::hex << row.address;
        },
        {}, o);
}

// Words 0 and 0xFFFF count as 4 MiB. 2041 KiB hold 255 whole pages, which is rounded down to an
// even 254 so that both banks are equal: 127 pages each, 2032 KiB in all.
INSTANTIATE_TEST_SUITE_P(SizeWords, FlashGeometry,
                         ::testing::Values(SizeCase{4096, 4U << 20, 512}, SizeCase{0xFFFF, 4U << 20, 512},
                                           SizeCase{0, 4U << 20, 512}, SizeCase{2048, 2U << 20, 256},
                                           SizeCase{2041, 2032U * 1024U, 254}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return "word_" + std::to_string(info.param.size_word);
                         });

// ---- fatal checks ---------------------------------------------------------------

struct FatalCase {
    const char* name;
    // A plain function pointer, so a case's body cannot capture; what it needs must be a constant
    // or a static.
    void (*body)();
};

class FlashFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FlashFatal, IsACrashBeforeTheControllerIsTouched) {
    const FatalCase c = GetParam();
    EXPECT_ON_DEVICE(c.body,
                     [](const Outcome& o) {
                         EXPECT_THAT(plain(o.log), HasSubstr(crash_line("quor_check failed")));
                         // Erasing is the first operation of a program, so a count of 0 shows that
                         // the check came before any change to the flash.
                         EXPECT_EQ(model().counters().page_erases, 0u);
                     },
                     device_test::expecting(Ending::CrashReset, corrected()));
}

// Valid data for the cases in which the page or the length is what must be refused; with a bad
// buffer as well, the crash could come from the wrong check.
const uint8_t kSome[16] = {1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFatal,
    ::testing::Values(FatalCase{"length_0", [] { quor_hal_flash_program_page(0, kSome, 0); }},
                      FatalCase{"length_8193",
                                [] {
                                    // Static, to keep 8193 bytes off the thread's stack. One byte
                                    // more than a page is the smallest length that is too long.
                                    static uint8_t big[8193];
                                    quor_hal_flash_program_page(0, big, sizeof(big));
                                }},
                      FatalCase{"no_data", [] { quor_hal_flash_program_page(0, nullptr, 16); }},
                      FatalCase{"program_past_the_last_page", [] { quor_hal_flash_program_page(512, kSome, 16); }},
                      FatalCase{"erase_past_the_last_page", [] { quor_hal_flash_erase(512); }},
                      FatalCase{"unlock_when_unlocked",
                                [] {
                                    // The first call has to succeed, as the controller is locked
                                    // between operations; the second one is the crash under test.
                                    quor_hal_flash_unlock();
                                    quor_hal_flash_unlock();
                                }},
                      FatalCase{"option_unlock_when_locked", [] { quor_hal_flash_ob_unlock(); }}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

TEST(FlashFatal, BlankSizeWordStillBoundsThePage) {
    // A page beyond 511 would spill its index into the bank bit.
    device_test::Options o = device_test::expecting(Ending::CrashReset, corrected());
    // Taken literally, 0xFFFF KiB would be 8191 pages and page 600 would pass. Read as 4 MiB, the
    // device ends at page 511 and the erase is refused.
    o.state.flash_size_kb = 0xFFFF;
    EXPECT_ON_DEVICE([] { quor_hal_flash_erase(600); },
                     [](const Outcome& o) {
                         EXPECT_THAT(plain(o.log), HasSubstr(crash_line("quor_check failed")));
                         EXPECT_EQ(model().counters().page_erases, 0u);
                     },
                     o);
}

// ---- time-outs and controller errors ----------------------------------------

struct StuckCase {
    const char* name;
    bool at_start_up; // the fault is there from power-on and start-up meets it
    void (*fault)(FlashModel&);
    // The length picks the path: 8192 uses bursts alone and 100 quad-words alone. 144 is one burst
    // and one quad-word, so operation 3 in that case is the tail.
    size_t length; // 0: erase only
    const char* message;
    // 0 skips the timing check. The cases that end on an error flag or on leftover data use it,
    // since they have no time limit to wait for.
    uint64_t limit_us;
};

class FlashStuck : public ::testing::TestWithParam<StuckCase> {};

TEST_P(FlashStuck, EveryWaitEndsInItsOwnFatalCheck) {
    const StuckCase c = GetParam();
    // Set on the board or in the device body and read in the outcome check, so it has to live
    // outside all three.
    static uint64_t g_started;
    device_test::Options o = device_test::expecting(Ending::CrashReset);
    // Hung waits poll for seconds of device time: larger poll steps keep
    // them short (the driver's timer still decides when to give up).
    o.kernel.poll_quantum_cycles = 4000;
    o.prepare = [c](sim::Board& b) {
        // Start-up cases get the factory word, so that start-up has an option programming to do
        // and the fault can hit it. The others get the corrected word, which makes operation 1 the
        // test's own erase.
        b.flash.set_stored_optr(c.at_start_up ? FlashModel::kFactoryOptr : kCorrectedOptr);
        g_started = host_kernel::now_cycles();
        if(c.at_start_up) c.fault(b.flash);
    };
    auto check = [c](const Outcome& o) {
        EXPECT_THAT(plain(o.log), HasSubstr(crash_line(c.message, c.at_start_up ? "Init" : "test")));
        if(c.limit_us) {
            // Waited for the limit, not for some other one (the crash
            // report then takes its time on the log port).
            uint64_t waited_us = (o.result.end_cycles - g_started) / host_kernel::kCyclesPerUs;
            // The window tells the limits apart: an erase that gave up after 1 s instead of 3 s
            // fails the lower bound. The 200 ms above the limit leave room for the operations
            // before the wait and for the crash report.
            EXPECT_GE(waited_us, c.limit_us);
            EXPECT_LT(waited_us, c.limit_us + 200000);
        }
    };
    // A fault that start-up meets: the image's own start-up crashes.
    if(c.at_start_up) {
        // The crash comes in the Init thread before a test body could run, so there is none to
        // pass; the check expects that thread's name in the log.
        EXPECT_BOOT(check, o);
        return;
    }
    EXPECT_ON_DEVICE(
        [c] {
            c.fault(model());
            // Taken again here, as the value from the prepare step would include the time of
            // start-up.
            g_started = host_kernel::now_cycles();
            auto data = pattern(c.length ? c.length : 16, 3);
            if(c.length)
                quor_hal_flash_program_page(4, data.data(), c.length);
            else
                quor_hal_flash_erase(4);
            // Reached if the driver returns in spite of the fault.
            ADD_FAILURE() << "no fatal check";
        },
        check, o);
}

constexpr uint32_t kBsy = FlashModel::kSrBsy;
constexpr uint32_t kWdw = FlashModel::kSrWdw;

// Operation 1 of a program is its erase; operation 2 the first burst or
// quad-word. A flag that sticks "after the erase" does so a moment after
// it, once the erase's own wait has seen it end.
INSTANTIATE_TEST_SUITE_P(
    Waits, FlashStuck,
    ::testing::Values(
        StuckCase{"erase_pre_op", false, [](FlashModel& m) { m.stick_status(kBsy); }, 0, "BSY timeout: Erase pre-op",
                  1000000},
        StuckCase{"erase", false, [](FlashModel& m) { m.hang_operation(1); }, 0, "erase timeout", 3000000},
        StuckCase{"burst_pre_op", false, [](FlashModel& m) { m.stick_status(kBsy, 1, 1); }, 8192,
                  "BSY timeout: Burst pre-op", 1000000},
        StuckCase{"burst_not_taken", false, [](FlashModel& m) { m.stall_write_buffer(2); }, 8192,
                  "BSY/WDW timeout: Burst write", 1000000},
        StuckCase{"burst_never_ends", false, [](FlashModel& m) { m.hang_operation(2); }, 8192,
                  "BSY clear timeout: Burst write", 1000000},
        StuckCase{"quad_word_pre_write_busy", false, [](FlashModel& m) { m.stick_status(kBsy, 1, 1); }, 100,
                  "BSY timeout: QW pre-write", 1000000},
        StuckCase{"quad_word_pre_write_data", false, [](FlashModel& m) { m.stick_status(kWdw, 1); }, 100,
                  "WDW timeout: QW pre-write", 1000000},
        StuckCase{"quad_word_not_taken", false, [](FlashModel& m) { m.stall_write_buffer(2); }, 100,
                  "WDW timeout: QW write", 1000000},
        StuckCase{"quad_word_never_ends", false, [](FlashModel& m) { m.hang_operation(2); }, 100,
                  "BSY clear timeout: QW write", 1000000},
        StuckCase{"tail_after_bursts", false, [](FlashModel& m) { m.hang_operation(3); }, 144,
                  "BSY clear timeout: QW write", 1000000},
        StuckCase{"start_up_busy", true, [](FlashModel& m) { m.stick_status(kBsy); }, 0, "BSY timeout", 1000000},
        StuckCase{"start_up_option_programming", true, [](FlashModel& m) { m.hang_operation(1); }, 0,
                  "BSY timeout: programming option bytes", 1000000},
        StuckCase{"burst_data_left_in_buffer", false, [](FlashModel& m) { m.stick_status(kWdw, 1); }, 8192,
                  "quor_check failed", 0},
        StuckCase{"erase_error", false, [](FlashModel& m) { m.fail_operation(FlashModel::kSrWrperr); }, 0,
                  "quor_check failed", 0},
        StuckCase{"burst_error", false, [](FlashModel& m) { m.fail_operation(FlashModel::kSrPgaerr, 2); }, 8192,
                  "quor_check failed", 0},
        StuckCase{"quad_word_error", false, [](FlashModel& m) { m.fail_operation(FlashModel::kSrProgerr, 2); },
                  100, "error: QW write", 0},
        StuckCase{"option_write_error", true, [](FlashModel& m) { m.fail_operation(FlashModel::kSrOptwerr); }, 0,
                  "quor_check failed", 0}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.name; });

// ---- start-up -------------------------------------------------------------------

struct OptionCase {
    const char* name;
    uint32_t stored;
    uint32_t want;
    // Option programmings during start-up. The body runs after start-up, so its counters already
    // include them.
    uint64_t programs;
};

class FlashStartUp : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FlashStartUp, ClearsOptionBit28OnlyWhenSet) {
    const OptionCase c = GetParam();
    device_test::Options o;
    o.prepare = [c](sim::Board& b) { b.flash.set_stored_optr(c.stored); };
    EXPECT_ON_DEVICE(
        [c] {
            EXPECT_EQ(model().stored_optr(), c.want) << "the other option bits stay";
            // The stored word and the one the controller shows must agree, so the new value has to
            // be in effect and not just saved.
            EXPECT_EQ(model().read_optr(), c.want);
            EXPECT_EQ(model().counters().option_programs, c.programs);
            // Both locks must be closed when start-up is done, also in the case where nothing had
            // to be programmed.
            EXPECT_EQ(model().read_nscr() & (FlashModel::kCrLock | FlashModel::kCrOptlock),
                      FlashModel::kCrLock | FlashModel::kCrOptlock);
        },
        {}, o);
}

// The wanted value differs from the stored one in bit 28 alone. With only_bit_28 it is 0, so a
// driver that wrote a fixed word in place of the changed one would fail here or in the factory
// case.
INSTANTIATE_TEST_SUITE_P(
    Bits, FlashStartUp,
    ::testing::Values(OptionCase{"factory", FlashModel::kFactoryOptr, kCorrectedOptr, 1},
                      OptionCase{"already_clear", kCorrectedOptr, kCorrectedOptr, 0},
                      OptionCase{"only_bit_28", kBit28, 0, 1}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// ---- persistence and power loss --------------------------------------------------

TEST(FlashImage, ContentAndOptionBytesSurviveTheNextRun) {
    std::string path = temp_image("flash_driver_image.bin");
    device_test::Options o;
    // Not built with corrected(), since the first run must find the factory word. Both runs use
    // these options and the old files were removed once, before the first, so the second run opens
    // what the first one left.
    o.prepare = [path](sim::Board& b) { ASSERT_EQ(b.flash.open_image(path), ""); };
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_EQ(model().counters().option_programs, 1u) << "a new image starts with the factory options";
            auto a = pattern(kPage, 0x42);
            auto b = pattern(100, 0x24);
            quor_hal_flash_program_page(3, a.data(), a.size());
            quor_hal_flash_program_page(300, b.data(), b.size());
        },
        {}, o);
    EXPECT_ON_DEVICE(
        [] {
            EXPECT_EQ(model().counters().option_programs, 0u) << "the correction was kept";
            EXPECT_EQ(page_bytes(3), pattern(kPage, 0x42));
            // This run programs nothing, so the data can come from the image file alone. The
            // erased tail and page 299 show that blank areas are kept as well.
            auto p = page_bytes(300);
            auto b = pattern(100, 0x24);
            EXPECT_TRUE(std::equal(b.begin(), b.end(), p.begin()));
            EXPECT_TRUE(all_erased(p.data() + 100, kPage - 100));
            EXPECT_TRUE(all_erased(page_bytes(299).data(), kPage));
        },
        {}, o);
}

struct PowerCase {
    uint32_t operations;
    size_t written; // bytes of the new data on the page afterwards
};

class FlashPowerLoss : public ::testing::TestWithParam<PowerCase> {};

TEST_P(FlashPowerLoss, LeavesThePageAsFarAsItGotInTheImage) {
    const PowerCase c = GetParam();
    std::string path = temp_image("flash_driver_power.bin");
    // Power loss ends the run as a reset does, without a crash.
    device_test::Options o = device_test::expecting(
        Ending::Reset, corrected([path](sim::Board& b) { ASSERT_EQ(b.flash.open_image(path), ""); }));
    EXPECT_ON_DEVICE(
        [c] {
            // Old content fills the page first. Otherwise a page left blank after one operation
            // could not show that the erase had taken place.
            auto old = pattern(kPage, 0x77);
            quor_hal_flash_program_page(5, old.data(), old.size());
            // Armed after the first program, so the count starts with the erase of the second one.
            model().lose_power_after(c.operations);
            auto data = pattern(kPage, 0x10);
            quor_hal_flash_program_page(5, data.data(), data.size());
            ADD_FAILURE() << "power should have gone";
        },
        [c, path](const Outcome& o) {
            EXPECT_TRUE(model().power_lost());
            EXPECT_THAT(plain(o.log), Not(HasSubstr("[CRASH]")));
            // The file itself, as the next run will find it.
            auto page = file_range(path, 5 * kPage, kPage);
            // Must hold before the comparisons: file_range returns fewer bytes if the image is too
            // short, and they would read past its end.
            ASSERT_EQ(page.size(), kPage);
            auto data = pattern(kPage, 0x10);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + (long)c.written, page.begin()));
            EXPECT_TRUE(all_erased(page.data() + c.written, kPage - c.written));
        },
        o);
}

// The erase counts as the first operation and each later one is a burst of 128 bytes. 11
// operations leave 10 bursts, or 1280 bytes; 64 leave 63, one short of the full page, which needs
// 65.
INSTANTIATE_TEST_SUITE_P(After, FlashPowerLoss,
                         ::testing::Values(PowerCase{1, 0}, PowerCase{11, 1280}, PowerCase{64, 63 * 128}),
                         [](const ::testing::TestParamInfo<PowerCase>& info) {
                             return "operations_" + std::to_string(info.param.operations);
                         });

// ---- modelled time -------------------------------------------------------------

TEST(FlashTime, OneMebibyteFirmwareTakesPagesTimesEraseAndBursts) {
    EXPECT_ON_DEVICE(
        [] {
            auto data = pattern(kPage, 0x5C);
            uint64_t start = host_kernel::now_cycles();
            for(uint32_t page = 0; page < 128; page++) quor_hal_flash_program_page(page, data.data(), data.size());
            uint64_t cycles = host_kernel::now_cycles() - start;
            // 128 pages of 8 KiB, each with one erase and 8192 / 128 = 64 bursts.
            const uint64_t model_us = 128 * (FlashModel::kPageEraseUs + 64 * FlashModel::kBurstUs);
            uint64_t us = cycles / host_kernel::kCyclesPerUs;
            std::printf("1 MiB (128 pages): %.1f ms modelled; controller busy %.1f ms (128 x (%llu us erase + 64 x "
                        "%llu us burst))\n",
                        us / 1000.0, model().counters().busy_cycles / (double)host_kernel::kCyclesPerUs / 1000.0,
                        (unsigned long long)FlashModel::kPageEraseUs, (unsigned long long)FlashModel::kBurstUs);
            // Exact, because corrected() keeps start-up from programming the option word, which
            // would add busy time of its own.
            EXPECT_EQ(model().counters().busy_cycles, model_us * host_kernel::kCyclesPerUs);
            EXPECT_GE(us, model_us);
            // Elapsed time also holds the driver's polling and set-up, for which 2 percent is
            // allowed.
            EXPECT_LT(us, model_us + model_us / 50) << "the driver's polling adds little";
            EXPECT_EQ(page_bytes(127), data);
        },
        {}, corrected());
}
