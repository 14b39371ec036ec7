// Host kernel: the real-time kernel interface on one simulated CPU.
//
// Every task is a host thread, but only one of them runs firmware code at a
// time: the task that holds the simulated CPU (`k.current`). All kernel
// state sits behind one mutex (`k.mu`). Handing the CPU over is explicit: the
// running task marks the next one current, wakes its condition variable and
// waits on its own until it is current again. Hand-overs happen only at
// scheduling points - every kernel call, the host port's polling calls and
// leaving a critical section - so a task that never reaches one keeps the
// CPU, exactly as a spinning task starves lower priorities on the device.
//
// Scheduling: the highest-priority ready task runs. Equal priorities share
// the CPU round-robin at tick boundaries: at a scheduling point after the
// tick has changed since the task got the CPU, the next ready task of the
// same priority takes over. A task woken by an event is queued behind the
// ready tasks of its priority.
//
// Time is the cycle counter of a 160 MHz CPU; the tick (1 ms) is derived
// from it. In virtual time nothing costs time by itself: the clock moves when
// the idle task finds nothing ready (it jumps to the next timeout or device
// event), when firmware polls the cycle counter or a peripheral (a small
// quantum per poll), and when a device model's event lies in the future.
// Runs are therefore exactly repeatable. In real time the clock follows the
// host's steady clock and the idle task sleeps until the next deadline or
// until outside input arrives.
//
// Interrupts: device models schedule events on the clock and set interrupt
// lines pending. At a scheduling point the running thread delivers due
// events and then, unless interrupts are masked, runs the pending handlers
// in interrupt context (the active exception number is set, the task waits).
// Handlers run to completion one after another, highest hardware priority
// first. A higher-priority task made ready by a handler runs as soon as the
// handler returns.
//
// Ending a run: stop() wakes every task thread with a kill flag; each leaves
// its firmware stack with longjmp back to its thread entry, and run() joins
// them all. Firmware frames are left without unwinding, as a reset would.
#include "host_kernel.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace host_kernel {
namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr uint64_t kNever = UINT64_MAX;

enum class Wait : uint8_t { None, Delay, QueueSend, QueueRecv, Notify, Group, StreamSend, StreamRecv };
enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };

struct Queue;

