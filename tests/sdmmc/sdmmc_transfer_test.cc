// Block transfers on the simulated device: data against the image file for
// each addressing mode, the command each buffer shape takes, range checks,
// and failures that leave the card dead.
#include "sdmmc_support.h"

#include <quor/core/kernel.h>
#include <quor/core/thread.h>

#include <gmock/gmock.h>

using namespace sdmmc_test;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Setup = std::function<void(sim::SdCardModel&)>;

// Brings the card up and then empties the command log, so that the tests see only the commands of
// their own transfers. A failed ASSERT here leaves this helper but not the calling test body,
// which goes on to its own checks.
void init_card() {
    ASSERT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorNone);
    card().clear_command_log();
}

// ---- data against the image ---------------------------------------------------

struct KindCase {
    const char* name;
    sim::SdCardConfig config;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Stateless; the parameter picks the card, and every card runs the same reads and writes.
class SdmmcRoundTrip : public ::testing::TestWithParam<KindCase> {};

// The image is the raw card: what the file holds at N * 512 is block N,
// whether the card takes byte addresses (standard capacity) or block
// numbers. Aligned buffers go in one multi-block command.
TEST_P(SdmmcRoundTrip, BlocksMatchTheImageFile) {
    const KindCase k = GetParam();
    std::string img = fresh_image(k.name);
    // The read covers blocks 100 to 163 and the write 2000 to 2047, so neither can hide a mistake
    // of the other. Being constexpr, the values can be used inside the lambdas without a capture.
    constexpr uint32_t kReadAt = 100, kReadCount = 64, kWriteAt = 2000, kWriteCount = 48;
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            std::vector<uint8_t> buf((size_t)kReadCount * 512);
            ASSERT_EQ(quor_hal_sdmmc_read_blocks(buf.data(), kReadAt, kReadCount, 1000), QuorHalSdErrorNone);
            // Comparing inside EXPECT_TRUE keeps a mismatch to one line; EXPECT_EQ would print the
            // contents of both vectors.
            EXPECT_TRUE(buf == pattern(kReadAt, kReadCount)) << "read what the image holds";
            std::vector<uint8_t> out = pattern(kWriteAt, kWriteCount, 9);
            ASSERT_EQ(quor_hal_sdmmc_write_blocks(out.data(), kWriteAt, kWriteCount, 1000), QuorHalSdErrorNone);
            std::vector<uint8_t> back(out.size());
            ASSERT_EQ(quor_hal_sdmmc_read_blocks(back.data(), kWriteAt, kWriteCount, 1000), QuorHalSdErrorNone);
            EXPECT_TRUE(back == out);
            sim::SdCardModel& m = card();
            // Two reads and one write make two CMD18 and one CMD25, and each of the three is
            // closed by its own CMD12. Any single-block command would mean that an aligned buffer
            // took the slow path.
            EXPECT_EQ(m.count_commands(18), 2u);
            EXPECT_EQ(m.count_commands(25), 1u);
            EXPECT_EQ(m.count_commands(12), 3u) << "each multi-block transfer is stopped";
            EXPECT_EQ(m.count_commands(17) + m.count_commands(24), 0u);
            EXPECT_EQ(m.state(), sim::SdCardState::Transfer);
            EXPECT_TRUE(quor_hal_sd_alive());
        },
        [img](const Outcome&) {
            // Reading back through the driver would not notice an address that is wrong in the
            // same way for reads and writes. The file shows where the data really went, and block
            // 2048 right behind it must still be zero.
            EXPECT_TRUE(image_blocks(img, kWriteAt, kWriteCount) == pattern(kWriteAt, kWriteCount, 9));
            EXPECT_TRUE(image_blocks(img, kWriteAt + kWriteCount, 1) == std::vector<uint8_t>(512, 0))
                << "nothing beyond the request";
        },
        with_card(k.config, img,
                  [img](sim::SdCardModel&) { write_image_blocks(img, kReadAt, pattern(kReadAt, kReadCount)); }));
}

