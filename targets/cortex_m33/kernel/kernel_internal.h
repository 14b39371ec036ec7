// What the scheduler (kernel.cc) and the processor port (kernel_port.cc)
// share: the task control block, whose first word the context switch reads
// and writes, the lists the scheduler keeps, and the few port operations.
#pragma once

#include <kernel/rtos.h>

#include <cstddef>
#include <cstdint>

namespace cm33 {

struct List;

// A link in one of the scheduler's intrusive lists. `list` is the list the
// node is on, or null, so a node can leave whatever list holds it.
struct Node {
    Node* next;
    Node* prev;
    List* list;
};

// Circular list with a sentinel; `count` nodes besides it.
struct List {
    Node head;
    uint32_t count;
};

// Ticks since the scheduler started. Kept at word alignment: kernel objects
// live in the caller's word-aligned Static*_t storage.
typedef uint64_t Tick64 __attribute__((aligned(4)));

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };

// Why a blocked task waits: tells a waker which kind of wait it ends.
enum class Wait : uint8_t { None, Delay, Send, Receive, Notify, Group };

struct Tcb {
    uint32_t* sp; // saved stack pointer: the context switch relies on offset 0
    StackType_t* stack_base; // lowest word; offset 4 feeds PSPLIM
    Node state_node; // ready list, or the delayed list while a timeout runs
    Node event_node; // the waiters of the object the task blocks on
    Tick64 wake_tick;
    const char* name;
    uint32_t stack_depth; // words
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t nvalue[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t nstate[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t mutexes_held;
    uint8_t prio; // effective: base raised by priority inheritance
    uint8_t base_prio;
    TaskState state;
    Wait wait;
    uint8_t wait_index; // notification index of a Notify wait
    bool timed_out;
    // Event group wait: the bits asked for, how, and the bits that ended it.
    EventBits_t group_bits;
    EventBits_t group_result;
    bool group_all;
    bool group_clear;
    bool group_done;
    Tcb* next_created; // every task ever created, newest first
};

static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small for the control block");
static_assert(offsetof(Tcb, sp) == 0 && offsetof(Tcb, stack_base) == 4, "context switch offsets");

// Words every stack starts with, checked at each switch (and counted for
// the high-water mark).
constexpr uint32_t kStackFill = 0xA5A5A5A5U;

// Interrupts at this hardware priority (upper four bits) or less urgent are
// held off by the kernel's critical sections and may call the interrupt-safe
// API; more urgent ones must never call the kernel.
constexpr uint32_t kMaxSyscallBasepri = 5U << 4;
constexpr uint32_t kLowestPriority = 0xF0U;

} // namespace cm33

extern "C" {
// The running task; the context switch swaps it.
extern cm33::Tcb* volatile cm33_current;
// Chooses the next task; called by the context switch with BASEPRI raised.
void cm33_switch_context(void);

// Port operations for the scheduler.
uint32_t* cm33_port_init_stack(uint32_t* top, TaskFunction_t entry, void* parameter);
[[noreturn]] void cm33_port_start_first_task(void);
void cm33_port_pend_switch(void);
bool cm33_port_in_isr(void);
}
