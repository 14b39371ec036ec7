#include "power_i.h"

#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>

#define TAG "Power"

Power* power_alloc(void) {
    auto* power = static_cast<Power*>(quor_malloc(sizeof(Power)));
    power->event_loop = quor_event_loop_alloc();
    power->event_pubsub = quor_pubsub_alloc();
    // Until the charger driver runs here, the board's battery counts as
    // fitted and ready.
    power->state.battery_ready = true;
    return power;
}

void power_run(Power* power) {
    quor_check(power);
    quor_record_create(RECORD_POWER, power);
    QUOR_LOG_I(TAG, "Running event loop");
    for(;;) quor_event_loop_run(power->event_loop);
}

void power_publish_event(Power* power, PowerEventType type) {
    quor_check(power);
    PowerEvent event = {.type = type};
    quor_pubsub_publish(power->event_pubsub, &event);
}

extern "C" {

int32_t power_srv_app(void* context) {
    (void)context;
    power_run(power_alloc());
}

QuorPubSub* power_get_pubsub(Power* power) {
    quor_check(power);
    return power->event_pubsub;
}

bool power_is_battery_ready(Power* power) {
    quor_check(power);
    return power->state.battery_ready;
}

void power_publish_shutdown(Power* power) { power_publish_event(power, PowerEventShutdown); }
}
