// "PowerSrv": start-up, the periodic update, the battery state machine, the
// charger interrupt, PD updates, the requests, power-off and the reboots.
#include "power_i.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor_hal/quor_hal.h>
#include <quor_hal/quor_hal_cortex.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_i2c.h>
#include <quor_hal/quor_hal_power.h>

#include <cmath>

#define TAG "Power"

namespace {

constexpr int kChargeLimitOff = 100;
// Below this the stored voltage is no usable average, so the filter restarts from the raw sample.
// The initial 0 takes that path on the first reading.
constexpr float kVoltageFilterFloorMv = 2500.0f;

struct FlagText {
    uint32_t flag;
    const char* text;
};

constexpr FlagText kFlagTexts[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

QuorHalI2cBusHandle* charger() { return &quor_hal_i2c_handle_1; }

// The charger's bus, held for one piece of work.
class ChargerBus {
public:
    // The destructor releases the bus, so an early return cannot leave it held. Scopes end before
    // calls that take the bus themselves, such as power_set_charger_enable.
    ChargerBus() { quor_hal_i2c_acquire(charger()); }
    ~ChargerBus() { quor_hal_i2c_release(charger()); }
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
};

// Termination is not counted: a full battery on the cable is reported as not charging, and
// is_full_charged covers it.
bool is_charging_stat(uint8_t chg) {
    return chg == Bq25798ChargerStatusChargeStatTrickle || chg == Bq25798ChargerStatusChargeStatPre ||
           chg == Bq25798ChargerStatusChargeStatFast || chg == Bq25798ChargerStatusChargeStatTaper ||
           chg == Bq25798ChargerStatusChargeStatTopOff;
}

// The first stages, trickle and pre-charge, are left out, so USB PD is not started until the
// battery has reached the fast stage or a later one.
bool starts_pd(uint8_t chg) {
    return chg == Bq25798ChargerStatusChargeStatFast || chg == Bq25798ChargerStatusChargeStatTaper ||
           chg == Bq25798ChargerStatusChargeStatTopOff || chg == Bq25798ChargerStatusChargeStatTermination;
}

void power_set_charger_enable(Power* power, bool enable) {
    QUOR_LOG_D(TAG, "Charger enable: %s", enable ? "true" : "false");
    // The wish is stored even without a charger; with one, the next good tick overwrites it with
    // what the chip reports.
    power->charger_enabled = enable;
    if(!power->state.charger_alive) return;
    ChargerBus bus;
    bq25798_charge_enable(charger(), enable);
}

// Hysteresis of 10 points keeps the charger from switching on and off around the limit. With a
// limit of 80, charging stops at 80 and resumes at 70; from 71 to 79 nothing changes. A limit of
// 10 or less is ignored, as its resume point would be 0 or below.
void power_limit_battery_charge(Power* power) {
    int limit = power->settings.charge_limit;
    if(limit == kChargeLimitOff || limit <= 10) return;
    if(power->info.charge >= limit) {
        QUOR_LOG_D(TAG, "Charge limit exceeded");
        power_set_charger_enable(power, false);
    } else if(power->info.charge <= limit - 10) {
        QUOR_LOG_D(TAG, "Discharge limit exceeded");
        power_set_charger_enable(power, true);
    }
}

void power_log_irq_flags(uint32_t flags) {
    QUOR_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for(const FlagText& f : kFlagTexts)
        if(flags & f.flag) QUOR_LOG_D(TAG, "%s", f.text);
}

// The pin's handler, in interrupt context: only wakes the loop.
void power_charger_isr(void* context) { quor_semaphore_release(static_cast<QuorSemaphore*>(context)); }

// The loop's side of the charger interrupt.
void power_charger_interrupt(QuorEventLoopObject* object, void* context) {
    (void)object;
    auto* power = static_cast<Power*>(context);
    // The event loop calls this when the semaphore is available, so taking it with no wait must
    // succeed. It holds at most 1, so several edges before this runs make one pass, which reads
    // whatever flags have gathered.
    quor_check(quor_semaphore_acquire(power->gpio_semaphore, 0) == QuorStatusOk);
    if(!power->state.charger_alive) return;
    ChargerBus bus;
    uint32_t flags = 0;
    Bq25798ChargerStatus status;
    if(!bq25798_get_charger_irq_flags(charger(), &flags) || !bq25798_get_charger_status(charger(), &status)) {
        QUOR_LOG_E(TAG, "Charger interrupt: charger read failed");
    } else {
        power_log_irq_flags(flags);
        if(flags & Bq25798ChargerFlagVbusPresent) {
            bool present = status.vbus_present;
            if(present) bq25798_set_input_current_limit(charger(), power->input_current_limit);
            if(present != power->state.usb_connected) power_publish_event(power, PowerEventUsbConnectionStateUpdate);
            power->state.usb_connected = present;
        }
    }
    bq25798_adc_enable(charger(), true);
}

// Runs on the loop thread, like the message and interrupt handlers, so they share the fields of
// Power without a lock.
void power_tick(void* context) { power_update_info(static_cast<Power*>(context)); }

// Records the new contract, may ask for a better one, and sets the charger's input limit. Voltage
// and current are in millivolts and milliamperes, hence the division by 1000 for the log.
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    QUOR_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage / 1000.0, current / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    QUOR_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number,
               caps.passive_mode_current / 1000.0);
    for(size_t i = 0; i < caps.cap_number && i < POWER_USB_PD_CAPS_MAX; i++) {
        const PowerUsbPdCap& c = caps.cap[i];
        if(c.is_fixed)
            QUOR_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", c.pdo_id, c.voltage_min / 1000.0, c.current_max / 1000.0);
        else
            QUOR_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", c.pdo_id, c.voltage_min / 1000.0, c.voltage_max / 1000.0,
                       c.current_max / 1000.0);
    }
    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage;
    pd.current_max = current;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = (uint8_t)(caps.cap_number < POWER_PD_CAPS_MAX ? caps.cap_number : POWER_PD_CAPS_MAX);
    for(size_t i = 0; i < POWER_PD_CAPS_MAX; i++) pd.cap[i] = caps.cap[i];
    // A source left at 5 V that offers more is asked for 9 V; its answer
    // comes back as another update.
    if(voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    power->input_current_limit = current;
    if(power->state.charger_alive) {
        ChargerBus bus;
        bq25798_set_input_current_limit(charger(), current);
    }
}

