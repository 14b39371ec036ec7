// The Power record as the service thread keeps it, and its messages.
#pragma once

#include "power.h"
#include "power_bat_cal.h"
#include "power_usb_pd.h"

#include <quor/core/api_lock.h>
#include <quor/core/event_loop.h>
#include <quor/core/message_queue.h>
#include <quor/core/pubsub.h>
#include <quor/core/semaphore.h>

extern "C" {

#define POWER_MESSAGE_QUEUE_SIZE 4
#define POWER_TICK_MS 1000
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200

typedef enum : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    QuorApiLock lock; // or null
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
        char* param_str_owned; // freed by the service
    };
} PowerMessage;

typedef struct {
    int charge_limit; // percent
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

struct Power {
    QuorEventLoop* event_loop;
    QuorMessageQueue* message_queue;
    QuorSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    QuorPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    const PowerBatCalibration* bat_cal;
    float charge_last;
    PowerSettings settings;
    // Periodic reads that failed in a row: the first is logged, the values
    // of the last good read stay.
    uint32_t read_failures;
};

Power* power_alloc(void);
[[noreturn]] void power_run(Power* power);
void power_publish_event(Power* power, PowerEventType type);

// The parts of the service, exposed for its tests.
void power_update_info(Power* power);
void power_process_battery_state(Power* power, uint8_t charge, bool is_charging);
}
