// Log lines and handlers; the crash report and the halt-or-reset decision.
#include <device_test.h>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/mutex.h>
#include <quor/core/thread.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>
#include <quor/core/memmgr_heap.h>
#include <quor_hal/quor_hal_nvm.h>

#include <gmock/gmock.h>

#include <cstring>
#include <regex>
#include <string>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks what the logger writes and what a crash leaves behind. The log tests register capture as
// a handler, which gathers the raw bytes in g_captured while the body runs; they clear it before
// each part and remove the handler at the end. The crash tests read the finished log instead, and
// look into the board's backup memory for the note kept for the next boot. Whether a crash halts
// or resets depends on an attached debugger or on the debug flag in that memory.
std::string g_captured;
// The data comes with a length and is not taken to be zero-terminated.
void capture(const uint8_t* data, size_t size, void*) { g_captured.append((const char*)data, size); }

// Gives a view into the state's own bytes, not a copy, so writes through it change the state the
// board will start from. The pointer is good for as long as that state lives.
NvmData* nvm_of(sim::BoardState& s) { return reinterpret_cast<NvmData*>(s.backup_sram.data()); }

} // namespace

TEST(Log, LineFormatIsByteExact) {
    EXPECT_ON_DEVICE([] {
        QuorLogHandler h = {capture, nullptr};
        ASSERT_TRUE(quor_log_add_handler(h));
        quor_delay_tick(1); // a tick boundary, then time stands still
        // Read straight after the delay, so that the first line must carry this very tick; the
        // later lines are matched with any number.
        uint32_t tick = quor_get_tick();
        g_captured.clear();
        QUOR_LOG_I("SvcStartup", "Starting %d services", 6);
        QUOR_LOG_E("Tag", "e");
        QUOR_LOG_W("Tag", "w");
        // The level in force is Info, so this line must leave no trace. The pattern below is one
        // unbroken run of text, so a debug line between the warning and the last line would break
        // it.
        QUOR_LOG_D("Tag", "not at Info");
        // A line of level None passes at Info and shows a blank where the level letter stands.
        quor_log_print_format((QuorLogLevel)QuorLogLevelNone, "Tag", "none passes");
        // Sending a line on the log port takes its time, so each line has
        // its own tick, from the first one on.
        std::string t = std::to_string(tick);
        // A line is the tick, a colour code, the level letter and tag in brackets, a colour reset,
        // the text and a carriage return with line feed. The backslashes escape the brackets for
        // the regular expression.
        std::string want = "^" + t + " \033\\[0;32m\\[I\\]\\[SvcStartup\\] \033\\[0mStarting 6 services\r\n" +
                           "\\d+ \033\\[0;31m\\[E\\]\\[Tag\\] \033\\[0me\r\n" +
                           "\\d+ \033\\[0;33m\\[W\\]\\[Tag\\] \033\\[0mw\r\n" +
                           "\\d+ \033\\[0m\\[ \\]\\[Tag\\] \033\\[0mnone passes\r\n$";
        EXPECT_TRUE(std::regex_search(g_captured, std::regex(want))) << g_captured;
        quor_log_set_level(QuorLogLevelDebug);
        g_captured.clear();
        QUOR_LOG_D("Tag", "%s", "now");
        QUOR_LOG_T("Tag", "not at Debug");
        // regex_match has to cover the whole capture, so a trace line getting through at Debug
        // would fail here.
        EXPECT_TRUE(std::regex_match(g_captured, std::regex("\\d+ \033\\[0;34m\\[D\\]\\[Tag\\] \033\\[0mnow\r\n")))
            << g_captured;
        // Default is not stored as it is: reading the level back gives Info.
        quor_log_set_level(QuorLogLevelDefault);
        EXPECT_EQ(quor_log_get_level(), QuorLogLevelInfo);
        quor_log_remove_handler(h);
    });
}