struct Task {
    StaticTask_t* handle = nullptr;
    char name[configMAX_TASK_NAME_LEN] = {};
    TaskFunction_t fn = nullptr;
    void* param = nullptr;
    UBaseType_t base_prio = 0;
    UBaseType_t prio = 0;
    uint32_t stack_depth = 0;
    TaskState state = TaskState::Ready;
    uint64_t ready_seq = 0;
    uint64_t block_seq = 0;
    uint64_t deadline = kNever; // tick
    Wait wait = Wait::None;
    const void* wait_obj = nullptr;
    UBaseType_t wait_index = 0;
    bool timed_out = false;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};
    uint32_t nvalue[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t nstate[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    // Event group wait.
    EventBits_t group_bits = 0;
    bool group_all = false;
    bool group_clear = false;
    bool group_done = false;
    EventBits_t group_result = 0;
    std::vector<Queue*> held_mutexes;
    uint64_t slice_tick = 0;
    // Host side.
    std::thread thread;
    std::condition_variable cv;
    bool kill = false;
    bool finished = false;
    jmp_buf exit_jmp;
    std::function<void()> internal_body; // idle and timer task
};

enum : uint8_t { kNotifyIdle = 0, kNotifyWaiting = 1, kNotifyReceived = 2 };

struct Queue {
    StaticQueue_t* handle = nullptr;
    uint8_t type = queueQUEUE_TYPE_BASE;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    uint8_t* storage = nullptr; // caller's storage, length * item_size bytes
    UBaseType_t head = 0; // index of the oldest item
    UBaseType_t count = 0;
    Task* holder = nullptr; // mutexes
    UBaseType_t recursion = 0;
};

struct Group {
    StaticEventGroup_t* handle = nullptr;
    EventBits_t bits = 0;
};

struct Stream {
    StaticStreamBuffer_t* handle = nullptr;
    uint8_t* storage = nullptr; // size + 1 bytes
    size_t size = 0;
    size_t trigger = 1;
    size_t head = 0;
    size_t count = 0;
};

struct Timer {
    StaticTimer_t* handle = nullptr;
    const char* name = nullptr;
    TickType_t period = 1;
    bool auto_reload = false;
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    bool active = false;
    uint64_t expiry = 0; // tick
    uint64_t seq = 0;
};

enum class TimerCmd : uint8_t { Start, Stop, ChangePeriod, Delete, Pend };
struct TimerMessage {
    TimerCmd cmd;
    Timer* timer;
    uint64_t value;
    PendedFunction_t fn;
    void* p1;
    uint32_t p2;
};

struct DeviceEvent {
    EventId id;
    std::function<void()> fn;
};

struct Irq {
    void (*handler)() = nullptr;
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

struct Kernel {
    std::mutex mu;
    std::condition_variable main_cv;
    std::condition_variable idle_cv;
    Config cfg;
    bool in_run = false;
    bool started = false;
    bool stopping = false;
    StopReason reason = StopReason::None;
    int code = 0;
    jmp_buf main_jmp;
    std::thread::id main_thread;

    Task* current = nullptr;
    Task* idle = nullptr;
    Task* timer_task = nullptr;
    std::vector<Task*> tasks; // live tasks
    std::vector<Task*> zombies; // deleted, thread not yet joined
    uint64_t seq = 0;

    uint64_t now = 0; // cycles since reset
    uint64_t start_cycles = 0; // clock at scheduler start
    std::chrono::steady_clock::time_point real_origin;
    uint64_t real_origin_cycles = 0;

    int critical = 0;
    uint32_t basepri = 0;
    bool primask = false;
    unsigned suspended = 0;
    uint32_t ipsr = 0;
    bool in_device_event = false;
    bool debugger = false;
    uint64_t progress = 0;
    uint32_t poll_streak = 0; // polls in a row with nothing happening
    uint64_t poll_streak_start = 0;

    std::map<std::pair<uint64_t, uint64_t>, DeviceEvent> events; // (time, id)
    std::map<EventId, uint64_t> event_time;
    uint64_t next_event_id = 1;
    std::deque<std::function<void()>> inbox;
    Irq irq[kMaxIrq];
    unsigned pending_irqs = 0; // lines pending, to skip the scan when none

    Queue* timer_queue = nullptr;
    StaticQueue_t timer_queue_storage;
    std::vector<uint8_t> timer_queue_buffer;
    std::vector<Timer*> timers;
    uint64_t timer_seq = 0;

    // Objects whose host side we own, released at the end of the run.
    std::vector<Queue*> queues;
    std::vector<Group*> groups;
    std::vector<Stream*> streams;
};

Kernel k;
thread_local Task* t_self = nullptr;

// ---- helpers ---------------------------------------------------------------

[[noreturn]] void kernel_assert(Lock* lk, const char* file, int line) {
    if(lk && lk->owns_lock()) lk->unlock();
    vApplicationKernelAssert(file, line);
}
#define KASSERT(cond, lk) \
    do { \
        if(!(cond)) kernel_assert((lk), __FILE__, __LINE__); \
    } while(0)

void update_real_clock() {
    if(k.cfg.mode != TimeMode::Real) return;
    auto elapsed = std::chrono::steady_clock::now() - k.real_origin;
    uint64_t ns = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    uint64_t t = k.real_origin_cycles + ns * kCyclesPerSecond / 1'000'000'000ULL;
    if(t > k.now) k.now = t;
}

uint64_t tick_now() {
    if(!k.started) return 0;
    return (k.now - k.start_cycles) / kCyclesPerTick;
}

uint64_t tick_to_cycles(uint64_t tick) {
    if(tick == kNever) return kNever;
    return k.start_cycles + tick * kCyclesPerTick;
}

uint64_t deadline_after(TickType_t ticks) {
    if(ticks == portMAX_DELAY) return kNever;
    return tick_now() + ticks;
}

bool in_isr() { return k.ipsr != 0; }

Task* task_of(TaskHandle_t handle) {
    if(!handle) return k.current;
    return static_cast<Task*>(handle->impl);
}

void make_ready(Task* t) {
    t->state = TaskState::Ready;
    t->ready_seq = ++k.seq;
    t->wait = Wait::None;
    t->wait_obj = nullptr;
    t->deadline = kNever;
}

// Wakes `t` from its wait; `timeout` tells it why.
void wake(Task* t, bool timeout) {
    t->timed_out = timeout;
    make_ready(t);
}

// The highest-priority waiter of (kind, obj); FIFO among equals.
Task* first_waiter(Wait kind, const void* obj) {
    Task* best = nullptr;
    for(Task* t : k.tasks) {
        if(t->state != TaskState::Blocked || t->wait != kind || t->wait_obj != obj) continue;
        if(!best || t->prio > best->prio || (t->prio == best->prio && t->block_seq < best->block_seq)) best = t;
    }
    return best;
}

bool wake_one(Wait kind, const void* obj) {
    Task* t = first_waiter(kind, obj);
    if(!t) return false;
    wake(t, false);
    return true;
}

Task* pick() {
    Task* best = nullptr;
    for(Task* t : k.tasks) {
        if(t->state != TaskState::Ready) continue;
        if(!best || t->prio > best->prio || (t->prio == best->prio && t->ready_seq < best->ready_seq)) best = t;
    }
    return best;
}

bool woke_higher(bool woken_any) {
    if(!woken_any || !k.current) return false;
    Task* best = pick();
    return best && best->prio > k.current->prio;
}

[[noreturn]] void leave_thread(Lock& lk, Task* self) {
    lk.unlock();
    longjmp(self->exit_jmp, 1);
}

void wait_for_cpu(Lock& lk, Task* self) {
    self->cv.wait(lk, [&] { return k.current == self || self->kill; });
    if(self->kill) leave_thread(lk, self);
}

void switch_to(Lock& lk, Task* self, Task* next) {
    if(next == self) return;
    k.poll_streak = 0;
    k.current = next;
    next->slice_tick = tick_now();
    next->cv.notify_one();
    if(self) wait_for_cpu(lk, self);
}

// ---- time, events and interrupts ---------------------------------------------

void begin_stop(StopReason reason, int code) {
    if(k.stopping) return;
    k.stopping = true;
    k.reason = reason;
    k.code = code;
    for(Task* t : k.tasks) {
        t->kill = true;
        t->cv.notify_one();
    }
    for(Task* t : k.zombies) {
        t->kill = true;
        t->cv.notify_one();
    }
    k.main_cv.notify_all();
    k.idle_cv.notify_all();
}

[[noreturn]] void stop_locked(Lock& lk, StopReason reason, int code) {
    // Firmware called outside any run (a test or fuzz target that calls it
    // straight) has no run to end: a crash or reset there ends the process.
    if(!k.in_run) {
        std::fprintf(stderr, "host kernel: %s outside a run\n", stop_reason_name(reason));
        std::fflush(stderr);
        std::abort();
    }
    begin_stop(reason, code);
    Task* self = t_self;
    if(self) leave_thread(lk, self);
    // The reset-time main context (before the scheduler started).
    lk.unlock();
    longjmp(k.main_jmp, 1);
}

bool irq_deliverable(const Irq& q) {
    if(!q.enabled || !q.pending || !q.handler) return false;
    if(k.primask) return false;
    if((k.critical > 0 || k.basepri != 0) && q.priority >= kMaxSyscallPriority) return false;
    return true;
}

int next_irq() {
    int best = -1;
    if(k.pending_irqs == 0) return -1;
    for(uint32_t i = 0; i < kMaxIrq; i++) {
        if(!irq_deliverable(k.irq[i])) continue;
        if(best < 0 || k.irq[i].priority < k.irq[best].priority) best = (int)i;
    }
    return best;
}

void run_handler(Lock& lk, uint32_t irq) {
    Irq& q = k.irq[irq];
    q.pending = false;
    k.pending_irqs--;
    void (*handler)() = q.handler;
    uint32_t saved = k.ipsr;
    k.ipsr = 16 + irq;
    lk.unlock();
    handler();
    lk.lock();
    k.ipsr = saved;
}

void check_time_limit(Lock& lk) {
    if(k.cfg.time_limit_cycles && k.now >= k.cfg.time_limit_cycles && !k.stopping)
        stop_locked(lk, StopReason::TimeLimit, 0);
}

// Delivers what is due at the current time: outside input, device events,
// expired waits and - unless masked or already in a handler - interrupts.
void process_due(Lock& lk) {
    k.progress++;
    if(k.stopping) {
        Task* self = t_self;
        if(self) leave_thread(lk, self);
        return;
    }
    update_real_clock();
    check_time_limit(lk);
    for(int guard = 0; guard < 100000; guard++) {
        bool any = false;
        while(!k.inbox.empty()) {
            auto fn = std::move(k.inbox.front());
            k.inbox.pop_front();
            EventId id = k.next_event_id++;
            k.event_time[id] = k.now;
            k.events.emplace(std::make_pair(k.now, id), DeviceEvent{id, std::move(fn)});
        }
        if(!k.events.empty() && k.events.begin()->first.first <= k.now) {
            auto it = k.events.begin();
            auto fn = std::move(it->second.fn);
            k.event_time.erase(it->second.id);
            k.events.erase(it);
            bool saved = k.in_device_event;
            k.in_device_event = true;
            lk.unlock();
            fn();
            lk.lock();
            k.in_device_event = saved;
            any = true;
        }
        if(k.started) {
            uint64_t now_tick = tick_now();
            for(Task* t : k.tasks) {
                if(t->state == TaskState::Blocked && t->deadline != kNever && t->deadline <= now_tick) {
                    wake(t, true);
                    any = true;
                }
            }
        }
        if(!in_isr() && !k.in_device_event) {
            int irq = next_irq();
            if(irq >= 0) {
                run_handler(lk, (uint32_t)irq);
                any = true;
            }
        }
        if(k.stopping) {
            Task* self = t_self;
            if(self) leave_thread(lk, self);
            return;
        }
        if(!any) return;
        k.poll_streak = 0;
    }
    std::fprintf(stderr, "host kernel: interrupt storm (an interrupt line never clears)\n");
    stop_locked(lk, StopReason::Halt, 0);
}

// Gives the CPU to a better task if one is ready. Deferred while in an
// interrupt, a critical section, with interrupts masked or the scheduler
// suspended.
void reschedule(Lock& lk) {
    if(!k.started || !k.current) return;
    if(in_isr() || k.in_device_event) return;
    Task* self = k.current;
    if(self->state == TaskState::Ready) {
        if(k.critical || k.primask || k.suspended) return;
        Task* best = pick();
        if(best->prio > self->prio) {
            switch_to(lk, self, best);
            return;
        }
        if(tick_now() != self->slice_tick) {
            // Round robin among equal priorities at a tick boundary.
            bool other = false;
            for(Task* t : k.tasks)
                if(t != self && t->state == TaskState::Ready && t->prio == self->prio) other = true;
            if(other) {
                self->ready_seq = ++k.seq;
                switch_to(lk, self, pick());
            } else {
                self->slice_tick = tick_now();
            }
        }
        return;
    }
    // The running task blocked, suspended or deleted itself.
    KASSERT(!k.critical && !k.suspended && !k.primask, &lk);
    Task* best = pick();
    KASSERT(best != nullptr, &lk);
    switch_to(lk, self, best);
}

void sched_point(Lock& lk) {
    process_due(lk);
    reschedule(lk);
}

// Blocks the running task until woken or until the tick `deadline`.
// Returns false on timeout.
bool block(Lock& lk, Wait kind, const void* obj, uint64_t deadline, UBaseType_t index = 0) {
    KASSERT(k.started && !in_isr(), &lk);
    KASSERT(!k.critical && !k.suspended && !k.primask, &lk);
    Task* self = k.current;
    self->state = TaskState::Blocked;
    self->wait = kind;
    self->wait_obj = obj;
    self->wait_index = index;
    self->deadline = deadline;
    self->block_seq = ++k.seq;
    self->timed_out = false;
    if(deadline != kNever && deadline <= tick_now()) {
        wake(self, true);
        return false;
    }
    reschedule(lk);
    return !self->timed_out;
}

uint64_t next_deadline_cycles() {
    uint64_t next = kNever;
    if(!k.events.empty()) next = k.events.begin()->first.first;
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->deadline != kNever) next = std::min(next, tick_to_cycles(t->deadline));
    if(next_irq() >= 0) next = std::min(next, k.now);
    return next;
}

void reap_zombies() {
    for(auto it = k.zombies.begin(); it != k.zombies.end();) {
        Task* t = *it;
        if(t->finished) {
            if(t->thread.joinable()) t->thread.join();
            delete t;
            it = k.zombies.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- task threads ----------------------------------------------------------

void task_thread(Task* t) {
    t_self = t;
    {
        Lock lk(k.mu);
        t->cv.wait(lk, [&] { return k.current == t || t->kill; });
    }
    if(setjmp(t->exit_jmp) == 0) {
        if(!t->kill) {
            if(t->internal_body)
                t->internal_body();
            else
                t->fn(t->param);
            // A task function must never return.
            vApplicationKernelAssert(__FILE__, __LINE__);
        }
    }
    Lock lk(k.mu);
    t->finished = true;
    k.main_cv.notify_all();
}

Task* create_task(Lock& lk, StaticTask_t* tcb, const char* name, uint32_t depth, UBaseType_t prio) {
    KASSERT(tcb != nullptr && prio < configMAX_PRIORITIES, &lk);
    reap_zombies();
    Task* t = new Task();
    t->handle = tcb;
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    t->base_prio = t->prio = prio;
    t->stack_depth = depth;
    tcb->impl = t;
    make_ready(t);
    k.tasks.push_back(t);
    t->thread = std::thread(task_thread, t);
    return t;
}

// Effective priority: its own, raised to the best waiter of any mutex it holds.
void recompute_priority(Task* t) {
    UBaseType_t p = t->base_prio;
    for(Queue* m : t->held_mutexes) {
        for(Task* w : k.tasks)
            if(w->state == TaskState::Blocked && w->wait == Wait::QueueRecv && w->wait_obj == m)
                p = std::max(p, w->prio);
    }
    t->prio = p;
}

// ---- queues ----------------------------------------------------------------

Queue* queue_of(QueueHandle_t h) { return h ? static_cast<Queue*>(h->impl) : nullptr; }

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

void queue_copy_in(Queue* q, const void* item, BaseType_t position) {
    if(q->item_size == 0) {
        q->count++;
        return;
    }
    if(position == queueOVERWRITE && q->count == q->length) {
        // Only valid on a one-slot queue: replace the item.
        std::memcpy(q->storage + q->head * q->item_size, item, q->item_size);
        return;
    }
    if(position == queueSEND_TO_FRONT) {
        q->head = (q->head + q->length - 1) % q->length;
        std::memcpy(q->storage + q->head * q->item_size, item, q->item_size);
    } else {
        UBaseType_t tail = (q->head + q->count) % q->length;
        std::memcpy(q->storage + tail * q->item_size, item, q->item_size);
    }
    q->count++;
}

void queue_copy_out(Queue* q, void* buffer) {
    if(q->item_size != 0) {
        if(buffer) std::memcpy(buffer, q->storage + q->head * q->item_size, q->item_size);
        q->head = (q->head + 1) % q->length;
    }
    q->count--;
}

// Gives a mutex back: the holder's inherited priority goes.
void mutex_release(Queue* q) {
    Task* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    q->count = 1;
    if(holder) {
        auto& held = holder->held_mutexes;
        held.erase(std::remove(held.begin(), held.end(), q), held.end());
        recompute_priority(holder);
    }
}

void mutex_take(Queue* q, Task* taker) {
    q->count = 0;
    q->holder = taker;
    q->recursion = 1;
    if(taker) taker->held_mutexes.push_back(q);
}

QueueHandle_t queue_create(StaticQueue_t* sq, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                           uint8_t type) {
    Lock lk(k.mu);
    KASSERT(sq != nullptr && length > 0, &lk);
    KASSERT(item_size == 0 || storage != nullptr, &lk);
    Queue* q = new Queue();
    q->handle = sq;
    q->type = type;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    sq->impl = q;
    k.queues.push_back(q);
    return sq;
}

BaseType_t queue_send(QueueHandle_t h, const void* item, TickType_t wait, BaseType_t position) {
    Lock lk(k.mu);
    Queue* q = queue_of(h);
    KASSERT(q != nullptr, &lk);
    KASSERT(!in_isr(), &lk);
    KASSERT(!(item == nullptr && q->item_size != 0), &lk);
    uint64_t deadline = deadline_after(wait);
    for(;;) {
        if(q->count < q->length || position == queueOVERWRITE) {
            if(is_mutex(q)) {
                // Only the holder may give a mutex back.
                KASSERT(q->holder == k.current || k.current == nullptr, &lk);
                mutex_release(q);
            } else {
                queue_copy_in(q, item, position);
            }
            wake_one(Wait::QueueRecv, q);
            sched_point(lk);
            return pdPASS;
        }
        if(wait == 0) return errQUEUE_FULL;
        if(!block(lk, Wait::QueueSend, q, deadline)) return errQUEUE_FULL;
    }
}

BaseType_t queue_receive(QueueHandle_t h, void* buffer, TickType_t wait, bool semaphore) {
    Lock lk(k.mu);
    Queue* q = queue_of(h);
    KASSERT(q != nullptr, &lk);
    KASSERT(!in_isr(), &lk);
    KASSERT(semaphore || q->item_size == 0 || buffer != nullptr, &lk);
    uint64_t deadline = deadline_after(wait);
    for(;;) {
        if(q->count > 0) {
            if(is_mutex(q))
                mutex_take(q, k.current);
            else
                queue_copy_out(q, buffer);
            wake_one(Wait::QueueSend, q);
            sched_point(lk);
            return pdPASS;
        }
        if(wait == 0) return errQUEUE_EMPTY;
        Task* holder = nullptr;
        if(is_mutex(q) && q->holder && k.current) {
            // Priority inheritance: the holder runs at least at our priority.
            holder = q->holder;
            if(holder->prio < k.current->prio) holder->prio = k.current->prio;
        }
        bool ok = block(lk, Wait::QueueRecv, q, deadline);
        if(holder) recompute_priority(holder);
        if(!ok) return errQUEUE_EMPTY;
    }
}

// ---- timer service ---------------------------------------------------------

BaseType_t timer_queue_post(const TimerMessage& msg, TickType_t wait, bool from_isr, BaseType_t* woken);

void timer_insert(Timer* t, uint64_t expiry) {
    t->expiry = expiry;
    t->active = true;
    t->seq = ++k.timer_seq;
    if(std::find(k.timers.begin(), k.timers.end(), t) == k.timers.end()) k.timers.push_back(t);
}

Timer* timer_next_due() {
    Timer* best = nullptr;
    for(Timer* t : k.timers)
        if(t->active && (!best || t->expiry < best->expiry || (t->expiry == best->expiry && t->seq < best->seq)))
            best = t;
    return best;
}

void timer_task_body() {
    for(;;) {
        TimerMessage msg;
        TickType_t wait = portMAX_DELAY;
        {
            Lock lk(k.mu);
            Timer* next = timer_next_due();
            if(next) {
                uint64_t now = tick_now();
                wait = next->expiry > now ? (TickType_t)(next->expiry - now) : 0;
            }
        }
        BaseType_t got = queue_receive(k.timer_queue->handle, &msg, wait, false);
        // Expired timers first, in expiry order, each callback without the lock.
        for(;;) {
            Timer* due = nullptr;
            {
                Lock lk(k.mu);
                Timer* next = timer_next_due();
                if(next && next->expiry <= tick_now()) {
                    due = next;
                    if(due->auto_reload)
                        timer_insert(due, due->expiry + due->period);
                    else
                        due->active = false;
                }
            }
            if(!due) break;
            due->callback(due->handle);
        }
        if(got != pdPASS) continue;
        if(msg.cmd == TimerCmd::Pend) {
            msg.fn(msg.p1, msg.p2);
            continue;
        }
        Lock lk(k.mu);
        Timer* t = msg.timer;
        switch(msg.cmd) {
        case TimerCmd::Start:
            timer_insert(t, msg.value + t->period);
            break;
        case TimerCmd::ChangePeriod:
            t->period = (TickType_t)msg.value;
            timer_insert(t, tick_now() + t->period);
            break;
        case TimerCmd::Stop:
            t->active = false;
            break;
        case TimerCmd::Delete:
            t->active = false;
            k.timers.erase(std::remove(k.timers.begin(), k.timers.end(), t), k.timers.end());
            t->handle->impl = nullptr;
            delete t;
            break;
        case TimerCmd::Pend:
            break;
        }
    }
}

BaseType_t timer_queue_post(const TimerMessage& msg, TickType_t wait, bool from_isr, BaseType_t* woken) {
    if(from_isr) return xQueueGenericSendFromISR(k.timer_queue->handle, &msg, woken, queueSEND_TO_BACK);
    return queue_send(k.timer_queue->handle, &msg, wait, queueSEND_TO_BACK);
}

Timer* timer_of(TimerHandle_t h) { return h ? static_cast<Timer*>(h->impl) : nullptr; }

// ---- stream buffers --------------------------------------------------------

Stream* stream_of(StreamBufferHandle_t h) { return h ? static_cast<Stream*>(h->impl) : nullptr; }

size_t stream_write(Stream* s, const uint8_t* data, size_t length) {
    size_t n = std::min(length, s->size - s->count);
    for(size_t i = 0; i < n; i++) s->storage[(s->head + s->count + i) % s->size] = data[i];
    s->count += n;
    return n;
}

size_t stream_read(Stream* s, uint8_t* data, size_t length) {
    size_t n = std::min(length, s->count);
    for(size_t i = 0; i < n; i++) data[i] = s->storage[(s->head + i) % s->size];
    s->head = (s->head + n) % s->size;
    s->count -= n;
    return n;
}

// ---- event groups ----------------------------------------------------------

Group* group_of(EventGroupHandle_t h) { return h ? static_cast<Group*>(h->impl) : nullptr; }
constexpr EventBits_t kGroupBitsMask = 0x00FFFFFFU;

bool group_satisfied(EventBits_t have, EventBits_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

// After bits were set: release every waiter whose condition now holds; the
// bits they asked to clear go once all of them have seen the value.
EventBits_t group_set(Group* g, EventBits_t bits) {
    g->bits |= bits & kGroupBitsMask;
    EventBits_t clear = 0;
    std::vector<Task*> waiters;
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->wait == Wait::Group && t->wait_obj == g) waiters.push_back(t);
    std::sort(waiters.begin(), waiters.end(), [](Task* a, Task* b) { return a->block_seq < b->block_seq; });
    for(Task* t : waiters) {
        if(group_satisfied(g->bits, t->group_bits, t->group_all)) {
            t->group_done = true;
            t->group_result = g->bits;
            if(t->group_clear) clear |= t->group_bits;
            wake(t, false);
        }
    }
    g->bits &= ~clear;
    return g->bits;
}

void group_set_deferred(void* group, uint32_t bits) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits); }
void group_clear_deferred(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

} // namespace

// ---- control interface -----------------------------------------------------

const char* stop_reason_name(StopReason reason) {
    switch(reason) {
    case StopReason::None: return "none";
    case StopReason::Requested: return "requested";
    case StopReason::Halt: return "halt";
    case StopReason::Reset: return "reset";
    case StopReason::IdleForever: return "idle forever";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::EntryReturned: return "entry returned";
    }
    return "?";
}

RunResult run(const Config& config, const std::function<void()>& entry) {
    {
        Lock lk(k.mu);
        if(k.in_run) {
            std::fprintf(stderr, "host kernel: run() is not re-entrant\n");
            std::abort();
        }
        k.in_run = true;
        k.cfg = config;
        k.started = false;
        k.stopping = false;
        k.reason = StopReason::None;
        k.code = 0;
        k.current = nullptr;
        k.idle = k.timer_task = nullptr;
        k.now = 0;
        k.start_cycles = 0;
        k.real_origin = std::chrono::steady_clock::now();
        k.real_origin_cycles = 0;
        k.critical = 0;
        k.basepri = 0;
        k.primask = false;
        k.suspended = 0;
        k.ipsr = 0;
        k.in_device_event = false;
        k.events.clear();
        k.event_time.clear();
        k.inbox.clear();
        for(auto& q : k.irq) q = Irq{};
        k.pending_irqs = 0;
        k.main_thread = std::this_thread::get_id();
    }
    t_self = nullptr;
    if(setjmp(k.main_jmp) == 0) {
        entry();
        Lock lk(k.mu);
        begin_stop(StopReason::EntryReturned, 0);
    }
    RunResult result;
    {
        Lock lk(k.mu);
        begin_stop(StopReason::Requested, 0);
        auto all_done = [] {
            for(Task* t : k.tasks)
                if(!t->finished) return false;
            for(Task* t : k.zombies)
                if(!t->finished) return false;
            return true;
        };
        k.main_cv.wait(lk, all_done);
        result.reason = k.reason;
        result.code = k.code;
        result.end_cycles = k.now;
    }
    std::vector<Task*> all;
    {
        Lock lk(k.mu);
        all = k.tasks;
        all.insert(all.end(), k.zombies.begin(), k.zombies.end());
        k.tasks.clear();
        k.zombies.clear();
    }
    for(Task* t : all) {
        if(t->thread.joinable()) t->thread.join();
        if(t->handle && t->handle->impl == t) t->handle->impl = nullptr;
        delete t;
    }
    Lock lk(k.mu);
    for(Timer* t : k.timers) delete t;
    k.timers.clear();
    for(Queue* q : k.queues) delete q;
    k.queues.clear();
    for(Group* g : k.groups) delete g;
    k.groups.clear();
    for(Stream* s : k.streams) delete s;
    k.streams.clear();
    k.timer_queue = nullptr;
    k.current = nullptr;
    k.in_run = false;
    return result;
}

void stop(StopReason reason, int code) {
    Lock lk(k.mu);
    stop_locked(lk, reason, code);
}

uint64_t now_cycles() {
    Lock lk(k.mu);
    update_real_clock();
    return k.now;
}

uint32_t now_ticks() {
    Lock lk(k.mu);
    update_real_clock();
    return (uint32_t)tick_now();
}

bool scheduler_started() {
    Lock lk(k.mu);
    return k.started;
}

void poll_point() {
    Lock lk(k.mu);
    if(k.cfg.mode == TimeMode::Virtual) {
        uint64_t step = k.cfg.poll_quantum_cycles;
        // A CPU that keeps polling while a device event is pending is
        // waiting for a device: the steps grow, but never past that event
        // (nor past a timeout), so it sees the event at its exact time. A
        // spin-wait that is not waiting for the device overshoots by at most
        // a quarter of the time it has spun, and at most kMaxPollStep.
        constexpr uint64_t kMaxPollStep = 100 * kCyclesPerUs;
        if(k.poll_streak == 0) k.poll_streak_start = k.now;
        if(!k.events.empty() && k.poll_streak > 0) {
            uint64_t grown = (uint64_t)k.cfg.poll_quantum_cycles << std::min<uint32_t>(k.poll_streak, 12);
            uint64_t spun = k.now - k.poll_streak_start;
            step = std::max<uint64_t>(step, std::min({grown, kMaxPollStep, spun / 4}));
        }
        uint64_t next = next_deadline_cycles();
        if(next > k.now && next - k.now < step) step = next - k.now;
        k.now += step;
        k.poll_streak++;
    }
    sched_point(lk);
}

void busy_wait_until(uint64_t cycles) {
    Lock lk(k.mu);
    for(;;) {
        update_real_clock();
        if(k.now >= cycles) break;
        if(k.cfg.mode == TimeMode::Virtual) {
            uint64_t next = k.events.empty() ? kNever : k.events.begin()->first.first;
            if(k.started)
                for(Task* t : k.tasks)
                    if(t->state == TaskState::Blocked && t->deadline != kNever)
                        next = std::min(next, tick_to_cycles(t->deadline));
            k.now = std::max(k.now, std::min(next, cycles));
        } else {
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            lk.lock();
        }
        sched_point(lk);
    }
    sched_point(lk);
}

EventId schedule_at(uint64_t cycles, std::function<void()> callback) {
    Lock lk(k.mu);
    EventId id = k.next_event_id++;
    uint64_t t = std::max(cycles, k.now);
    k.event_time[id] = t;
    k.events.emplace(std::make_pair(t, id), DeviceEvent{id, std::move(callback)});
    k.idle_cv.notify_all();
    return id;
}

EventId schedule_in(uint64_t cycles_from_now, std::function<void()> callback) {
    uint64_t now;
    {
        Lock lk(k.mu);
        update_real_clock();
        now = k.now;
    }
    return schedule_at(now + cycles_from_now, std::move(callback));
}

bool cancel(EventId id) {
    Lock lk(k.mu);
    auto it = k.event_time.find(id);
    if(it == k.event_time.end()) return false;
    k.events.erase(std::make_pair(it->second, id));
    k.event_time.erase(it);
    return true;
}

void post_external(std::function<void()> callback) {
    Lock lk(k.mu);
    k.inbox.push_back(std::move(callback));
    k.idle_cv.notify_all();
}

void irq_set_handler(uint32_t irq, void (*handler)()) {
    Lock lk(k.mu);
    if(irq < kMaxIrq) k.irq[irq].handler = handler;
}
void irq_set_pending(uint32_t irq) {
    Lock lk(k.mu);
    if(irq < kMaxIrq && !k.irq[irq].pending) {
        k.irq[irq].pending = true;
        k.pending_irqs++;
    }
    k.idle_cv.notify_all();
}
void irq_clear_pending(uint32_t irq) {
    Lock lk(k.mu);
    if(irq < kMaxIrq && k.irq[irq].pending) {
        k.irq[irq].pending = false;
        k.pending_irqs--;
    }
}
bool irq_is_pending(uint32_t irq) {
    Lock lk(k.mu);
    return irq < kMaxIrq && k.irq[irq].pending;
}
void irq_enable(uint32_t irq) {
    Lock lk(k.mu);
    if(irq < kMaxIrq) k.irq[irq].enabled = true;
}
void irq_disable(uint32_t irq) {
    Lock lk(k.mu);
    if(irq < kMaxIrq) k.irq[irq].enabled = false;
}
bool irq_is_enabled(uint32_t irq) {
    Lock lk(k.mu);
    return irq < kMaxIrq && k.irq[irq].enabled;
}
void irq_set_priority(uint32_t irq, uint8_t priority) {
    Lock lk(k.mu);
    if(irq < kMaxIrq) k.irq[irq].priority = priority;
}
uint8_t irq_get_priority(uint32_t irq) {
    Lock lk(k.mu);
    return irq < kMaxIrq ? k.irq[irq].priority : 0;
}

void run_in_interrupt(uint32_t irq, const std::function<void()>& fn) {
    Lock lk(k.mu);
    uint32_t saved = k.ipsr;
    k.ipsr = 16 + irq;
    lk.unlock();
    fn();
    lk.lock();
    k.ipsr = saved;
    sched_point(lk);
}

uint64_t progress_counter() {
    Lock lk(k.mu);
    return k.progress;
}

std::string current_task_name() {
    Lock lk(k.mu);
    if(k.ipsr) return "interrupt " + std::to_string(k.ipsr - 16);
    return k.current ? k.current->name : (k.started ? "" : "main");
}

void set_debugger_attached(bool attached) {
    Lock lk(k.mu);
    k.debugger = attached;
}

} // namespace host_kernel

using namespace host_kernel;

// ---- kernel interface ------------------------------------------------------

extern "C" {

void vTaskStartScheduler(void) {
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    StaticTask_t* timer_tcb = nullptr;
    StackType_t* timer_stack = nullptr;
    uint32_t timer_depth = 0;
    vApplicationGetTimerTaskMemory(&timer_tcb, &timer_stack, &timer_depth);

    Lock lk(k.mu);
    KASSERT(!k.started, &lk);
    KASSERT(t_self == nullptr, &lk);
    // The timer command queue is the kernel's own object.
    k.timer_queue_buffer.assign(configTIMER_QUEUE_LENGTH * sizeof(TimerMessage), 0);
    lk.unlock();
    queue_create(&k.timer_queue_storage, configTIMER_QUEUE_LENGTH, sizeof(TimerMessage),
                 k.timer_queue_buffer.data(), queueQUEUE_TYPE_BASE);
    lk.lock();
    k.timer_queue = static_cast<Queue*>(k.timer_queue_storage.impl);

    Task* idle = create_task(lk, idle_tcb, configIDLE_TASK_NAME, idle_depth, 0);
    idle->internal_body = [] {
        Lock lk(k.mu);
        for(;;) {
            sched_point(lk);
            bool other = false;
            for(Task* t : k.tasks)
                if(t != k.idle && t->state == TaskState::Ready) other = true;
            if(other) {
                k.idle->ready_seq = ++k.seq;
                switch_to(lk, k.idle, pick());
                continue;
            }
            uint64_t next = next_deadline_cycles();
            if(k.cfg.mode == TimeMode::Virtual) {
                if(!k.inbox.empty()) continue;
                if(next == kNever) stop_locked(lk, StopReason::IdleForever, 0);
                if(k.cfg.time_limit_cycles && next > k.cfg.time_limit_cycles) next = k.cfg.time_limit_cycles;
                if(next > k.now) k.now = next;
            } else {
                update_real_clock();
                if(next > k.now && k.inbox.empty()) {
                    auto wait = std::chrono::nanoseconds(
                        next == kNever ? 50'000'000ULL : (next - k.now) * 1'000'000'000ULL / kCyclesPerSecond);
                    k.idle_cv.wait_for(lk, std::min(wait, std::chrono::nanoseconds(50'000'000)));
                }
            }
        }
    };
    Task* timer = create_task(lk, timer_tcb, configTIMER_SERVICE_TASK_NAME, timer_depth, configTIMER_TASK_PRIORITY);
    timer->internal_body = [] { timer_task_body(); };
    k.idle = idle;
    k.timer_task = timer;

    update_real_clock();
    k.started = true;
    k.start_cycles = k.now;
    Task* first = pick();
    switch_to(lk, nullptr, first);
    k.main_cv.wait(lk, [] { return k.stopping; });
    lk.unlock();
    longjmp(k.main_jmp, 1);
}

BaseType_t xTaskGetSchedulerState(void) {
    Lock lk(k.mu);
    if(!k.started) return taskSCHEDULER_NOT_STARTED;
    if(k.suspended) return taskSCHEDULER_SUSPENDED;
    return taskSCHEDULER_RUNNING;
}

void vTaskSuspendAll(void) {
    Lock lk(k.mu);
    k.suspended++;
}

BaseType_t xTaskResumeAll(void) {
    Lock lk(k.mu);
    KASSERT(k.suspended > 0, &lk);
    k.suspended--;
    Task* before = k.current;
    if(k.suspended == 0) sched_point(lk);
    return before != nullptr && k.current != before ? pdTRUE : pdFALSE;
}

TickType_t xTaskGetTickCount(void) {
    Lock lk(k.mu);
    update_real_clock();
    return (TickType_t)tick_now();
}

TickType_t xTaskGetTickCountFromISR(void) { return xTaskGetTickCount(); }

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* tcb) {
    Lock lk(k.mu);
    KASSERT(code != nullptr && stack != nullptr && tcb != nullptr, &lk);
    KASSERT(!in_isr(), &lk);
    Task* t = create_task(lk, tcb, name, stack_depth, priority);
    t->fn = code;
    t->param = parameters;
    // A new task of higher priority than the caller runs at once.
    sched_point(lk);
    return tcb;
}

void vTaskDelete(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr && !in_isr(), &lk);
    for(Queue* m : t->held_mutexes) {
        m->holder = nullptr;
        m->count = 1;
        m->recursion = 0;
    }
    t->held_mutexes.clear();
    t->state = TaskState::Deleted;
    k.tasks.erase(std::remove(k.tasks.begin(), k.tasks.end(), t), k.tasks.end());
    k.zombies.push_back(t);
    t->handle->impl = nullptr;
    if(t == k.current) {
        // Self-delete: hand the CPU on and end this thread.
        Task* next = pick();
        k.current = next;
        next->slice_tick = tick_now();
        next->cv.notify_one();
        leave_thread(lk, t);
    }
    t->kill = true;
    t->cv.notify_one();
    sched_point(lk);
}

void vTaskSuspend(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr, &lk);
    t->state = TaskState::Suspended;
    t->wait = Wait::None;
    t->deadline = kNever;
    if(t == k.current) reschedule(lk);
}

