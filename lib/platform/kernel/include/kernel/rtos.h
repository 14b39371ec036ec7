// Real-time kernel interface.
//
// The Core runtime is the only caller. The names, types and results follow
// the classic embedded real-time kernel API (static allocation of every
// object, three notification values and two thread-local pointers per task,
// event groups whose interrupt-side changes are deferred to the timer task),
// so that the Core reads as it would on the device. Objects live in memory
// supplied by the caller; the *Static_t types only reserve that memory.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Signed and as wide as the platform's long: 4 bytes on a 32-bit target, 8 on an LP64 host. Don't
// store it in a fixed 32-bit field or assume its size.
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
// At 1000 ticks per second this wraps to 0 after 2^32 ms, about 49.7 days. Measure elapsed time by
// unsigned subtraction, which survives the wrap: 5 - 0xFFFFFFFE gives 7 ticks.
typedef uint32_t TickType_t;
// Stack depths in this API count these 4-byte words, not bytes.
typedef uint32_t StackType_t;
typedef uint32_t EventBits_t;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
// Both queue errors equal pdFALSE, so the value alone can't tell empty from full; the call that
// returned it does. Compare results with pdTRUE or pdPASS.
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
// As a wait time this means no timeout, not a very long one. A computed timeout must stay below
// it, or a bounded wait turns into an endless one.
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
// Equals 1000 / configTICK_RATE_HZ but is written as a literal, so a change of the tick rate must
// be made here too.
#define portTICK_PERIOD_MS 1U

// Kernel configuration the rest of the system relies on.
#define configMAX_PRIORITIES 32U
#define configTICK_RATE_HZ 1000U
// In stack words: 128 * 4 = 512 bytes.
#define configMINIMAL_STACK_SIZE 128U
// Timer callbacks and work deferred from interrupts run at this priority, low in the range 0..31.
// A busy task above 2 holds all of them back.
#define configTIMER_TASK_PRIORITY 2U
// 256 words, or 1024 bytes, shared by every timer callback and pended function, since they run on
// the timer task's stack.
#define configTIMER_TASK_STACK_DEPTH 256U
// Timer commands, pended functions and event group changes made from interrupts share these 16
// slots. A burst of one kind can make the others fail.
#define configTIMER_QUEUE_LENGTH 16U
// Valid thread-local indexes are 0 and 1.
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
// Valid notification indexes are 0 to 2; each has its own value and pending state.
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
// The terminating zero counts, leaving 31 visible characters.
#define configMAX_TASK_NAME_LEN 32U
#define configIDLE_TASK_NAME "(-_-)"
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"

// Storage reserved by the caller for each kernel object. The layout is the
// kernel's own; callers only provide the bytes and never look inside.
typedef struct { void* impl; void* reserved[23]; } StaticTask_t;
// Twenty pointers, so the size follows the pointer width: 80 bytes on a 32-bit target, 160 on a
// 64-bit host.
typedef struct { void* impl; void* reserved[19]; } StaticQueue_t;
// Semaphores and mutexes are queues underneath, so they need exactly the queue's storage.
typedef StaticQueue_t StaticSemaphore_t;
typedef struct { void* impl; void* reserved[7]; } StaticEventGroup_t;
typedef struct { void* impl; void* reserved[9]; } StaticStreamBuffer_t;
typedef struct { void* impl; void* reserved[10]; } StaticTimer_t;

// Handles are typed as pointers to the caller's storage, so that storage must stay in place for as
// long as the object is in use.
typedef StaticTask_t* TaskHandle_t;
typedef StaticQueue_t* QueueHandle_t;
// The same type as QueueHandle_t. That lets the wrappers below pass semaphores straight to queue
// calls, but the compiler won't catch a queue handed in where a semaphore is meant.
typedef StaticQueue_t* SemaphoreHandle_t;
typedef StaticEventGroup_t* EventGroupHandle_t;
typedef StaticStreamBuffer_t* StreamBufferHandle_t;
typedef StaticTimer_t* TimerHandle_t;