TEST(Log, HandlersRawOutputAndLevels) {
    EXPECT_ON_DEVICE([] {
        QuorLogHandler h = {capture, nullptr};
        EXPECT_TRUE(quor_log_add_handler(h));
        // The same callback with the same context is refused the second time. If it were stored
        // twice, the captured text below would be doubled.
        EXPECT_FALSE(quor_log_add_handler(h));
        g_captured.clear();
        quor_log_puthex32(0);
        quor_log_puts(" ");
        quor_log_puthex32(0x1234ABCD);
        quor_log_puts(" ");
        quor_log_putu32(0xFFFFFFFF);
        // Hexadecimal comes out in lower case without leading zeros or prefix, and the largest
        // 32-bit value is printed as unsigned.
        EXPECT_EQ(g_captured, "0 1234abcd 4294967295") << "one handler, once";
        EXPECT_TRUE(quor_log_remove_handler(h));
        EXPECT_FALSE(quor_log_remove_handler(h));
        g_captured.clear();
        quor_log_puts("gone");
        EXPECT_EQ(g_captured, "");
    });
}

TEST(Log, LevelAboveTraceIsFatal) {
    // The cast brings in a value outside the accepted levels; it must stop at a check and not be
    // stored.
    EXPECT_ON_DEVICE([] { quor_log_set_level((QuorLogLevel)7); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] quor_check failed")); },
                     device_test::expecting(Ending::CrashReset));
}

// One way to crash, with the text its report must show. The body is a plain function pointer, so
// the lambdas in the list below cannot capture. The name becomes the end of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct CrashCase {
    const char* name;
    void (*body)();
    const char* report; // what follows [CRASH]
};

// The instances run under the name Forms/Crash, apart from the plain tests of Crash further down.
class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, ReportNamesOriginAndMessageThenResets) {
    const CrashCase c = GetParam();
    EXPECT_ON_DEVICE(c.body, [c](const Outcome& o) {
        std::string log = plain(o.log);
        EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
        EXPECT_THAT(log, HasSubstr(std::string("\r\n[CRASH]") + c.report));
        // Registers r0 to r11 must all be printed, one to a line, followed by lr.
        for(int i = 0; i < 12; i++) EXPECT_THAT(log, HasSubstr("\r\n\tr" + std::to_string(i) + " : "));
        EXPECT_THAT(log, HasSubstr("\r\n\tlr : "));
        // Comparing four characters catches both forms of origin, "[ISR SDMMC1]" and "[ISR 129]".
        // The stack watermark belongs to a thread, so it is expected for a crash in a thread and
        // must be absent for one in an interrupt.
        bool from_isr = std::strncmp(c.report, "[ISR", 4) == 0;
        if(from_isr)
            EXPECT_THAT(log, Not(HasSubstr("stack watermark")));
        else
            EXPECT_THAT(log, HasSubstr("\r\n\tstack watermark: "));
        EXPECT_THAT(log, testing::ContainsRegex("\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap "
                                                "watermark: [0-9]+\r\n\n"));
        EXPECT_THAT(log, HasSubstr("\r\nRebooting system.\r\n\r\n"));
        // The note for the next boot: none of these texts is in the flash
        // image, so none is kept.
        NvmData after;
        std::memcpy(&after, sim::Board::get().snapshot().backup_sram.data(), sizeof(after));
        // fault_data holds an address, and text_at turns it into the text found there. Since the
        // message itself is not kept, the fixed text must be there instead.
        EXPECT_EQ(sim::Board::get().text_at(after.fault_data), "Check serial logs");
    }, device_test::expecting(Ending::CrashReset));
}

