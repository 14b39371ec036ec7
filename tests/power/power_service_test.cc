// The power service on the simulated board: start-up, USB arriving and
// leaving, the battery state machine on a draining battery, smoothing, a
// charger that fails or is not there, the requests, power-off with the
// storage service, and the reboots.
#include <bq25798/bq25798.h>
#include <device_test.h>
#include <power/power_service/power_i.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/record.h>
#include <sim/board/board.h>
#include <storage_test_support.h>

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One published event with what the service showed at that moment. The two service fields are
// copied inside the callback, so a later tick can't change what a test compares.
struct Seen {
    PowerEventType type;
    uint8_t charge; // what the service showed when it published
    PowerBatteryState state;
};

// Shared by the device side and the checks that follow a run: power-off and the reboots end the
// device side early, and their events are still read from here. Tests clear it to count from a
// chosen moment.
std::vector<Seen> seen;

// `context` must be the Power whose pubsub is subscribed, because the snapshot is read straight
// from its fields.
void record(const void* message, void* context) {
    auto* power = static_cast<Power*>(context);
    seen.push_back({static_cast<const PowerEvent*>(message)->type, power->info.charge, power->battery_state});
}

// The services as the table starts them, with the events recorded from now.
Power* start() {
    // Several tests look for [D][Power] lines, so the level is set before the services start to
    // log.
    quor_log_set_level(QuorLogLevelDebug);
    storage_test::start_services();
    Power* power = storage_test::power();
    // Cleared before the subscription: entries of an earlier test go, and events published during
    // start-up are never counted.
    seen.clear();
    quor_pubsub_subscribe(power_get_pubsub(power), record, power);
    return power;
}

size_t count(PowerEventType type) {
    size_t n = 0;
    for(const Seen& s : seen) n += s.type == type;
    return n;
}

// The result points into `seen`, so it is good only until the vector grows or is cleared. Null
// when no such event came; callers assert on that before they read it.
const Seen* first(PowerEventType type) {
    for(const Seen& s : seen)
        if(s.type == type) return &s;
    return nullptr;
}

// The same board object serves the device side and the checks after the run, which is how
// registers and the power-loss reason can be read once the device has stopped.
sim::Board& board() { return sim::Board::get(); }

// `supply` as the simulator's --supply; unplugged: it comes with plug().
device_test::Options board_with(double charge, std::vector<std::string> faults, const char* supply = "usb:1500",
                                bool plugged = true) {
    device_test::Options o;
    o.state.battery_charge = charge;
    // The prepare step runs after this function has returned, so it captures its own string and a
    // copy of the fault list instead of the caller's pointer.
    std::string s = supply;
    o.prepare = [faults, s, plugged](sim::Board& b) {
        sim::UsbSupplyConfig cfg;
        // parse() answers with an error text, empty on success. A failed ASSERT leaves only this
        // lambda, so the supply and the faults then stay unapplied and the test is marked failed.
        ASSERT_EQ(sim::UsbSupplyConfig::parse(s, &cfg), "");
        // Set after parse(), which fills the same structure.
        cfg.plugged_at_start = plugged;
        b.usb.configure(cfg);
        for(const std::string& f : faults) ASSERT_EQ(sim::apply_board_fault(b, f), "") << f;
    };
    return o;
}

} // namespace

