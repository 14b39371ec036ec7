// The flash model on its own, driven register by register: what the array
// accepts, the lock and key rules, the flags and times of an operation, and
// the image file.
#include <test_data.h>
#include <host_kernel.h>
#include <sim/board/flash_model.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using sim::FlashModel;

namespace {

constexpr uint32_t kBase = FlashModel::kBase;
// power_on takes its size in KB, so the tests that check against these 4194304 bytes call
// power_on(4096).
constexpr uint32_t kSize4M = 4U << 20;

// Runs `body` as the simulated CPU's reset context, so that operations end
// as device events on the kernel clock.
void on_clock(const std::function<void()>& body) {
    // An operation's end is an event on the kernel clock, so the body has to run inside the
    // simulated kernel. The reason check fails the test when the body was stopped by something
    // other than its own return.
    host_kernel::RunResult r = host_kernel::run({}, body);
    EXPECT_EQ(r.reason, host_kernel::StopReason::EntryReturned);
}

// busy_until() is 0 when nothing is running, so an idle controller returns at once. The end is
// read again after each wait, and the loop leaves only when no operation is left.
void settle(FlashModel& m) {
    while(uint64_t end = m.busy_until()) host_kernel::busy_wait_until(end);
}

// The two keys count as a sequence: KeysLocksAndOptionBytes shows that a wrong second key locks
// the controller until the next power-on. Call this once after power_on, before NSCR is written.
void unlock(FlashModel& m) {
    m.write_nskeyr(0x45670123);
    m.write_nskeyr(0xCDEF89AB);
}

// `size` must be a multiple of 8, since each step copies 8 whole bytes: a size of 12 would read
// 16. The address is passed on unchecked, which lets the refused cases aim it across a boundary.
void store(FlashModel& m, uint32_t address, const uint8_t* bytes, size_t size) {
    for(size_t i = 0; i < size; i += 8) {
        uint64_t dw;
        std::memcpy(&dw, bytes + i, 8);
        m.write_double_word(address + (uint32_t)i, dw);
    }
}

// One quad-word or burst, waited for; returns NSSR at the end.
uint32_t program(FlashModel& m, uint32_t address, const uint8_t* bytes, bool burst) {
    // Writing the flag bits clears them. Without this a flag left by an earlier refusal would make
    // the controller refuse the new data with PGSERR, as the case store_while_flags_pending shows.
    m.write_nssr(FlashModel::kSrErrors | FlashModel::kSrEop);
    // PG has to be set before the first double-word arrives; data without it is a sequence error.
    m.write_nscr(FlashModel::kCrPg | (burst ? FlashModel::kCrBwr : 0));
    store(m, address, bytes, burst ? FlashModel::kBurstSize : FlashModel::kQuadWordSize);
    settle(m);
    uint32_t sr = m.read_nssr();
    // PG must not stay set: an erase started with it is refused (erase_with_pg_set).
    m.write_nscr(0);
    return sr;
}

// `index` counts pages within the bank, and a bank other than 2 means bank 1. The page is selected
// in one write and STRT added in a second. NSCR goes back to 0 at the end, so that the selection
// does not leak into the next operation.
uint32_t erase(FlashModel& m, uint32_t bank, uint32_t index) {
    m.write_nscr(FlashModel::kCrPer | (bank == 2 ? FlashModel::kCrBker : 0) | (index << FlashModel::kCrPnbShift));
    m.write_nscr(m.read_nscr() | FlashModel::kCrStrt);
    settle(m);
    uint32_t sr = m.read_nssr();
    m.write_nscr(0);
    return sr;
}

// A failed read is recorded but does not stop the test; the buffer starts out as zeros, which
// differ from erased flash (0xFF).
std::vector<uint8_t> at(FlashModel& m, uint32_t address, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(m.read(address, out.data(), size));
    return out;
}

std::vector<uint8_t> filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

using test_data::pattern;

// The option bytes live in a second file beside the image, so both leftovers of an earlier run are
// removed. Otherwise open_image would load old contents instead of starting afresh.
std::string temp_path(const char* name) {
    std::string p = test_data::scratch_dir() + "/" + name;
    std::remove(p.c_str());
    std::remove((p + ".options").c_str());
    return p;
}

// A file that cannot be opened gives an empty vector, so the size checks of the callers catch it.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The steps build on one another: each starts from the cells the previous one left, and the checks
// compare NSSR as a whole, so an extra flag fails them too.
TEST(FlashModel, ProgrammingNeedsAnErasedQuadWordAndEraseRestoresIt) {
    FlashModel m;
    m.power_on(4096);
    on_clock([&] {
        unlock(m);
        // Offset 0x100 is a multiple of both 16 and 128, so the same address can start a quad-word
        // and, further down, a burst.
        const uint32_t a = kBase + 0x100;
        auto first = pattern(16, 1);
        EXPECT_EQ(program(m, a, first.data(), false), FlashModel::kSrEop);
        EXPECT_EQ(at(m, a, 16), first);

        // Over programmed cells the controller refuses and writes nothing.
        auto second = pattern(16, 0x40);
        EXPECT_EQ(program(m, a, second.data(), false), FlashModel::kSrProgerr);
        EXPECT_EQ(at(m, a, 16), first);
        // ... except all zeros, which the chip accepts over anything.
        auto zeros = filled(16, 0);
        EXPECT_EQ(program(m, a, zeros.data(), false), FlashModel::kSrEop);
        EXPECT_EQ(at(m, a, 16), zeros);

        // Page 0 of bank 1 holds `a`. Reading the whole page shows that the erase reaches beyond
        // the quad-word that was programmed.
        EXPECT_EQ(erase(m, 1, 0), FlashModel::kSrEop);
        EXPECT_EQ(at(m, kBase, FlashModel::kPageSize), filled(FlashModel::kPageSize, 0xFF));
        EXPECT_EQ(program(m, a, second.data(), false), FlashModel::kSrEop);
        EXPECT_EQ(at(m, a, 16), second);

        // A burst over a page with one programmed quad-word is refused whole.
        auto burst = pattern(128, 9);
        // The burst covers 0x100 to 0x17F, and its first 16 bytes are already programmed by
        // `second`. The other 112 must still read erased afterwards, which rules out a partly
        // written burst.
        EXPECT_EQ(program(m, kBase + 0x100, burst.data(), true), FlashModel::kSrProgerr);
        EXPECT_EQ(at(m, a, 16), second);
        EXPECT_EQ(at(m, a + 16, 112), filled(112, 0xFF));
    });
    EXPECT_EQ(m.counters().page_erases, 1u);
}

// `act` gets an unlocked controller with NSCR at 0. `flag` is the exact value of the error, WDW
// and BSY bits afterwards, not just a bit that must be among them.
struct RefusedCase {
    const char* name;
    std::function<void(FlashModel&)> act;
    uint32_t flag;
};

class FlashModelRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FlashModelRefuses, SetsTheErrorFlagAndLeavesTheArrayAlone) {
    const RefusedCase& c = GetParam();
    FlashModel m;
    // The size matters to two cases: kBase + (2U << 20) is the first address past the array, and
    // index 128 is the first page a bank lacks (they run from 0 to 127).
    m.power_on(2048); // 2 MB: 128 pages per bank
    auto data = pattern(128, 3);
    on_clock([&] {
        unlock(m);
        c.act(m);
        // Returns at once when the action was refused. Had an operation started after all, this
        // lets it finish, so that the array and counter checks below would notice it.
        settle(m);
        EXPECT_EQ(m.read_nssr() & (FlashModel::kSrErrors | FlashModel::kSrWdw | FlashModel::kSrBsy), c.flag);
    });
    // 256 bytes cover what the cases aim at near the start of the array; the furthest, the burst
    // at 64, ends at 192.
    EXPECT_EQ(at(m, kBase, 256), filled(256, 0xFF));
    // The counters are unsigned, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(m.counters().quad_words + m.counters().bursts + m.counters().page_erases, 0u);
}