// A task function must not return; it loops forever or ends by deleting its own task.
typedef void (*TaskFunction_t)(void*);
// Called in the timer task, so a callback that blocks delays every other timer and all pended
// work.
typedef void (*TimerCallbackFunction_t)(TimerHandle_t);
typedef void (*PendedFunction_t)(void*, uint32_t);

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;
// How a notification changes the target's value: eSetBits ORs (0x1 with 0x4 gives 0x5), eIncrement
// adds one and ignores the passed value, and eNoAction only marks it pending.
// eSetValueWithoutOverwrite fails if an earlier notification is still pending.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

// Suspended is the zero value and not started is nonzero, so compare the state by name; a plain
// truth test would take "not started" for running.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
// Meant for queues of length 1, where the new item replaces the old one instead of failing on a
// full queue.
#define queueOVERWRITE ((BaseType_t)2)

#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

// ---- scheduler -------------------------------------------------------------
void vTaskStartScheduler(void);
BaseType_t xTaskGetSchedulerState(void);
// Stops task switches but not interrupts. Calls nest, each needs its own xTaskResumeAll, and the
// code in between must not block.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);

// ---- tasks -----------------------------------------------------------------
TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth,
                               void* parameters, UBaseType_t priority, StackType_t* stack,
                               StaticTask_t* tcb);
// A null handle deletes the calling task. The stack and control block remain the caller's memory
// and must not be reused while the kernel may still be using them.
void vTaskDelete(TaskHandle_t task);
void vTaskSuspend(TaskHandle_t task);
void vTaskResume(TaskHandle_t task);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
void vTaskDelay(TickType_t ticks);
void vPortYield(void);
#define taskYIELD() vPortYield()
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
const char* pcTaskGetName(TaskHandle_t task);
// The smallest amount of stack that was ever left free, in words; a value near 0 means the task
// came close to overflowing.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);
eTaskState eTaskGetState(TaskHandle_t task);
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);

// ---- task notifications ----------------------------------------------------
BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous_value);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry,
                                  uint32_t bits_to_clear_on_exit, uint32_t* notification_value,
                                  TickType_t ticks_to_wait);
// Returns the value as it was before the bits were cleared.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear);
// Clears only the pending state; the notification value stays as it is.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index);

// ---- queues, semaphores, mutexes -------------------------------------------
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size,
                                        uint8_t* storage, StaticQueue_t* queue, uint8_t type);
QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* queue);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue);
void vQueueDelete(QueueHandle_t queue);
BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait,
                             BaseType_t position);
BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item,
                                    BaseType_t* higher_priority_task_woken, BaseType_t position);
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer,
                                BaseType_t* higher_priority_task_woken);
BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t new_queue);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait);
BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken);
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex);
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t semaphore);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t semaphore);

static inline BaseType_t xQueueSend(QueueHandle_t q, const void* item, TickType_t wait) {
    return xQueueGenericSend(q, item, wait, queueSEND_TO_BACK);
}
static inline BaseType_t xQueueSendFromISR(QueueHandle_t q, const void* item, BaseType_t* woken) {
    return xQueueGenericSendFromISR(q, item, woken, queueSEND_TO_BACK);
}
// pdFALSE marks the queue as one already in use, so tasks waiting to send are considered for
// waking once it is emptied.
static inline BaseType_t xQueueReset(QueueHandle_t q) { return xQueueGenericReset(q, pdFALSE); }
// A queue of one zero-size item: only the count matters, so no storage is needed. It starts empty,
// and the first take waits until someone gives.
static inline SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    return xQueueGenericCreateStatic(1, 0, nullptr, buffer, queueQUEUE_TYPE_BINARY_SEMAPHORE);
}
static inline SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max, UBaseType_t initial,
                                                               StaticSemaphore_t* buffer) {
    return xQueueCreateCountingSemaphoreStatic(max, initial, buffer);
}
static inline SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    return xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, buffer);
}
static inline SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    return xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, buffer);
}
static inline BaseType_t xSemaphoreTake(SemaphoreHandle_t s, TickType_t wait) {
    return xQueueSemaphoreTake(s, wait);
}
// Sends an item of size 0, which is why null is allowed. The wait is 0, so giving a semaphore
// already at its maximum fails at once instead of blocking.
static inline BaseType_t xSemaphoreGive(SemaphoreHandle_t s) {
    return xQueueGenericSend(s, nullptr, 0, queueSEND_TO_BACK);
}
// Not for mutexes: they belong to a task and carry priority inheritance, which an interrupt can't
// take part in.
static inline BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t s, BaseType_t* woken) {
    return xQueueReceiveFromISR(s, nullptr, woken);
}
static inline BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t s, BaseType_t* woken) {
    return xQueueGiveFromISR(s, woken);
}
// Use only with a recursive mutex and its matching give: after three takes by the owner, three
// gives are needed before another task can have it.
static inline BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t m, TickType_t wait) {
    return xQueueTakeMutexRecursive(m, wait);
}
static inline BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t m) { return xQueueGiveMutexRecursive(m); }
// Each give leaves one empty message, so the number of waiting messages is the semaphore's count.
static inline UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t s) { return uxQueueMessagesWaiting(s); }
static inline UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t s) {
    return uxQueueMessagesWaitingFromISR(s);
}
static inline void vSemaphoreDelete(SemaphoreHandle_t s) { vQueueDelete(s); }