TEST(PowerService, StartsTheChargerAndReportsTheBattery) {
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            EXPECT_TRUE(power_is_battery_ready(power));
            EXPECT_TRUE(power_is_usb_connected(power));
            // Half-way between the first and the second one-second tick, so exactly one reading
            // has been taken. A longer wait would bring smoothing into the charge checks below.
            quor_delay_ms(1500);
            PowerInfo info;
            power_get_info(power, &info);
            EXPECT_TRUE(info.is_charging);
            EXPECT_GT(info.current_battery, 0);
            EXPECT_EQ(info.voltage_usb, 5000);
            EXPECT_EQ(info.charge_ilim_battery, 1500u);
            EXPECT_EQ(info.charge_level_limit, 100u);
            EXPECT_EQ(info.debug.charger_status.vbus_present, 1);
            // One reading so far: the gauge's answer as it is, a step of 5 %.
            EXPECT_EQ(std::fmod(power->charge_last, 5.0f), 0.0f) << power->charge_last;
            // The cast drops the fraction, but a multiple of 5 has none, so both fields must show
            // the same percentage.
            EXPECT_EQ(info.charge, (uint8_t)power->charge_last);
            // The limits of the start-up, in the charger.
            EXPECT_EQ(board().charger.reg16(0x03), 150);
            EXPECT_EQ(board().charger.reg16(0x01), 420);
            EXPECT_EQ(board().charger.reg(0x28), 0xFE);
        },
        [](const Outcome& o) {
            std::string log = plain(o.log);
            for(const char* line : {"[I][Power] Configuring interrupt source", "[I][Power] Initializing charger",
                                    "[I][Power] Charger is ready", "[I][Power] Battery is present",
                                    "[I][Power] Running event loop"})
                EXPECT_THAT(log, HasSubstr(line));
            // Finding the lines says nothing about their order. Comparing positions shows that the
            // charger was set up before the loop began to serve events.
            EXPECT_LT(log.find("Charger is ready"), log.find("Running event loop"));
            EXPECT_THAT(log, HasSubstr("[E][PowerSoc] Failed to open file: /bkp/recovery/resources/power/factory.bat_cal"))
                << "no calibration file on this card: the built-in one stays";
        },
        storage_test::with_card(storage_test::make_card("power_start")));
}

TEST(PowerService, UsbLeavingAndArrivingPublishesTheConnectionEventOnce) {
    // At 60 % the battery is still being charged, so pulling the cable changes the charging state
    // as well as the connection.
    device_test::Options o = board_with(60, {});
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            // Two ticks have passed and the next is about half a second away, which leaves a quiet
            // gap for the unplugging.
            quor_delay_ms(2500);
            seen.clear();
            board().usb.unplug();
            // Far shorter than the rest of the tick period, so the event counted next must come
            // from the charger's interrupt and not from the periodic reading.
            quor_delay_ms(50);
            EXPECT_EQ(count(PowerEventUsbConnectionStateUpdate), 1u);
            EXPECT_FALSE(power_is_usb_connected(power));
            // Long enough for two more ticks, each of which sees the cable gone again. The
            // charging event is checked only after them, so it may come from a tick.
            quor_delay_ms(2000);
            EXPECT_EQ(count(PowerEventUsbConnectionStateUpdate), 1u) << "the tick publishes no second one";
            EXPECT_EQ(count(PowerEventChargingStateUpdate), 1u);

            // Back: the input current limit is programmed again (the
            // sink's passive 1.5 A of the first cable).
            quor_hal_i2c_acquire(&quor_hal_i2c_handle_1);
            // A marker value: 100 mA reads back as 10 in register 0x06. The 150 expected after
            // plugging in, 1500 mA, can then come only from the service writing the limit anew.
            // The bus is held around the call because the service uses it too.
            bq25798_set_input_current_limit(&quor_hal_i2c_handle_1, 100);
            quor_hal_i2c_release(&quor_hal_i2c_handle_1);
            seen.clear();
            board().usb.plug();
            quor_delay_ms(50);
            EXPECT_EQ(count(PowerEventUsbConnectionStateUpdate), 1u);
            EXPECT_TRUE(power_is_usb_connected(power));
            EXPECT_EQ(board().charger.reg16(0x06), 150);
        },
        [](const Outcome& out) {
            // The flag word read bit by bit: 0x8B sets bits 0, 1, 3 and 7, and 0x90 in the next
            // byte sets bits 12 and 15. That makes six flags, in the order listed below.
            std::string log = plain(out.log);
            // VBUS, AC1, power good, input limit, VBUS status, charge status.
            EXPECT_THAT(log, HasSubstr("[D][Power] Charger Interrupt flags: 0000908B\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][Power] \tVbus present\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][Power] \tCharge status\r\n"));
        },
        o);
}