void vTaskResume(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr, &lk);
    if(t->state != TaskState::Suspended) return;
    make_ready(t);
    sched_point(lk);
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr && priority < configMAX_PRIORITIES, &lk);
    t->base_prio = priority;
    recompute_priority(t);
    sched_point(lk);
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr, &lk);
    return t->prio;
}

void vTaskDelay(TickType_t ticks) {
    Lock lk(k.mu);
    KASSERT(!in_isr(), &lk);
    if(ticks == 0) {
        if(k.current) k.current->ready_seq = ++k.seq;
        process_due(lk);
        if(k.current && !k.critical && !k.suspended && !k.primask) switch_to(lk, k.current, pick());
        return;
    }
    block(lk, Wait::Delay, nullptr, deadline_after(ticks));
}

void vPortYield(void) {
    Lock lk(k.mu);
    KASSERT(!in_isr(), &lk);
    if(!k.current) return;
    k.current->ready_seq = ++k.seq;
    process_due(lk);
    if(k.critical || k.suspended || k.primask) return;
    switch_to(lk, k.current, pick());
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    Lock lk(k.mu);
    return k.current ? k.current->handle : nullptr;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    Lock lk(k.mu);
    return k.idle ? k.idle->handle : nullptr;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    Lock lk(k.mu);
    return k.timer_task ? k.timer_task->handle : nullptr;
}

