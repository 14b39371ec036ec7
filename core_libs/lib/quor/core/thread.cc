/*
 * Runs threads on top of FreeRTOS tasks and tracks each through Stopped, Starting, Running and
 * Stopping. Starting creates the task, whose body runs the callback, flushes its output, puts
 * itself in the reclaim queue and suspends. Another thread must be running quor_thread_scrub,
 * which deletes the finished task and marks it Stopped; join waits for that state, and free
 * requires it. quor_thread_init has to create the queue before any thread finishes. The file also
 * holds per-thread flags, built on task notifications, and line-buffered output.
 */
#include "thread.h"

#include "check.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "quor_string.h"

#include <cstring>
#include <kernel/rtos.h>
#include <quor_hal/quor_hal_memory.h>

#define TAG "QuorThread"

namespace {

// The task-local slot that holds the QuorThread pointer; it is how a running task finds its own
// thread object.
constexpr BaseType_t kThreadLocalSlot = 1;
// FreeRTOS stream buffers block on notification index 0, so flags use a separate index to keep the
// two from waking each other.
constexpr UBaseType_t kThreadFlagsNotifyIndex = 1;
// Equals 0xFFFF stack words of 4 bytes, the unit in which quor_thread_start passes the depth.
constexpr uint32_t kMaxStackSize = 0x3FFFC;
// If 8 finished threads are already queued, the next one blocks in the put until quor_thread_scrub
// takes one out.
constexpr uint32_t kReclaimQueueLength = 8;

struct QuorThreadStdout {
    QuorThreadStdoutWriteCallback write_callback;
    QuorString* buffer;
    void* context;
};

struct QuorThreadStdin {
    QuorThreadStdinReadCallback read_callback;
    QuorString* unread_buffer;
    void* context;
};

} // namespace

struct QuorThread {
    StaticTask_t container; // first: the kernel handle is the thread's address
    StackType_t* stack_buffer;
    // Volatile because quor_thread_join polls it while other threads change it.
    volatile QuorThreadState state;
    int32_t ret;
    QuorThreadCallback callback;
    void* context;
    QuorThreadStateCallback state_callback;
    void* state_context;
    QuorThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    QuorThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    QuorThreadStdout output;
    QuorThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

QuorMessageQueue* thread_reclaim_queue = nullptr;

// Stores the state before calling back, so the callback already sees the new value. It runs on the
// thread making the change: the starter for Starting, the thread itself for Running and Stopping,
// and the scrubbing thread for Stopped.
void set_state(QuorThread* thread, QuorThreadState state) {
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Sets what both kinds of allocation share. state is not written, so the setters called right
// after it pass check_stopped only if zeroed memory reads as QuorThreadStateStopped.
void common_init(QuorThread* thread) {
    thread->output.buffer = quor_string_alloc();
    thread->input.unread_buffer = quor_string_alloc();
    const char* appid = "driver";
    // Before the scheduler runs there is no current thread to inherit from, and the appid stays
    // \"driver\". Later the creator's appid is copied, or \"unknown\" if it has none.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        QuorThread* parent = quor_thread_get_current();
        appid = parent && parent->appid ? parent->appid : "unknown";
    }
    thread->appid = quor_strdup(appid);
    thread->priority = QuorThreadPriorityNormal;
    switch(quor_hal_memory_get_heap_track_mode()) {
    case QuorHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    // Tracing is inherited from the creating thread, so switching it on for one thread covers the
    // threads it starts in turn.
    case QuorHalMemoryHeapTrackModeTree: {
        QuorThread* parent = quor_thread_get_current();
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    }
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

void check_stopped(QuorThread* thread) {
    quor_check(thread);
    quor_check(thread->state == QuorThreadStateStopped);
}

// Stores its own copy, so the caller's string may go away afterwards; null clears the slot. The
// old string is freed first, so text must not point into it.
void replace_text(char** slot, const char* text) {
    if(*slot) quor_free(*slot);
    *slot = text ? quor_strdup(text) : nullptr;
}

size_t stdout_write(QuorThread* thread, const char* data, size_t size) {
    if(thread && thread->output.write_callback)
        thread->output.write_callback(data, size, thread->output.context);
    else
        quor_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    return size;
}

void stdout_flush(QuorThread* thread) {
    QuorString* buffer = thread->output.buffer;
    if(quor_string_size(buffer) > 0) {
        stdout_write(thread, quor_string_get_cstr(buffer), quor_string_size(buffer));
        // Empties the buffer for the next line and releases any heap memory that a long line had
        // claimed.
        quor_string_reset(buffer);
    }
}

void quor_thread_body(void* parameter) {
    quor_check(parameter);
    // The slot must be empty on entry and is filled before any other code runs, since
    // quor_thread_get_current depends on it.
    quor_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadLocalSlot) == nullptr);
    auto* thread = static_cast<QuorThread*>(parameter);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadLocalSlot, thread);

