// The card model on its own, for protocol rules the driver never exercises
// but other users of the model may: capacity rounding, illegal commands,
// address checks, the SD switch function and deselection. Outside a device
// run the clock stands still, so the cards here power up at once.
#include "sdmmc_support.h"

#include <gtest/gtest.h>

namespace {

using sim::SdCardConfig;
using sim::SdCardModel;
using sim::SdCardState;

// Error bits of the 32-bit card status, which the tests pick out of what r1() returns.
constexpr uint32_t kIllegalCommand = 1U << 22;
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kAddressError = 1U << 30;
constexpr uint32_t kBlockLenError = 1U << 29;

// A card model on its own fresh image, with the command sequences the tests share. It is left in
// the idle state; tests that need data commands call to_transfer() first.
struct Card {
    SdCardModel m;
    uint32_t rca = 0;

    explicit Card(SdCardConfig config, const std::string& name) {
        // With the clock standing still, a power-up time would never run out.
        config.power_up_us = 0;
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(m.insert(config, sdmmc_test::fresh_image(name)), "");
        m.set_bus(400000, 1, false);
    }
    // Fails the test if the card stays silent, then returns the first response word, whatever the
    // response format. Commands that must or may go unanswered are therefore sent through
    // m.command() directly.
    uint32_t r1(uint8_t index, uint32_t arg) {
        sim::SdCardResponse r = m.command(index, arg);
        EXPECT_TRUE(r.answered) << "CMD" << (int)index;
        return r.words[0];
    }
    // An SD card from idle to the transfer state.
    void to_transfer() {
        m.command(0, 0);
        m.command(8, 0x1AA);
        // CMD55 makes the next command an application command, so the 41 below is ACMD41.
        r1(55, 0);
        // Bit 30 of the argument announces a host that can handle high capacity. Bit 31 of the
        // answer says that power-up is finished; one try is enough because the power-up time is 0.
        ASSERT_TRUE(r1(41, 0xC1100000) & (1U << 31));
        r1(2, 0);
        // The card's address comes in the upper half of the answer and goes back in the upper half
        // of later arguments: 0x00010500 would give address 1.
        rca = r1(3, 0) >> 16;
        r1(7, rca << 16);
        ASSERT_EQ(m.state(), SdCardState::Transfer);
    }
    // Call it right after a command that makes the card send data, such as CMD6. A delay of kNever
    // would mean that no data is on its way.
    std::vector<uint8_t> read_register(uint32_t size) {
        std::vector<uint8_t> out(size);
        EXPECT_NE(m.data_delay(size), SdCardModel::kNever);
        EXPECT_TRUE(m.read_block(out.data(), size));
        return out;
    }
};

struct CapacityCase {
    const char* name;
    SdCardConfig config;
    uint64_t capacity;
};
// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class SdCardCapacity : public ::testing::TestWithParam<CapacityCase> {};

// A card can only announce what its CSD encodes: high capacity in units of
// 1024 blocks, standard capacity as (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) *
// 2^READ_BL_LEN / 512, large eMMC devices to the block.
TEST_P(SdCardCapacity, RoundsDownToWhatTheCsdAnnounces) {
    const CapacityCase c = GetParam();
    SdCardModel m;
    ASSERT_EQ(m.insert(c.config, sdmmc_test::fresh_image(c.name)), "");
    EXPECT_EQ(m.capacity_blocks(), c.capacity);
}

// 1000000 blocks hold 976 whole units of 1024, so 999424 remain. The small eMMC device rounds in
// steps of 256: 1000001 gives 3906 units, or 999936 blocks. The large one keeps its odd 5000001.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdCardCapacity,
    ::testing::Values(CapacityCase{"HighCapacity", SdCardConfig::sd_v2_hc(1000000), 976 * 1024},
                      CapacityCase{"StandardCapacity", SdCardConfig::sd_v2_sc(65537), 65536},
                      CapacityCase{"StandardCapacityLarge", SdCardConfig::sd_v1(4194305), 4194304},
                      CapacityCase{"EmmcAboveTwoGigabytes", SdCardConfig::emmc(5000001), 5000001},
                      CapacityCase{"EmmcUpToTwoGigabytes", SdCardConfig::emmc(1000001), 3906 * 256}),
    [](const ::testing::TestParamInfo<CapacityCase>& i) { return std::string(i.param.name); });

