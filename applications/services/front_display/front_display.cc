/*
 * All display state belongs to one event loop thread. Public calls, the power line, the power
 * service and the transfer interrupt only post messages, and the loop handles them one at a time.
 * A frame is copied into last_frame and sent at once if the hardware runs and no transfer is under
 * way; otherwise need_update keeps it for later. The end of a transfer comes back as a message,
 * which clears send_in_progress and lets waiting changes go out. Fades run from a timer on the
 * same loop, so they need no lock against the message handlers.
 */
#include "front_display_driver.h"
#include "front_display_i.h"
#include "front_display_scan.h"

#include <quor/core/api_lock.h>
#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <quor_hal/quor_hal_display_power.h>

#include <cstring>

#define TAG "FrontDisplaySrv"

#define FRONT_DISPLAY_POWER_SETTLE_MS 50
#define FRONT_DISPLAY_START_SETTLE_MS 5

namespace {

// Blocks until the queue has room, so it must not be called on the service thread: only that
// thread empties the queue, and it would wait for itself.
void post_wait(FrontDisplaySrv* srv, const FrontDisplayMessage& msg) {
    quor_check(quor_message_queue_put(srv->message_queue, &msg, QuorWaitForever) == QuorStatusOk);
}

// From interrupts and other threads' callbacks, which cannot wait for room.
// A post that does not fit is remembered, so a lost transfer end or power
// edge cannot leave the service waiting for ever.
void post_nowait(FrontDisplaySrv* srv, FrontDisplayMessageType type, bool level = false) {
    FrontDisplayMessage msg = {};
    msg.type = type;
    if(quor_message_queue_put(srv->message_queue, &msg, 0) == QuorStatusOk) return;
    // The bits are changed by read, modify and write from several contexts and cleared by the
    // service thread; without the critical section an update could be lost.
    quor::CriticalSection cs;
    if(type == FrontDisplayMessageTypeOn || type == FrontDisplayMessageTypeOff) {
        // Only the line's latest level matters.
        srv->missed_posts = srv->missed_posts & ~((1U << FrontDisplayMessageTypeOn) | (1U << FrontDisplayMessageTypeOff));
        srv->missed_power_level = level;
    }
    // One bit per type, so repeated misses merge. A missed On followed by a missed Off leaves just
    // the Off bit and level false.
    srv->missed_posts = srv->missed_posts | (1U << type);
}

void power_line_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    bool level = quor_hal_display_power_pin_read();
    post_nowait(srv, level ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff, level);
}

void power_event_callback(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    auto* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventBatteryPresent) post_nowait(srv, FrontDisplayMessageTypeBatteryReady);
}

// Called by the driver's DMA interrupt, once the start-up frames have been counted off.
void transfer_done_callback(void* context) {
    post_nowait(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// While blanked, the level reached by the fade counts, so a brightness change or a restart does
// not light a darkened display.
FrontDisplayBrightness front_display_get_brightness(FrontDisplaySrv* srv) {
    return srv->is_blanked ? srv->brightness_current : srv->brightness_override;
}

void front_display_stop(FrontDisplaySrv* srv) {
    (void)srv;
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// False, with the hardware stopped again, when the chain's transfers never
// end: the display stays off and the service keeps answering.
bool front_display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    bool started = front_display_driver_init(front_display_get_brightness(srv));
    if(started) {
        // Must follow the driver's init, which clears the driver's whole state, callback included.
        front_display_driver_set_update_callback(transfer_done_callback, srv);
        // The scan has to run before the driver starts, because the start-up frames are armed to
        // go out at the scan's synchronisation point.
        front_display_scan_start();
        started = front_display_driver_start();
    }
    if(!started) {
        QUOR_LOG_E(TAG, "LED driver transfers do not end: display off");
        front_display_stop(srv);
        return false;
    }
    quor_delay_ms(FRONT_DISPLAY_START_SETTLE_MS);
    return true;
}

void front_display_power_reset(void) {
    // The line's interrupt is off while the service switches the power itself; otherwise its own
    // off and on could come back as power messages. The two delays hold the service thread for 100
    // ms.
    quor_hal_display_power_pin_interrupt_disable();
    quor_hal_display_power_disable();
    quor_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);
    quor_hal_display_power_enable();
    quor_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);
    quor_hal_display_power_pin_interrupt_enable();
}

// Call only when enabled and with no transfer under way: the driver encodes into the buffer that
// the DMA reads. last_frame itself may change as soon as this returns, since the stream is a
// separate copy.
void send_last_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