// The 112 bytes not listed are zero. The leading ones are not, so a store that got through would
// show up against the erased 0xFF.
const uint8_t kData[128] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashModelRefuses,
    ::testing::Values(
        RefusedCase{"store_without_pg", [](FlashModel& m) { store(m, kBase, kData, 16); }, FlashModel::kSrPgserr},
        RefusedCase{"unaligned_store",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg);
                        m.write_double_word(kBase + 4, 0);
                    },
                    FlashModel::kSrPgaerr},
        RefusedCase{"store_past_the_array",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg);
                        // The address is a multiple of 8, so the refusal is due to the range and
                        // not to the alignment.
                        m.write_double_word(kBase + (2U << 20), 0);
                    },
                    FlashModel::kSrPgaerr},
        RefusedCase{"second_half_in_another_quad_word",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg);
                        m.write_double_word(kBase, 0);
                        // Offset 0 lies in quad-word 0 and offset 24 in quad-word 1 (bytes 16 to
                        // 31). WDW is missing from the expected value, so the first half no longer
                        // waits in the buffer either.
                        m.write_double_word(kBase + 24, 0);
                    },
                    FlashModel::kSrPgaerr},
        RefusedCase{"burst_across_two_bursts",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg | FlashModel::kCrBwr);
                        // Bytes 64 to 191 straddle the burst boundary at 128.
                        store(m, kBase + 64, kData, 128);
                    },
                    // The rest then meets the pending flag.
                    FlashModel::kSrPgaerr | FlashModel::kSrPgserr},
        RefusedCase{"store_while_flags_pending",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg);
                        m.write_double_word(kBase + 4, 0); // PGAERR, left set
                        // This store is valid in itself: aligned, and with PG set. What refuses it
                        // is the PGAERR left by the line above, and both flags then stay set.
                        store(m, kBase, kData, 16);
                    },
                    FlashModel::kSrPgaerr | FlashModel::kSrPgserr},
        RefusedCase{"erase_with_pg_set",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPer | FlashModel::kCrPg);
                        m.write_nscr(m.read_nscr() | FlashModel::kCrStrt);
                    },
                    FlashModel::kSrPgserr},
        RefusedCase{"erase_of_a_page_the_bank_lacks",
                    [](FlashModel& m) { erase(m, 2, 128); }, FlashModel::kSrPgserr},
        RefusedCase{"erase_with_data_in_the_buffer",
                    [](FlashModel& m) {
                        m.write_nscr(FlashModel::kCrPg);
                        m.write_double_word(kBase, 0);
                        // Taking PG away first makes the buffered double-word the cause of the
                        // refusal, not PG as in erase_with_pg_set. WDW in the expected value shows
                        // that the data still waits.
                        m.write_nscr(FlashModel::kCrPer);
                        m.write_nscr(FlashModel::kCrPer | FlashModel::kCrStrt);
                    },
                    FlashModel::kSrPgserr | FlashModel::kSrWdw}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(FlashModel, KeysLocksAndOptionBytes) {
    FlashModel m;
    m.power_on(4096);
    const uint32_t locked = FlashModel::kCrLock | FlashModel::kCrOptlock;
    EXPECT_EQ(m.read_nscr(), locked);
    // Without the lock this would read back as PER.
    m.write_nscr(FlashModel::kCrPer); // ignored while locked
    EXPECT_EQ(m.read_nscr(), locked);
    m.write_optkeyr(0x08192A3B); // option keys need an unlocked controller
    m.write_optkeyr(0x4C5D6E7F);
    EXPECT_EQ(m.read_nscr(), locked);

    // A wrong key keeps the controller locked, even against the right
    // sequence, until the next power-on.
    m.write_nskeyr(0x45670123);
    // The first key was right and the second is not; that alone is enough to shut out the correct
    // sequence that follows.
    m.write_nskeyr(0x12345678);
    unlock(m);
    EXPECT_EQ(m.read_nscr(), locked);
    m.power_on(4096);
    unlock(m);
    // The main keys clear LOCK alone; OPTLOCK needs its own pair of keys, now that the controller
    // accepts them.
    EXPECT_EQ(m.read_nscr(), FlashModel::kCrOptlock);

    m.write_optr(0); // ignored while OPTLOCK is set
    EXPECT_EQ(m.read_optr(), FlashModel::kFactoryOptr);
    m.write_optkeyr(0x08192A3B);
    m.write_optkeyr(0x4C5D6E7F);
    EXPECT_EQ(m.read_nscr(), 0u);

    // Programming the option bytes takes time, so this part needs the clock.
    on_clock([&] {
        // Reloading without programming brings back what is stored.
        m.write_optr(0x12345678);
        EXPECT_EQ(m.read_optr(), 0x12345678u);
        // write_optr changes the register but not the stored value, so the launch replaces
        // 0x12345678 with the factory value.
        m.write_nscr(FlashModel::kCrOblLaunch);
        EXPECT_EQ(m.read_optr(), FlashModel::kFactoryOptr);

        // The factory value with bit 28 cleared, so it differs from what is stored in one bit.
        const uint32_t corrected = FlashModel::kFactoryOptr & ~(1U << 28);
        m.write_optr(corrected);
        m.write_nscr(FlashModel::kCrOptstrt);
        EXPECT_TRUE(m.read_nssr() & FlashModel::kSrBsy);
        EXPECT_TRUE(m.read_nscr() & FlashModel::kCrOptstrt);
        settle(m);
        // The stored value is looked at after the operation has ended, and the launch below then
        // loads it into the register.
        EXPECT_EQ(m.stored_optr(), corrected);
        m.write_nscr(FlashModel::kCrOblLaunch);
        EXPECT_EQ(m.read_optr(), corrected);
    });

    // Setting LOCK takes OPTLOCK with it.
    m.write_nscr(FlashModel::kCrLock);
    EXPECT_EQ(m.read_nscr(), locked);
}