TEST(PowerService, AnInterruptWithoutTheVbusFlagOnlyReenablesTheAdc) {
    EXPECT_ON_DEVICE([] {
        Power* power = start();
        quor_delay_ms(1500);
        // Kept to show at the end that the limit was not 10 already; otherwise finding 10 after
        // the pulse would prove nothing.
        uint16_t ilim = board().charger.reg16(0x06);
        quor_hal_i2c_acquire(&quor_hal_i2c_handle_1);
        // Switched off by hand, so that finding the ADC on after the pulse shows the service's
        // work.
        bq25798_adc_enable(&quor_hal_i2c_handle_1, false);
        bq25798_set_input_current_limit(&quor_hal_i2c_handle_1, 100);
        uint32_t flags;
        // Reading the flags clears them in the charger, so the service finds none set when the
        // pulse wakes it. The values themselves are not used.
        bq25798_get_charger_irq_flags(&quor_hal_i2c_handle_1, &flags);
        // The bus has to be free before the pulse, as the service needs it to read the flags.
        quor_hal_i2c_release(&quor_hal_i2c_handle_1);
        seen.clear();
        // A pulse on the line with nothing flagged.
        board().gpio.drive(2, 6, sim::GpioModel::Drive::Low);
        board().gpio.drive(2, 6, sim::GpioModel::Drive::Released);
        // Enough for the interrupt to be handled, yet too short to reach the next tick, which
        // could otherwise account for the ADC being on again.
        quor_delay_ms(20);
        EXPECT_EQ(board().charger.reg(0x2E), 0x80);
        EXPECT_EQ(board().charger.reg16(0x06), 10) << "the limit is left alone";
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(power_is_usb_connected(power));
        EXPECT_NE(ilim, 10);
    });
}

TEST(PowerService, ADrainingBatteryWalksNormalLowCriticalAndChargingMakesItNormal) {
    // A worn cell, unplugged: minutes of device time, and the reserve below
    // the gauge's 0 % still holds the board when Critical comes.
    device_test::Options o = board_with(20, {"battery-worn=200", "battery-load=250"}, "usb:1500", false);
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            PowerInfo info;
            // Steps of one second, 700 at most, that stop as soon as Critical is seen. Waiting
            // longer would drain the reserve that keeps the board running for the second half of
            // the test.
            for(int s = 0; s < 700 && power->battery_state != PowerBatteryStateCritical; s++) quor_delay_ms(1000);
            ASSERT_EQ(power->battery_state, PowerBatteryStateCritical);
            const Seen* low = first(PowerEventBatteryLowStart);
            const Seen* critical = first(PowerEventBatteryCriticalStart);
            ASSERT_TRUE(low);
            ASSERT_TRUE(critical);
            // The highest percentages that enter each state: 12 is still Normal and 11 is Low, 2
            // is still Low and 1 is Critical. The values are those held at publishing, not the
            // present ones.
            EXPECT_EQ(low->charge, 11);
            EXPECT_EQ(critical->charge, 1);
            EXPECT_EQ(count(PowerEventBatteryNormalStop), 1u);
            EXPECT_EQ(count(PowerEventBatteryLowStop), 1u);
            // Stop of the old state, then start of the new one.
            for(size_t i = 0; i + 1 < seen.size(); i++)
                if(seen[i].type == PowerEventBatteryLowStop) {
                    EXPECT_EQ(seen[i + 1].type, PowerEventBatteryCriticalStart);
                }
            // Discharging: the percentage never rose.
            uint8_t last = 100;
            for(const Seen& s : seen)
                if(s.type == PowerEventChargeAmountUpdate) {
                    EXPECT_LE(s.charge, last);
                    last = s.charge;
                }

            // `low` and `critical` point into this vector and must not be used from here on.
            seen.clear();
            board().usb.plug();
            // One tick, so the change to Normal has to come with the first reading that sees the
            // charger working.
            quor_delay_ms(1100);
            power_get_info(power, &info);
            EXPECT_TRUE(info.is_charging);
            EXPECT_EQ(power->battery_state, PowerBatteryStateNormal) << "charging makes it Normal at once";
            EXPECT_EQ(count(PowerEventBatteryCriticalStop), 1u);
            EXPECT_EQ(count(PowerEventBatteryNormalStart), 1u);
            EXPECT_LE(info.charge, 2) << "without a jump in the percentage";
        },
        [](const Outcome& out) {
            std::string log = plain(out.log);
            EXPECT_THAT(log, HasSubstr("[D][Power] Battery state transition: Normal -> Low\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][Power] Battery state transition: Low -> Critical\r\n"));
            EXPECT_THAT(log, HasSubstr("[D][Power] Battery state transition: Critical -> Normal\r\n"));
        },
        o);
}