    quor_check(thread->state == QuorThreadStateStarting);
    set_state(thread, QuorThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    // Service threads live in pool memory that is not returned, so they have no way to end.
    if(thread->is_service) quor_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        quor_delay_ms(33);
        // The balance must be read before tracing is switched off below. Anything other than zero
        // is logged as an error.
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        const char* name = thread->name ? thread->name : "Thread";
        quor_log_print_format(thread->heap_size ? QuorLogLevelError : QuorLogLevelInfo, TAG,
                              "%s allocation balance: %zu", name, thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    quor_check(thread->state == QuorThreadStateRunning);
    // Writes out a last line that had no newline, while the thread can still run its own output
    // callback.
    stdout_flush(thread);
    set_state(thread, QuorThreadStateStopping);

    QuorThread* self = thread;
    // A task cannot finish its own deletion in FreeRTOS, so the thread hands its pointer to
    // quor_thread_scrub. The wait has no limit because a thread left out of the queue would not
    // reach Stopped.
    quor_check(quor_message_queue_put(thread_reclaim_queue, &self, QuorWaitForever) == QuorStatusOk);
    // A task function must not return. The task sleeps here until it is deleted, and the crash
    // below catches a stray resume.
    vTaskSuspend(nullptr);
    quor_thread_catch();
}

} // namespace

extern "C" {

void quor_thread_init(void) {
    thread_reclaim_queue = quor_message_queue_alloc(kReclaimQueueLength, sizeof(QuorThread*));
}

QuorThread* quor_thread_alloc(void) {
    auto* thread = static_cast<QuorThread*>(quor_malloc(sizeof(QuorThread)));
    common_init(thread);
    return thread;
}

// Allocates the stack right away, so stack_size must meet the rules of quor_thread_set_stack_size.
// The thread does not run until quor_thread_start.
QuorThread* quor_thread_alloc_ex(const char* name, uint32_t stack_size, QuorThreadCallback callback, void* context) {
    QuorThread* thread = quor_thread_alloc();
    quor_thread_set_name(thread, name);
    quor_thread_set_stack_size(thread, stack_size);
    quor_thread_set_callback(thread, callback);
    quor_thread_set_context(thread, context);
    return thread;
}

QuorThread* quor_thread_alloc_service(const char* name, uint32_t stack_size, QuorThreadCallback callback,
                                      void* context) {
    auto* thread = static_cast<QuorThread*>(memmgr_alloc_from_pool(sizeof(QuorThread)));
    common_init(thread);
    // Set directly instead of through quor_thread_set_stack_size, which works with heap stacks and
    // refuses service threads. stack_size should be a multiple of 4, as starting divides it by 4.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    quor_thread_set_name(thread, name);
    quor_thread_set_callback(thread, callback);
    quor_thread_set_context(thread, context);
    return thread;
}

void quor_thread_free(QuorThread* thread) {
    quor_check(thread);
    // The structure and stack of a service thread come from the pool and must not be passed to
    // quor_free.
    quor_check(!thread->is_service);
    check_stopped(thread);
    if(thread->name) quor_free(thread->name);
    if(thread->appid) quor_free(thread->appid);
    if(thread->stack_buffer) quor_free(thread->stack_buffer);
    quor_string_free(thread->output.buffer);
    quor_string_free(thread->input.unread_buffer);
    quor_free(thread);
}

void quor_thread_set_name(QuorThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void quor_thread_set_appid(QuorThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void quor_thread_set_stack_size(QuorThread* thread, size_t stack_size) {
    check_stopped(thread);
    quor_check(stack_size > 0);
    quor_check(stack_size <= kMaxStackSize);
    quor_check(stack_size % 4 == 0);
    quor_check(!thread->is_service);
    // The old stack can be freed here because the thread is stopped and no task is running on it.
    if(thread->stack_buffer) quor_free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(quor_malloc(stack_size));
    thread->stack_size = stack_size;
}

void quor_thread_set_callback(QuorThread* thread, QuorThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void quor_thread_set_context(QuorThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void quor_thread_set_priority(QuorThread* thread, QuorThreadPriority priority) {
    check_stopped(thread);
    quor_check(priority <= 31);
    thread->priority = priority;
}

void quor_thread_set_current_priority(QuorThreadPriority priority) {
    quor_check(priority <= 31);
    // Changes the running task only. The stored priority stays as it was and applies again at the
    // next start.
    vTaskPrioritySet(nullptr, priority);
}

void quor_thread_set_state_callback(QuorThread* thread, QuorThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void quor_thread_set_signal_callback(QuorThread* thread, QuorThreadSignalCallback callback, void* context) {
    quor_check(thread);
    // The thread itself may change its handler while running; anyone else has to do so while it is
    // stopped.
    quor_check(thread->state == QuorThreadStateStopped || thread == quor_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

void quor_thread_set_stdout_callback(QuorThread* thread, QuorThreadStdoutWriteCallback callback, void* context) {
    check_stopped(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

QuorThreadState quor_thread_get_state(QuorThread* thread) {
    quor_check(thread);
    return thread->state;
}

QuorThreadSignalCallback quor_thread_get_signal_callback(const QuorThread* thread) {
    quor_check(thread);
    return thread->signal_callback;
}

QuorThreadId quor_thread_get_id(QuorThread* thread) {
    quor_check(thread);
    // The structure begins with the task control block, so its address is also the kernel's task
    // handle.
    return thread;
}

// Valid to call once the thread has reached Stopped, which is after the callback's result was
// stored.
int32_t quor_thread_get_return_code(QuorThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

size_t quor_thread_get_stack_size(const QuorThread* thread) {
    quor_check(thread);
    return thread->stack_size;
}

// The balance from the last run with heap tracing on; runs without tracing do not update it.
size_t quor_thread_get_heap_size(const QuorThread* thread) {
    quor_check(thread);
    return thread->heap_size;
}

QuorThreadId quor_thread_get_current_id(void) { return xTaskGetCurrentTaskHandle(); }

// Returns null before the scheduler starts, and also in a task that was not started through this
// file and so has an empty slot.
QuorThread* quor_thread_get_current(void) {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    return static_cast<QuorThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadLocalSlot));
}

const char* quor_thread_get_name(QuorThreadId thread_id) {
    if(!thread_id) return nullptr;
    auto* thread = static_cast<QuorThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadLocalSlot));
    // Tasks without a thread object fall back to the kernel's own name. The string belongs to the
    // thread and goes away when it is renamed or freed.
    return thread ? thread->name : pcTaskGetName(static_cast<TaskHandle_t>(thread_id));
}

const char* quor_thread_get_appid(QuorThreadId thread_id) {
    if(quor_kernel_is_irq_or_masked() || !thread_id) return "system";
    auto* thread = static_cast<QuorThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadLocalSlot));
    if(!thread) return "system";
    return thread->appid;
}

// The handler runs on the caller's thread, not on the thread being signalled. False can mean that
// no handler is set or that the handler returned it.
bool quor_thread_signal(const QuorThread* thread, uint32_t signal, void* arg) {
    quor_check(thread);
    if(!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void quor_thread_start(QuorThread* thread) {
    quor_check(thread);
    quor_check(thread->callback);
    quor_check(thread->state == QuorThreadStateStopped);
    quor_check(thread->stack_size);
    // Must come before the task is created: a task of higher priority runs at once, and its body
    // checks for Starting.
    set_state(thread, QuorThreadStateStarting);
    // The kernel counts the stack in words, so 2048 bytes are passed as 512.
    TaskHandle_t handle = xTaskCreateStatic(quor_thread_body, thread->name, (uint32_t)(thread->stack_size / 4), thread,
                                            thread->priority, thread->stack_buffer, &thread->container);
    quor_check(handle == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls every 2 ticks until the scrubbing thread reports Stopped. Joining oneself or a service
// thread would wait forever, so both are checked for.
bool quor_thread_join(QuorThread* thread) {
    quor_check(thread);
    quor_check(!thread->is_service);
    quor_check(quor_thread_get_current() != thread);
    while(thread->state != QuorThreadStateStopped) quor_delay_tick(2);
    return true;
}

void quor_thread_yield(void) {
    quor_check(!quor_kernel_is_irq_or_masked());
    taskYIELD();
}

void quor_thread_catch(void) { quor_crash("You are doing it wrong"); }

uint32_t quor_thread_flags_set(QuorThreadId thread_id, uint32_t flags) {
    // Error results are marked by the QuorFlagError bits, so flags may not use them, or a result
    // could not be told from an error.
    if(!thread_id || (flags & QuorFlagError)) return QuorFlagErrorParameter;
    auto handle = static_cast<TaskHandle_t>(thread_id);
    uint32_t value = 0;
    if(quor_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(handle, kThreadFlagsNotifyIndex, flags, eSetBits, nullptr, &woken);
        // The second call changes no bits and only reads the value back. If the target has already
        // woken and cleared its flags, they are missing from the result.
        xTaskGenericNotifyFromISR(handle, kThreadFlagsNotifyIndex, 0, eNoAction, &value, nullptr);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(handle, kThreadFlagsNotifyIndex, flags, eSetBits, nullptr);
        // This reads the value without altering it but still marks a notification as pending, so a
        // waiter can wake without new bits. The loop in quor_thread_flags_wait allows for that.
        xTaskGenericNotify(handle, kThreadFlagsNotifyIndex, 0, eNoAction, &value);
    }
    return value;
}

uint32_t quor_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(quor_kernel_is_irq_or_masked()) return QuorFlagErrorISR;
    if(flags & QuorFlagError) return QuorFlagErrorParameter;
    // Only the requested flags are cleared on waking; other bits stay set for a later wait.
    uint32_t clear = (options & QuorFlagNoClear) ? 0 : flags;
    uint32_t start = quor_get_tick();
    uint32_t received = 0;
    uint32_t remaining = timeout;
    for(;;) {
        uint32_t value = 0;
        if(xTaskGenericNotifyWait(kThreadFlagsNotifyIndex, 0, clear, &value, remaining) != pdTRUE)
            return timeout == 0 ? QuorFlagErrorResource : QuorFlagErrorTimeout;
        // Flags are cleared on each wake, so those already seen are collected here. Waiting for
        // all of 0x3, a wake with 0x1 and then one with 0x2 add up to 0x3 and finish the wait.
        received = (received & flags) | value;
        bool done = (options & QuorFlagWaitAll) ? (received & flags) == flags : (received & flags) != 0;
        if(done) return received;
        // Something was pending, but not the flags asked for, and a caller with timeout 0 does not
        // wait for more.
        if(timeout == 0) return QuorFlagErrorResource;
        if(timeout != QuorWaitForever) {
            uint32_t elapsed = quor_get_tick() - start;
            // Wakes that do not complete the wait use up the same time budget: after 40 of 100
            // ticks, 60 are left. Unsigned subtraction keeps this right across a tick wrap.
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

// Collects output in the thread's buffer and passes it on at each newline. Writing \"ab\\ncd\"
// sends \"ab\\n\" and keeps \"cd\" until a newline, a flush or the end of the thread. Without a
// current thread there is no buffer, and the data goes straight out.
size_t quor_thread_stdout_write(const char* data, size_t size) {
    QuorThread* thread = quor_thread_get_current();
    if(!thread) return stdout_write(nullptr, data, size);
    for(size_t i = 0; i < size; i++) {
        quor_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') stdout_flush(thread);
    }
    return size;
}

void quor_thread_stdout_flush(void) {
    QuorThread* thread = quor_thread_get_current();
    if(thread) stdout_flush(thread);
}

// Loops without returning, so it needs a thread of its own. Finished threads are handled one at a
// time, in the order they leave the queue.
void quor_thread_scrub(void) {
    for(;;) {
        QuorThread* thread = nullptr;
        quor_check(quor_message_queue_get(thread_reclaim_queue, &thread, QuorWaitForever) == QuorStatusOk);
        auto handle = reinterpret_cast<TaskHandle_t>(thread);
        // The slot lives in the task control block, which the delete gives
        // up; check it while it is still there.
        quor_check(pvTaskGetThreadLocalStoragePointer(handle, kThreadLocalSlot) == thread);
        vTaskSetThreadLocalStoragePointer(handle, kThreadLocalSlot, nullptr);
        vTaskDelete(handle);
        // Comes last because Stopped lets others free or restart the thread. By then the kernel
        // has let go of the control block and stack, which are the thread's own memory.
        set_state(thread, QuorThreadStateStopped);
    }
}
}