void power_handle_shutdown(Power* power, bool full_shutdown) {
    // Subscribers run now, on this thread: storage has synced when this
    // returns.
    power_publish_event(power, PowerEventShutdown);
    // Taken after the event, so subscribers do not run with the bus held.
    ChargerBus bus;
    bq25798_power_switch(charger(), full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware: {
        power_publish_event(power, PowerEventShutdown);
        {
            ChargerBus bus;
            bq25798_power_switch(charger(), Bq25798PowerReset);
        }
        // Gives the charger time to cut the power; the crash is reached only if it did not.
        quor_delay_ms(100);
        quor_crash("Should never happen");
    }
    case PowerRebootNormal:
        power_publish_event(power, PowerEventShutdown);
        // The 917 goes first, because nothing after quor_hal_power_reset is expected to run. The
        // case has no break for the same reason.
        quor_hal_power_reset_917(false);
        quor_hal_power_reset();
    case PowerRebootNormalU5:
        power_publish_event(power, PowerEventShutdown);
        quor_hal_power_reset();
    // The service goes on running and no shutdown event is published, unlike in the other modes.
    case PowerRebootNormal917: quor_hal_power_reset_917(false); break;
    case PowerRebootDfuU5:
        power_publish_event(power, PowerEventShutdown);
        quor_hal_deinit_early();
        quor_hal_cortex_jump(QuorHalCortexJumpDFU);
    case PowerRebootDfu917:
        power_publish_event(power, PowerEventShutdown);
        quor_hal_power_reset_917(true);
        break;
    default: quor_crash("Invalid reboot mode");
    }
}

