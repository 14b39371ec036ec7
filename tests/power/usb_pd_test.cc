// The USB PD sink inside the power service, against the PD source model on
// the UCPD port: capability parsing and capping, request selection, the
// 9 V upgrade, PPS keep-alive, hard resets and the passive fallback, CC
// lines, and the answers to what a sink does not support.
#include <device_test.h>
#include <power/power_service/power_i.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <sim/board/board.h>
#include <storage_test_support.h>

#include <gmock/gmock.h>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

sim::Board& board() { return sim::Board::get(); }

// The level is raised before the services start, because the tests look for [D] lines and for
// lines logged during start-up.
Power* start() {
    quor_log_set_level(QuorLogLevelDebug);
    storage_test::start_services();
    return storage_test::power();
}

// Builds the options a test passes as its last argument. Both strings are captured by value, since
// the lambda runs after the caller's temporaries are gone. parse() and apply_board_fault() return
// an error text that is empty on success. An ASSERT that fails here only leaves the lambda, so a
// supply that does not parse is never configured and no fault is applied.
device_test::Options with_supply(const std::string& supply, std::vector<std::string> faults = {}) {
    device_test::Options o;
    o.state.battery_charge = 50;
    o.prepare = [supply, faults](sim::Board& b) {
        sim::UsbSupplyConfig cfg;
        ASSERT_EQ(sim::UsbSupplyConfig::parse(supply, &cfg), "");
        b.usb.configure(cfg);
        for(const std::string& f : faults) ASSERT_EQ(sim::apply_board_fault(b, f), "") << f;
    };
    return o;
}

// The parts of a sent frame the tests compare. first_object stays 0 for a control message, which
// has no data objects.
struct Sent {
    uint8_t type;
    uint8_t objects;
    uint32_t first_object;
};

// What the sink sent, hard resets and GoodCRCs left out.
std::vector<Sent> sent_messages() {
    std::vector<Sent> out;
    // Nothing here empties the list, so counts cover the whole run. Tests that look at one
    // exchange take a count before it and compare the difference.
    for(const auto& s : board().ucpd.sent()) {
        // A hard reset is an ordered set without a header, and a frame under two bytes has no
        // complete header either.
        if(s.hard_reset || s.bytes.size() < 2) continue;
        // The header comes low byte first: bits 0 to 4 hold the type, bits 12 to 14 the number of
        // data objects. For example, 0x1082 decodes to type 2 with one object, a Request.
        uint16_t h = (uint16_t)(s.bytes[0] | s.bytes[1] << 8);
        Sent m{(uint8_t)(h & 0x1F), (uint8_t)((h >> 12) & 7), 0};
        // GoodCRC is control type 1. The object count must be checked as well, because data
        // messages number their types separately and reuse the same values.
        if(m.objects == 0 && m.type == 1) continue;
        // Two header bytes and four object bytes are needed. The top byte is widened to unsigned
        // before its shift, since 0x80 or more moved up by 24 would not fit a signed int.
        if(m.objects && s.bytes.size() >= 6)
            m.first_object = s.bytes[2] | s.bytes[3] << 8 | s.bytes[4] << 16 | (uint32_t)s.bytes[5] << 24;
        out.push_back(m);
    }
    return out;
}

// The data objects of the Request messages in the order sent, so r[0] is the first contract asked
// for. Bits 28 and up hold the position of the chosen capability, counted from 1; the layout below
// depends on whether that capability is fixed or programmable.
std::vector<uint32_t> requests() {
    std::vector<uint32_t> r;
    for(const Sent& s : sent_messages())
        if(s.objects == 1 && s.type == 2) r.push_back(s.first_object);
    return r;
}

// Counts what sent_messages() drops. The flag adds 0 or 1 for each frame.
size_t hard_resets_sent_by_sink() {
    size_t n = 0;
    for(const auto& s : board().ucpd.sent()) n += s.hard_reset;
    return n;
}

