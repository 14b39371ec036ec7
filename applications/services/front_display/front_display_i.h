// The service record and its messages.
#pragma once

#include "front_display.h"

#include <power/power_service/power.h>
#include <quor/core/event_flag.h>
#include <quor/core/event_loop.h>
#include <quor/core/message_queue.h>
#include <quor/core/pubsub.h>

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageType;

typedef struct {
    QuorEventFlag* api_lock; // set once handled; null: nobody waits
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
} FrontDisplayMessage;

#define FRONT_DISPLAY_QUEUE_SIZE 8
#define FRONT_DISPLAY_FADE_STEP_MS 16
#define FRONT_DISPLAY_FADE_STEPS 12

struct FrontDisplaySrv {
    Power* power;
    QuorEventLoop* event_loop;
    QuorEventLoopTimer* transition_timer;
    QuorMessageQueue* message_queue;
    QuorPubSubSubscription* power_subscription;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    // The last start found the chain's transfers not ending. The rising edge
    // of the service's own power reset does not retry it; the line going low
    // (another circuit switching the display off) lets the next rise retry.
    bool start_failed;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    FrontDisplayBrightness brightness_override;
    FrontDisplayBrightness brightness_current;
    // Posts from interrupts and the power channel that found the queue full,
    // one bit per message type; handled with the next message.
    volatile uint32_t missed_posts;
    volatile bool missed_power_level;
};