// The cards differ in what the command argument means: block 100 goes out as 51200 to a card with
// byte addresses and as 100 to one with block numbers. The two smaller cards, with 65536 and 1 <<
// 20 blocks, are there for the byte form.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SdmmcRoundTrip,
    ::testing::Values(KindCase{"SdV1ByteAddressing", sim::SdCardConfig::sd_v1(65536)},
                      KindCase{"SdHighCapacity", sim::SdCardConfig::sd_v2_hc(1 << 20)},
                      KindCase{"EmmcDdr", sim::SdCardConfig::emmc(1 << 23)},
                      KindCase{"EmmcLowCapacityByteAddressing", sim::SdCardConfig::emmc(1 << 20)}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// 65537 blocks are more than the data length register holds (25 bits):
// the request goes as one transfer of 65535 blocks and one of 2.
TEST(SdmmcTransfer, RequestsLongerThanTheLengthRegisterGoInParts) {
    std::string img = fresh_image("long");
    // The register holds at most 33554431. 65535 blocks are 33553920 bytes and fit, 65536 blocks
    // are 33554432 and miss by one, so 65537 leaves a second part of 2 blocks instead of a single
    // one.
    constexpr uint32_t kCount = 65537;
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            std::vector<uint8_t> out = pattern(10, kCount, 3);
            ASSERT_EQ(quor_hal_sdmmc_write_blocks(out.data(), 10, kCount, 100000), QuorHalSdErrorNone);
            std::vector<uint8_t> back(out.size());
            ASSERT_EQ(quor_hal_sdmmc_read_blocks(back.data(), 10, kCount, 100000), QuorHalSdErrorNone);
            EXPECT_TRUE(back == out);
            // Each part is a command of its own, so both directions count two.
            EXPECT_EQ(card().count_commands(25), 2u);
            EXPECT_EQ(card().count_commands(18), 2u);
        },
        [img](const Outcome&) {
            // The first part ends with block 10 + 65535 - 1 = 65544, so blocks 65545 and 65546 are
            // exactly the second part. They would be wrong if its card address or its place in the
            // buffer did not move on by the size of the first part.
            EXPECT_TRUE(image_blocks(img, 10 + kCount - 2, 2) == pattern(10 + kCount - 2, 2, 3)) << "the last part";
        },
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img));
}

// Reads into an address one byte off a word boundary and writes from one two bytes off it. Both
// must fall back to single-block commands, with the data still landing at the caller's exact
// address.
TEST(SdmmcTransfer, UnalignedBuffersGoBlockByBlock) {
    std::string img = fresh_image("unaligned");
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            // Eight blocks at offset 1 and three at offset 2 both fit in the 9 * 512 + 4 bytes.
            std::vector<uint8_t> raw(9 * 512 + 4);
            uint8_t* odd = raw.data() + 1;
            ASSERT_EQ(quor_hal_sdmmc_read_blocks(odd, 40, 8, 1000), QuorHalSdErrorNone);
            EXPECT_TRUE(std::vector<uint8_t>(odd, odd + 8 * 512) == pattern(40, 8));
            EXPECT_EQ(card().count_commands(17), 8u);
            EXPECT_EQ(card().count_commands(18), 0u);

            std::vector<uint8_t> out = pattern(700, 3, 5);
            // Offset 2 checks that half-word alignment is not enough to earn a multi-block
            // command.
            std::copy(out.begin(), out.end(), raw.data() + 2);
            ASSERT_EQ(quor_hal_sdmmc_write_blocks(raw.data() + 2, 700, 3, 1000), QuorHalSdErrorNone);
            EXPECT_EQ(card().count_commands(24), 3u);
            EXPECT_EQ(card().count_commands(25), 0u);
            EXPECT_EQ(card().count_commands(12), 0u) << "single-block commands need no stop";
        },
        [img](const Outcome&) { EXPECT_TRUE(image_blocks(img, 700, 3) == pattern(700, 3, 5)); },
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img,
                  [img](sim::SdCardModel&) { write_image_blocks(img, 40, pattern(40, 8)); }));
}

// ---- range checks --------------------------------------------------------------

