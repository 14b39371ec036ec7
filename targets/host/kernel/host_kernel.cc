// Host kernel: the real-time kernel interface on one simulated CPU.
//
// Every task is a fiber - a stack of its own and a saved context - and all
// of them run on the host thread that called run(), one at a time: the task
// that holds the simulated CPU (`k.current`). Handing the CPU over is a
// context switch on that thread, with no host scheduler involved, so a
// hand-over costs well under a microsecond and the host never decides who
// runs. Hand-overs happen only at scheduling points - every kernel call, the
// host port's polling calls and leaving a critical section - so a task that
// never reaches one keeps the CPU, exactly as a spinning task starves lower
// priorities on the device.
//
// Kernel state belongs to that one host thread and needs no lock: only
// the running fiber touches it, and it gives the CPU away only at a switch.
// Other host threads (a serial line reader, a watchdog) reach the kernel
// through `outside` alone - the input queue, the idle wait for it and the
// watchdog's view - which has locks of its own. Under ThreadSanitizer and
// AddressSanitizer every fiber is announced to the sanitizer and every
// switch is reported, so each task is checked as a thread of its own that
// the hand-overs order with the others.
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
// Runs are therefore exactly repeatable. Real time keeps these rules and
// paces them by the host's steady clock: the clock never gets more than a
// tick ahead of the host's, so whatever would move it further first waits
// for the host (to an absolute deadline, lateness made up by the next
// wait), the idle task
// sleeps until the next deadline or until outside input arrives, and input
// arrives at the host's time. A run without outside input keeps the device
// time of a virtual run while taking as long on the wall clock.
//
// Interrupts: device models schedule events on the clock and set interrupt
// lines pending. At a scheduling point the running thread delivers due
// events and then, unless interrupts are masked, runs the pending handlers
// in interrupt context (the active exception number is set, the task waits).
// Handlers run to completion one after another, highest hardware priority
// first. A higher-priority task made ready by a handler runs as soon as the
// handler returns.
//
// Ending a run: stop() marks every task killed; the caller leaves its
// firmware stack with longjmp back to its fiber entry and switches to the
// context that called run(), which frees every task's stack. Firmware frames
// are left without unwinding, as a reset would.
#include "host_kernel.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define HOST_KERNEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_KERNEL_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOST_KERNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_KERNEL_ASAN 1
#endif
#endif
#if HOST_KERNEL_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#if HOST_KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace host_kernel {
namespace {

// ---- fibers ------------------------------------------------------------------

// Stack of each task: reserved, not committed, so that firmware and host
// code see as much stack as a host thread would; the lowest page traps
// overflows.
constexpr size_t kFiberStackSize = 8u << 20;

struct Fiber {
    ucontext_t ctx;
    void* map = nullptr; // stack mapping with its guard page (none: the run() caller's own stack)
    size_t map_size = 0;
#if HOST_KERNEL_TSAN
    void* tsan = nullptr;
#endif
#if HOST_KERNEL_ASAN
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
#endif
};

#if HOST_KERNEL_ASAN
Fiber* g_switch_from = nullptr; // who started the switch that lands now
#endif

// After a switch has landed on the current stack.
void fiber_landed(void* fake_stack) {
#if HOST_KERNEL_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if(g_switch_from && !g_switch_from->map) {
        g_switch_from->stack_bottom = bottom;
        g_switch_from->stack_size = size;
    }
#else
    (void)fake_stack;
#endif
}

// Saves the running context in `from` and resumes `to`; returns when some
// fiber switches back to `from`. A fiber that ends passes `last`: its stack
// is never used again.
void fiber_switch(Fiber& from, Fiber& to, bool last = false) {
#if HOST_KERNEL_TSAN
    __tsan_switch_to_fiber(to.tsan, 0);
#endif
#if HOST_KERNEL_ASAN
    void* fake_stack = nullptr;
    g_switch_from = &from;
    __sanitizer_start_switch_fiber(last ? nullptr : &fake_stack, to.stack_bottom, to.stack_size);
#else
    void* fake_stack = nullptr;
    (void)last;
#endif
    swapcontext(&from.ctx, &to.ctx);
    fiber_landed(fake_stack);
}

// The context of the thread that calls run(), to switch back to.
void fiber_adopt_thread(Fiber& f) {
    f.map = nullptr;
#if HOST_KERNEL_TSAN
    f.tsan = __tsan_get_current_fiber();
#endif
}

bool fiber_create(Fiber& f, void (*entry)()) {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = kFiberStackSize + (size_t)page;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if(map == MAP_FAILED) return false;
    mprotect(map, (size_t)page, PROT_NONE);
    f.map = map;
    f.map_size = size;
    getcontext(&f.ctx);
    f.ctx.uc_stack.ss_sp = static_cast<char*>(map) + page;
    f.ctx.uc_stack.ss_size = kFiberStackSize;
    f.ctx.uc_link = nullptr;
    makecontext(&f.ctx, entry, 0);
#if HOST_KERNEL_TSAN
    f.tsan = __tsan_create_fiber(0);
#endif
#if HOST_KERNEL_ASAN
    f.stack_bottom = f.ctx.uc_stack.ss_sp;
    f.stack_size = kFiberStackSize;
#endif
    return true;
}

// Frees a fiber that is not running.
void fiber_destroy(Fiber& f) {
#if HOST_KERNEL_TSAN
    if(f.tsan) __tsan_destroy_fiber(f.tsan);
    f.tsan = nullptr;
#endif
#if HOST_KERNEL_ASAN
    // A task left by longjmp leaves its frames' red zones poisoned; a later
    // mapping at the same address would inherit them, and the sanitizer's
    // own uninstrumented frames there would look like bad accesses.
    if(f.map) __asan_unpoison_memory_region(f.map, f.map_size);
#endif
    if(f.map) munmap(f.map, f.map_size);
    f.map = nullptr;
}

constexpr uint64_t kNever = UINT64_MAX;