// Runs on the loop thread for each queued request. The result pointers in m lead into the waiting
// caller's memory, which stays valid because power_call does not return before the unlock at the
// end.
void power_handle_message(Power* power, PowerMessage* m) {
    switch(m->type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(power, false);
        if(m->param_bool) *m->param_bool = power->state.charger_alive;
        break;
    case PowerMessageTypeReboot: power_handle_reboot(power, m->reboot_mode); break;
    case PowerMessageTypeGetInfo:
        quor_check(m->power_info);
        *m->power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        quor_check(m->param_bool);
        *m->param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        quor_check(m->param_bool);
        *m->param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        quor_check(m->param_bool);
        power_set_charger_enable(power, *m->param_bool);
        break;
    case PowerMessageTypeSetChargeLimit: break; // the limit stays where it is
    case PowerMessageTypeSetChargeCurrent:
        quor_check(m->param_int);
        power->charger_current_limit = (uint32_t)*m->param_int;
        if(power->state.charger_alive) {
            ChargerBus bus;
            bq25798_set_charge_current_limit(charger(), power->charger_current_limit);
        }
        break;
    case PowerMessageTypePdGetInfo:
        quor_check(m->pd_info);
        *m->pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        quor_check(m->param_int);
        // Dropped silently without a battery or before PD has started; the caller is not told.
        if(power->state.battery_ready && power->state.pd_initialized)
            power_usb_pd_request_power(power->usb_pd, (uint32_t)*m->param_int, 0);
        break;
    case PowerMessageTypeLoadBatCal: {
        quor_check(m->param_str_owned);
        PowerBatCalibration* cal = power_load_bat_calibration(m->param_str_owned);
        // A replaced calibration stays allocated: the built-in one lives in
        // flash, and a loaded one is replaced at most by another load.
        if(cal) power->bat_cal = cal;
        quor_free(m->param_str_owned);
        break;
    }
    case PowerMessageTypeUsbPdUpdate: power_handle_pd_update(power, m->pd_mode.voltage, m->pd_mode.current); break;
    default: quor_crash("Invalid power message");
    }
    // Must come after the last use of m's pointers: once unlocked, power_call frees the lock and
    // the caller's variables may be gone. Messages posted without a lock have it null from their
    // zero initialisation.
    if(m->lock) api_lock_unlock(m->lock);
}

void power_message_callback(QuorEventLoopObject* object, void* context) {
    (void)object;
    auto* power = static_cast<Power*>(context);
    PowerMessage m;
    quor_check(quor_message_queue_get(power->message_queue, &m, 0) == QuorStatusOk);
    power_handle_message(power, &m);
}

void power_post(Power* power, PowerMessage* m) {
    quor_check(power);
    // Waits without limit when the queue is full. On the service's own thread that would stop the
    // loop that empties the queue, so posts from there count on free space.
    quor_check(quor_message_queue_put(power->message_queue, m, QuorWaitForever) == QuorStatusOk);
}

// Posts `m` with a lock and waits until the service has handled it.
void power_call(Power* power, PowerMessage* m) {
    // Must not be reached from the service's thread, and so not from an event subscriber that runs
    // on it: the wait would block the loop that has to do the unlocking.
    m->lock = api_lock_alloc_locked();
    power_post(power, m);
    api_lock_wait_unlock_and_free(m->lock);
}

// A request whose data is one bool, given and answered.
bool power_call_bool(Power* power, PowerMessageType type, bool value = false) {
    PowerMessage m = {};
    m.type = type;
    // The parameter itself carries the request in and the answer out. It stays alive long enough
    // because power_call blocks until the handler is done.
    m.param_bool = &value;
    power_call(power, &m);
    return value;
}

void power_call_int(Power* power, PowerMessageType type, int32_t value) {
    PowerMessage m = {};
    m.type = type;
    m.param_int = &value;
    power_call(power, &m);
}

} // namespace