struct RangeCase {
    const char* name;
    // Wide and signed, so that one field can hold both -1 for the last block and 0xFFFFFFFF as a
    // literal block number.
    int64_t address; // negative: from the end of the card
    uint32_t count;
    QuorHalSdError result;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class SdmmcRange : public ::testing::TestWithParam<RangeCase> {};

// Runs each request as a read and as a write. A refused request must be stopped before any command
// goes out, which the empty command log proves, and it must not count as a card failure.
TEST_P(SdmmcRange, RequestsBeyondTheCardNeverReachIt) {
    const RangeCase r = GetParam();
    std::string img = fresh_image(r.name);
    constexpr uint32_t kBlocks = 1 << 16;
    EXPECT_ON_DEVICE(
        [r] {
            init_card();
            // With 65536 blocks, -1 becomes 65535 and -8 becomes 65528; non-negative values are
            // taken as they are.
            uint32_t address = r.address < 0 ? (uint32_t)(kBlocks + r.address) : (uint32_t)r.address;
            // Eight blocks are enough for every case that may transfer. The larger count of
            // CountThatWouldWrap must be refused before the buffer is touched.
            std::vector<uint8_t> buf(8 * 512, 0x5A);
            for(bool write : {false, true}) {
                // Cleared for each direction, so commands of the read cannot pass for commands of
                // the write.
                card().clear_command_log();
                QuorHalSdError e = write ? quor_hal_sdmmc_write_blocks(buf.data(), address, r.count, 1000)
                                         : quor_hal_sdmmc_read_blocks(buf.data(), address, r.count, 1000);
                EXPECT_EQ(e, r.result) << (write ? "write" : "read");
                // Zero blocks is the odd case: it succeeds like a valid request but must send
                // nothing, so success alone does not mean that a command is expected.
                bool moved = r.result == QuorHalSdErrorNone && r.count > 0;
                EXPECT_EQ(card().command_log().empty(), !moved) << (write ? "write" : "read");
            }
            EXPECT_TRUE(quor_hal_sd_alive()) << "a refused request does not kill the card";
        },
        [r](const Outcome& o) {
            if(r.result == QuorHalSdErrorParam)
                EXPECT_THAT(plain(o.log), HasSubstr("[E][QuorHalSDMMC] Address out of range"));
            else
                EXPECT_THAT(plain(o.log), Not(HasSubstr("Address out of range")));
        },
        with_card(sim::SdCardConfig::sd_v2_hc(kBlocks), img));
}

// The limit is address + count <= 65536: 65528 + 8 just meets it, 65529 + 8 = 65537 misses it by
// one. The two wrapping cases need a check that does not overflow, since in 32 bits 0xFFFFFFFF + 2
// becomes 1 and 5 + 0xFFFFFFFF becomes 4, both of which would look valid.
INSTANTIATE_TEST_SUITE_P(Cases, SdmmcRange,
                         ::testing::Values(RangeCase{"LastBlock", -1, 1, QuorHalSdErrorNone},
                                           RangeCase{"EndingAtTheLastBlock", -8, 8, QuorHalSdErrorNone},
                                           RangeCase{"OneBlockTooFar", -7, 8, QuorHalSdErrorParam},
                                           RangeCase{"JustPastTheEnd", 1 << 16, 1, QuorHalSdErrorParam},
                                           RangeCase{"NothingToMove", 0, 0, QuorHalSdErrorNone},
                                           RangeCase{"AddressThatWouldWrap", 0xFFFFFFFFLL, 2, QuorHalSdErrorParam},
                                           RangeCase{"CountThatWouldWrap", 5, 0xFFFFFFFFu, QuorHalSdErrorParam}),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// ---- failures that kill the card ------------------------------------------------

struct FailureCase {
    const char* name;
    sim::SdCardConfig config;
    // Runs after the card is inserted and before initialisation. The block numbers in these faults
    // lie inside the request of the same row, so initialisation passes and the transfer fails.
    Setup faults;
    bool write;
    uint32_t address, count;
    // Chosen around the 125 ms of the data timer: 20 ms lets the caller's time-out end a stalled
    // transfer, 1000 ms leaves it to the controller.
    size_t timeout_ms;
    QuorHalSdError result;
    // Part of the error line. It gives the start of the request in hexadecimal, not the failing
    // block: address 200 shows as 0x000000c8 even when block 203 is the bad one.
    const char* log;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failure_cases() {
    using sim::SdDataFault;
    sim::SdCardConfig hc = sim::SdCardConfig::sd_v2_hc(1 << 20);
    // The same fault gives different results depending on the path. A CRC error in a long read
    // logs 0x2 and returns QuorHalSdErrorDataCrcFail; in a single-block read the unanswered stop
    // adds 0x4, and the combined 0x6 comes back as QuorHalSdErrorOther. The two stall rows differ
    // only in the time-out, 20 ms against 1000 ms, which decides whether the result is
    // QuorHalSdErrorTimeout or QuorHalSdErrorDataTimeout.
    return {
        {"ReadCrcError", hc, [](sim::SdCardModel& m) { m.fail_data_at(203, SdDataFault::CrcError); }, false, 200, 8,
         1000, QuorHalSdErrorDataCrcFail, "DMA operation error 0x00000002 for 8 blocks at 0x000000c8"},
        // The caller's time-out ends the wait before the controller's data
        // timer (5000000 card clocks, 125 ms at 40 MHz) does.
        {"ReadStallPastTheCallersTimeout", hc, [](sim::SdCardModel& m) { m.fail_data_at(202, SdDataFault::Stall); },
         false, 200, 8, 20, QuorHalSdErrorTimeout, "DMA operation timeout for 8 blocks at 0x000000c8"},
        {"ReadStallPastTheDataTimer", hc, [](sim::SdCardModel& m) { m.fail_data_at(202, SdDataFault::Stall); },
         false, 200, 8, 1000, QuorHalSdErrorDataTimeout, "DMA operation error 0x00000008"},
        // After a single block the card is back in the transfer state, so the
        // stop command the error path sends goes unanswered as well: two
        // error bits.
        {"SingleBlockReadCrcError", hc, [](sim::SdCardModel& m) { m.fail_data_at(50, SdDataFault::CrcError); }, false,
         50, 1, 1000, QuorHalSdErrorOther, "DMA operation error 0x00000006 for 1 blocks at 0x00000032"},
        {"WriteCrcError", hc, [](sim::SdCardModel& m) { m.fail_data_at(304, SdDataFault::CrcError); }, true, 300, 8,
         1000, QuorHalSdErrorDataCrcFail, "DMA operation error 0x00000002 for 8 blocks at 0x0000012c"},
        // A single-block write the card takes but cannot program shows only
        // in the status that follows.
        {"SingleBlockProgramFailure", hc,
         [](sim::SdCardModel& m) { m.fail_data_at(400, SdDataFault::ProgramError); }, true, 400, 1, 1000,
         QuorHalSdErrorGeneralUnknownErr, "sdmmc_wait_for_transfer_state failed after DMA for 1 blocks at 0x00000190"},
        {"MultiBlockProgramFailure", hc,
         [](sim::SdCardModel& m) { m.fail_data_at(402, SdDataFault::ProgramError); }, true, 400, 4, 1000,
         QuorHalSdErrorGeneralUnknownErr, "DMA operation error 0x00010000 for 4 blocks"},
        {"CardDiesMidRead", sim::SdCardConfig::emmc(1 << 22),
         [](sim::SdCardModel& m) { m.fail_data_at(505, SdDataFault::Die); }, false, 500, 8, 20,
         QuorHalSdErrorTimeout, "DMA operation timeout for 8 blocks at 0x000001f4"},
        {"CommandLost", hc, [](sim::SdCardModel& m) { m.fail_command(18, sim::SdCommandFault::NoResponse, 1); },
         false, 10, 4, 1000, QuorHalSdErrorOther, "sdmmc_read_blocks_dma call failed for 4 blocks at 0x0000000a"},
    };
}

class SdmmcTransferFailure : public ::testing::TestWithParam<FailureCase> {};

// Every stopped transfer marks the card dead: card information answers
// CardAbsent from then on, while transfers are still attempted.
TEST_P(SdmmcTransferFailure, MarksTheCardDead) {
    const FailureCase f = GetParam();
    std::string img = fresh_image(f.name);
    EXPECT_ON_DEVICE(
        [f] {
            // Asserted here and not through init_card(), so that a failed initialisation ends the
            // device body before the transfer.
            ASSERT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorNone);
            sim::Board::get().sd_card.clear_command_log();
            // Serves both directions: the data to send for a write, and merely a large enough
            // target for a read.
            std::vector<uint8_t> buf = pattern(f.address, f.count, 3);
            QuorHalSdError e = f.write ? quor_hal_sdmmc_write_blocks(buf.data(), f.address, f.count, f.timeout_ms)
                                       : quor_hal_sdmmc_read_blocks(buf.data(), f.address, f.count, f.timeout_ms);
            EXPECT_EQ(e, f.result);
            EXPECT_FALSE(quor_hal_sd_alive());
            QuorHalSdInfo info;
            EXPECT_EQ(quor_hal_sdmmc_get_card_info(&info), QuorHalSdErrorCardAbsent);
            // The log still holds the failed transfer; without clearing it the check below would
            // pass even if the driver sent nothing more.
            card().clear_command_log();
            // The result is ignored on purpose, since it depends on the fault. What matters is
            // that the command is sent and that the card information stays refused afterwards,
            // whatever the outcome.
            quor_hal_sdmmc_read_blocks(buf.data(), 0, 1, 20);
            EXPECT_FALSE(card().command_log().empty()) << "a dead card is still asked";
            EXPECT_EQ(quor_hal_sdmmc_get_card_info(&info), QuorHalSdErrorCardAbsent);
        },
        [f](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr(f.log)); }, with_card(f.config, img, f.faults));
}

INSTANTIATE_TEST_SUITE_P(Cases, SdmmcTransferFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// What a failed write leaves on the card: the blocks before the bad one.
TEST(SdmmcTransfer, FailedWriteStoresOnlyTheBlocksBeforeTheFault) {
    std::string img = fresh_image("failed_write");
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            std::vector<uint8_t> out = pattern(300, 8, 1);
            EXPECT_EQ(quor_hal_sdmmc_write_blocks(out.data(), 300, 8, 1000), QuorHalSdErrorDataCrcFail);
        },
        [img](const Outcome&) {
            // The fault sits on block 304, so 300 to 303 are stored and 304 to 307 keep the zeros
            // of the fresh image. The bad block itself must not be stored either.
            EXPECT_TRUE(image_blocks(img, 300, 4) == pattern(300, 4, 1));
            EXPECT_TRUE(image_blocks(img, 304, 4) == std::vector<uint8_t>(4 * 512, 0));
        },
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img,
                  [](sim::SdCardModel& m) { m.fail_data_at(304, sim::SdDataFault::CrcError); }));
}

