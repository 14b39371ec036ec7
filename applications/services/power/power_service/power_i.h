// The Power record as the service thread keeps it.
#pragma once

#include "power.h"

#include <quor/core/event_loop.h>
#include <quor/core/pubsub.h>

struct Power {
    QuorEventLoop* event_loop;
    QuorPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
};

Power* power_alloc(void);
[[noreturn]] void power_run(Power* power);
void power_publish_event(Power* power, PowerEventType type);