// Interrupt 78 is exception 94, which has the name SDMMC1. Interrupt 113 is exception 129, and
// without a name the report falls back to that number. A crash without text gets "Fatal Error",
// and a check given a message shows it in place of the standard one.
INSTANTIATE_TEST_SUITE_P(
    Forms, Crash,
    ::testing::Values(CrashCase{"check", [] { quor_check(1 == 2); }, "[test] quor_check failed"},
                      CrashCase{"assert", [] { quor_assert(false); }, "[test] quor_assert failed"},
                      CrashCase{"crash_without_text", [] { quor_crash(); }, "[test] Fatal Error"},
                      CrashCase{"crash_with_text", [] { quor_crash("Gone wrong"); }, "[test] Gone wrong"},
                      CrashCase{"check_with_message", [] { quor_check(false, "Unimplemented"); }, "[test] Unimplemented"},
                      CrashCase{"from_interrupt",
                                [] { host_kernel::run_in_interrupt(78, [] { quor_crash("in isr"); }); },
                                "[ISR SDMMC1] in isr"},
                      CrashCase{"from_unnamed_interrupt",
                                [] { host_kernel::run_in_interrupt(113, [] { quor_crash("x"); }); }, "[ISR 129] x"},
                      CrashCase{"malloc_in_isr",
                                [] { host_kernel::run_in_interrupt(78, [] { quor_malloc(4); }); },
                                "[ISR SDMMC1] memmgt in ISR"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST(Crash, DebuggerHaltsEvenWithoutDebugFlag) {
    device_test::Options opt = device_test::expecting(Ending::CrashHalt);
    // The flag in backup memory is not set by this test, so the debugger alone must turn the reset
    // into a halt.
    opt.debugger = true;
    EXPECT_ON_DEVICE([] { quor_crash("stop here"); },
                     [](const Outcome& o) {
                         EXPECT_EQ(o.result.reason, host_kernel::StopReason::Halt);
                         EXPECT_THAT(plain(o.log),
                                     HasSubstr("\r\nSystem halted. Connect debugger for more info\r\n\r\n"));
                         EXPECT_THAT(plain(o.log), Not(HasSubstr("Rebooting")));
                     },
                     opt);
}

TEST(Crash, DebugFlagHaltsAndNoteSaysCheckSerialLogsOnReset) {
    device_test::Options opt = device_test::expecting(Ending::CrashHalt);
    // Prepares the backup memory before the run: n points into opt.state, so the fields must be
    // filled in before opt is handed to the device run.
    NvmData* n = nvm_of(opt.state);
    n->header.magic = QUOR_HAL_NVM_MAGIC;
    n->header.version = QUOR_HAL_NVM_VERSION;
    // QuorHalNvmFlagDebug is a bit position, not a mask, hence the shift.
    n->flags = 1u << QuorHalNvmFlagDebug;
    EXPECT_ON_DEVICE([] { quor_crash("halt"); },
                     [](const Outcome&) {
                         NvmData after;
                         std::memcpy(&after, sim::Board::get().snapshot().backup_sram.data(), sizeof(after));
                         EXPECT_EQ(after.fault_data, 0u) << "a halt leaves no note";
                     },
                     opt);

    // Without the flag: reset, with the fixed note (the message text is not
    // inside the flash image).
    EXPECT_ON_DEVICE([] { quor_crash("reset"); },
                     [](const Outcome& o) {
                         EXPECT_EQ(o.result.reason, host_kernel::StopReason::Reset);
                         NvmData after;
                         auto snap = sim::Board::get().snapshot();
                         std::memcpy(&after, snap.backup_sram.data(), sizeof(after));
                         EXPECT_EQ(sim::Board::get().text_at(after.fault_data), "Check serial logs");
                     },
                     device_test::expecting(Ending::CrashReset));
}

TEST(Crash, KernelAssertionIsRoutedHere) {
    EXPECT_ON_DEVICE(
        [] {
            // Giving a normal mutex that another thread holds trips the kernel.
            static QuorMutex* m;
            m = quor_mutex_alloc(QuorMutexTypeNormal);
            QuorThread* t = quor_thread_alloc_ex("holder", 1024, [](void*) -> int32_t {
                quor_mutex_acquire(m, QuorWaitForever);
                // The holder must stay alive with the mutex held, and the delay lets the lower
                // thread go on to its release.
                for(;;) quor_delay_tick(100);
            }, nullptr);
            // The higher priority makes the holder run as soon as it is started, so it owns the
            // mutex before the release below. With the order reversed, the release would not meet
            // another thread's mutex.
            quor_thread_set_priority(t, QuorThreadPriorityHigh);
            quor_thread_start(t);
            quor_mutex_release(m);
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] FreeRTOS Assert")); },
        device_test::expecting(Ending::CrashReset));
}