// After a time-out the controller must not go on filling the caller's
// buffer when the card finally sends.
TEST(SdmmcTransfer, LateDataAfterATimeoutStaysOutOfTheBuffer) {
    std::string img = fresh_image("late_data");
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            // The filler 0xEE marks bytes the controller never wrote, which a zeroed buffer could
            // not show as clearly.
            std::vector<uint8_t> buf(4 * 512, 0xEE);
            EXPECT_EQ(quor_hal_sdmmc_read_blocks(buf.data(), 10, 4, 10), QuorHalSdErrorTimeout);
            // The wait gives up after 10 ms and the card resumes after 50 ms, so 100 ms covers the
            // late data. The buffer stays allocated meanwhile, so a stray write would be seen here
            // instead of corrupting other memory.
            quor_delay_ms(100); // the stalled card sends after 50 ms
            // The stall is at block 12, so blocks 10 and 11, the first 1024 bytes, had arrived
            // before the time-out and must be intact.
            EXPECT_TRUE(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024) == pattern(10, 2));
            EXPECT_TRUE(std::vector<uint8_t>(buf.begin() + 1024, buf.end()) == std::vector<uint8_t>(1024, 0xEE));
        },
        {},
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img, [img](sim::SdCardModel& m) {
            // The image needs real data in all four blocks; otherwise late blocks of zeros would
            // be the only sign of a controller still running.
            write_image_blocks(img, 10, pattern(10, 4));
            m.fail_data_at(12, sim::SdDataFault::Stall, 1, 50000);
        }));
}