// ---- event groups ----------------------------------------------------------
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
// The returned bits may already lack those just set, if a waiting task with clear_on_exit was
// released by them.
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupGetBits(EventGroupHandle_t group);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
// A timeout has no separate result, so test the returned bits. Waiting for all of 0x3 and getting
// 0x1 means that the time ran out.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks_to_wait);
// Deferred to the timer task; pdFAIL when its command queue is full.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
// Deferred too: the bits can still read as set after this returns.
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);

// ---- stream buffers --------------------------------------------------------
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level,
                                                      BaseType_t is_message_buffer, uint8_t* storage,
                                                      StaticStreamBuffer_t* buffer);
static inline StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger, uint8_t* storage,
                                                             StaticStreamBuffer_t* buffer) {
    // pdFALSE selects a plain byte stream: message boundaries aren't kept, and a waiting reader
    // wakes once the trigger level is reached.
    return xStreamBufferGenericCreateStatic(size, trigger, pdFALSE, storage, buffer);
}
void vStreamBufferDelete(StreamBufferHandle_t buffer);
// Returns the bytes actually written, which can be fewer than length after a timeout. Stream
// buffers assume one writer and one reader; more of either need outside locking.
size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length,
                         TickType_t ticks_to_wait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length,
                            TickType_t ticks_to_wait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer);

// ---- software timers -------------------------------------------------------
TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload,
                                 void* timer_id, TimerCallbackFunction_t callback, StaticTimer_t* buffer);
void* pvTimerGetTimerID(TimerHandle_t timer);
// Also starts a timer that is stopped.
BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t new_period, TickType_t ticks_to_wait);
// Success means that the command was queued, not that the timer task has carried it out;
// ticks_to_wait limits the wait for a queue slot.
BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks_to_wait);
BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks_to_wait);
// The timer's storage must not be reused until the timer task has processed this command.
BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks_to_wait);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);

// ---- critical sections and interrupt masking -------------------------------
void vPortEnterCritical(void);
// Critical sections nest; interrupts are unmasked only when the outermost one exits.
void vPortExitCritical(void);
#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
// Returns the previous mask. Hand it back to vPortSetBASEPRI so that nested sections restore the
// outer level instead of unmasking too early.
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t mask);
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
// Requests a context switch when the interrupt handler returns.
void vPortYieldFromISR(BaseType_t switch_required);
// Pass the woken flag that the FromISR calls filled in. Start that flag at pdFALSE, since those
// calls only ever set it to pdTRUE.
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
// The kernel tick, from the board's system tick interrupt once the
// scheduler runs (a kernel that keeps its own clock ignores it).
void xPortSysTickHandler(void);

// ---- hooks the application supplies ----------------------------------------
// Memory of the idle and timer tasks, asked for at scheduler start.
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth);
void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth);
// The kernel's configuration assertion; never returns.
[[noreturn]] void vApplicationKernelAssert(const char* file, int line);
// A task is about to run whose stack begins at `stack_start` (called with
// the kernel's interrupt mask raised; a kernel on host threads never calls
// it).
void vApplicationTaskSwitchedIn(StackType_t* stack_start);
}