void turn_on(FrontDisplaySrv* srv) {
    // After a failed start nothing is tried again until an Off message clears start_failed, so
    // repeated On messages do not repeat the reset and its timeouts.
    if(srv->enabled || srv->start_failed) return;
    front_display_power_reset();
    if(!front_display_start(srv)) {
        srv->start_failed = true;
        return;
    }
    srv->enabled = true;
    // Makes the message callback send the kept frame right after this message, without waiting for
    // a new draw.
    srv->need_update = true;
}

void drop_power_subscription(FrontDisplaySrv* srv) {
    // May be called repeatedly: the pointer is cleared after the first time.
    if(!srv->power_subscription) return;
    quor_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
    srv->power_subscription = nullptr;
}

void transition_timer_callback(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    int step = srv->brightness_override / FRONT_DISPLAY_FADE_STEPS;
    // Integer division gives 0 when the brightness is below the number of steps, and the fade
    // would never move.
    if(step < 1) step = 1;
    // The direction is chosen afresh at every step, which is how a blanking change turns a running
    // fade around.
    if(srv->is_blanked) {
        if(srv->brightness_current == 0) {
            quor_event_loop_timer_stop(srv->transition_timer);
            return;
        }
        step = -step;
    } else if(srv->brightness_current >= srv->brightness_override) {
        quor_event_loop_timer_stop(srv->transition_timer);
        return;
    }
    // Computed as int because the brightness is an unsigned byte: 3 - 5 must become -2 and be
    // clamped to 0, not wrap to 254.
    int next = srv->brightness_current + step;
    if(next < 0) next = 0;
    if(next > 100) next = 100;
    srv->brightness_current = (FrontDisplayBrightness)next;
    front_display_driver_set_brightness(srv->brightness_current);
    srv->need_update = true;
    // Sent now, not only with the next message: an idle GUI sends none, and
    // the fade would stand still.
    if(srv->enabled && !srv->send_in_progress) send_last_frame(srv);
}

void handle_blanking(FrontDisplaySrv* srv, bool blanked) {
    // A repeated request must not restart the fade from its beginning.
    if(blanked == srv->is_blanked) return;
    srv->is_blanked = blanked;
    // A running fade turns around by itself at its next step.
    if(quor_event_loop_timer_is_running(srv->transition_timer)) return;
    // Brightness messages do not touch brightness_current, so it may be out of date when no fade
    // runs. After a change from 100 to 40, the fade to black starts at 40.
    srv->brightness_current = blanked ? srv->brightness_override : 0;
    quor_event_loop_timer_start(srv->transition_timer, FRONT_DISPLAY_FADE_STEP_MS);
}

