// QuorThread: one kernel task with its stack, name, application id, state,
// callbacks and output buffering. Threads are created stopped, configured,
// started; when their entry returns they park and hand themselves to the
// reclaimer, which deletes the kernel task and marks them stopped.
#pragma once

#include "core_defines.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Stopped is zero, so zero-filled memory reads as a stopped thread, and the values rise from there
// to running. The uint8_t base keeps a state in one byte.
typedef enum : uint8_t {
    QuorThreadStateStopped = 0,
    QuorThreadStateStopping = 1,
    QuorThreadStateStarting = 2,
    QuorThreadStateRunning = 3,
} QuorThreadState;

// A larger number is more urgent: Normal is 16, with two steps below it down to 14 and two above
// it up to 18. Values between the named ones, such as 5 to 13, have no constant.
typedef enum : uint8_t {
    QuorThreadPriorityIdle = 0,
    QuorThreadPriorityInit = 4,
    QuorThreadPriorityLowest = 14,
    QuorThreadPriorityLow = 15,
    QuorThreadPriorityNormal = 16,
    QuorThreadPriorityHigh = 17,
    QuorThreadPriorityHighest = 18,
    QuorThreadPriorityIsr = 31,
} QuorThreadPriority;

typedef struct QuorThread QuorThread;
// This is a plain void pointer, so the compiler accepts a QuorThread pointer in its place without
// complaint. Take ids from quor_thread_get_id or quor_thread_get_current_id.
typedef void* QuorThreadId;

typedef int32_t (*QuorThreadCallback)(void* context);
// quor_thread_set_state_callback takes no context, unlike the signal and stdout setters, so a
// handler cannot be given a pointer of its own when it is registered.
typedef void (*QuorThreadStateCallback)(QuorThread* thread, QuorThreadState state, void* context);
typedef bool (*QuorThreadSignalCallback)(uint32_t signal, void* arg, void* context);
// The length comes from size alone; nothing here promises a terminating zero, so a handler must
// not treat data as a C string.
typedef void (*QuorThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*QuorThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

// Takes no settings, so the entry callback and stack size have to come through the setters before
// quor_thread_start.
QuorThread* quor_thread_alloc(void);
QuorThread* quor_thread_alloc_ex(const char* name, uint32_t stack_size, QuorThreadCallback callback, void* context);
QuorThread* quor_thread_alloc_service(const char* name, uint32_t stack_size, QuorThreadCallback callback,
                                      void* context);
void quor_thread_free(QuorThread* thread);

void quor_thread_set_name(QuorThread* thread, const char* name);
void quor_thread_set_appid(QuorThread* thread, const char* appid);
void quor_thread_set_stack_size(QuorThread* thread, size_t stack_size);
void quor_thread_set_callback(QuorThread* thread, QuorThreadCallback callback);
void quor_thread_set_context(QuorThread* thread, void* context);
void quor_thread_set_priority(QuorThread* thread, QuorThreadPriority priority);
void quor_thread_set_current_priority(QuorThreadPriority priority);
void quor_thread_set_state_callback(QuorThread* thread, QuorThreadStateCallback callback);
void quor_thread_set_signal_callback(QuorThread* thread, QuorThreadSignalCallback callback, void* context);
void quor_thread_set_stdout_callback(QuorThread* thread, QuorThreadStdoutWriteCallback callback, void* context);

QuorThreadState quor_thread_get_state(QuorThread* thread);
QuorThreadSignalCallback quor_thread_get_signal_callback(const QuorThread* thread);
QuorThreadId quor_thread_get_id(QuorThread* thread);
int32_t quor_thread_get_return_code(QuorThread* thread);
const char* quor_thread_get_name(QuorThreadId thread_id);
const char* quor_thread_get_appid(QuorThreadId thread_id);
size_t quor_thread_get_stack_size(const QuorThread* thread);
size_t quor_thread_get_heap_size(const QuorThread* thread);
QuorThreadId quor_thread_get_current_id(void);
QuorThread* quor_thread_get_current(void);
bool quor_thread_signal(const QuorThread* thread, uint32_t signal, void* arg);

void quor_thread_start(QuorThread* thread);
bool quor_thread_join(QuorThread* thread);
void quor_thread_yield(void);
[[noreturn]] void quor_thread_catch(void);

uint32_t quor_thread_flags_set(QuorThreadId thread_id, uint32_t flags);
// Names no thread because it waits on the caller's own flags, while quor_thread_flags_set reaches
// another thread through its id.
uint32_t quor_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Writes into the calling thread's output buffer (flushed when it ends).
size_t quor_thread_stdout_write(const char* data, size_t size);
void quor_thread_stdout_flush(void);

// Start-up and the reclaimer (the "Init" thread runs it after boot).
void quor_thread_init(void);
// Control does not come back from here, so the caller must finish its other work first.
[[noreturn]] void quor_thread_scrub(void);
}
