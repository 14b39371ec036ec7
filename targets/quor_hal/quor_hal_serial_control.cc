/*
 * Runs a service thread that alone changes who holds each serial port, so requests from different
 * threads are handled one after another. The public calls pack their arguments into a message,
 * queue it through send and block until the thread has run the matching handler and unlocked the
 * message's lock. The thread also moves the log: it leaves its port when a user acquires that port
 * and returns when the port is released. quor_hal_serial_control_init must run before ports are
 * acquired.
 */
#include "quor_hal_serial_control.h"

#include <quor/core/api_lock.h>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/message_queue.h>
#include <quor/core/thread.h>

namespace {

// The values index message_handlers, so the order here and in that table must match.
typedef enum {
    QuorHalSerialControlMessageTypeStop = 0,
    QuorHalSerialControlMessageTypeAcquire = 1,
    QuorHalSerialControlMessageTypeRelease = 2,
    QuorHalSerialControlMessageTypeIsInUse = 3,
    QuorHalSerialControlMessageTypeLogging = 4,
    QuorHalSerialControlMessageTypeMax = 5,
} QuorHalSerialControlMessageType;

struct QuorHalSerialControlLoggingArgs {
    QuorHalSerialId id;
    uint32_t baud;
};

// input and output point into the caller's stack or to a handle; they stay valid because send does
// not return before the handler is done.
struct QuorHalSerialControlMessage {
    QuorHalSerialControlMessageType type;
    QuorApiLock api_lock;
    void* input;
    void* output;
};

struct QuorHalSerialControl {
    QuorHalSerialHandle handles[QuorHalSerialIdMax];
    QuorMessageQueue* queue;
    QuorThread* thread;
    // The port wanted for logging, kept even while a user holds it, so release knows where to
    // restart the log.
    QuorHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    QuorLogHandler log_handler;
    // The port the log is running on now, or null while it is not running.
    QuorHalSerialHandle* log_serial;
};

QuorHalSerialControl* serial_control = nullptr;

// Waits as long as needed, so log output is not cut short; the logging thread is held up
// meanwhile.
void log_handler_callback(const uint8_t* data, size_t size, void* context) {
    auto* handle = static_cast<QuorHalSerialHandle*>(context);
    quor_hal_serial_tx(handle, data, size, 0xFFFFFFFFU);
}

void logging_stop() {
    if(!serial_control->log_serial) return;
    // The handler is removed before the port is shut down, otherwise a log line could reach a port
    // that is no longer initialized.
    quor_log_remove_handler(serial_control->log_handler);
    quor_hal_serial_deinit(serial_control->log_serial);
    serial_control->log_serial = nullptr;
}

void logging_start(QuorHalSerialHandle* handle) {
    // The port has to be initialized before the handler is added, as log output may arrive from
    // then on.
    quor_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
    serial_control->log_serial = handle;
    serial_control->log_handler.callback = log_handler_callback;
    serial_control->log_handler.context = handle;
    quor_log_add_handler(serial_control->log_handler);
}

// A port in use yields a null handle instead of waiting. The port is handed over uninitialized;
// the new holder calls quor_hal_serial_init itself.
bool handle_acquire(QuorHalSerialControlMessage* m) {
    QuorHalSerialId id = *static_cast<QuorHalSerialId*>(m->input);
    QuorHalSerialHandle* handle = &serial_control->handles[id];
    if(handle->in_use) {
        *static_cast<QuorHalSerialHandle**>(m->output) = nullptr;
        return true;
    }
    // The log must let go first, because its own init would make the holder's init fail a check.
    if(serial_control->log_serial == handle) logging_stop();
    handle->in_use = true;
    *static_cast<QuorHalSerialHandle**>(m->output) = handle;
    return true;
}

bool handle_release(QuorHalSerialControlMessage* m) {
    auto* handle = static_cast<QuorHalSerialHandle*>(m->input);
    // Shuts the port down for the holder, who must have initialized it and must not have called
    // deinit already.
    quor_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == serial_control->log_config_serial_id) logging_start(handle);
    return true;
}

bool handle_is_in_use(QuorHalSerialControlMessage* m) {
    QuorHalSerialId id = *static_cast<QuorHalSerialId*>(m->input);
    *static_cast<bool*>(m->output) = serial_control->handles[id].in_use;
    return true;
}