// `us` is the expected length of the operation in microseconds.
struct TimingCase {
    const char* name;
    bool burst; // else quad-word; ignored for the erase
    bool erase;
    uint64_t us;
};

class FlashModelTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(FlashModelTiming, FlagsFollowTheOperationForItsDatasheetTime) {
    const TimingCase& c = GetParam();
    FlashModel m;
    m.power_on(4096);
    // Turned on before the operation starts, so that operations() has its record after the run.
    m.set_trace(true);
    on_clock([&] {
        unlock(m);
        uint64_t start = 0;
        if(c.erase) {
            m.write_nscr(FlashModel::kCrPer | FlashModel::kCrBker | (3U << FlashModel::kCrPnbShift));
            // Taken right before the write that starts the operation. The exact comparison with
            // busy_until() below also means that register accesses take no simulated time.
            start = host_kernel::now_cycles();
            m.write_nscr(m.read_nscr() | FlashModel::kCrStrt);
            EXPECT_TRUE(m.read_nscr() & FlashModel::kCrStrt) << "STRT reads set while busy";
        } else {
            m.write_nscr(FlashModel::kCrPg | (c.burst ? FlashModel::kCrBwr : 0));
            size_t size = c.burst ? 128 : 16;
            // All but the last double-word: 8 of 16 bytes, or 120 of 128. The operation must not
            // start until the last 8 arrive, so the time is measured from there.
            store(m, kBase, kData, size - 8);
            EXPECT_EQ(m.read_nssr(), FlashModel::kSrWdw) << "waiting for the rest of the data";
            start = host_kernel::now_cycles();
            store(m, kBase + (uint32_t)size - 8, kData, 8);
        }
        EXPECT_EQ(m.read_nssr(), FlashModel::kSrBsy);
        EXPECT_EQ(m.busy_until(), start + c.us * host_kernel::kCyclesPerUs);
        // One cycle before the end BSY must still be set, which pins the end to the exact cycle.
        host_kernel::busy_wait_until(m.busy_until() - 1);
        EXPECT_EQ(m.read_nssr(), FlashModel::kSrBsy);
        settle(m);
        EXPECT_EQ(m.read_nssr(), FlashModel::kSrEop);
        EXPECT_FALSE(m.read_nscr() & FlashModel::kCrStrt);
    });
    auto ops = m.operations();
    // Fatal, since the lines below index ops[0].
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].end_cycles - ops[0].start_cycles, c.us * host_kernel::kCyclesPerUs);
    if(c.erase) {
        EXPECT_EQ(ops[0].bank, 2u);
        EXPECT_EQ(ops[0].index, 3u);
        // 4 MB are 512 pages of 8192 bytes, 256 in each bank. Page 3 of bank 2 is therefore page
        // 259 of the array, at offset 0x206000.
        EXPECT_EQ(ops[0].address, kBase + (256U + 3U) * 8192U);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlashModelTiming,
                         ::testing::Values(TimingCase{"quad_word", false, false, 118},
                                           TimingCase{"burst", true, false, 336},
                                           TimingCase{"page_erase", false, true, 1500}),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST(FlashModel, ErrorInjectedOnTheNextOperationDoesNothing) {
    FlashModel m;
    m.power_on(4096);
    on_clock([&] {
        unlock(m);
        // Armed for one operation. The second program clears WRPERR before it stores, so the
        // injected flag does not get in its way.
        m.fail_operation(FlashModel::kSrWrperr);
        EXPECT_EQ(program(m, kBase, kData, false), FlashModel::kSrWrperr);
        EXPECT_EQ(at(m, kBase, 16), filled(16, 0xFF));
        EXPECT_EQ(program(m, kBase, kData, false), FlashModel::kSrEop) << "only the next one";
    });
}

TEST(FlashModel, ImageFileIsCreatedErasedAndWrittenThrough) {
    std::string path = temp_path("flash_model_image.bin");
    auto data = pattern(128, 0x21);
    {
        // The scope ends this model before the second one opens the same file.
        FlashModel m;
        m.power_on(4096);
        ASSERT_EQ(m.open_image(path), "");
        auto bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), kSize4M);
        EXPECT_EQ(bytes, filled(kSize4M, 0xFF));
        on_clock([&] {
            unlock(m);
            // The last burst of the array, so its bytes must be the last 128 of the file.
            program(m, kBase + kSize4M - 128, data.data(), true);
        });
        // Already in the file while the model is still open.
        bytes = file_bytes(path);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.end() - 128));
        m.set_stored_optr(0x0FEFF8AA);
    }
    FlashModel again;
    again.power_on(4096);
    ASSERT_EQ(again.open_image(path), "");
    EXPECT_EQ(at(again, kBase + kSize4M - 128, 128), data);
    // Opening the image also brings the option bytes into the register, without a launch.
    EXPECT_EQ(again.read_optr(), 0x0FEFF8AAu);
}

