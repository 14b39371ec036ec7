// Power service: the record "power", its PowerEvent channel and its
// requests.
//
// The service thread "PowerSrv" owns the charger, the battery gauge and the
// USB PD sink. Once a second it reads the charger, smooths the battery
// voltage and the state of charge and keeps the battery state (Normal, Low,
// Critical); it reacts to USB power arriving or leaving, settles PD
// contracts, and carries out power-off and the reboot modes. Subscribers of
// the channel run on the publishing thread - the service's own - so a
// subscriber that blocks (the storage service's shutdown handler does)
// holds the service until it returns.
//
// Requests are messages to the service thread; calls that answer wait for
// it, so they must not be made from the service thread itself.
#pragma once

#include "power_usb_pd.h"

#include <bq25798/bq25798.h>
#include <quor/core/pubsub.h>

#include <cstdint>

extern "C" {

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum : uint8_t {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge; // percent
    int32_t current_battery; // mA, positive while charging
    uint32_t current_usb; // mA
    float voltage_battery; // mV, smoothed
    float voltage_usb; // mV
    float temperature_charger;
    float temperature_battery;
    uint32_t charge_ilim_usb; // mA
    uint32_t charge_ilim_battery; // mA
    uint32_t charge_level_limit; // percent
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAPS_MAX POWER_USB_PD_CAPS_MAX

// A capability of the source, as the sink keeps it.
typedef PowerUsbPdCap PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id; // the capability in use, 0 none
    uint32_t voltage_set; // mV
    uint32_t current_max; // mA
    uint32_t passive_mode_current; // mA
    PowerPdCap cap[POWER_PD_CAPS_MAX];
} PowerPdInfo;

// Thread entry of "PowerSrv": creates the service and runs its event loop
// for ever.
int32_t power_srv_app(void* context);

// The channel carrying PowerEvent. A null Power is a fatal check.
QuorPubSub* power_get_pubsub(Power* power);

// Publishes PowerEventShutdown on the caller's thread and returns once every
// subscriber has handled it (the storage service has synced its files by
// then). Power-off and the reboot modes do this before they cut power.
void power_publish_shutdown(Power* power);

// Whether the charger sees a battery (the front display powers the LED
// matrix only then).
bool power_is_battery_ready(Power* power);
// Loads a calibration file for the gauge in the service thread; returns
// at once (the path is copied).
void power_load_bat_cal(Power* power, const char* path);
// From the USB PD sink: a contract or a fallback is settled.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

// Power-off after the shutdown event: true once the charger has been told
// (with USB power present it cuts the battery when the cable leaves).
bool power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
bool power_is_usb_connected(Power* power);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_limit(Power* power, uint32_t limit);
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
void power_set_pd_mode(Power* power, uint32_t voltage_mv);

// "Normal", "Low", "Critical" or "Unknown".
const char* power_battery_state_text(PowerBatteryState state);
}