// The machine itself over a table of readings: the hysteresis on the way
// back up, which a charging battery never walks (charging is Normal).
TEST(PowerService, BatteryStateMachineHysteresis) {
    // Each row starts from the state the row before it left, so rows can't be moved or removed on
    // their own.
    struct Step {
        uint8_t charge;
        bool charging;
        PowerBatteryState want;
    };
    // Low is entered at 11 and left at 19, so 18 stays Low; Critical is entered at 1 and left at
    // 9, so 8 stays Critical. Large steps skip the middle state: 19 takes Critical straight to
    // Normal, and 1 takes Normal straight to Critical. While charging, even 1 gives Normal.
    static const Step steps[] = {
        {100, false, PowerBatteryStateNormal}, {12, false, PowerBatteryStateNormal},
        {11, false, PowerBatteryStateLow},     {18, false, PowerBatteryStateLow},
        {19, false, PowerBatteryStateNormal},  {2, false, PowerBatteryStateLow},
        {1, false, PowerBatteryStateCritical}, {8, false, PowerBatteryStateCritical},
        {9, false, PowerBatteryStateLow},      {1, false, PowerBatteryStateCritical},
        {19, false, PowerBatteryStateNormal},  {1, false, PowerBatteryStateCritical},
        {1, true, PowerBatteryStateNormal},    {0, false, PowerBatteryStateCritical},
        {5, true, PowerBatteryStateNormal},    {5, false, PowerBatteryStateLow},
    };
    EXPECT_ON_DEVICE([] {
        // A bare object without a running service: the function gets its readings as arguments and
        // needs only the state and the pubsub. info.charge stays 0 here, so only the number of
        // recorded events counts.
        Power p = {};
        p.event_pubsub = quor_pubsub_alloc();
        p.battery_state = PowerBatteryStateNormal;
        seen.clear();
        quor_pubsub_subscribe(p.event_pubsub, record, &p);
        size_t transitions = 0;
        PowerBatteryState before = p.battery_state;
        for(const Step& s : steps) {
            power_process_battery_state(&p, s.charge, s.charging);
            EXPECT_EQ(p.battery_state, s.want) << (int)s.charge << (s.charging ? " charging" : "");
            if(p.battery_state != before) transitions++;
            before = p.battery_state;
        }
        // The table holds 12 changes of state, which makes 24 events. A row that keeps its state,
        // such as 18 after 11, must publish nothing.
        EXPECT_EQ(seen.size(), 2 * transitions) << "a stop and a start per real transition, nothing else";
    });
}