enum class Wait : uint8_t { None, Delay, QueueSend, QueueRecv, Notify, Group, StreamSend, StreamRecv };
constexpr unsigned kWaitKinds = 8;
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
    // VANTREL_KERNEL_ACCOUNT: cycles the clock moved while this task held
    // the CPU, polls it made, and cycles spent blocked by what it waited on.
    uint64_t acct_run = 0;
    uint64_t acct_polls = 0;
    uint64_t acct_blocked[kWaitKinds + 1] = {}; // the last slot: on a mutex
    // Host side.
    Fiber fiber;
    bool kill = false;
    bool finished = false; // its stack may be freed (it never runs again)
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

// A pending device event; its callback waits in a slot of its own, so that
// the heap moves only these.
struct DeviceEvent {
    uint64_t time;
    EventId id;
    uint32_t slot;
};

// Heap order: the earliest event on top, the first scheduled among equals.
struct Later {
    bool operator()(const DeviceEvent& a, const DeviceEvent& b) const {
        return a.time != b.time ? a.time > b.time : a.id > b.id;
    }
};
constexpr Later later;

struct Irq {
    void (*handler)() = nullptr;
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

struct Kernel {
    Config cfg;
    bool in_run = false;
    bool started = false;
    bool stopping = false;
    StopReason reason = StopReason::None;
    int code = 0;
    jmp_buf main_jmp;
    Fiber main_fiber; // the context that called run()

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
    std::atomic<uint64_t> progress{0}; // written by the simulation only
    uint64_t earliest_wake = kNever; // earliest_deadline(), unless stale
    bool wake_stale = false;
    uint64_t switches = 0; // hand-overs so far
    uint32_t poll_streak = 0; // polls in a row with nothing happening
    uint64_t poll_streak_start = 0;

    std::vector<void (*)()> stop_hooks;
    std::vector<DeviceEvent> events; // a heap (`later`)
    std::vector<std::function<void()>> event_fns; // by slot
    std::vector<uint32_t> free_slots;
    uint64_t next_event_id = 1;
    Irq irq[kMaxIrq];
    uint64_t pending_lines[(kMaxIrq + 63) / 64] = {}; // one bit per pending line

    Queue* timer_queue = nullptr;
    StaticQueue_t timer_queue_storage;
    std::vector<uint8_t> timer_queue_buffer;
    std::vector<Timer*> timers;
    uint64_t timer_seq = 0;

    // Objects whose host side we own, released at the end of the run.
    std::vector<Queue*> queues;
    std::vector<Group*> groups;
    std::vector<Stream*> streams;