const char* pcTaskGetName(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    return t ? t->name : nullptr;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    // Firmware code runs on the host thread's own stack, so none of the
    // task's configured stack is ever used here.
    Lock lk(k.mu);
    Task* t = task_of(task);
    return t ? t->stack_depth : 0;
}

eTaskState eTaskGetState(TaskHandle_t task) {
    Lock lk(k.mu);
    Task* t = task ? static_cast<Task*>(task->impl) : nullptr;
    if(!t) return eDeleted;
    if(t == k.current) return eRunning;
    switch(t->state) {
    case TaskState::Ready: return eReady;
    case TaskState::Blocked: return eBlocked;
    case TaskState::Suspended: return eSuspended;
    case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr, &lk);
    if(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS) t->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    if(!t || index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return t->tls[index];
}

static BaseType_t notify_locked(Task* t, UBaseType_t index, uint32_t value, eNotifyAction action,
                                uint32_t* previous, bool* woke) {
    *woke = false;
    if(previous) *previous = t->nvalue[index];
    uint8_t old_state = t->nstate[index];
    switch(action) {
    case eNoAction: break;
    case eSetBits: t->nvalue[index] |= value; break;
    case eIncrement: t->nvalue[index]++; break;
    case eSetValueWithOverwrite: t->nvalue[index] = value; break;
    case eSetValueWithoutOverwrite:
        if(old_state == kNotifyReceived) return pdFAIL;
        t->nvalue[index] = value;
        break;
    }
    t->nstate[index] = kNotifyReceived;
    if(old_state == kNotifyWaiting && t->state == TaskState::Blocked && t->wait == Wait::Notify &&
       t->wait_index == index) {
        wake(t, false);
        *woke = true;
    }
    return pdPASS;
}

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
    Lock lk(k.mu);
    Task* t = task ? static_cast<Task*>(task->impl) : nullptr;
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES, &lk);
    bool woke;
    BaseType_t r = notify_locked(t, index, value, action, previous_value, &woke);
    sched_point(lk);
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken) {
    Lock lk(k.mu);
    Task* t = task ? static_cast<Task*>(task->impl) : nullptr;
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES, &lk);
    bool woke;
    BaseType_t r = notify_locked(t, index, value, action, previous_value, &woke);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry, uint32_t bits_to_clear_on_exit,
                                  uint32_t* notification_value, TickType_t ticks_to_wait) {
    Lock lk(k.mu);
    KASSERT(!in_isr() && k.current != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES, &lk);
    Task* self = k.current;
    if(self->nstate[index] != kNotifyReceived) {
        self->nvalue[index] &= ~bits_to_clear_on_entry;
        self->nstate[index] = kNotifyWaiting;
        if(ticks_to_wait > 0) block(lk, Wait::Notify, nullptr, deadline_after(ticks_to_wait), index);
    }
    if(notification_value) *notification_value = self->nvalue[index];
    BaseType_t r;
    if(self->nstate[index] != kNotifyReceived) {
        r = pdFALSE;
    } else {
        self->nvalue[index] &= ~bits_to_clear_on_exit;
        r = pdTRUE;
    }
    self->nstate[index] = kNotifyIdle;
    return r;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES, &lk);
    uint32_t old = t->nvalue[index];
    t->nvalue[index] &= ~bits_to_clear;
    return old;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    Lock lk(k.mu);
    Task* t = task_of(task);
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES, &lk);
    if(t->nstate[index] == kNotifyReceived) {
        t->nstate[index] = kNotifyIdle;
        return pdPASS;
    }
    return pdFAIL;
}

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue, uint8_t type) {
    return queue_create(queue, length, item_size, storage, type);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* queue) {
    QueueHandle_t h = queue_create(queue, 1, 0, nullptr, type);
    Lock lk(k.mu);
    queue_of(h)->count = 1;
    return h;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue) {
    QueueHandle_t h = queue_create(queue, max_count, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    Lock lk(k.mu);
    KASSERT(initial_count <= max_count, &lk);
    queue_of(h)->count = initial_count;
    return h;
}

void vQueueDelete(QueueHandle_t queue) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr, &lk);
    for(Task* t : k.tasks) KASSERT(!(t->state == TaskState::Blocked && t->wait_obj == q), &lk);
    if(q->holder) {
        auto& held = q->holder->held_mutexes;
        held.erase(std::remove(held.begin(), held.end(), q), held.end());
    }
    k.queues.erase(std::remove(k.queues.begin(), k.queues.end(), q), k.queues.end());
    queue->impl = nullptr;
    delete q;
}

BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait, BaseType_t position) {
    return queue_send(queue, item, ticks_to_wait, position);
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken,
                                    BaseType_t position) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && !is_mutex(q), &lk);
    if(q->count >= q->length && position != queueOVERWRITE) return errQUEUE_FULL;
    queue_copy_in(q, item, position);
    bool woke = wake_one(Wait::QueueRecv, q);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait) {
    return queue_receive(queue, buffer, ticks_to_wait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* higher_priority_task_woken) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && !is_mutex(q), &lk);
    if(q->count == 0) return errQUEUE_EMPTY;
    queue_copy_out(q, buffer);
    bool woke = wake_one(Wait::QueueSend, q);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr, &lk);
    q->head = 0;
    q->count = 0;
    while(wake_one(Wait::QueueSend, q)) {
    }
    sched_point(lk);
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr, &lk);
    return q->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) { return uxQueueMessagesWaiting(queue); }

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr, &lk);
    return q->length - q->count;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait) {
    return queue_receive(queue, nullptr, ticks_to_wait, true);
}

BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken) {
    Lock lk(k.mu);
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && q->item_size == 0 && !is_mutex(q), &lk);
    if(q->count >= q->length) return errQUEUE_FULL;
    q->count++;
    bool woke = wake_one(Wait::QueueRecv, q);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait) {
    {
        Lock lk(k.mu);
        Queue* q = queue_of(mutex);
        KASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX, &lk);
        // Taken by the caller already (before the scheduler starts the
        // caller is "no task", which also matches).
        if(q->count == 0 && q->holder == k.current) {
            q->recursion++;
            return pdPASS;
        }
    }
    return queue_receive(mutex, nullptr, ticks_to_wait, true);
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex) {
    Lock lk(k.mu);
    Queue* q = queue_of(mutex);
    KASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX, &lk);
    if(q->count != 0 || q->holder != k.current) return pdFAIL;
    if(--q->recursion > 0) return pdPASS;
    mutex_release(q);
    wake_one(Wait::QueueRecv, q);
    sched_point(lk);
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t semaphore) {
    Lock lk(k.mu);
    Queue* q = queue_of(semaphore);
    KASSERT(q != nullptr, &lk);
    return is_mutex(q) && q->holder ? q->holder->handle : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t semaphore) { return xQueueGetMutexHolder(semaphore); }

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    Lock lk(k.mu);
    KASSERT(buffer != nullptr, &lk);
    Group* g = new Group();
    g->handle = buffer;
    buffer->impl = g;
    k.groups.push_back(g);
    return buffer;
}