extern "C" {

const char* power_battery_state_text(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal: return "Normal";
    case PowerBatteryStateLow: return "Low";
    case PowerBatteryStateCritical: return "Critical";
    default: return "Unknown";
    }
}

Power* power_alloc(void) {
    auto* power = static_cast<Power*>(quor_malloc(sizeof(Power)));
    power->event_loop = quor_event_loop_alloc();
    power->message_queue = quor_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->gpio_semaphore = quor_semaphore_alloc(1, 0);
    power->input_current_limit = 500;
    power->charger_current_limit = 1500;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    // In use until the file queued by power_load_bat_cal below has been loaded, and kept if that
    // fails.
    power->bat_cal = power_get_crude_calibration();
    // Negative means no reading yet, so the first tick takes the computed charge unsmoothed.
    power->charge_last = -1.0f;
    power->settings.charge_limit = kChargeLimitOff;

    quor_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, QuorEventLoopEventIn,
                                            power_message_callback, power);
    QuorMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    quor_event_loop_subscribe_message_queue(power->event_loop, pd_queue, QuorEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    quor_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick, power);
    // Queues a message that is handled once power_run starts the loop, so nothing here waits for
    // the file. It needs the message queue allocated above.
    power_load_bat_cal(power, POWER_BAT_CAL_PATH);
    // Has to exist before the charger block below, which publishes the battery event.
    power->event_pubsub = quor_pubsub_alloc();

    QUOR_LOG_I(TAG, "Configuring interrupt source");
    quor_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, QuorEventLoopEventIn,
                                        power_charger_interrupt, power);
    quor_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    // From here the semaphore can be released, but its handler runs in the loop, after
    // charger_alive has been settled below.
    quor_hal_gpio_add_int_callback(&gpio_charger_int, power_charger_isr, power->gpio_semaphore);

    QUOR_LOG_I(TAG, "Initializing charger");
    {
        ChargerBus bus;
        power->state.charger_alive = bq25798_init(charger());
        if(power->state.charger_alive) {
            QUOR_LOG_I(TAG, "Charger is ready");
            // The reset comes first, so that it does not undo the configuration here and the
            // limits set at the end.
            bq25798_reset(charger());
            bq25798_set_cfg(charger());
        } else {
            QUOR_LOG_E(TAG, "Charger is absent");
        }

        // Zeroed so that an absent charger counts as no USB and no battery.
        Bq25798ChargerStatus status = {};
        // Without a charger nothing says there is a battery.
        if(power->state.charger_alive && !bq25798_get_charger_status(charger(), &status))
            QUOR_LOG_E(TAG, "Charger status read failed");
        power->state.usb_connected = status.vbus_present;
        if(status.vbat_present_stat) {
            power->state.battery_ready = true;
            power_publish_event(power, PowerEventBatteryPresent);
            QUOR_LOG_I(TAG, "Battery is present");
        } else {
            power->state.battery_ready = false;
            power_publish_event(power, PowerEventBatteryNotPresent);
            QUOR_LOG_I(TAG, "Battery is not present");
        }

        power->state.pd_initialized = false;
        power->info.voltage_battery = 0;
        if(power->state.charger_alive) {
            bq25798_set_charge_current_limit(charger(), power->charger_current_limit);
            bq25798_set_charge_voltage_limit(charger(), POWER_CHARGE_VOLTAGE_LIMIT_MV);
        }
    }
    return power;
}

void power_run(Power* power) {
    quor_check(power);
    // Clients reach the service through this record, so it is created when power_alloc has
    // finished. Requests posted from then on are handled in the loop below, which is never left.
    quor_record_create(RECORD_POWER, power);
    QUOR_LOG_I(TAG, "Running event loop");
    for(;;) quor_event_loop_run(power->event_loop);
}

void power_publish_event(Power* power, PowerEventType type) {
    quor_check(power);
    PowerEvent event = {.type = type};
    quor_pubsub_publish(power->event_pubsub, &event);
}