    // VANTREL_KERNEL_TRACE=FILE: every hand-over, device event and handler
    // with its cycle, to compare two builds' runs beyond the log's ticks.
    FILE* trace = nullptr;
    // VANTREL_KERNEL_ACCOUNT=FILE: every task's account (see Task) every
    // 100 ms of device time and at the end, to see where device time goes.
    FILE* account = nullptr;
    uint64_t account_since = 0; // clock when the current holder took the CPU
    uint64_t account_next_dump = 0;
};

Kernel k;

// What other host threads share with the simulation.
struct Outside {
    std::mutex mu;
    std::condition_variable input; // the idle task's real-time wait
    std::deque<std::function<void()>> inbox;
    std::atomic<bool> pending{false}; // inbox not empty
    // The watchdog's view: what holds the CPU.
    std::mutex view_mu;
    char running[configMAX_TASK_NAME_LEN + 16] = "main";
};
Outside outside;

// The task whose fiber runs (null: the context that called run()).
Task* t_self = nullptr;

// After the CPU changed hands (a task, a handler, the scheduler's start).
void update_view() {
    std::lock_guard<std::mutex> g(outside.view_mu);
    if(k.ipsr)
        std::snprintf(outside.running, sizeof(outside.running), "interrupt %u", (unsigned)(k.ipsr - 16));
    else
        std::snprintf(outside.running, sizeof(outside.running), "%s",
                      k.current ? k.current->name : (k.started ? "" : "main"));
}

// ---- helpers ---------------------------------------------------------------

#define KASSERT(cond) \
    do { \
        if(!(cond)) vApplicationKernelAssert(__FILE__, __LINE__); \
    } while(0)

// The host's steady clock in cycles since the run began.
uint64_t host_cycles() {
    auto elapsed = std::chrono::steady_clock::now() - k.real_origin;
    uint64_t ns = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return k.real_origin_cycles + ns * kCyclesPerSecond / 1'000'000'000ULL;
}

std::chrono::steady_clock::time_point host_time_of(uint64_t cycles) {
    uint64_t ns = (cycles - k.real_origin_cycles) * 1'000'000'000ULL / kCyclesPerSecond;
    return k.real_origin + std::chrono::nanoseconds(ns);
}

// Real time: the clock may reach `target` once the host's clock has. The
// clock may run up to kRealAhead ahead; a wait begins only beyond that and
// then lasts until the host has caught up, so that the many short waits of
// a busy device (a byte on a fast line, a poll) cost one sleep a tick, not
// one each. The wait ends at an absolute host time, and a wake-up that
// comes late still moves the clock only to `target`: the clock keeps the
// model's time, and lateness is made up by the next wait instead of adding
// up. Input from outside ends the wait early when `for_input`; the clock
// then moves to the host's time.
constexpr uint64_t kRealAhead = kCyclesPerTick;

void real_wait_until(uint64_t target, bool for_input) {
    uint64_t host = host_cycles();
    if(target == kNever) target = host + 50 * kCyclesPerTick;
    if(host + kRealAhead < target) {
        // Long waits are cut into pieces so that a stop is noticed.
        auto until = std::min(host_time_of(target), std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        std::unique_lock<std::mutex> g(outside.mu);
        if(for_input)
            outside.input.wait_until(g, until, [] { return outside.pending.load(std::memory_order_relaxed); });
        else
            outside.input.wait_until(g, until, [] { return false; });
        host = host_cycles();
        target = std::min(target, host); // woken early: the host's time
    }
    k.now = std::max(k.now, target);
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

// A blocked task's deadline goes away (woken, suspended, deleted).
void drop_deadline(Task* t) {
    if(t->deadline != kNever) k.wake_stale = true;
    t->deadline = kNever;
}

// The earliest deadline (tick) of a blocked task; kNever when none.
uint64_t earliest_deadline() {
    if(k.wake_stale) {
        k.earliest_wake = kNever;
        for(Task* t : k.tasks)
            if(t->state == TaskState::Blocked && t->deadline != kNever)
                k.earliest_wake = std::min(k.earliest_wake, t->deadline);
        k.wake_stale = false;
    }
    return k.earliest_wake;
}

void make_ready(Task* t) {
    t->state = TaskState::Ready;
    t->ready_seq = ++k.seq;
    t->wait = Wait::None;
    t->wait_obj = nullptr;
    drop_deadline(t);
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

[[noreturn]] void leave_thread(Task* self) {
    longjmp(self->exit_jmp, 1);
}

// Resumes `next` (null: the context that called run()) and returns once
// the running fiber is resumed itself.
void resume(Task* self, Task* next) {
    Fiber& from = self ? self->fiber : k.main_fiber;
    Fiber& to = next ? next->fiber : k.main_fiber;
    t_self = next;
    fiber_switch(from, to);
    t_self = self;
    if(self && self->kill) leave_thread(self);
}

void trace_switch(const Task* from, const Task* to) {
    if(k.trace)
        std::fprintf(k.trace, "%llu S %s %s\n", (unsigned long long)k.now, from ? from->name : "-", to->name);
}

const char* const kWaitNames[kWaitKinds + 1] = {"-",       "delay",      "queue_send",  "queue_recv", "notify",
                                                "group",   "stream_send", "stream_recv", "mutex"};

void account_dump_task(const Task* t) {
    std::fprintf(k.account, "%.3f %s run %.3f polls %llu", (double)k.now / kCyclesPerTick, t->name,
                 (double)t->acct_run / kCyclesPerTick, (unsigned long long)t->acct_polls);
    for(unsigned w = 1; w <= kWaitKinds; w++)
        if(t->acct_blocked[w])
            std::fprintf(k.account, " %s %.3f", kWaitNames[w], (double)t->acct_blocked[w] / kCyclesPerTick);
    std::fputc('\n', k.account);
}

void account_dump() {
    for(Task* t : k.tasks) account_dump_task(t);
}

// Charges the clock's move since the last hand-over to the task that held
// the CPU.
void account_charge() {
    if(!k.account) return;
    if(k.current) k.current->acct_run += k.now - k.account_since;
    k.account_since = k.now;
    if(k.now >= k.account_next_dump) {
        account_dump();
        k.account_next_dump = k.now + 100 * kCyclesPerTick;
    }
}

void switch_to(Task* self, Task* next) {
    if(next == self) return;
    account_charge();
    trace_switch(self, next);
    k.switches++;
    k.poll_streak = 0;
    k.current = next;
    next->slice_tick = tick_now();
    update_view();
    resume(self, next);
}

// ---- time, events and interrupts ---------------------------------------------

void begin_stop(StopReason reason, int code) {
    if(k.stopping) return;
    k.stopping = true;
    k.reason = reason;
    k.code = code;
    for(Task* t : k.tasks) t->kill = true;
    for(Task* t : k.zombies) t->kill = true;
}

[[noreturn]] void stop_locked(StopReason reason, int code) {
    // Firmware called outside any run (a test or fuzz target that calls it
    // straight) has no run to end: a crash or reset there ends the process.
    if(!k.in_run) {
        std::fprintf(stderr, "host kernel: %s outside a run\n", stop_reason_name(reason));
        std::fflush(stderr);
        std::abort();
    }
    begin_stop(reason, code);
    Task* self = t_self;
    if(self) leave_thread(self);
    // The reset-time main context (before the scheduler started).
    longjmp(k.main_jmp, 1);
}

bool irq_deliverable(const Irq& q) {
    if(!q.enabled || !q.pending || !q.handler) return false;
    if(k.primask) return false;
    if((k.critical > 0 || k.basepri != 0) && q.priority >= kMaxSyscallPriority) return false;
    return true;
}

void set_line_pending(uint32_t irq, bool pending) {
    k.irq[irq].pending = pending;
    uint64_t bit = 1ULL << (irq % 64);
    if(pending)
        k.pending_lines[irq / 64] |= bit;
    else
        k.pending_lines[irq / 64] &= ~bit;
}

// The deliverable line of the best (numerically lowest) priority, the lowest
// number among equals; -1 when none.
int next_irq() {
    int best = -1;
    uint64_t any = 0;
    for(uint64_t bits : k.pending_lines) any |= bits;
    if(!any) return -1;
    for(uint32_t w = 0; w < sizeof(k.pending_lines) / sizeof(k.pending_lines[0]); w++) {
        for(uint64_t bits = k.pending_lines[w]; bits; bits &= bits - 1) {
            uint32_t i = w * 64 + (uint32_t)__builtin_ctzll(bits);
            if(!irq_deliverable(k.irq[i])) continue;
            if(best < 0 || k.irq[i].priority < k.irq[best].priority) best = (int)i;
        }
    }
    return best;
}

void run_handler(uint32_t irq) {
    Irq& q = k.irq[irq];
    set_line_pending(irq, false);
    void (*handler)() = q.handler;
    uint32_t saved = k.ipsr;
    k.ipsr = 16 + irq;
    update_view();
    if(k.trace) std::fprintf(k.trace, "%llu I %u\n", (unsigned long long)k.now, irq);
    handler();
    k.ipsr = saved;
    update_view();
}

EventId push_event(uint64_t time, std::function<void()> fn) {
    EventId id = k.next_event_id++;
    uint32_t slot;
    if(k.free_slots.empty()) {
        slot = (uint32_t)k.event_fns.size();
        k.event_fns.push_back(std::move(fn));
    } else {
        slot = k.free_slots.back();
        k.free_slots.pop_back();
        k.event_fns[slot] = std::move(fn);
    }
    k.events.push_back(DeviceEvent{time, id, slot});
    std::push_heap(k.events.begin(), k.events.end(), later);
    return id;
}

void check_time_limit() {
    if(k.cfg.time_limit_cycles && k.now >= k.cfg.time_limit_cycles && !k.stopping)
        stop_locked(StopReason::TimeLimit, 0);
}

// Delivers what is due at the current time: outside input, device events,
// expired waits and - unless masked or already in a handler - interrupts.
void process_due() {
    k.progress.store(k.progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if(k.stopping) {
        Task* self = t_self;
        if(self) leave_thread(self);
        return;
    }
    check_time_limit();
    for(int guard = 0; guard < 100000; guard++) {
        bool any = false;
        if(outside.pending.load(std::memory_order_acquire)) {
            std::deque<std::function<void()>> input;
            {
                std::lock_guard<std::mutex> g(outside.mu);
                input.swap(outside.inbox);
                outside.pending.store(false, std::memory_order_relaxed);
            }
            for(auto& fn : input) push_event(k.now, std::move(fn));
        }
        if(!k.events.empty() && k.events.front().time <= k.now) {
            std::pop_heap(k.events.begin(), k.events.end(), later);
            uint32_t slot = k.events.back().slot;
            k.events.pop_back();
            auto fn = std::move(k.event_fns[slot]);
            k.free_slots.push_back(slot);
            bool saved = k.in_device_event;
            k.in_device_event = true;
            // What runs now (and a handler after it) polls afresh: its
            // steps do not grow from the wait it interrupts.
            k.poll_streak = 0;
            if(k.trace) std::fprintf(k.trace, "%llu E\n", (unsigned long long)k.now);
            fn();
            k.in_device_event = saved;
            any = true;
        }
        if(k.started) {
            uint64_t now_tick = tick_now();
            if(earliest_deadline() <= now_tick) {
                for(Task* t : k.tasks) {
                    if(t->state == TaskState::Blocked && t->deadline != kNever && t->deadline <= now_tick) {
                        wake(t, true);
                        any = true;
                    }
                }
            }
        }
        if(!in_isr() && !k.in_device_event) {
            int irq = next_irq();
            if(irq >= 0) {
                k.poll_streak = 0;
                run_handler((uint32_t)irq);
                any = true;
            }
        }
        if(k.stopping) {
            Task* self = t_self;
            if(self) leave_thread(self);
            return;
        }
        if(!any) return;
        k.poll_streak = 0;
    }
    std::fprintf(stderr, "host kernel: interrupt storm (an interrupt line never clears)\n");
    stop_locked(StopReason::Halt, 0);
}

// Gives the CPU to a better task if one is ready. Deferred while in an
// interrupt, a critical section, with interrupts masked or the scheduler
// suspended.
void reschedule() {
    if(!k.started || !k.current) return;
    if(in_isr() || k.in_device_event) return;
    Task* self = k.current;
    if(self->state == TaskState::Ready) {
        if(k.critical || k.primask || k.suspended) return;
        Task* best = pick();
        if(best->prio > self->prio) {
            switch_to(self, best);
            return;
        }
        if(tick_now() != self->slice_tick) {
            // Round robin among equal priorities at a tick boundary.
            bool other = false;
            for(Task* t : k.tasks)
                if(t != self && t->state == TaskState::Ready && t->prio == self->prio) other = true;
            if(other) {
                self->ready_seq = ++k.seq;
                switch_to(self, pick());
            } else {
                self->slice_tick = tick_now();
            }
        }
        return;
    }
    // The running task blocked, suspended or deleted itself.
    KASSERT(!k.critical && !k.suspended && !k.primask);
    Task* best = pick();
    KASSERT(best != nullptr);
    switch_to(self, best);
}

void sched_point() {
    process_due();
    reschedule();
}

bool is_mutex(const Queue* q);

// Blocks the running task until woken or until the tick `deadline`.
// Returns false on timeout.
bool block(Wait kind, const void* obj, uint64_t deadline, UBaseType_t index = 0) {
    KASSERT(k.started && !in_isr());
    KASSERT(!k.critical && !k.suspended && !k.primask);
    Task* self = k.current;
    self->state = TaskState::Blocked;
    self->wait = kind;
    self->wait_obj = obj;
    self->wait_index = index;
    self->deadline = deadline;
    if(deadline != kNever) k.earliest_wake = std::min(k.earliest_wake, deadline);
    self->block_seq = ++k.seq;
    self->timed_out = false;
    if(deadline != kNever && deadline <= tick_now()) {
        wake(self, true);
        return false;
    }
    uint64_t since = k.now;
    unsigned slot = kind == Wait::QueueRecv && is_mutex(static_cast<const Queue*>(obj)) ? kWaitKinds : (unsigned)kind;
    reschedule();
    self->acct_blocked[slot] += k.now - since;
    return !self->timed_out;
}

uint64_t next_deadline_cycles() {
    uint64_t next = kNever;
    if(!k.events.empty()) next = k.events.front().time;
    next = std::min(next, tick_to_cycles(earliest_deadline()));
    if(next_irq() >= 0) next = std::min(next, k.now);
    return next;
}

void reap_zombies() {
    for(auto it = k.zombies.begin(); it != k.zombies.end();) {
        Task* t = *it;
        if(t->finished) {
            fiber_destroy(t->fiber);
            delete t;
            it = k.zombies.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- task fibers -----------------------------------------------------------

// A task's fiber starts here when it first gets the CPU. It leaves the task
// by longjmp (stop, self-delete) and never returns.
void task_entry() {
    fiber_landed(nullptr);
    Task* t = t_self;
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
    t->finished = true;
    // On to the task that got the CPU (self-delete), or back to run().
    Task* next = k.stopping ? nullptr : k.current;
    t_self = next;
    fiber_switch(t->fiber, next ? next->fiber : k.main_fiber, true);
    std::abort(); // nothing resumes an ended fiber
}

Task* create_task(StaticTask_t* tcb, const char* name, uint32_t depth, UBaseType_t prio) {
    KASSERT(tcb != nullptr && prio < configMAX_PRIORITIES);
    reap_zombies();
    Task* t = new Task();
    t->handle = tcb;
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    t->base_prio = t->prio = prio;
    t->stack_depth = depth;
    tcb->impl = t;
    if(!fiber_create(t->fiber, task_entry)) {
        std::fprintf(stderr, "host kernel: no memory for the stack of task '%s'\n", t->name);
        std::abort();
    }
    make_ready(t);
    k.tasks.push_back(t);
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
    KASSERT(sq != nullptr && length > 0);
    KASSERT(item_size == 0 || storage != nullptr);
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
    Queue* q = queue_of(h);
    KASSERT(q != nullptr);
    KASSERT(!in_isr());
    KASSERT(!(item == nullptr && q->item_size != 0));
    uint64_t deadline = deadline_after(wait);
    for(;;) {
        if(q->count < q->length || position == queueOVERWRITE) {
            if(is_mutex(q)) {
                // Only the holder may give a mutex back.
                KASSERT(q->holder == k.current || k.current == nullptr);
                mutex_release(q);
            } else {
                queue_copy_in(q, item, position);
            }
            wake_one(Wait::QueueRecv, q);
            sched_point();
            return pdPASS;
        }
        if(wait == 0) return errQUEUE_FULL;
        if(!block(Wait::QueueSend, q, deadline)) return errQUEUE_FULL;
    }
}

BaseType_t queue_receive(QueueHandle_t h, void* buffer, TickType_t wait, bool semaphore) {
    Queue* q = queue_of(h);
    KASSERT(q != nullptr);
    KASSERT(!in_isr());
    KASSERT(semaphore || q->item_size == 0 || buffer != nullptr);
    uint64_t deadline = deadline_after(wait);
    for(;;) {
        if(q->count > 0) {
            if(is_mutex(q))
                mutex_take(q, k.current);
            else
                queue_copy_out(q, buffer);
            wake_one(Wait::QueueSend, q);
            sched_point();
            return pdPASS;
        }
        if(wait == 0) return errQUEUE_EMPTY;
        Task* holder = nullptr;
        if(is_mutex(q) && q->holder && k.current) {
            // Priority inheritance: the holder runs at least at our priority.
            holder = q->holder;
            if(holder->prio < k.current->prio) holder->prio = k.current->prio;
        }
        bool ok = block(Wait::QueueRecv, q, deadline);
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
        k.earliest_wake = kNever;
        k.wake_stale = false;
        k.start_cycles = 0;
        k.real_origin = std::chrono::steady_clock::now();
        k.real_origin_cycles = 0;
        k.critical = 0;
        k.basepri = 0;
        k.primask = false;
        k.suspended = 0;
        k.ipsr = 0;
        k.in_device_event = false;
        k.stop_hooks.clear();
        k.events.clear();
        k.event_fns.clear();
        k.free_slots.clear();
        {
            std::lock_guard<std::mutex> g(outside.mu);
            outside.inbox.clear();
            outside.pending = false;
        }
        for(auto& q : k.irq) q = Irq{};
        for(auto& w : k.pending_lines) w = 0;
        update_view();
        fiber_adopt_thread(k.main_fiber);
        if(const char* path = std::getenv("VANTREL_KERNEL_TRACE")) k.trace = std::fopen(path, "w");
        if(const char* path = std::getenv("VANTREL_KERNEL_ACCOUNT")) k.account = std::fopen(path, "w");
        k.account_since = k.account_next_dump = 0;
    }
    t_self = nullptr;
    if(setjmp(k.main_jmp) == 0) {
        entry();
        begin_stop(StopReason::EntryReturned, 0);
    }
    RunResult result;
    {
        // Back on the caller's stack: no task runs any more.
        begin_stop(StopReason::Requested, 0);
        auto hooks = std::move(k.stop_hooks);
        k.stop_hooks.clear();
        for(auto fn : hooks) fn();
        result.reason = k.reason;
        result.code = k.code;
        result.end_cycles = k.now;
        if(k.account) {
            account_charge();
            account_dump();
            std::fclose(k.account);
            k.account = nullptr;
        }
    }
    std::vector<Task*> all;
    {
        all = k.tasks;
        all.insert(all.end(), k.zombies.begin(), k.zombies.end());
        k.tasks.clear();
        k.zombies.clear();
    }
    for(Task* t : all) {
        fiber_destroy(t->fiber);
        if(t->handle && t->handle->impl == t) t->handle->impl = nullptr;
        delete t;
    }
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
    if(k.trace) std::fclose(k.trace);
    k.trace = nullptr;
    k.in_run = false;
    return result;
}

void stop(StopReason reason, int code) {
    stop_locked(reason, code);
}

uint64_t now_cycles() {
    return k.now;
}

uint32_t now_ticks() {
    return (uint32_t)tick_now();
}

bool scheduler_started() {
    return k.started;
}

void poll_point() {
    uint64_t step = k.cfg.poll_quantum_cycles;
    // A CPU that keeps polling while a device event is pending is waiting
    // for a device: the steps grow, but never past that event (nor past a
    // timeout), so it sees the event at its exact time. A spin-wait that is
    // not waiting for the device overshoots by at most a quarter of the time
    // it has spun, and at most kMaxPollStep.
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
    if(k.current) k.current->acct_polls++;
    if(k.cfg.mode == TimeMode::Real) real_wait_until(k.now, false);
    sched_point();
}

void busy_wait_until(uint64_t cycles) {
    // Whether the last scheduling point left nothing to do at this very
    // time (no hand-over, the clock unmoved): another would find the same.
    bool settled = false;
    for(;;) {
        if(k.now >= cycles) break;
        uint64_t next = k.events.empty() ? kNever : k.events.front().time;
        if(k.started) next = std::min(next, tick_to_cycles(earliest_deadline()));
        next = std::min(next, cycles);
        if(k.cfg.mode == TimeMode::Virtual)
            k.now = std::max(k.now, next);
        else
            real_wait_until(next, true);
        uint64_t switches = k.switches, at = k.now;
        sched_point();
        settled = k.switches == switches && k.now == at;
    }
    if(!settled) sched_point();
}

EventId schedule_at(uint64_t cycles, std::function<void()> callback) {
    return push_event(std::max(cycles, k.now), std::move(callback));
}

EventId schedule_in(uint64_t cycles_from_now, std::function<void()> callback) {
    return schedule_at(k.now + cycles_from_now, std::move(callback));
}

bool cancel(EventId id) {
    // Few events are pending at a time, and cancelling is rare.
    auto it = std::find_if(k.events.begin(), k.events.end(), [id](const DeviceEvent& e) { return e.id == id; });
    if(it == k.events.end()) return false;
    k.event_fns[it->slot] = nullptr;
    k.free_slots.push_back(it->slot);
    k.events.erase(it);
    std::make_heap(k.events.begin(), k.events.end(), later);
    return true;
}

void at_stop(void (*fn)()) { k.stop_hooks.push_back(fn); }

void post_external(std::function<void()> callback) {
    std::lock_guard<std::mutex> g(outside.mu);
    outside.inbox.push_back(std::move(callback));
    outside.pending.store(true, std::memory_order_release);
    outside.input.notify_all();
}

void irq_set_handler(uint32_t irq, void (*handler)()) {
    if(irq < kMaxIrq) k.irq[irq].handler = handler;
}
void irq_set_pending(uint32_t irq) {
    if(irq < kMaxIrq) set_line_pending(irq, true);
}
void irq_clear_pending(uint32_t irq) {
    if(irq < kMaxIrq) set_line_pending(irq, false);
}
bool irq_is_pending(uint32_t irq) {
    return irq < kMaxIrq && k.irq[irq].pending;
}
void irq_enable(uint32_t irq) {
    if(irq < kMaxIrq) k.irq[irq].enabled = true;
}
void irq_disable(uint32_t irq) {
    if(irq < kMaxIrq) k.irq[irq].enabled = false;
}
bool irq_is_enabled(uint32_t irq) {
    return irq < kMaxIrq && k.irq[irq].enabled;
}
void irq_set_priority(uint32_t irq, uint8_t priority) {
    if(irq < kMaxIrq) k.irq[irq].priority = priority;
}
uint8_t irq_get_priority(uint32_t irq) {
    return irq < kMaxIrq ? k.irq[irq].priority : 0;
}

void run_in_interrupt(uint32_t irq, const std::function<void()>& fn) {
    uint32_t saved = k.ipsr;
    k.ipsr = 16 + irq;
    update_view();
    fn();
    k.ipsr = saved;
    update_view();
    sched_point();
}

uint64_t progress_counter() { return k.progress.load(std::memory_order_relaxed); }

std::string current_task_name() {
    std::lock_guard<std::mutex> g(outside.view_mu);
    return outside.running;
}

void set_debugger_attached(bool attached) {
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

    KASSERT(!k.started);
    KASSERT(t_self == nullptr);
    // The timer command queue is the kernel's own object.
    k.timer_queue_buffer.assign(configTIMER_QUEUE_LENGTH * sizeof(TimerMessage), 0);
    queue_create(&k.timer_queue_storage, configTIMER_QUEUE_LENGTH, sizeof(TimerMessage),
                 k.timer_queue_buffer.data(), queueQUEUE_TYPE_BASE);
    k.timer_queue = static_cast<Queue*>(k.timer_queue_storage.impl);

    Task* idle = create_task(idle_tcb, configIDLE_TASK_NAME, idle_depth, 0);
    idle->internal_body = [] {
        for(;;) {
            sched_point();
            bool other = false;
            for(Task* t : k.tasks)
                if(t != k.idle && t->state == TaskState::Ready) other = true;
            if(other) {
                k.idle->ready_seq = ++k.seq;
                switch_to(k.idle, pick());
                continue;
            }
            uint64_t next = next_deadline_cycles();
            if(k.cfg.mode == TimeMode::Virtual) {
                if(outside.pending.load(std::memory_order_acquire)) continue;
                if(next == kNever) stop_locked(StopReason::IdleForever, 0);
                if(k.cfg.time_limit_cycles && next > k.cfg.time_limit_cycles) next = k.cfg.time_limit_cycles;
                if(next > k.now) k.now = next;
            } else {
                if(next > k.now) real_wait_until(next, true);
            }
        }
    };
    Task* timer = create_task(timer_tcb, configTIMER_SERVICE_TASK_NAME, timer_depth, configTIMER_TASK_PRIORITY);
    timer->internal_body = [] { timer_task_body(); };
    k.idle = idle;
    k.timer_task = timer;

    k.started = true;
    k.start_cycles = k.now;
    update_view();
    Task* first = pick();
    // Only the end of the run switches back here.
    switch_to(nullptr, first);
    KASSERT(k.stopping);
    longjmp(k.main_jmp, 1);
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!k.started) return taskSCHEDULER_NOT_STARTED;
    if(k.suspended) return taskSCHEDULER_SUSPENDED;
    return taskSCHEDULER_RUNNING;
}

void vTaskSuspendAll(void) {
    k.suspended++;
}

BaseType_t xTaskResumeAll(void) {
    KASSERT(k.suspended > 0);
    k.suspended--;
    Task* before = k.current;
    if(k.suspended == 0) sched_point();
    return before != nullptr && k.current != before ? pdTRUE : pdFALSE;
}

TickType_t xTaskGetTickCount(void) {
    return (TickType_t)tick_now();
}

TickType_t xTaskGetTickCountFromISR(void) { return xTaskGetTickCount(); }

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* tcb) {
    KASSERT(code != nullptr && stack != nullptr && tcb != nullptr);
    KASSERT(!in_isr());
    Task* t = create_task(tcb, name, stack_depth, priority);
    t->fn = code;
    t->param = parameters;
    // A new task of higher priority than the caller runs at once.
    sched_point();
    return tcb;
}

void vTaskDelete(TaskHandle_t task) {
    Task* t = task_of(task);
    KASSERT(t != nullptr && !in_isr());
    for(Queue* m : t->held_mutexes) {
        m->holder = nullptr;
        m->count = 1;
        m->recursion = 0;
    }
    t->held_mutexes.clear();
    drop_deadline(t);
    if(k.account) {
        // Its last account line: it leaves the dumps from here on.
        account_charge();
        account_dump_task(t);
    }
    t->state = TaskState::Deleted;
    k.tasks.erase(std::remove(k.tasks.begin(), k.tasks.end(), t), k.tasks.end());
    k.zombies.push_back(t);
    t->handle->impl = nullptr;
    if(t == k.current) {
        // Self-delete: hand the CPU on and end this thread.
        Task* next = pick();
        trace_switch(t, next);
        k.switches++;
        k.current = next;
        next->slice_tick = tick_now();
        update_view();
        leave_thread(t);
    }
    // Another task: it never runs again, its stack can go.
    t->kill = true;
    t->finished = true;
    sched_point();
}

void vTaskSuspend(TaskHandle_t task) {
    Task* t = task_of(task);
    KASSERT(t != nullptr);
    t->state = TaskState::Suspended;
    t->wait = Wait::None;
    drop_deadline(t);
    if(t == k.current) reschedule();
}

void vTaskResume(TaskHandle_t task) {
    Task* t = task_of(task);
    KASSERT(t != nullptr);
    if(t->state != TaskState::Suspended) return;
    make_ready(t);
    sched_point();
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    Task* t = task_of(task);
    KASSERT(t != nullptr && priority < configMAX_PRIORITIES);
    t->base_prio = priority;
    recompute_priority(t);
    sched_point();
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) {
    Task* t = task_of(task);
    KASSERT(t != nullptr);
    return t->prio;
}

void vTaskDelay(TickType_t ticks) {
    KASSERT(!in_isr());
    if(ticks == 0) {
        if(k.current) k.current->ready_seq = ++k.seq;
        process_due();
        if(k.current && !k.critical && !k.suspended && !k.primask) switch_to(k.current, pick());
        return;
    }
    block(Wait::Delay, nullptr, deadline_after(ticks));
}

void vPortYield(void) {
    KASSERT(!in_isr());
    if(!k.current) return;
    k.current->ready_seq = ++k.seq;
    process_due();
    if(k.critical || k.suspended || k.primask) return;
    switch_to(k.current, pick());
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return k.current ? k.current->handle : nullptr;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return k.idle ? k.idle->handle : nullptr;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return k.timer_task ? k.timer_task->handle : nullptr;
}

const char* pcTaskGetName(TaskHandle_t task) {
    Task* t = task_of(task);
    return t ? t->name : nullptr;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    // Firmware code runs on the host thread's own stack, so none of the
    // task's configured stack is ever used here.
    Task* t = task_of(task);
    return t ? t->stack_depth : 0;
}

eTaskState eTaskGetState(TaskHandle_t task) {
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
    Task* t = task_of(task);
    KASSERT(t != nullptr);
    if(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS) t->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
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
    Task* t = task ? static_cast<Task*>(task->impl) : nullptr;
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    bool woke;
    BaseType_t r = notify_locked(t, index, value, action, previous_value, &woke);
    sched_point();
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken) {
    Task* t = task ? static_cast<Task*>(task->impl) : nullptr;
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    bool woke;
    BaseType_t r = notify_locked(t, index, value, action, previous_value, &woke);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry, uint32_t bits_to_clear_on_exit,
                                  uint32_t* notification_value, TickType_t ticks_to_wait) {
    KASSERT(!in_isr() && k.current != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Task* self = k.current;
    if(self->nstate[index] != kNotifyReceived) {
        self->nvalue[index] &= ~bits_to_clear_on_entry;
        self->nstate[index] = kNotifyWaiting;
        if(ticks_to_wait > 0) block(Wait::Notify, nullptr, deadline_after(ticks_to_wait), index);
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
    Task* t = task_of(task);
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    uint32_t old = t->nvalue[index];
    t->nvalue[index] &= ~bits_to_clear;
    return old;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    Task* t = task_of(task);
    KASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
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
    queue_of(h)->count = 1;
    return h;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue) {
    QueueHandle_t h = queue_create(queue, max_count, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    KASSERT(initial_count <= max_count);
    queue_of(h)->count = initial_count;
    return h;
}

void vQueueDelete(QueueHandle_t queue) {
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr);
    for(Task* t : k.tasks) KASSERT(!(t->state == TaskState::Blocked && t->wait_obj == q));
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
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && !is_mutex(q));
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
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && !is_mutex(q));
    if(q->count == 0) return errQUEUE_EMPTY;
    queue_copy_out(q, buffer);
    bool woke = wake_one(Wait::QueueSend, q);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueGenericReset(QueueHandle_t queue, BaseType_t) {
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr);
    q->head = 0;
    q->count = 0;
    while(wake_one(Wait::QueueSend, q)) {
    }
    sched_point();
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr);
    return q->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) { return uxQueueMessagesWaiting(queue); }

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr);
    return q->length - q->count;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait) {
    return queue_receive(queue, nullptr, ticks_to_wait, true);
}

BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken) {
    Queue* q = queue_of(queue);
    KASSERT(q != nullptr && q->item_size == 0 && !is_mutex(q));
    if(q->count >= q->length) return errQUEUE_FULL;
    q->count++;
    bool woke = wake_one(Wait::QueueRecv, q);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait) {
    {
        Queue* q = queue_of(mutex);
        KASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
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
    Queue* q = queue_of(mutex);
    KASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if(q->count != 0 || q->holder != k.current) return pdFAIL;
    if(--q->recursion > 0) return pdPASS;
    mutex_release(q);
    wake_one(Wait::QueueRecv, q);
    sched_point();
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t semaphore) {
    Queue* q = queue_of(semaphore);
    KASSERT(q != nullptr);
    return is_mutex(q) && q->holder ? q->holder->handle : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t semaphore) { return xQueueGetMutexHolder(semaphore); }

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    KASSERT(buffer != nullptr);
    Group* g = new Group();
    g->handle = buffer;
    buffer->impl = g;
    k.groups.push_back(g);
    return buffer;
}

void vEventGroupDelete(EventGroupHandle_t group) {
    Group* g = group_of(group);
    KASSERT(g != nullptr);
    // Waiters are released with the bits as they stand.
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->wait == Wait::Group && t->wait_obj == g) {
            t->group_done = false;
            wake(t, false);
        }
    k.groups.erase(std::remove(k.groups.begin(), k.groups.end(), g), k.groups.end());
    group->impl = nullptr;
    delete g;
    sched_point();
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    Group* g = group_of(group);
    KASSERT(g != nullptr && (bits & ~kGroupBitsMask) == 0);
    EventBits_t r = group_set(g, bits);
    sched_point();
    return r;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits) {
    Group* g = group_of(group);
    KASSERT(g != nullptr && (bits & ~kGroupBitsMask) == 0);
    EventBits_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t group) {
    Group* g = group_of(group);
    KASSERT(g != nullptr);
    return g->bits;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group) { return xEventGroupGetBits(group); }

EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks_to_wait) {
    Group* g = group_of(group);
    KASSERT(g != nullptr && bits != 0 && (bits & ~kGroupBitsMask) == 0 && !in_isr());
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
    block(Wait::Group, g, deadline_after(ticks_to_wait));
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
    KASSERT(buffer != nullptr && storage != nullptr && size > 0 && !is_message_buffer);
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
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr);
    k.streams.erase(std::remove(k.streams.begin(), k.streams.end(), s), k.streams.end());
    buffer->impl = nullptr;
    delete s;
}