void vEventGroupDelete(EventGroupHandle_t group) {
    Lock lk(k.mu);
    Group* g = group_of(group);
    KASSERT(g != nullptr, &lk);
    // Waiters are released with the bits as they stand.
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->wait == Wait::Group && t->wait_obj == g) {
            t->group_done = false;
            wake(t, false);
        }
    k.groups.erase(std::remove(k.groups.begin(), k.groups.end(), g), k.groups.end());
    group->impl = nullptr;
    delete g;
    sched_point(lk);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    Lock lk(k.mu);
    Group* g = group_of(group);
    KASSERT(g != nullptr && (bits & ~kGroupBitsMask) == 0, &lk);
    EventBits_t r = group_set(g, bits);
    sched_point(lk);
    return r;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits) {
    Lock lk(k.mu);
    Group* g = group_of(group);
    KASSERT(g != nullptr && (bits & ~kGroupBitsMask) == 0, &lk);
    EventBits_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t group) {
    Lock lk(k.mu);
    Group* g = group_of(group);
    KASSERT(g != nullptr, &lk);
    return g->bits;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group) { return xEventGroupGetBits(group); }

EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks_to_wait) {
    Lock lk(k.mu);
    Group* g = group_of(group);
    KASSERT(g != nullptr && bits != 0 && (bits & ~kGroupBitsMask) == 0 && !in_isr(), &lk);
    if(group_satisfied(g->bits, bits, wait_for_all)) {
        EventBits_t r = g->bits;
        if(clear_on_exit) g->bits &= ~bits;
        return r;
    }
    if(ticks_to_wait == 0) return g->bits;
    Task* self = k.current;
    self->group_bits = bits;
    self->group_all = wait_for_all;
    self->group_clear = clear_on_exit;
    self->group_done = false;
    block(lk, Wait::Group, g, deadline_after(ticks_to_wait));
    if(self->group_done) return self->group_result;
    // Timed out (or the group went away): the bits as they are now.
    Group* still = group_of(group);
    return still ? still->bits : 0;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken) {
    TimerMessage msg{TimerCmd::Pend, nullptr, 0, group_set_deferred, group, bits};
    return timer_queue_post(msg, 0, true, higher_priority_task_woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits) {
    TimerMessage msg{TimerCmd::Pend, nullptr, 0, group_clear_deferred, group, bits};
    return timer_queue_post(msg, 0, true, nullptr);
}

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer) {
    Lock lk(k.mu);
    KASSERT(buffer != nullptr && storage != nullptr && size > 0 && !is_message_buffer, &lk);
    Stream* s = new Stream();
    s->handle = buffer;
    s->storage = storage;
    s->size = size;
    s->trigger = trigger_level == 0 ? 1 : std::min(trigger_level, size);
    buffer->impl = s;
    k.streams.push_back(s);
    return buffer;
}