TEST(SdCardModel, SizeComesFromTheImageWhenNotGiven) {
    std::string img = sdmmc_test::fresh_image("from_image");
    ASSERT_EQ(SdCardModel::create_image(img, 64ull << 20), "");
    SdCardModel m;
    ASSERT_EQ(m.insert(SdCardConfig{}, img), "");
    EXPECT_EQ(m.capacity_blocks(), (64u << 20) / 512);
    SdCardModel empty;
    // With neither a configured size nor any bytes in the image there is no capacity to derive, so
    // insert() must return an error text.
    EXPECT_NE(empty.insert(SdCardConfig{}, sdmmc_test::fresh_image("empty")), "");
}

TEST(SdCardModel, IllegalCommandIsSilentAndFlaggedInTheNextResponse) {
    Card c(SdCardConfig::sd_v2_hc(1 << 20), "illegal");
    EXPECT_FALSE(c.m.command(13, 0).answered) << "CMD13 is not legal in the idle state";
    // The silent CMD13 leaves its flag behind. This response delivers and clears it, so the same
    // command sent again comes back without it.
    EXPECT_TRUE(c.r1(55, 0) & kIllegalCommand);
    EXPECT_FALSE(c.r1(55, 0) & kIllegalCommand) << "reported once";
    EXPECT_FALSE(c.m.command(1, 0xC0FF8000).answered) << "an SD card knows no CMD1";
    c.m.command(0, 0);
    EXPECT_FALSE(c.r1(55, 0) & kIllegalCommand) << "CMD0 clears it";
}

TEST(SdCardModel, BlockCommandsCheckTheirAddress) {
    Card c(SdCardConfig::sd_v2_sc(1 << 16), "address");
    c.to_transfer();
    EXPECT_TRUE(c.r1(17, 100) & kAddressError) << "byte addresses of whole blocks only";
    // The card is byte addressed and has 65536 blocks, so 65536 * 512 is the first address past
    // its end. It is block aligned, so alignment cannot be the cause of the error.
    EXPECT_TRUE(c.r1(17, (1u << 16) * 512) & kOutOfRange);
    EXPECT_TRUE(c.r1(24, (1u << 16) * 512) & kOutOfRange);
    EXPECT_EQ(c.m.state(), SdCardState::Transfer) << "a refused command starts no transfer";
    EXPECT_TRUE(c.r1(16, 1024) & kBlockLenError);
    c.r1(16, 256);
    EXPECT_TRUE(c.r1(17, 0) & kBlockLenError) << "data moves in 512-byte blocks only";
    c.r1(16, 512);
    // The valid read comes last because it moves the card to the data state. Address 512 is the
    // second block.
    EXPECT_EQ(c.r1(17, 512) & (kAddressError | kOutOfRange | kBlockLenError), 0u);
    EXPECT_EQ(c.m.state(), SdCardState::Data);
}

TEST(SdCardModel, SwitchFunctionChecksBeforeItSwitches) {
    Card c(SdCardConfig::sd_v2_hc(1 << 20), "switch");
    c.to_transfer();
    // Bit 31 of the argument selects between checking, 0, and switching, 1. The lowest digit asks
    // for function 1 of group 1, high speed, and each F leaves its group as it is.
    c.r1(6, 0x00FFFFF1); // check mode
    // The 64-byte status arrives highest bits first, so the low half of byte 16 is the function
    // selected in group 1.
    EXPECT_EQ(c.read_register(64)[16] & 0xF, 1) << "high speed is available";
    EXPECT_FALSE(c.m.high_speed_mode());
    c.r1(6, 0x80FFFFF1);
    EXPECT_EQ(c.read_register(64)[16] & 0xF, 1);
    EXPECT_TRUE(c.m.high_speed_mode());

    SdCardConfig slow = SdCardConfig::sd_v2_hc(1 << 20);
    slow.high_speed = false;
    Card d(slow, "switch_slow");
    d.to_transfer();
    d.r1(6, 0x80FFFFF1);
    // 0xF in the result means that the requested function cannot be selected, and the mode stays
    // as it was even though the switch bit was set.
    EXPECT_EQ(d.read_register(64)[16] & 0xF, 0xF) << "not supported";
    EXPECT_FALSE(d.m.high_speed_mode());
}

TEST(SdCardModel, AnotherAddressDeselectsWithoutAWord) {
    Card c(SdCardConfig::sd_v2_hc(1 << 20), "deselect");
    c.to_transfer();
    EXPECT_FALSE(c.m.command(7, (c.rca + 1) << 16).answered);
    EXPECT_EQ(c.m.state(), SdCardState::Standby);
    // CMD13 is legal in standby, so the silence here is due to the address and not to the state.
    EXPECT_FALSE(c.m.command(13, (c.rca + 1) << 16).answered) << "addressed to another card";
    // Selecting the card by its own address brings it back without a new identification.
    c.r1(7, c.rca << 16);
    EXPECT_EQ(c.m.state(), SdCardState::Transfer);
}

} // namespace