// The search goes on one character after the start of the last match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A message from the source, as it arrives on the wire (its MessageID is
// set when it is sent).
std::vector<uint8_t> source_message(uint8_t type, uint8_t objects, uint8_t revision, bool extended = false) {
    // Bit 5 is the data role and bit 8 the power role, both set for a source that is also the
    // host. Revision 1 stands for 2.0 and 2 for 3.0. source_message(12, 0, 2) gives 0x01AC, stored
    // as AC 01. Bits 9 to 11, the MessageID, stay 0 for the caller to fill in.
    uint16_t h = (uint16_t)(type | 1U << 5 | revision << 6 | 1U << 8 | objects << 12 | (extended ? 0x8000 : 0));
    std::vector<uint8_t> m = {(uint8_t)h, (uint8_t)(h >> 8)};
    // Only the added bytes get the filler 0x11; the two header bytes keep their values. One object
    // makes a message of 6 bytes.
    m.resize(2 + 4 * objects, 0x11);
    return m;
}

} // namespace

TEST(UsbPd, RequestSelectionThe9VUpgradeAndAPpsContractKeptAlive) {
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            // Long enough for both negotiations to end, so that the count below also shows that no
            // third request follows.
            quor_delay_ms(3000);
            std::vector<uint32_t> r = requests();
            ASSERT_EQ(r.size(), 2u) << "5 V first, then 9 V, then nothing more";
            // Position 1 at its 3000 mA, USB communications capable, no suspend.
            EXPECT_EQ(r[0] >> 28, 1u);
            EXPECT_EQ((r[0] >> 24) & 3, 3u);
            // A request for a fixed supply gives the current in 10 mA steps, the operating current
            // in bits 10 to 19 and the maximum in bits 0 to 9. 3000 mA is therefore 300 in both.
            EXPECT_EQ((r[0] >> 10) & 0x3FF, 300u);
            EXPECT_EQ(r[0] & 0x3FF, 300u);
            // 9000 mV with current 0: position 2 at its 2000 mA.
            EXPECT_EQ(r[1] >> 28, 2u);
            EXPECT_EQ(r[1] & 0x3FF, 200u);
            EXPECT_EQ(board().usb.contract().mv, 9000u);
            // The charger register counts in 10 mA steps as well: 200 is the 2000 mA of the 9 V
            // contract.
            EXPECT_EQ(board().charger.reg16(0x06), 200) << "the input current follows the contract";
            PowerPdInfo pd;
            power_get_pd_info(power, &pd);
            EXPECT_EQ(pd.voltage_set, 9000u);
            // cap_id counts from 1 like the position in the request, while cap[] is indexed from
            // 0. The programmable third capability is therefore cap[2].
            EXPECT_EQ(pd.cap_id, 2);
            EXPECT_EQ(pd.cap_number, 3);
            EXPECT_EQ(pd.cc_line, 1);
            EXPECT_FALSE(pd.cap[2].is_fixed);
            EXPECT_EQ(pd.cap[2].voltage_min, 3300u);
            EXPECT_EQ(pd.cap[2].voltage_max, 11000u);
            // Fixed sink capabilities carry the voltage in 50 mV steps from bit 10 and the current
            // in 10 mA steps from bit 0. The first holds 100 and 300, 5 V at 3 A; the second holds
            // 180 and 300, 9 V at 3 A.
            EXPECT_EQ(board().usb.sink_capabilities(), (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));

            // 7000 mV lies only in the programmable range.
            power_set_pd_mode(power, 7000);
            quor_delay_ms(200);
            r = requests();
            ASSERT_EQ(r.size(), 3u);
            EXPECT_EQ(r[2] >> 28, 3u);
            // A programmable request uses other units than a fixed one: 20 mV steps from bit 9 and
            // 50 mA steps from bit 0. 350 is 7000 mV, and the 60 below is 3000 mA.
            EXPECT_EQ((r[2] >> 9) & 0xFFF, 350u);
            EXPECT_EQ(r[2] & 0x7F, 60u);
            EXPECT_EQ(board().usb.contract().mv, 7000u);
            // Renewed every 10 s: the source's 15 s time-out never ends it.
            quor_delay_ms(25000);
            // Three requests were sent before the wait. Renewals after about 10 s and 20 s make
            // five, and the next would come only at 30 s.
            EXPECT_EQ(requests().size(), 5u);
            EXPECT_EQ(board().usb.hard_resets_sent(), 0u);
            EXPECT_EQ(board().usb.contract().mv, 7000u);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[I][Power] Initializing USB PD\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][Power] PD Capabilities: 3 (default 3.000A)\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][Power] [1] fixed 5.000V 3.000A\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][Power] [2] fixed 9.000V 2.000A\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][Power] [3] PPS 3.300-11.000V 3.000A\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][UsbPD] Request fixed cap 1\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][UsbPD] Request fixed cap 2\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][UsbPD] Request PPS cap 3\r\n"));
            EXPECT_EQ(occurrences(log, "USB PD Mode: 9.000V 2.000A"), 1u);
            EXPECT_EQ(occurrences(log, "USB PD Mode: 7.000V 3.000A"), 1u) << "a renewal is not a new contract";
        },
        with_supply("pd:5V/3A,9V/2A,3.3-11V/3A"));
}