// Reads the charger as a whole, then derives the info from the readings and publishes changes in
// battery presence, charging and charge level. Bus access ends before the processing, as the
// charge limit may take the bus again.
void power_update_info(Power* power) {
    quor_check(power);
    // Nothing to read from a charger that never answered.
    if(!power->state.charger_alive) return;

    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    bool ok;
    bool enabled = power->charger_enabled;
    {
        ChargerBus bus;
        // The three reads count as one: && stops at the first failure, and status, fault and adc,
        // which start uninitialised, are used just when all of them succeeded.
        ok = bq25798_get_charger_status(charger(), &status) && bq25798_get_charger_fault(charger(), &fault) &&
             bq25798_get_adc_values(charger(), &adc);
        if(ok) enabled = bq25798_is_charge_enabled(charger());
    }
    // A bus error costs this tick, not the device: the last values stay.
    if(!ok) {
        if(power->read_failures++ == 0) QUOR_LOG_E(TAG, "Charger read failed, keeping the last values");
        return;
    }
    if(power->read_failures) {
        QUOR_LOG_I(TAG, "Charger answers again after %lu failed reads", (unsigned long)power->read_failures);
        power->read_failures = 0;
    }
    PowerInfo& info = power->info;
    info.debug.charger_status = status;
    info.debug.charger_fault = fault;
    power->charger_enabled = enabled;

    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish_event(power, PowerEventBatteryPresent);
        QUOR_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish_event(power, PowerEventBatteryNotPresent);
        QUOR_LOG_I(TAG, "Battery is not present");
    }

    power->state.usb_connected = status.vbus_present;

    // Exponential filter with weight 0.1: a held 3800 mV and a sample of 3900 mV give 0.9 * 3800 +
    // 0.1 * 3900 = 3810. The charge estimate below uses the raw sample instead.
    if(info.voltage_battery < kVoltageFilterFloorMv)
        info.voltage_battery = adc.bat_v;
    else
        info.voltage_battery = 0.9f * info.voltage_battery + 0.1f * adc.bat_v;

    bool charging = is_charging_stat(status.chg_stat);
    if(charging != info.is_charging) {
        info.is_charging = charging;
        power_publish_event(power, PowerEventChargingStateUpdate);
    }

    float c = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    // Smooths the estimate and lets it move one way at a time: up while current flows into the
    // battery, down otherwise. From 50, an estimate of 70 gives 0.95 * 50 + 0.05 * 70 = 51 when
    // charging and stays 50 when not; an estimate of 30 gives 49 when discharging and stays 50
    // when charging.
    if(power->charge_last < 0) {
        power->charge_last = c;
    } else if(adc.bat_i > 0) {
        // Charging: the shown charge may only rise.
        if(power->charge_last < c) power->charge_last = 0.95f * power->charge_last + 0.05f * c;
    } else if(power->charge_last >= c) {
        power->charge_last = 0.95f * power->charge_last + 0.05f * c;
    }

    uint8_t charge = (uint8_t)roundf(power->charge_last);
    // Compared in whole percent, so small steps of the filter publish nothing. The charge limit is
    // checked here too, which means it acts when the percentage changes.
    if(charge != info.charge) {
        info.charge = charge;
        power_publish_event(power, PowerEventChargeAmountUpdate);
        power_limit_battery_charge(power);
    }

    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;
    info.charge_level_limit = (uint32_t)power->settings.charge_limit;

    // Happens once: nothing in the service clears the flag after this. Until it is set, the
    // message handlers request no voltage from the source.
    if(starts_pd(status.chg_stat) && !power->state.pd_initialized) {
        QUOR_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_process_battery_state(power, info.charge, info.is_charging);
}