TEST(PowerService, SmoothingFirstReadingsAndTheVoltageFilter) {
    // No battery at first: the charger reads 0 mV, which stays unfiltered.
    device_test::Options o = board_with(50, {"battery-absent"});
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            quor_delay_ms(1500);
            PowerInfo info;
            power_get_info(power, &info);
            EXPECT_EQ(info.voltage_battery, 0.0f);
            EXPECT_EQ(power->charge_last, 0.0f) << "0 mV: the gauge says 0 %";
            EXPECT_FALSE(power_is_battery_ready(power));

            // The battery appears: its first voltage is taken as it is,
            // the next ones through the filter.
            seen.clear();
            board().battery.set_present(true);
            // Takes in one tick, so the voltage checked next is the first one, before any
            // filtering.
            quor_delay_ms(1000);
            power_get_info(power, &info);
            EXPECT_EQ(count(PowerEventBatteryPresent), 1u);
            EXPECT_TRUE(power_is_battery_ready(power));
            float v0 = info.voltage_battery;
            EXPECT_EQ(v0, (float)board().charger.reg16(0x3B));
            for(int i = 0; i < 5; i++) {
                quor_delay_ms(1000);
                power_get_info(power, &info);
                // Nine tenths of the old filtered value plus one tenth of the new reading: 3800 mV
                // followed by a reading of 3900 gives 3810.
                float want = 0.9f * v0 + 0.1f * (float)board().charger.reg16(0x3B);
                EXPECT_NEAR(info.voltage_battery, want, 0.01f);
                // The filtered value is carried on, not the raw register, as each step builds on
                // the one before.
                v0 = info.voltage_battery;
            }

            // Charging: never falls. Unplugged: never rises.
            float last = power->charge_last;
            for(int i = 0; i < 60; i++) {
                quor_delay_ms(1000);
                EXPECT_GE(power->charge_last, last);
                last = power->charge_last;
            }
            board().usb.unplug();
            // The tick that notices the missing cable comes before the baseline is taken; the rule
            // against rising is checked from there.
            quor_delay_ms(1000);
            last = power->charge_last;
            for(int i = 0; i < 60; i++) {
                quor_delay_ms(1000);
                EXPECT_LE(power->charge_last, last);
                last = power->charge_last;
            }
        },
        {}, o);
}

TEST(PowerService, AChargerThatStopsAnsweringCostsTicksNotTheDevice) {
    device_test::Options o = board_with(70, {"charger-gone=3500"});
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            // The first snapshot is taken before the charger goes silent at 3500 ms, and the
            // second after several failed ticks.
            quor_delay_ms(3000);
            PowerInfo before;
            power_get_info(power, &before);
            quor_delay_ms(5000);
            PowerInfo after;
            power_get_info(power, &after);
            EXPECT_EQ(after.voltage_battery, before.voltage_battery) << "the last values stay";
            EXPECT_EQ(after.charge, before.charge);
            EXPECT_TRUE(power_is_battery_ready(power)) << "the service still answers";
        },
        [](const Outcome& out) {
            std::string log = plain(out.log);
            EXPECT_THAT(log, HasSubstr("[E][Power] Charger read failed, keeping the last values\r\n"));
            size_t at = log.find("Charger read failed");
            // The search resumes one character past the first hit. With no hit at all, at + 1
            // wraps to 0 and this check passes, so the one above has to catch a missing line.
            EXPECT_EQ(log.find("Charger read failed", at + 1), std::string::npos) << "logged once, not every second";
            EXPECT_THAT(log, Not(HasSubstr("CRASH")));
        },
        o);
}

TEST(PowerService, AnAbsentChargerIsLoggedAndNeverReadAgain) {
    device_test::Options o = board_with(70, {"charger-absent"});
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            // Counted after start-up, so the attempts to find the charger are left out. The
            // counter covers the whole bus: any transfer in the next five seconds fails the test.
            uint64_t transfers = board().i2c1.transfers_started();
            quor_delay_ms(5000);
            EXPECT_EQ(board().i2c1.transfers_started(), transfers);
            EXPECT_FALSE(power_is_battery_ready(power));
        },
        [](const Outcome& out) {
            std::string log = plain(out.log);
            EXPECT_THAT(log, HasSubstr("[E][Power] Charger is absent\r\n"));
            EXPECT_THAT(log, HasSubstr("[I][Power] Battery is not present\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("Charger read failed")));
        },
        o);
}

