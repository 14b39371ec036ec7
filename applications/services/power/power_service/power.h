// Power service: the record "power" and its PowerEvent channel.
//
// The service thread "PowerSrv" owns the charger, the battery gauge and the
// USB PD sink; other services only listen to its events. Subscribers of the
// channel run on the publishing thread, so a subscriber that blocks (the
// storage service's shutdown handler does) delays whoever publishes.
#pragma once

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

// Thread entry of "PowerSrv": creates the service and runs its event loop
// for ever.
int32_t power_srv_app(void* context);

// The channel carrying PowerEvent. A null Power is a fatal check.
QuorPubSub* power_get_pubsub(Power* power);

// Whether the battery is ready (present and usable). Blocks until the
// service answers; not from the service thread itself.
bool power_is_battery_ready(Power* power);

// Announces power-off: publishes PowerEventShutdown and returns once every
// subscriber has handled it (the storage service has synced its files by
// then). Power-off and the reboot modes call it before they cut power.
void power_publish_shutdown(Power* power);
}