// A long transfer moves its plain blocks as one run; cut short, it leaves
// exactly the blocks whose time had come - in the buffer and counted by the
// card on a read given up by the caller, on the card when the simulation
// stops in the middle of a write.
constexpr uint32_t kAt = 1000, kCount = 2000;

// Two separate runs: a read that the caller's time-out cuts off, and a write during which the
// whole simulation is stopped.
TEST(SdmmcTransfer, TransferCutShortKeepsTheBlocksWhoseTimeHadCome) {
    std::string img = fresh_image("cut_read");
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            std::vector<uint8_t> buf((size_t)kCount * 512, 0xEE);
            EXPECT_EQ(quor_hal_sdmmc_read_blocks(buf.data(), kAt, kCount, 10), QuorHalSdErrorTimeout);
            quor_delay_ms(100);
            // Read after the delay, so blocks that the card went on sending after the time-out
            // would be counted and would then be missed in the buffer.
            uint64_t got = card().blocks_read();
            // Both bounds are needed: with no blocks or with all of them, one of the two
            // comparisons below would check nothing.
            EXPECT_GT(got, 0u);
            EXPECT_LT(got, kCount);
            std::vector<uint8_t> want = pattern(kAt, (uint32_t)got);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
            // Behind the last counted block the filler must be untouched, so the buffer and the
            // card's counter agree to the block.
            EXPECT_TRUE(std::all_of(buf.begin() + (ptrdiff_t)want.size(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
        },
        {},
        with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img,
                  [img](sim::SdCardModel&) { write_image_blocks(img, kAt, pattern(kAt, kCount)); }));

    img = fresh_image("cut_write");
    EXPECT_ON_DEVICE(
        [] {
            init_card();
            // Stops the simulation 5 ms into a write that needs more than 51 ms, so it ends with
            // the transfer still running.
            QuorThread* stopper = quor_thread_alloc_ex("stopper", 1024, [](void*) -> int32_t {
                quor_delay_ms(5);
                host_kernel::stop(host_kernel::StopReason::Requested);
            }, nullptr);
            // Set above the writing thread so that it gets the processor when its delay ends, even
            // while the writer is waiting for its transfer.
            quor_thread_set_priority(stopper, QuorThreadPriorityHigh);
            quor_thread_start(stopper);
            std::vector<uint8_t> out = pattern(kAt, kCount, 7);
            // The time-out of 1000 ms is far beyond the stop, so the driver cannot give up first
            // and change what is being tested.
            quor_hal_sdmmc_write_blocks(out.data(), kAt, kCount, 1000);
            ADD_FAILURE() << "the write outlasts the simulation";
        },
        [img](const Outcome& o) {
            EXPECT_EQ(o.result.reason, host_kernel::StopReason::Requested);
            // The card model still holds its count after the device has stopped, so the host can
            // compare it with the file.
            uint64_t n = card().blocks_written();
            EXPECT_GT(n, 0u);
            EXPECT_LT(n, kCount);
            EXPECT_TRUE(image_blocks(img, kAt, (uint32_t)n) == pattern(kAt, (uint32_t)n, 7));
            // The block right after the counted ones is still zero, so the file holds no data that
            // the counter does not know of.
            EXPECT_TRUE(image_blocks(img, kAt + n, 1) == std::vector<uint8_t>(512, 0));
        },
        device_test::expecting(device_test::Ending::Stopped, with_card(sim::SdCardConfig::sd_v2_hc(1 << 20), img)));
}

} // namespace