TEST(UsbPd, CurrentsAbove3AAreCappedAndOneCapabilityIsNotUpgraded) {
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            quor_delay_ms(3000);
            PowerPdInfo pd;
            power_get_pd_info(power, &pd);
            ASSERT_EQ(pd.cap_number, 2);
            // The offers are 5 A and 4.5 A, and both must read 3000 mA. The cap is applied to the
            // stored capabilities, so the request and the charger limit below come to 300 steps of
            // 10 mA too.
            EXPECT_EQ(pd.cap[0].current_max, 3000u);
            EXPECT_EQ(pd.cap[1].current_max, 3000u);
            EXPECT_EQ(pd.cap[1].voltage_min, 20000u);
            std::vector<uint32_t> r = requests();
            ASSERT_EQ(r.size(), 1u) << "no 9 V on offer: the 5 V contract stays";
            EXPECT_EQ(board().usb.hard_resets_sent(), 0u);
            EXPECT_EQ(r[0] & 0x3FF, 300u);
            EXPECT_EQ(board().charger.reg16(0x06), 300);
        },
        {}, with_supply("pd:5V/5A,20V/4.5A"));
}

// resets is both the number of hard resets the fault injects and the number of HRST lines expected
// in the log. passive tells whether that many must end in the fallback.
struct HardResetCase {
    const char* name;
    int resets;
    bool passive;
};

class UsbPdHardResets : public ::testing::TestWithParam<HardResetCase> {};

TEST_P(UsbPdHardResets, TheThirdSwitchesToPassiveMode) {
    // A local copy, so that the device body and the log check can both capture the case by value.
    const HardResetCase c = GetParam();
    EXPECT_ON_DEVICE(
        [c] {
            start();
            // More than the 3 s of the other tests, as each hard reset makes the negotiation start
            // over.
            quor_delay_ms(8000);
            // After two resets the receiver is still on and the 9 V contract is reached again.
            // After three it is off, although the line stays selected.
            EXPECT_EQ(board().ucpd.receiving(), !c.passive);
            EXPECT_EQ(board().ucpd.selected_line(), 1) << "the line is kept";
            if(c.passive) {
                EXPECT_EQ(board().charger.reg16(0x06), 300) << "the passive 3 A of the cable";
            } else {
                EXPECT_EQ(board().usb.contract().mv, 9000u);
            }
        },
        [c](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_EQ(occurrences(log, "[W][UsbPD] HRST\r\n"), (size_t)c.resets);
            EXPECT_EQ(log.find("Fallback to passive mode") != std::string::npos, c.passive);
            if(c.passive) {
                size_t at = log.find("Fallback to passive mode");
                // The search starts at the fallback message, so an equal mode line logged earlier
                // does not satisfy it.
                EXPECT_NE(log.find("USB PD Mode: 5.000V 3.000A", at), std::string::npos);
            }
        },
        with_supply("pd:5V/3A,9V/2A", {"pd-hard-resets=" + std::to_string(c.resets)}));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, UsbPdHardResets,
                         ::testing::Values(HardResetCase{"two", 2, false}, HardResetCase{"three", 3, true}),
                         [](const ::testing::TestParamInfo<HardResetCase>& i) { return std::string(i.param.name); });