// Stores the new settings, then moves the log. If the chosen port is held by a user, the log stays
// off until handle_release starts it.
bool handle_logging(QuorHalSerialControlMessage* m) {
    auto* args = static_cast<QuorHalSerialControlLoggingArgs*>(m->input);
    serial_control->log_config_serial_id = args->id;
    serial_control->log_config_serial_baud_rate = args->baud;
    logging_stop();
    // QuorHalSerialIdMax fails the range test, which leaves logging off.
    if(args->id < QuorHalSerialIdMax && !serial_control->handles[args->id].in_use)
        logging_start(&serial_control->handles[args->id]);
    return true;
}

bool handle_stop(QuorHalSerialControlMessage* m) {
    (void)m;
    return false;
}

typedef bool (*MessageHandler)(QuorHalSerialControlMessage* message);
constexpr MessageHandler message_handlers[QuorHalSerialControlMessageTypeMax] = {
    handle_stop, handle_acquire, handle_release, handle_is_in_use, handle_logging,
};

int32_t serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    // After a stop the loop still empties the queue, so callers whose messages are already waiting
    // get their answer.
    while(running || quor_message_queue_get_count(serial_control->queue) > 0) {
        QuorHalSerialControlMessage m;
        quor_check(quor_message_queue_get(serial_control->queue, &m, QuorWaitForever) == QuorStatusOk);
        quor_check(m.type < QuorHalSerialControlMessageTypeMax);
        if(!message_handlers[m.type](&m)) running = false;
        // Unlocks only after the handler has finished, since the caller then reads the output and
        // frees the lock.
        if(m.api_lock) api_lock_unlock(m.api_lock);
    }
    return 0;
}

// Must not be called on the service thread: it would wait for a lock that only this thread opens.
// That is why the handlers call logging_start and logging_stop directly.
void send(QuorHalSerialControlMessageType type, void* input, void* output) {
    QuorHalSerialControlMessage m = {type, api_lock_alloc_locked(), input, output};
    quor_check(quor_message_queue_put(serial_control->queue, &m, QuorWaitForever) == QuorStatusOk);
    api_lock_wait_unlock_and_free(m.api_lock);
}

} // namespace

extern "C" {

void quor_hal_serial_control_init(void) {
    serial_control = static_cast<QuorHalSerialControl*>(quor_malloc(sizeof(QuorHalSerialControl)));
    for(int i = 0; i < QuorHalSerialIdMax; i++) {
        serial_control->handles[i].id = (QuorHalSerialId)i;
        serial_control->handles[i].in_use = false;
    }
    // No log port until the call at the end sets one.
    serial_control->log_config_serial_id = QuorHalSerialIdMax;
    serial_control->queue = quor_message_queue_alloc(8, sizeof(QuorHalSerialControlMessage));
    serial_control->thread = quor_thread_alloc_ex("SerialControlDriver", 768, serial_control_thread, nullptr);
    quor_thread_set_priority(serial_control->thread, QuorThreadPriorityHighest);
    quor_thread_start(serial_control->thread);
    // Comes last because it sends a message and waits, which needs the thread running.
    quor_hal_serial_control_set_logging_config(QuorHalSerialIdUsart6, 230400);
}

void quor_hal_serial_control_deinit(void) {
    if(!serial_control) return;
    send(QuorHalSerialControlMessageTypeStop, nullptr, nullptr);
    quor_thread_join(serial_control->thread);
}

QuorHalSerialHandle* quor_hal_serial_control_acquire(QuorHalSerialId id) {
    quor_check(serial_control);
    quor_check(id < QuorHalSerialIdMax);
    QuorHalSerialHandle* handle = nullptr;
    send(QuorHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

// The handle must come from quor_hal_serial_control_acquire and still be held.
void quor_hal_serial_control_release(QuorHalSerialHandle* handle) {
    quor_check(serial_control);
    quor_check(handle);
    quor_check(handle->in_use);
    send(QuorHalSerialControlMessageTypeRelease, handle, nullptr);
}

// A snapshot: another thread may take the port right after, so only the result of acquire decides.
bool quor_hal_serial_control_is_busy(QuorHalSerialId id) {
    quor_check(serial_control);
    quor_check(id < QuorHalSerialIdMax);
    bool in_use = false;
    send(QuorHalSerialControlMessageTypeIsInUse, &id, &in_use);
    return in_use;
}

void quor_hal_serial_control_set_logging_config(QuorHalSerialId id, uint32_t baud) {
    quor_check(id <= QuorHalSerialIdMax);
    quor_check(baud >= 9600 && baud <= 4000000U);
    quor_check(quor_hal_serial_is_baud_rate_supported(nullptr, baud));
    // Without the service the request is dropped, though the arguments have been checked by then.
    if(!serial_control) return;
    QuorHalSerialControlLoggingArgs args = {id, baud};
    send(QuorHalSerialControlMessageTypeLogging, &args, nullptr);
}
}