// With the kernel running the DMA completion can be awaited on an event flag
// instead of polling: the same transfers and the same time-out.
TEST(SdmmcTransfer, CompletionThroughTheEventFlag) {
    std::string img = fresh_image("event_flag");
    EXPECT_ON_DEVICE(
        [] {
            // Selects the event flag for completion. It comes before the card is initialised, so
            // the transfers of initialisation already use it.
            quor_hal_sdmmc_init(true);
            init_card();
            std::vector<uint8_t> out = pattern(64, 16, 4);
            ASSERT_EQ(quor_hal_sdmmc_write_blocks(out.data(), 64, 16, 1000), QuorHalSdErrorNone);
            std::vector<uint8_t> back(out.size());
            ASSERT_EQ(quor_hal_sdmmc_read_blocks(back.data(), 64, 16, 1000), QuorHalSdErrorNone);
            EXPECT_TRUE(back == out);
            uint64_t t0 = host_kernel::now_cycles();
            // Block 91, the second of the four, stalls. The earlier transfers of blocks 64 to 79
            // do not touch it and complete normally.
            EXPECT_EQ(quor_hal_sdmmc_read_blocks(back.data(), 90, 4, 15), QuorHalSdErrorTimeout);
            // One kernel tick is a millisecond here, so dividing by the cycles per tick gives a
            // figure that can be compared with the time-out of 15.
            uint64_t waited_ms = (host_kernel::now_cycles() - t0) / host_kernel::kCyclesPerTick;
            EXPECT_GE(waited_ms, 15u);
            EXPECT_LE(waited_ms, 20u) << "the caller's time-out, well before the data timer's 125 ms";
            EXPECT_FALSE(quor_hal_sd_alive());
            // No time to wait at all is a time-out too, not a completion.
            ASSERT_EQ(quor_hal_sdmmc_init_card(), QuorHalSdErrorNone);
            // The card was initialised again just before, because the time-out had marked it dead.
            // Blocks 64 to 79 carry no fault, so the only reason left for a time-out is the zero
            // wait.
            EXPECT_EQ(quor_hal_sdmmc_read_blocks(back.data(), 64, 16, 0), QuorHalSdErrorTimeout);
        },
        {},
        with_card(sim::SdCardConfig::emmc(1 << 22), img,
                  [](sim::SdCardModel& m) { m.fail_data_at(91, sim::SdDataFault::Stall); }));
}