size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0) && !in_isr());
    uint64_t deadline = deadline_after(ticks_to_wait);
    // Wait for room for the whole message, then write what fits.
    while(s->size - s->count < length && ticks_to_wait != 0) {
        if(!block(Wait::StreamSend, s, deadline)) break;
    }
    size_t n = stream_write(s, static_cast<const uint8_t*>(data), length);
    if(n > 0 && s->count >= s->trigger) wake_one(Wait::StreamRecv, s);
    sched_point();
    return n;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0));
    size_t n = stream_write(s, static_cast<const uint8_t*>(data), length);
    bool woke = false;
    if(n > 0 && s->count >= s->trigger) woke = wake_one(Wait::StreamRecv, s);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0) && !in_isr());
    if(s->count == 0 && ticks_to_wait != 0) {
        // Woken by a send that reaches the trigger level.
        uint64_t deadline = deadline_after(ticks_to_wait);
        while(s->count < s->trigger) {
            if(!block(Wait::StreamRecv, s, deadline)) break;
        }
    }
    size_t n = stream_read(s, static_cast<uint8_t*>(data), length);
    if(n > 0) wake_one(Wait::StreamSend, s);
    sched_point();
    return n;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr && (data != nullptr || length == 0));
    size_t n = stream_read(s, static_cast<uint8_t*>(data), length);
    bool woke = false;
    if(n > 0) woke = wake_one(Wait::StreamSend, s);
    if(higher_priority_task_woken && woke_higher(woke)) *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr);
    return s->count;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr);
    return s->size - s->count;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer) {
    Stream* s = stream_of(buffer);
    KASSERT(s != nullptr);
    for(Task* t : k.tasks)
        if(t->state == TaskState::Blocked && t->wait_obj == s) return pdFAIL;
    s->head = s->count = 0;
    return pdPASS;
}

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
    KASSERT(buffer != nullptr && callback != nullptr && period > 0);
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
    Timer* t = timer_of(timer);
    KASSERT(t != nullptr);
    return t->id;
}

BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t new_period, TickType_t ticks_to_wait) {
    Timer* t;
    {
        t = timer_of(timer);
        KASSERT(t != nullptr && new_period > 0 && k.timer_queue != nullptr);
    }
    return timer_queue_post(TimerMessage{TimerCmd::ChangePeriod, t, new_period, nullptr, nullptr, 0}, ticks_to_wait,
                            false, nullptr);
}

BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    uint64_t now;
    {
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr);
        now = tick_now();
    }
    return timer_queue_post(TimerMessage{TimerCmd::Start, t, now, nullptr, nullptr, 0}, ticks_to_wait, false,
                            nullptr);
}

BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    {
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr);
    }
    return timer_queue_post(TimerMessage{TimerCmd::Stop, t, 0, nullptr, nullptr, 0}, ticks_to_wait, false, nullptr);
}

BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks_to_wait) {
    Timer* t;
    {
        t = timer_of(timer);
        KASSERT(t != nullptr && k.timer_queue != nullptr);
    }
    return timer_queue_post(TimerMessage{TimerCmd::Delete, t, 0, nullptr, nullptr, 0}, ticks_to_wait, false,
                            nullptr);
}

BaseType_t xTimerIsTimerActive(TimerHandle_t timer) {
    Timer* t = timer_of(timer);
    KASSERT(t != nullptr);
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
    KASSERT(!in_isr());
    k.critical++;
}

void vPortExitCritical(void) {
    KASSERT(k.critical > 0);
    k.critical--;
    if(k.critical == 0) sched_point();
}

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t old = k.basepri;
    k.basepri = kMaxSyscallPriority << 4;
    return old;
}

void vPortSetBASEPRI(uint32_t mask) {
    k.basepri = mask;
    if(mask == 0 && !in_isr() && k.critical == 0) sched_point();
}

void vPortYieldFromISR(BaseType_t) {
    // Handlers run to completion here and the scheduler looks at the ready
    // tasks as soon as the handler returns, so the request needs no record.
}

// The tick follows the simulated clock; the system tick has nothing to add.
void xPortSysTickHandler(void) {}

// ---- processor -------------------------------------------------------------

uint32_t cpu_active_exception(void) {
    return k.ipsr;
}

bool cpu_irq_masked(void) {
    return k.primask;
}

void cpu_irq_disable(void) {
    k.primask = true;
}

void cpu_irq_enable(void) {
    k.primask = false;
    if(!in_isr() && !k.critical) sched_point();
}

bool cpu_debugger_attached(void) {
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