void handle_message(FrontDisplaySrv* srv, const FrontDisplayMessage& msg) {
    switch(msg.type) {
    case FrontDisplayMessageTypeDraw:
        quor_assert(msg.frame_buffer);
        // The frame is dropped but its sender is still released, because the message callback
        // unlocks after any handled message. The fade goes on with the frame kept before.
        if(srv->is_blanked) break;
        memcpy(srv->last_frame, msg.frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if(srv->enabled && !srv->send_in_progress)
            send_last_frame(srv);
        else
            srv->need_update = true;
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        // A sleep request leaves the power on until a transfer end arrives here.
        if(srv->power_off_pending) {
            quor_hal_display_power_disable();
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeBrightness:
        srv->brightness_override = msg.brightness;
        front_display_driver_set_brightness(front_display_get_brightness(srv));
        // The new table takes effect only when a frame is encoded, so the kept frame has to be
        // sent again.
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking: handle_blanking(srv, msg.bool_param); break;
    case FrontDisplayMessageTypeSleep:
        if(msg.bool_param) {
            // A stopped display has no transfer whose end could carry out the power cut.
            if(!srv->enabled) break;
            // The kept picture is lost here, so after waking the matrix has nothing but black to
            // show until the next draw.
            memset(srv->last_frame, 0, sizeof srv->last_frame);
            srv->need_update = true;
            front_display_scan_output_enable(false);
            srv->power_off_pending = true;
        } else {
            quor_hal_display_power_enable();
            // A wake that comes before the transfer end also cancels the pending cut.
            srv->power_off_pending = false;
        }
        break;
    case FrontDisplayMessageTypeOn: turn_on(srv); break;
    case FrontDisplayMessageTypeOff:
        // Stopped only if started: the channels of a stopped display may be
        // someone else's by now.
        if(srv->enabled) front_display_stop(srv);
        srv->enabled = false;
        // The stopped transfer will not report its end; left set, this flag would block every send
        // after the next start.
        srv->send_in_progress = false;
        srv->start_failed = false;
        break;
    case FrontDisplayMessageTypeBatteryReady:
        drop_power_subscription(srv);
        turn_on(srv);
        break;
    default: quor_crash("Unknown front display message");
    }
}

void handle_missed_posts(FrontDisplaySrv* srv) {
    uint32_t missed;
    bool level;
    {
        // Only the copy and reset happen inside the critical section, as handling a message can
        // take many milliseconds.
        quor::CriticalSection cs;
        missed = srv->missed_posts;
        level = srv->missed_power_level;
        srv->missed_posts = 0;
    }
    FrontDisplayMessage msg = {};
    // The power line comes last so that it has the final word: if BatteryReady and Off were both
    // missed, the display may start but is then stopped.
    const FrontDisplayMessageType order[] = {FrontDisplayMessageTypeDrawEnd, FrontDisplayMessageTypeBatteryReady};
    for(FrontDisplayMessageType t : order)
        if(missed & (1U << t)) {
            msg.type = t;
            handle_message(srv, msg);
        }
    if(missed & ((1U << FrontDisplayMessageTypeOn) | (1U << FrontDisplayMessageTypeOff))) {
        msg.type = level ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
        handle_message(srv, msg);
    }
}

void message_queue_callback(QuorEventLoopObject* object, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    quor_check(object == srv->message_queue);
    FrontDisplayMessage msg;
    // Takes one message per call and does not wait.
    if(quor_message_queue_get(srv->message_queue, &msg, 0) == QuorStatusOk) {
        handle_message(srv, msg);
        // Only after handling, since the sender may then overwrite the frame buffer and free the
        // lock. Messages without a waiting sender carry no lock.
        if(msg.api_lock) api_lock_unlock(msg.api_lock);
    }
    // A post is refused when the queue is full, so messages still queued bring the loop back here
    // to pick it up.
    handle_missed_posts(srv);
    // Deferred work leaves here: frames that arrived during a transfer, brightness changes and the
    // first frame after a start.
    if(srv->enabled && !srv->send_in_progress && srv->need_update) send_last_frame(srv);
}

FrontDisplaySrv* front_display_alloc(void) {
    auto* srv = static_cast<FrontDisplaySrv*>(quor_malloc(sizeof(FrontDisplaySrv)));
    srv->brightness_override = 100;
    srv->event_loop = quor_event_loop_alloc();
    srv->transition_timer =
        quor_event_loop_timer_alloc(srv->event_loop, transition_timer_callback, QuorEventLoopTimerTypePeriodic, srv);
    srv->message_queue = quor_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    quor_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, QuorEventLoopEventIn,
                                            message_queue_callback, srv);

    srv->power = static_cast<Power*>(quor_record_open(RECORD_POWER));
    quor_hal_display_power_pin_init();
    quor_hal_display_power_enable();
    quor_hal_display_power_pin_attach_callback(power_line_callback, srv);
    quor_delay_ms(FRONT_DISPLAY_POWER_SETTLE_MS);

    // Subscribing before asking closes a gap: a battery event between the two lines is queued, not
    // lost. If the display was started here as well, turn_on ignores that message.
    srv->power_subscription = quor_pubsub_subscribe(power_get_pubsub(srv->power), power_event_callback, srv);
    if(power_is_battery_ready(srv->power)) {
        // Started without a power reset, because the supply was switched on and given time to
        // settle just above.
        srv->enabled = front_display_start(srv);
        srv->start_failed = !srv->enabled;
        drop_power_subscription(srv);
    }

    // Published last, so clients that open the record find the queue and event loop in place.
    quor_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

void post_value(FrontDisplaySrv* srv, FrontDisplayMessageType type, bool value) {
    quor_assert(srv);
    FrontDisplayMessage msg = {};
    msg.type = type;
    msg.bool_param = value;
    post_wait(srv, msg);
}

} // namespace

extern "C" {

int32_t front_display_srv(void* arg) {
    (void)arg;
    FrontDisplaySrv* srv = front_display_alloc();
    QUOR_LOG_I(TAG, "Front Display Service started");
    quor_event_loop_run(srv->event_loop);
    return 0;
}

// The message carries only a pointer, so the caller waits until the service has handled it.
// Calling this on the service thread would wait for ever.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    quor_assert(srv);
    quor_assert(frame_buffer);
    FrontDisplayMessage msg = {};
    msg.api_lock = api_lock_alloc_locked();
    msg.type = FrontDisplayMessageTypeDraw;
    msg.frame_buffer = frame_buffer;
    post_wait(srv, msg);
    api_lock_wait_unlock_and_free(msg.api_lock);
}

// Returns once the message is queued; the brightness changes later, in order with frames and other
// requests.
void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness) {
    quor_assert(srv);
    FrontDisplayMessage msg = {};
    msg.type = FrontDisplayMessageTypeBrightness;
    msg.brightness = brightness;
    post_wait(srv, msg);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked) {
    post_value(srv, FrontDisplayMessageTypeBlanking, blanked);
}

void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep) { post_value(srv, FrontDisplayMessageTypeSleep, sleep); }
}
