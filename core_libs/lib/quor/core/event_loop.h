// QuorEventLoop: the single-threaded dispatcher every service thread runs.
// It sleeps on its owner's task notification until a subscribed object
// becomes ready, a timer or the tick is due, custom event bits arrive, a
// deferred call is queued, or a stop is requested. One readiness event is
// handled per pass, so nothing starves the timers.
#pragma once

#include "core_defines.h"
#include "event_loop_link.h"
#include "message_queue.h"
#include "semaphore.h"
#include "stream_buffer.h"
#include "thread.h"

extern "C" {

typedef struct QuorEventLoop QuorEventLoop;
typedef struct QuorEventLoopTimer QuorEventLoopTimer;

typedef void (*QuorEventLoopEventCallback)(QuorEventLoopObject* object, void* context);
typedef void (*QuorEventLoopTimerCallback)(void* context);
typedef void (*QuorEventLoopTickCallback)(void* context);
typedef void (*QuorEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*QuorEventLoopPendingCallback)(void* context);

typedef enum {
    QuorEventLoopFlagEvent = (1 << 0),
    QuorEventLoopFlagStop = (1 << 1),
    QuorEventLoopFlagTimer = (1 << 2),
    QuorEventLoopFlagPending = (1 << 3),
    QuorEventLoopFlagCustom = (1 << 4),
    QuorEventLoopFlagAll = 0x1F,
} QuorEventLoopFlag;

typedef enum {
    QuorEventLoopStateStopped = 0,
    QuorEventLoopStateRunning = 1,
} QuorEventLoopState;

typedef enum {
    QuorEventLoopTimerTypeOnce = 0,
    QuorEventLoopTimerTypePeriodic = 1,
} QuorEventLoopTimerType;

QuorEventLoop* quor_event_loop_alloc(void);
void quor_event_loop_free(QuorEventLoop* instance);
void quor_event_loop_run(QuorEventLoop* instance);
void quor_event_loop_stop(QuorEventLoop* instance);
QuorEventLoopState quor_event_loop_get_state(QuorEventLoop* instance);

void quor_event_loop_tick_set(QuorEventLoop* instance, uint32_t interval, QuorEventLoopTickCallback callback,
                              void* context);
void quor_event_loop_set_custom_event(QuorEventLoop* instance, uint32_t events);
void quor_event_loop_set_custom_event_callback(QuorEventLoop* instance, QuorEventLoopCustomCallback callback,
                                               void* context);
// Runs callback(context) on the loop's thread at its next pass. Any thread
// (not interrupts: it allocates).
void quor_event_loop_pend_callback(QuorEventLoop* instance, QuorEventLoopPendingCallback callback, void* context);

void quor_event_loop_subscribe_message_queue(QuorEventLoop* instance, QuorMessageQueue* message_queue,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context);
void quor_event_loop_subscribe_semaphore(QuorEventLoop* instance, QuorSemaphore* semaphore, QuorEventLoopEvent event,
                                         QuorEventLoopEventCallback callback, void* context);
void quor_event_loop_subscribe_stream_buffer(QuorEventLoop* instance, QuorStreamBuffer* stream_buffer,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context);
void quor_event_loop_unsubscribe(QuorEventLoop* instance, QuorEventLoopObject* object);

QuorEventLoopTimer* quor_event_loop_timer_alloc(QuorEventLoop* instance, QuorEventLoopTimerCallback callback,
                                                QuorEventLoopTimerType type, void* context);
void quor_event_loop_timer_free(QuorEventLoopTimer* timer);
void quor_event_loop_timer_start(QuorEventLoopTimer* timer, uint32_t interval);
void quor_event_loop_timer_restart(QuorEventLoopTimer* timer);
void quor_event_loop_timer_stop(QuorEventLoopTimer* timer);
uint32_t quor_event_loop_timer_get_remaining_time(const QuorEventLoopTimer* timer);
uint32_t quor_event_loop_timer_get_interval(const QuorEventLoopTimer* timer);
bool quor_event_loop_timer_is_running(const QuorEventLoopTimer* timer);
}