// Hysteresis while not charging: Normal turns Low at 11 and Critical at 1; Critical returns to Low
// above 8, and both return to Normal above 18. At 15, Normal stays Normal and Low stays Low, so
// small swings around a threshold cause no events. Charging gives Normal at any charge.
void power_process_battery_state(Power* power, uint8_t charge, bool is_charging) {
    PowerBatteryState next = power->battery_state;
    if(is_charging) {
        next = PowerBatteryStateNormal;
    } else {
        switch(power->battery_state) {
        case PowerBatteryStateNormal:
            if(charge <= 1) next = PowerBatteryStateCritical;
            else if(charge <= 11) next = PowerBatteryStateLow;
            break;
        case PowerBatteryStateLow:
            if(charge > 18) next = PowerBatteryStateNormal;
            else if(charge <= 1) next = PowerBatteryStateCritical;
            break;
        case PowerBatteryStateCritical:
            if(charge > 18) next = PowerBatteryStateNormal;
            else if(charge > 8) next = PowerBatteryStateLow;
            break;
        }
    }
    if(next == power->battery_state) return;
    QUOR_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_text(power->battery_state),
               power_battery_state_text(next));
    // The event values must lie in Start/Stop pairs in the order of the battery states: a state
    // with value 1 adds 2 and lands on the second pair. The old state stops before the new one
    // starts.
    power_publish_event(power, (PowerEventType)(PowerEventBatteryNormalStop + 2 * power->battery_state));
    power->battery_state = next;
    power_publish_event(power, (PowerEventType)(PowerEventBatteryNormalStart + 2 * next));
}

int32_t power_srv_app(void* context) {
    (void)context;
    power_run(power_alloc());
}

QuorPubSub* power_get_pubsub(Power* power) {
    quor_check(power);
    return power->event_pubsub;
}

// Publishes on the caller's thread and does not switch anything off; power_off goes through the
// queue and does both.
void power_publish_shutdown(Power* power) { power_publish_event(power, PowerEventShutdown); }

bool power_is_battery_ready(Power* power) { return power_call_bool(power, PowerMessageTypeIsBatteryReady); }

void power_load_bat_cal(Power* power, const char* path) {
    quor_check(path);
    PowerMessage m = {};
    m.type = PowerMessageTypeLoadBatCal;
    // Copied because the request has no lock: the caller may drop its path before the service
    // reads it. The message handler frees the copy.
    m.param_str_owned = quor_strdup(path);
    power_post(power, &m);
}

// Posted without waiting for an answer, so it can be called on the service's own thread while the
// queue has room.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    PowerMessage m = {};
    m.type = PowerMessageTypeUsbPdUpdate;
    m.pd_mode.voltage = voltage_mv;
    m.pd_mode.current = current_ma;
    power_post(power, &m);
}

bool power_off(Power* power) { return power_call_bool(power, PowerMessageTypeOff); }

// Returns just for the modes that restart the 917 alone, where the handler reaches its unlock.
void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage m = {};
    m.type = PowerMessageTypeReboot;
    m.reboot_mode = mode;
    power_call(power, &m);
}

bool power_is_usb_connected(Power* power) { return power_call_bool(power, PowerMessageTypeIsUsbConnected); }

void power_charge_enable(Power* power, bool enable) { power_call_bool(power, PowerMessageTypeChargeEnable, enable); }

void power_set_charge_limit(Power* power, uint32_t limit) {
    power_call_int(power, PowerMessageTypeSetChargeLimit, (int32_t)limit);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    power_call_int(power, PowerMessageTypeSetChargeCurrent, (int32_t)current_ma);
}

// The service copies the whole struct between ticks, so a caller does not see a half-updated one.
void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage m = {};
    m.type = PowerMessageTypeGetInfo;
    m.power_info = info;
    power_call(power, &m);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    PowerMessage m = {};
    m.type = PowerMessageTypePdGetInfo;
    m.pd_info = info;
    power_call(power, &m);
}

// Returns when the request has been handled, not when the source has agreed; a new contract
// arrives later as a PD update.
void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    power_call_int(power, PowerMessageTypePdRequest, (int32_t)voltage_mv);
}
}