TEST(UsbPd, BothCcLinesSelectNoLine) {
    EXPECT_ON_DEVICE(
        [] {
            start();
            quor_delay_ms(3000);
            EXPECT_EQ(board().ucpd.selected_line(), 0);
            EXPECT_FALSE(board().ucpd.receiving());
            // Without a selected line the sink does not even ask the source to start over, unlike
            // with a plain source, where one hard reset goes out.
            EXPECT_EQ(hard_resets_sent_by_sink(), 0u);
            EXPECT_EQ(board().usb.requests(), 0u);
            EXPECT_EQ(board().charger.reg16(0x06), 50) << "500 mA without a line";
        },
        [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[I][Power] USB PD Mode: 5.000V 0.500A\r\n")); },
        with_supply("pd:5V/3A,9V/2A,both"));
}

TEST(UsbPd, TheOtherOrientationWorksOnCc2) {
    EXPECT_ON_DEVICE(
        [] {
            start();
            quor_delay_ms(3000);
            EXPECT_EQ(board().ucpd.selected_line(), 2);
            EXPECT_EQ(board().usb.contract().mv, 9000u);
        },
        {}, with_supply("pd:5V/3A,9V/2A,cc2"));
}

TEST(UsbPd, APlainSourceGivesItsTypeCCurrent) {
    EXPECT_ON_DEVICE(
        [] {
            start();
            quor_delay_ms(3000);
            // No contract exists here, as the empty request list shows, so these 3000 mA can only
            // come from the Type-C current advertised on the CC line.
            EXPECT_EQ(board().charger.reg16(0x06), 300);
            EXPECT_EQ(hard_resets_sent_by_sink(), 1u) << "it asked the source to start over, and nobody answered";
            EXPECT_TRUE(requests().empty());
        },
        [](const Outcome& o) {
            EXPECT_THAT(plain(o.log), HasSubstr("[I][Power] USB PD Mode: 5.000V 3.000A\r\n"));
            EXPECT_THAT(plain(o.log), HasSubstr("[I][Power] PD Capabilities: 0 (default 3.000A)\r\n"));
        },
        with_supply("usb:3000"));
}

TEST(UsbPd, CableOutAndInAgain) {
    EXPECT_ON_DEVICE(
        [] {
            start();
            quor_delay_ms(3000);
            board().usb.unplug();
            quor_delay_ms(1000);
            EXPECT_FALSE(board().ucpd.receiving());
            // Taken while the cable is out, so the earlier contracts are in the count and only
            // requests made after plugging in add to it.
            size_t before = requests().size();
            board().usb.plug();
            quor_delay_ms(2000);
            EXPECT_TRUE(board().ucpd.receiving());
            EXPECT_EQ(requests().size(), before + 2) << "a new contract at 5 V, then 9 V";
            EXPECT_EQ(board().usb.contract().mv, 9000u);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            EXPECT_THAT(log, HasSubstr("[D][UsbPD] CC change line:0 level:0\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][UsbPD] CC change line:1 level:3\r\n"));
        },
        with_supply("pd:5V/3A,9V/2A"));
}

// One message the sink has no use for and the reaction expected. bytes is a whole frame with its
// header; the test overwrites the MessageID in it before sending.
struct OddMessage {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t answer; // message type the sink sends back, 0: none
    const char* log;
};

class UsbPdOddMessages : public ::testing::TestWithParam<OddMessage> {};

TEST_P(UsbPdOddMessages, AreAnsweredAndLogged) {
    const OddMessage c = GetParam();
    EXPECT_ON_DEVICE(
        [c] {
            start();
            quor_delay_ms(3000);
            size_t before = sent_messages().size();
            // As the source's next message: a new id, not a repetition.
            std::vector<uint8_t> m = c.bytes;
            // The MessageID is in header bits 9 to 11, which are bits 1 to 3 of the second byte.
            // The mask keeps the power role, object count and extended flag around it. With 0x01
            // and a next id of 3, the byte becomes 0x07.
            m[1] = (uint8_t)((m[1] & ~0x0E) | board().usb.next_message_id() << 1);
            board().ucpd.pd_message(0, m);
            quor_delay_ms(50);
            std::vector<Sent> after = sent_messages();
            if(c.answer) {
                // GoodCRCs are already filtered out, so one more message is the answer itself. The
                // ASSERT also guarantees that back() has an element.
                ASSERT_EQ(after.size(), before + 1);
                EXPECT_EQ(after.back().type, c.answer);
                // The type alone would not do: only with no objects is 16 Not_Supported and 4
                // Reject.
                EXPECT_EQ(after.back().objects, 0);
            } else {
                EXPECT_EQ(after.size(), before);
            }
        },
        [c](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr(c.log)); }, with_supply("pd:5V/3A,9V/2A"));
}