TEST(PowerService, RequestsChangeTheCharger) {
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            // The register is checked with no delay, so the request must have been carried out by
            // the time the call returns.
            power_set_charge_current(power, 1000);
            EXPECT_EQ(board().charger.reg16(0x03), 100);
            power_charge_enable(power, false);
            EXPECT_EQ(board().charger.reg(0x0F) & 0x20, 0);
            // The register changes at once, but the PowerInfo fields are checked only after a tick
            // has refreshed them.
            quor_delay_ms(1100);
            PowerInfo info;
            power_get_info(power, &info);
            EXPECT_FALSE(info.charge_enabled);
            EXPECT_FALSE(info.is_charging);
            EXPECT_EQ(info.charge_ilim_battery, 1000u);
            power_charge_enable(power, true);
            EXPECT_EQ(board().charger.reg(0x0F) & 0x20, 0x20);
            power_set_charge_limit(power, 60);
            quor_delay_ms(1100);
            power_get_info(power, &info);
            EXPECT_EQ(info.charge_level_limit, 100u) << "the limit stays";
        },
        [](const Outcome& out) {
            EXPECT_THAT(plain(out.log), HasSubstr("[D][Power] Charger enable: false\r\n"));
            EXPECT_THAT(plain(out.log), HasSubstr("[D][Power] Charger enable: true\r\n"));
        });
}

TEST(PowerService, AnUnknownMessageTypeIsAFatalCheck) {
    device_test::Options o = device_test::expecting(device_test::Ending::CrashHalt);
    o.debugger = true;
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            PowerMessage m = {};
            m.type = (PowerMessageType)12;
            // Put on the queue directly to bring a type without a handler to the service thread.
            // The delay lets that thread run; the failure below is reached only if the check
            // doesn't halt the device.
            quor_message_queue_put(power->message_queue, &m, QuorWaitForever);
            quor_delay_ms(100);
            ADD_FAILURE() << "the service went on";
        },
        [](const Outcome& out) {
            EXPECT_EQ(out.result.reason, host_kernel::StopReason::Halt);
            EXPECT_THAT(plain(out.log), HasSubstr("[CRASH][PowerSrv] Invalid power message"));
        },
        o);
}

// ---- power-off and reboots -------------------------------------------------------------

TEST(PowerService, PowerOffSyncsStorageAndClosesItsGateThenCutsPower) {
    // Both runs use this card: the first leaves the file on it, the second starts afresh and reads
    // it back.
    std::string card = storage_test::make_card("power_off");
    // Static, so the lambdas can use it without a capture.
    static const std::vector<uint8_t> data = storage_test::pattern(5000, 3);
    // The board loses its power: the run ends as at a reset.
    device_test::Options o = device_test::expecting(device_test::Ending::Reset, storage_test::with_card(card));
    // The card's own prepare step is kept and called first; replacing it outright would lose what
    // it sets up.
    auto prepare = o.prepare;
    o.prepare = [prepare](sim::Board& b) {
        prepare(b);
        // Without a supply, power_off() cuts the power itself and never returns. The next test has
        // the cable in and gets an answer back.
        b.usb.configure(sim::UsbSupplyConfig{sim::UsbSupplyConfig::Kind::None});
    };
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/open.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            ASSERT_EQ(storage_file_write(f, data.data(), data.size()), data.size());
            // Never closed: only the shutdown's sync saves it.
            power_off(power);
            ADD_FAILURE() << "power stayed on";
        },
        [](const Outcome& out) {
            EXPECT_EQ(out.result.reason, host_kernel::StopReason::Reset);
            EXPECT_EQ(board().power_loss, "the charger entered ship mode");
            EXPECT_EQ(board().charger.power_switch_done(), 2);
            EXPECT_THAT(plain(out.log), HasSubstr("[I][StorageProcessing] Storage shutdown done"));
            ASSERT_FALSE(seen.empty());
            // Shutdown has to be the last event, with nothing published between it and the loss of
            // power.
            EXPECT_EQ(seen.back().type, PowerEventShutdown);
        },
        o);
    EXPECT_ON_DEVICE(
        [] {
            Storage* storage = storage_test::start_services();
            EXPECT_EQ(storage_test::get_file(storage, "/ext/open.bin"), data);
        },
        {}, storage_test::with_card(card));
}