void vStreamBufferDelete(StreamBufferHandle_t buffer) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr, &lk);
    k.streams.erase(std::remove(k.streams.begin(), k.streams.end(), s), k.streams.end());
    buffer->impl = nullptr;
    delete s;
}

size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0) && !in_isr(), &lk);
    uint64_t deadline = deadline_after(ticks_to_wait);
    // Wait for room for the whole message, then write what fits.
    while(s->size - s->count < length && ticks_to_wait != 0) {
        if(!block(lk, Wait::StreamSend, s, deadline)) break;
    }
    size_t n = stream_write(s, static_cast<const uint8_t*>(data), length);
    if(n > 0 && s->count >= s->trigger) wake_one(Wait::StreamRecv, s);
    sched_point(lk);
    return n;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0), &lk);
    size_t n = stream_write(s, static_cast<const uint8_t*>(data), length);
    bool woke = false;
    if(n > 0 && s->count >= s->trigger) woke = wake_one(Wait::StreamRecv, s);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0) && !in_isr(), &lk);
    if(s->count == 0 && ticks_to_wait != 0) {
        // Woken by a send that reaches the trigger level.
        uint64_t deadline = deadline_after(ticks_to_wait);
        while(s->count < s->trigger) {
            if(!block(lk, Wait::StreamRecv, s, deadline)) break;
        }
    }
    size_t n = stream_read(s, static_cast<uint8_t*>(data), length);
    if(n > 0) wake_one(Wait::StreamSend, s);
    sched_point(lk);
    return n;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0), &lk);
    size_t n = stream_read(s, static_cast<uint8_t*>(data), length);
    bool woke = false;
    if(n > 0) woke = wake_one(Wait::StreamSend, s);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr, &lk);
    return s->count;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr, &lk);
    return s->size - s->count;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer) {
    Lock lk(k.mu);
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr, &lk);
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->wait_obj == s) return pdFAIL;
    s->head = s->count = 0;
    return pdPASS;
}

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
    Lock lk(k.mu);
    KASSERT(buffer != nullptr && callback != nullptr && period > 0, &lk);
    Timer* t = new Timer();
    t->handle = buffer;
    t->name = name;
    t->period = period;
    t->auto_reload = auto_reload != 0;
    t->id = timer_id;
    t->callback = callback;
    buffer->impl = t;
    k.timers.push_back(t);
    return buffer;
}