TEST(FlashModel, ImageFileOfAnotherShape) {
    FlashModel m;
    m.power_on(1024);
    const uint32_t size = 1U << 20;

    // A short file is the start of the flash; the rest reads erased.
    std::string shorter = temp_path("flash_model_short.bin");
    {
        // The stream is a temporary, closed and flushed at the end of the statement, before
        // open_image reads the file.
        std::ofstream(shorter, std::ios::binary).write(std::string(1000, '\0').data(), 1000);
    }
    ASSERT_EQ(m.open_image(shorter), "");
    EXPECT_EQ(at(m, kBase, 1000), filled(1000, 0));
    EXPECT_EQ(at(m, kBase + 1000, size - 1000), filled(size - 1000, 0xFF));
    // Opening also extends the file on disk to the full size of the flash.
    EXPECT_EQ(file_bytes(shorter).size(), size);

    std::string longer = temp_path("flash_model_long.bin");
    {
        // One byte too many is enough to be refused, even though it has the erased value.
        std::ofstream(longer, std::ios::binary).write(std::string(size + 1, '\xFF').data(), size + 1);
    }
    EXPECT_NE(m.open_image(longer), "");

    std::string bad = temp_path("flash_model_bad.bin");
    {
        // Just the options file is written here; its text is not a valid option value, and that
        // must make open_image fail.
        std::ofstream(bad + ".options") << "bit 28 please\n";
    }
    EXPECT_NE(m.open_image(bad), "");
}