TEST(PowerService, WithUsbPresentPowerOffWaitsForTheCableAndStorageAnswersNoMore) {
    std::string card = storage_test::make_card("power_off_usb");
    EXPECT_ON_DEVICE(
        [] {
            Power* power = start();
            EXPECT_TRUE(power_off(power));
            Storage* storage = static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
            // The request gets a thread of its own because it is expected to block for good; made
            // from here, it would hang the test before the cable is pulled.
            storage_test::Worker* late =
                storage_test::start_thread("late", [storage] { storage_common_stat(storage, "/ext", nullptr); });
            quor_delay_ms(500);
            EXPECT_FALSE(storage_test::thread_finished(late)) << "the gate is closed";
            board().usb.unplug();
            quor_delay_ms(100);
            ADD_FAILURE() << "power stayed on without the cable";
        },
        [](const Outcome& out) {
            EXPECT_EQ(out.result.reason, host_kernel::StopReason::Reset);
            EXPECT_EQ(board().power_loss, "the charger entered ship mode");
        },
        device_test::expecting(device_test::Ending::Reset, storage_test::with_card(card)));
}

struct RebootCase {
    const char* name;
    PowerRebootMode mode;
    bool shutdown_event;
    // Compared with the board's reason text. Its first character also serves as a flag: when there
    // is one, the run must end in a reset.
    const char* power_cycled; // the charger restarted the board
    bool mcu_reset;
    uint32_t coproc_resets;
};

class PowerReboot : public ::testing::TestWithParam<RebootCase> {};

TEST_P(PowerReboot, Reboots) {
    const RebootCase c = GetParam();
    device_test::Options o = device_test::expecting(
        c.mcu_reset || *c.power_cycled ? device_test::Ending::Reset : device_test::Ending::Returned);
    o.debugger = true;
    EXPECT_ON_DEVICE(
        [c] {
            Power* power = start();
            // The coprocessor has already booted once during start-up, so the device side compares
            // the difference and the later check adds 1. For "normal_917" that is 1 here and 2 in
            // total.
            uint32_t boots = board().coproc.normal_boots();
            power_reboot(power, c.mode);
            // Modes that return leave the device running.
            quor_delay_ms(500);
            EXPECT_EQ(board().coproc.normal_boots() - boots, c.coproc_resets);
            EXPECT_EQ(count(PowerEventShutdown), c.shutdown_event ? 1u : 0u);
        },
        [c](const Outcome& out) {
            // Repeated here because a mode that resets the board never gets to the checks after
            // power_reboot().
            EXPECT_EQ(count(PowerEventShutdown), c.shutdown_event ? 1u : 0u);
            // It came out of power-on reset into its firmware once already.
            EXPECT_EQ(board().coproc.normal_boots(), 1 + c.coproc_resets);
            EXPECT_EQ(board().power_cycled, c.power_cycled);
            EXPECT_EQ(out.result.reason, c.mcu_reset || *c.power_cycled ? host_kernel::StopReason::Reset
                                                                          : host_kernel::StopReason::Requested);
            EXPECT_THAT(plain(out.log), Not(HasSubstr("CRASH")));
        },
        o);
}

// "hardware" has mcu_reset false and still ends in a reset, since the charger cuts the power.
// "dfu_917" expects 0 because only normal boots of the coprocessor are counted. Row names become
// part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, PowerReboot,
    ::testing::Values(RebootCase{"hardware", PowerRebootHardware, true, "system power reset by the charger", false, 0},
                      RebootCase{"normal", PowerRebootNormal, true, "", true, 1},
                      RebootCase{"normal_u5", PowerRebootNormalU5, true, "", true, 0},
                      RebootCase{"normal_917", PowerRebootNormal917, false, "", false, 1},
                      RebootCase{"dfu_917", PowerRebootDfu917, true, "", false, 0}),
    [](const ::testing::TestParamInfo<RebootCase>& i) { return std::string(i.param.name); });