void* pvTimerGetTimerID(TimerHandle_t timer) {
    Lock lk(k.mu);
    Timer* t = timer_of(timer);
    KASSERT(t != nullptr, &lk);
    return t->id;
}

BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t new_period, TickType_t ticks_to_wait) {
    Timer* t;
    {
        Lock lk(k.mu);
        t = timer_of(timer);
        KASSERT(t != nullptr && new_period > 0 && k.timer_queue != nullptr, &lk);
    }
    return timer_queue_post(TimerMessage{TimerCmd::ChangePeriod, t, new_period, nullptr, nullptr, 0}, ticks_to_wait,
                            false, nullptr);
}

BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    uint64_t now;
    {
        Lock lk(k.mu);
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr, &lk);
        now = tick_now();
    }
    return timer_queue_post(TimerMessage{TimerCmd::Start, t, now, nullptr, nullptr, 0}, ticks_to_wait, false,
                            nullptr);
}

BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    {
        Lock lk(k.mu);
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr, &lk);
    }
    return timer_queue_post(TimerMessage{TimerCmd::Stop, t, 0, nullptr, nullptr, 0}, ticks_to_wait, false, nullptr);
}

BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    {
        Lock lk(k.mu);
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr, &lk);
    }
    return timer_queue_post(TimerMessage{TimerCmd::Delete, t, 0, nullptr, nullptr, 0}, ticks_to_wait, false,
                            nullptr);
}

BaseType_t xTimerIsTimerActive(TimerHandle_t timer) {
    Lock lk(k.mu);
    Timer* t = timer_of(timer);
    KASSERT(t != nullptr, &lk);
    return t->active ? pdTRUE : pdFALSE;
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait) {
    return timer_queue_post(TimerMessage{TimerCmd::Pend, nullptr, 0, function, parameter1, parameter2},
                            ticks_to_wait, false, nullptr);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken) {
    return timer_queue_post(TimerMessage{TimerCmd::Pend, nullptr, 0, function, parameter1, parameter2}, 0, true,
                            higher_priority_task_woken);
}

void vPortEnterCritical(void) {
    Lock lk(k.mu);
    KASSERT(!in_isr(), &lk);
    k.critical++;
}

void vPortExitCritical(void) {
    Lock lk(k.mu);
    KASSERT(k.critical > 0, &lk);
    k.critical--;
    if(k.critical == 0) sched_point(lk);
}

uint32_t ulPortRaiseBASEPRI(void) {
    Lock lk(k.mu);
    uint32_t old = k.basepri;
    k.basepri = kMaxSyscallPriority << 4;
    return old;
}

void vPortSetBASEPRI(uint32_t mask) {
    Lock lk(k.mu);
    k.basepri = mask;
    if(mask == 0 && !in_isr() && k.critical == 0) sched_point(lk);
}

void vPortYieldFromISR(BaseType_t) {
    // Handlers run to completion here and the scheduler looks at the ready
    // tasks as soon as the handler returns, so the request needs no record.
}

// The tick follows the simulated clock; the system tick has nothing to add.
void xPortSysTickHandler(void) {}

// ---- processor -------------------------------------------------------------

uint32_t cpu_active_exception(void) {
    Lock lk(k.mu);
    return k.ipsr;
}

bool cpu_irq_masked(void) {
    Lock lk(k.mu);
    return k.primask;
}

void cpu_irq_disable(void) {
    Lock lk(k.mu);
    k.primask = true;
}

void cpu_irq_enable(void) {
    Lock lk(k.mu);
    k.primask = false;
    if(!in_isr() && !k.critical) sched_point(lk);
}

bool cpu_debugger_attached(void) {
    Lock lk(k.mu);
    return k.debugger;
}

void cpu_memory_barrier(void) { std::atomic_thread_fence(std::memory_order_seq_cst); }

void cpu_halt(bool) { host_kernel::stop(StopReason::Halt, 0); }

// Defaults for programs that link the kernel without the Core runtime
// (the kernel's own tests). The Core supplies the real ones.
__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                                         uint32_t* stack_depth) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *stack_depth = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                                          uint32_t* stack_depth) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *stack_depth = configTIMER_TASK_STACK_DEPTH;
}

__attribute__((weak)) void vApplicationKernelAssert(const char* file, int line) {
    std::fprintf(stderr, "kernel assertion failed at %s:%d\n", file, line);
    host_kernel::stop(StopReason::Halt, 0);
}

} // extern "C"