// Data and extended messages from a revision 3.0 source get the same Not_Supported as control
// messages. Each log text names the kind of message, which shows that the sink told them apart by
// object count and extended flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbPdOddMessages,
    ::testing::Values(
        // Wait (control 12) from a revision 3.0 source: Not_Supported.
        OddMessage{"control_rev3", source_message(12, 0, 2), 16, "[W][UsbPD] Unsupported control msg 12\r\n"},
        // The same from a revision 2.0 source: Reject.
        OddMessage{"control_rev2", source_message(12, 0, 1), 4, "[W][UsbPD] Unsupported control msg 12\r\n"},
        OddMessage{"data", source_message(6, 1, 2), 16, "[W][UsbPD] Unsupported data msg 6\r\n"},
        OddMessage{"extended", source_message(3, 1, 2, true), 16, "[W][UsbPD] Unsupported ext msg 3\r\n"},
        // Longer than the receive buffer: a receive error, no answer.
        OddMessage{"too_long", std::vector<uint8_t>(40, 0x41), 0, "[W][UsbPD] Rx error\r\n"}),
    [](const ::testing::TestParamInfo<OddMessage>& i) { return std::string(i.param.name); });

// A source repeats a message whose GoodCRC it missed: the sink acknowledges
// the repetition but acts on it once.
TEST(UsbPd, ARepeatedMessageIsAcknowledgedButHandledOnce) {
    EXPECT_ON_DEVICE(
        [] {
            start();
            quor_delay_ms(3000);
            std::vector<uint8_t> m = source_message(12, 0, 2);
            // The id is set once and the same bytes are sent twice, so the second copy carries the
            // id the sink has just handled.
            m[1] = (uint8_t)((m[1] & ~0x0E) | board().usb.next_message_id() << 1);
            size_t before = sent_messages().size();
            // All frames less those sent_messages() keeps. The rest are GoodCRCs and hard resets,
            // so as long as no reset occurs, the growth of this number counts acknowledgements.
            size_t acks = board().ucpd.sent().size() - before;
            board().ucpd.pd_message(0, m);
            // Leaves time for the first copy to be acknowledged and answered before the repetition
            // arrives.
            quor_delay_ms(20);
            board().ucpd.pd_message(0, m);
            quor_delay_ms(20);
            EXPECT_EQ(sent_messages().size(), before + 1) << "one Not_Supported";
            EXPECT_EQ(board().ucpd.sent().size() - sent_messages().size(), acks + 2) << "two GoodCRCs";
        },
        [](const Outcome& o) { EXPECT_EQ(occurrences(plain(o.log), "Unsupported control msg 12"), 1u); },
        with_supply("pd:5V/3A,9V/2A"));
}
