// The real-time kernel of the device: the kernel interface (kernel/rtos.h)
// on one Cortex-M33.
//
// Scheduling. Every task sits on exactly one state list at a time: the
// ready list of its priority while it can run (the running task stays at
// the head of its list), the delayed list while a timeout counts, or none
// (blocked without a timeout, suspended, deleted). A bitmap of non-empty
// ready lists finds the most urgent priority with one CLZ. A task that
// waits on an object is also on that object's waiter list, ordered by
// priority and first-come among equals, through its second link. The
// context switch (PendSV, kernel_port.cc) always takes the head of the most
// urgent ready list; a task made ready is queued behind the ready tasks of
// its priority, and the tick rotates a priority's list when it holds more
// than one task, so equal priorities share the processor tick by tick.
//
// Locking. All kernel state is changed with BASEPRI raised to the syscall
// level, from tasks and from interrupts alike: interrupts that may call the
// kernel are held off, the more urgent ones never touch it. Suspending the
// scheduler therefore only defers context switches; interrupts still wake
// tasks meanwhile, and the switch they ask for happens on resume.
//
// Blocking. A task takes itself off its ready list, joins the waiter and
// delayed lists, pends the switch and drops BASEPRI: the switch happens right
// there and the task continues from that point when it is woken or its
// timeout expires (`timed_out` says which). Objects are taken again in a
// loop, so a woken task that loses the race to a more urgent one waits on.
//
// Time. The tick is kept as 64 bits so that timeouts never wrap; the
// interface reports its low 32 bits. The tick interrupt is the board's
// system tick, forwarded here by the hardware abstraction.
//
// Memory. Every object lives in the caller's Static*_t storage; the timer
// command queue is the kernel's own static object. The idle and timer tasks
// get their memory from the application hooks at scheduler start.
#include "cm33_kernel.h"
#include "kernel_internal.h"

#include <kernel/cpu.h>

#include <cstring>

using namespace cm33;

namespace {

// The do/while makes the check a single statement, so it can stand in an unbraced if. The
// condition is evaluated exactly once.
#define KASSERT(cond)                                                         \
    do {                                                                      \
        if(!(cond)) vApplicationKernelAssert(__FILE_NAME__, __LINE__);        \
    } while(0)

// ---- lists -------------------------------------------------------------------

void list_init(List* l) {
    // The list is a ring closed by its own head node. An empty list points at itself, so inserting
    // and removing need no null checks for the ends.
    l->head.next = l->head.prev = &l->head;
    l->head.list = l;
    l->count = 0;
}

// Links `n` in front of `at`; `n` must not be on a list, since its old links are simply
// overwritten. With the head as `at`, the node becomes the last one.
void list_insert_before(Node* at, Node* n, List* l) {
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    n->list = l;
    l->count++;
}

void list_append(List* l, Node* n) { list_insert_before(&l->head, n, l); }

// Does nothing for a node on no list, so wake(), vTaskDelete() and timer_insert() can call it
// without asking first. Clearing `list` is what marks the node as free again.
void list_remove(Node* n) {
    List* l = n->list;
    if(!l) return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = nullptr;
    n->list = nullptr;
    l->count--;
}

Node* list_first(List* l) { return l->count ? l->head.next : nullptr; }

// Steps back from the embedded node to its task. A task has two nodes at different offsets, so
// nodes from the ready and delayed lists go through this one, and nodes from an object's waiter
// list through task_of_event().
Tcb* task_of_state(Node* n) { return reinterpret_cast<Tcb*>(reinterpret_cast<uint8_t*>(n) - offsetof(Tcb, state_node)); }
Tcb* task_of_event(Node* n) { return reinterpret_cast<Tcb*>(reinterpret_cast<uint8_t*>(n) - offsetof(Tcb, event_node)); }

// ---- kernel state --------------------------------------------------------------

struct Scheduler {
    List ready[configMAX_PRIORITIES];
    // Bit p is set exactly while ready[p] holds a task. make_ready() and leave_state_list() keep
    // the two in step, so ready lists must not be changed around them.
    uint32_t ready_bits;
    List delayed; // by wake tick
    Tick64 tick;
    bool started;
    // Nesting depth of vTaskSuspendAll(); switches are held back while it is above zero.
    uint32_t suspended;
    // Set when a context switch was asked for while suspended; xTaskResumeAll() then pends it
    // again.
    bool yield_pending;
    Tcb* idle;
    Tcb* timer_task;
};

Scheduler s;
bool lists_ready = false;
Tcb* created = nullptr; // every live task, newest first

// Tasks may be created before the scheduler starts, so whichever comes first, a create() or the
// start, sets up the lists. Running it again would empty lists already in use, hence the flag.
void ensure_lists() {
    if(lists_ready) return;
    for(auto& l : s.ready) list_init(&l);
    list_init(&s.delayed);
    lists_ready = true;
}

// BASEPRI raised for the scope: safe from tasks, interrupts and critical
// sections alike.
struct Lock {
    // The level found on entry. A nested lock restores the raised level of the outer one; just the
    // outermost, which saved 0, opens interrupts again.
    uint32_t saved;
    Lock() : saved(ulPortRaiseBASEPRI()) {}
    ~Lock() { vPortSetBASEPRI(saved); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

bool is_ready_list(const List* l) { return l >= &s.ready[0] && l < &s.ready[configMAX_PRIORITIES]; }

// Takes the task off its ready or delayed list. The bit to clear comes from the list's position in
// the array and not from t->prio, so it is right whatever the priority field says at that moment.
void leave_state_list(Tcb* t) {
    List* l = t->state_node.list;
    if(!l) return;
    list_remove(&t->state_node);
    if(is_ready_list(l) && l->count == 0) s.ready_bits &= ~(1U << (l - s.ready));
}

// Works from each state, including Ready: a task already on its ready list moves to the tail,
// which is how yielding and the tick's rotation are done. It does not touch the event node; wake()
// removes that first.
void make_ready(Tcb* t) {
    leave_state_list(t);
    t->state = TaskState::Ready;
    t->wait = Wait::None;
    list_append(&s.ready[t->prio], &t->state_node);
    s.ready_bits |= 1U << t->prio;
}

// For ready_bits 0b100001, 26 zeros lead, so the result is 31 - 26 = 5. The count is undefined for
// 0, so some task must be ready; the idle task at priority 0 sees to that because its body never
// blocks.
uint32_t top_ready_prio() { return 31U - (uint32_t)__builtin_clz(s.ready_bits); }

// The running task should give way: a more urgent task is ready, or it is
// itself no longer ready.
bool preempt_due() {
    // Before the start there is no running task to give way, so the answer is false and callers
    // merely queue what they made ready.
    Tcb* c = cm33_current;
    if(!s.started || !c) return false;
    if(c->state != TaskState::Ready) return true;
    // Strictly greater: an equal priority does not preempt but waits for the tick or a yield.
    return s.ready_bits && top_ready_prio() > c->prio;
}

// Stops at the first waiter that is strictly less urgent, so equals stay in order of arrival.
// Inserting 3 into 5, 3, 1 gives 5, 3, 3, 1, with the new one behind the old 3.
void insert_by_priority(List* l, Node* n, uint8_t prio) {
    Node* at = &l->head;
    for(Node* p = l->head.next; p != &l->head; p = p->next)
        if(task_of_event(p)->prio < prio) {
            at = p;
            break;
        }
    list_insert_before(at, n, l);
}

// Keeps the earliest wake tick at the head, so the tick handler can stop at the first task that is
// not due. Tasks with the same wake tick stay in the order they were added.
void insert_by_wake(Tcb* t) {
    Node* at = &s.delayed.head;
    for(Node* p = s.delayed.head.next; p != &s.delayed.head; p = p->next)
        if(task_of_state(p)->wake_tick > t->wake_tick) {
            at = p;
            break;
        }
    list_insert_before(at, &t->state_node, &s.delayed);
}

// Ends the wait of `t`. True when it is more urgent than the running task.
bool wake(Tcb* t, bool timed_out) {
    // Both links have to go: the event node here, the delayed list entry inside make_ready(). A
    // task left on a waiter list could be woken a second time for an object it no longer waits
    // for.
    list_remove(&t->event_node);
    t->timed_out = timed_out;
    make_ready(t);
    Tcb* c = cm33_current;
    // Only reports whether a switch is due, so that callers waking several tasks can gather the
    // answers and interrupt callers can pass it on.
    return !c || t->prio > c->prio;
}

// Wakes the most urgent waiter of `l`, if any. True when it should preempt.
bool wake_first(List* l) {
    // The list is sorted by priority, so its head is the most urgent. The object's contents are
    // not handed over: the woken task has to take them itself.
    Node* n = list_first(l);
    return n ? wake(task_of_event(n), false) : false;
}

void request_switch(bool needed) {
    if(needed) cm33_port_pend_switch();
}

// Blocks the running task on `waiters` (may be null) for at most `ticks`.
// Called with the lock held from a task outside any critical section;
// returns with it held again. False when the time ran out.
bool block(Lock& lk, List* waiters, Wait kind, TickType_t ticks, uint8_t index = 0) {
    // The loop below writes BASEPRI 0, which would break open an outer critical section; hence
    // saved must be 0. With the scheduler suspended or interrupts masked the switch could not
    // happen and the task would spin here.
    KASSERT(s.started && !cm33_port_in_isr() && lk.saved == 0 && s.suspended == 0 && !cpu_irq_masked());
    // A zero timeout changes no list and counts as run out.
    if(ticks == 0) return false;
    Tcb* t = cm33_current;
    leave_state_list(t);
    t->state = TaskState::Blocked;
    t->wait = kind;
    t->wait_index = index;
    t->timed_out = false;
    // Without a list the task can still be ended by its timeout, or by notify(), which finds it
    // through its handle.
    if(waiters) insert_by_priority(waiters, &t->event_node, t->prio);
    // portMAX_DELAY means no timeout, so the task goes on no state list at all. Otherwise the sum
    // is formed in 64 bits: from tick 0xFFFFFFF0, 32 ticks lead to 0x100000010 and sort correctly.
    if(ticks != portMAX_DELAY) {
        t->wake_tick = s.tick + ticks;
        insert_by_wake(t);
    }
    cm33_port_pend_switch();
    // Whoever wakes the task changes its state, and the loop then ends with BASEPRI raised again,
    // as the caller's Lock expects. Everything read from the object before the call may have
    // changed by now.
    while(t->state == TaskState::Blocked) {
        vPortSetBASEPRI(0); // the switch happens here
        (void)ulPortRaiseBASEPRI();
    }
    // Also false after vTaskSuspend() broke the wait, because that sets timed_out too.
    return !t->timed_out;
}

// Changes the effective priority, keeping the task's place in its lists
// consistent.
void set_effective_priority(Tcb* t, uint8_t prio) {
    // Returning early also keeps the task's place among its equals; going through make_ready()
    // would send it to the tail.
    if(t->prio == prio) return;
    if(t->state == TaskState::Ready) {
        leave_state_list(t);
        // Set before make_ready(), which picks the list by this field.
        t->prio = prio;
        make_ready(t);
    } else {
        // The delayed list is sorted by time and needs no change, but the place in a waiter list
        // depends on priority. Without the new insertion wake_first() could pick a less urgent
        // task.
        t->prio = prio;
        List* l = t->event_node.list;
        if(l) {
            list_remove(&t->event_node);
            insert_by_priority(l, &t->event_node, prio);
        }
    }
}

// A null handle means the calling task, as in the FreeRTOS interface. Before the scheduler starts
// there is none, and the assertion fires.
Tcb* tcb(TaskHandle_t h) {
    Tcb* t = h ? reinterpret_cast<Tcb*>(h) : cm33_current;
    KASSERT(t != nullptr);
    return t;
}

TaskHandle_t handle(Tcb* t) { return reinterpret_cast<TaskHandle_t>(t); }

// Builds the task inside the caller's storage and records it in `created`, but leaves it off the
// ready lists. The caller runs make_ready(), which lets the scheduler start do that for both of
// its tasks in one locked step.
Tcb* create(TaskFunction_t code, const char* name, uint32_t depth, void* param, UBaseType_t prio,
            StackType_t* stack, StaticTask_t* storage) {
    KASSERT(code && stack && storage && prio < configMAX_PRIORITIES && depth >= 64);
    ensure_lists();
    Tcb* t = reinterpret_cast<Tcb*>(storage);
    std::memset(t, 0, sizeof(Tcb));
    // The fill has two uses: free_stack_words() counts what is still untouched, and the context
    // switch checks the lowest word for an overrun.
    for(uint32_t i = 0; i < depth; i++) stack[i] = kStackFill;
    t->stack_base = stack;
    t->stack_depth = depth;
    t->name = name;
    t->prio = t->base_prio = (uint8_t)prio;
    // Stacks grow downwards from the end, and the Arm calling convention wants 8-byte alignment.
    // An end of 0x20001004 is rounded down to 0x20001000, so the top never lies outside the array.
    auto* top = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(stack + depth) & ~(uintptr_t)7);
    t->sp = cm33_port_init_stack(top, code, param);
    // Just the shared list needs the lock; until here nobody else knows the task.
    Lock lk;
    t->next_created = created;
    created = t;
    return t;
}

// A deleted task's memory goes back to its owner.
void unlist(Tcb* t) {
    // Walks the links themselves instead of the tasks, so removing the newest task needs no
    // special case. A task that is not found changes nothing.
    for(Tcb** p = &created; *p; p = &(*p)->next_created)
        if(*p == t) {
            *p = t->next_created;
            return;
        }
}

// Counts up from the lowest address, the end a stack reaches last, to the first changed word. The
// result is thus the smallest room there has been, in words, and a scan costs time in proportion
// to it.
UBaseType_t free_stack_words(const Tcb* t) {
    UBaseType_t n = 0;
    while(n < t->stack_depth && t->stack_base[n] == kStackFill) n++;
    return n;
}

// ---- queues, semaphores and mutexes ------------------------------------------------

struct Queue {
    // Null for semaphores and mutexes, whose item_size is 0 and which live by `count` alone.
    uint8_t* storage;
    uint32_t length;
    uint32_t item_size;
    // Slot of the next item to be read. The write slot is not stored but derived as (head + count)
    // % length.
    uint32_t head;
    // Items held, or units available in a semaphore. For a mutex 1 means free and 0 means taken.
    uint32_t count;
    List senders;
    List receivers;
    // The task that owns a mutex; null while it is free and also when it was taken before the
    // scheduler started.
    Tcb* holder;
    // How often the owner has taken a recursive mutex; it is free again when this returns to 0.
    uint32_t recursion;
    uint8_t type;
};
static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small");

Queue* queue(QueueHandle_t h) {
    KASSERT(h != nullptr);
    return reinterpret_cast<Queue*>(h);
}

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

QueueHandle_t queue_create(StaticQueue_t* storage, UBaseType_t length, UBaseType_t item_size, uint8_t* items,
                           uint8_t type) {
    // Items need storage only when they have a size, so semaphores and mutexes pass null.
    KASSERT(storage && length > 0 && (item_size == 0 || items));
    Queue* q = reinterpret_cast<Queue*>(storage);
    std::memset(q, 0, sizeof(Queue));
    q->storage = items;
    q->length = length;
    q->item_size = item_size;
    q->type = type;
    list_init(&q->senders);
    list_init(&q->receivers);
    return storage;
}

void copy_in(Queue* q, const void* item, BaseType_t position) {
    if(q->item_size == 0) {
        q->count++;
        return;
    }
    // Overwriting a full queue replaces the item at `head` and leaves the count alone; in a queue
    // of length 1 that is its only item. If there is room, the item is added at the back as usual.
    if(position == queueOVERWRITE && q->count == q->length) {
        std::memcpy(q->storage + q->head * q->item_size, item, q->item_size);
        return;
    }
    uint32_t slot;
    if(position == queueSEND_TO_FRONT) {
        // Adding length before subtracting keeps the unsigned value from going below zero: with
        // length 4 and head 0 the new head is (0 + 4 - 1) % 4 = 3.
        q->head = (q->head + q->length - 1) % q->length;
        slot = q->head;
    } else {
        // With length 4, head 3 and two items held, the next free slot is (3 + 2) % 4 = 1.
        slot = (q->head + q->count) % q->length;
    }
    std::memcpy(q->storage + slot * q->item_size, item, q->item_size);
    q->count++;
}

void copy_out(Queue* q, void* buffer) {
    if(q->item_size != 0) {
        // A null buffer drops the item; it leaves the queue all the same.
        if(buffer) std::memcpy(buffer, q->storage + q->head * q->item_size, q->item_size);
        q->head = (q->head + 1) % q->length;
    }
    q->count--;
}

// The holder gives the mutex back; its inherited priority goes with the
// last mutex it holds.
bool mutex_release(Queue* q) {
    // Returns true when the holder's priority fell, which tells the caller to look for a switch
    // even if nobody waited for this mutex.
    Tcb* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    q->count = 1;
    if(!holder) return false;
    holder->mutexes_held--;
    // While other mutexes are held the raised priority stays, since their waiters may be the
    // reason for it.
    if(holder->mutexes_held == 0 && holder->prio != holder->base_prio) {
        set_effective_priority(holder, holder->base_prio);
        return true;
    }
    return false;
}

void mutex_take(Queue* q) {
    // Before the start no task exists to own the mutex; a null holder is recorded, and the same
    // test on giving it back then matches.
    Tcb* c = s.started ? cm33_current : nullptr;
    q->count = 0;
    q->holder = c;
    q->recursion = 1;
    if(c) c->mutexes_held++;
}

BaseType_t queue_send(QueueHandle_t h, const void* item, TickType_t wait, BaseType_t position) {
    Queue* q = queue(h);
    KASSERT(!cm33_port_in_isr() && !(item == nullptr && q->item_size != 0));
    Lock lk;
    for(;;) {
        // A mutex that is already free has count 1 and length 1, so giving it once more counts as
        // full and does not reach mutex_release().
        if(q->count < q->length || position == queueOVERWRITE) {
            bool lowered = false;
            if(is_mutex(q)) {
                // Only the task that took a mutex may give it back, since its priority and its
                // mutexes_held count are tied to it.
                KASSERT(q->holder == (s.started ? cm33_current : nullptr));
                lowered = mutex_release(q);
            } else {
                copy_in(q, item, position);
            }
            bool woke = wake_first(&q->receivers);
            // A lowered priority alone can call for a switch. With base 2 and inherited 6, a ready
            // task of priority 4 was held back until now and must run, though it never waited for
            // this mutex.
            request_switch((woke || lowered) && preempt_due());
            return pdPASS;
        }
        if(wait == 0 || !s.started) return errQUEUE_FULL;
        if(!block(lk, &q->senders, Wait::Send, wait)) return errQUEUE_FULL;
    }
}

BaseType_t queue_receive(QueueHandle_t h, void* buffer, TickType_t wait, bool semaphore) {
    Queue* q = queue(h);
    // `semaphore` only permits a null buffer; the taking itself is the same for all types.
    KASSERT(!cm33_port_in_isr() && (semaphore || q->item_size == 0 || buffer));
    Lock lk;
    for(;;) {
        if(q->count > 0) {
            if(is_mutex(q))
                mutex_take(q);
            else
                copy_out(q, buffer);
            // One slot became free, so one sender is enough to wake; it checks for room again in
            // its own loop.
            request_switch(wake_first(&q->senders));
            return pdPASS;
        }
        // Before the scheduler starts there is nothing to switch to, so a caller that would wait
        // fails at once.
        if(wait == 0 || !s.started) return errQUEUE_EMPTY;
        // Read anew on each pass, as the mutex may have changed hands while this task slept.
        Tcb* holder = is_mutex(q) ? q->holder : nullptr;
        // Priority inheritance: the holder runs at least at our priority.
        if(holder && holder->prio < cm33_current->prio) set_effective_priority(holder, cm33_current->prio);
        if(!block(lk, &q->receivers, Wait::Receive, wait)) {
            // Gave up: the holder keeps only what the remaining waiters need.
            if(holder && q->holder == holder && holder->mutexes_held == 1) {
                Node* n = list_first(&q->receivers);
                // The task that gave up is off the list already. If a waiter of 7 gave up, one of
                // 4 remains and the holder's base is 2, the holder drops to 4; with no waiter left
                // it drops to 2.
                uint8_t need = n ? task_of_event(n)->prio : 0;
                set_effective_priority(holder, need > holder->base_prio ? need : holder->base_prio);
            }
            return errQUEUE_EMPTY;
        }
    }
}

// ---- event groups --------------------------------------------------------------

constexpr EventBits_t kGroupBits = 0x00FFFFFFU;

struct Group {
    EventBits_t bits;
    List waiters;
};
static_assert(sizeof(Group) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

Group* group(EventGroupHandle_t h) {
    KASSERT(h != nullptr);
    return reinterpret_cast<Group*>(h);
}

bool group_satisfied(EventBits_t have, EventBits_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

// Releases every waiter whose condition now holds; the bits they asked to
// clear go once all of them have seen the value.
bool group_set(Group* g, EventBits_t bits) {
    // Bits outside the 24 usable ones are masked off, though xEventGroupSetBits() has already
    // refused them.
    g->bits |= bits & kGroupBits;
    EventBits_t clear = 0;
    bool preempt = false;
    for(Node* n = g->waiters.head.next; n != &g->waiters.head;) {
        // Fetched first, because wake() clears the links of the node it removes.
        Node* next = n->next;
        Tcb* t = task_of_event(n);
        if(group_satisfied(g->bits, t->group_bits, t->group_all)) {
            t->group_done = true;
            // The value from before clearing, so that a waiter sees the bits that released it.
            t->group_result = g->bits;
            // Collected and applied after the loop. If A waits for 0x1 with clearing and B for all
            // of 0x3, setting 0x3 releases both; clearing at once would have left B waiting.
            // Afterwards 0x2 remains.
            if(t->group_clear) clear |= t->group_bits;
            preempt |= wake(t, false);
        }
        n = next;
    }
    g->bits &= ~clear;
    return preempt;
}

// Runs in the timer task through a Pend message; this is how interrupts change a group without
// walking its waiters themselves.
void group_set_deferred(void* g, uint32_t bits) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(g), bits); }
void group_clear_deferred(void* g, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(g), bits);
}

// ---- stream buffers --------------------------------------------------------------

struct Stream {
    uint8_t* storage;
    uint32_t size;
    // Bytes that must be present before a send wakes a waiting reader; creation keeps it between 1
    // and size.
    uint32_t trigger;
    uint32_t head;
    uint32_t count;
    // Readers and writers share the list and are told apart by their `wait` kind; see
    // stream_wake().
    List waiters; // a writer waiting for room or a reader waiting for data
};
static_assert(sizeof(Stream) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

Stream* stream(StreamBufferHandle_t h) {
    KASSERT(h != nullptr);
    return reinterpret_cast<Stream*>(h);
}

size_t stream_write(Stream* st, const uint8_t* data, size_t length) {
    // Takes what fits and drops no old data; the return value tells the caller how much was
    // stored.
    size_t n = length < st->size - st->count ? length : st->size - st->count;
    // With size 8, head 6 and one byte held, three new bytes go to slots 7, 0 and 1.
    for(size_t i = 0; i < n; i++) st->storage[(st->head + st->count + i) % st->size] = data[i];
    st->count += n;
    return n;
}

size_t stream_read(Stream* st, uint8_t* data, size_t length) {
    size_t n = length < st->count ? length : st->count;
    for(size_t i = 0; i < n; i++) data[i] = st->storage[(st->head + i) % st->size];
    st->head = (st->head + n) % st->size;
    st->count -= n;
    return n;
}

bool stream_wake(Stream* st, Wait kind) {
    // The list is sorted by priority, so the first match is the most urgent of its kind. Taking
    // simply the head could wake a writer when data arrived for a reader. The walk ends at the
    // wake, so removing the node is harmless.
    for(Node* n = st->waiters.head.next; n != &st->waiters.head; n = n->next) {
        Tcb* t = task_of_event(n);
        if(t->wait == kind) return wake(t, false);
    }
    return false;
}

// ---- software timers and the timer task ---------------------------------------------

struct Timer {
    // Has to stay the first member: the timer code casts a Node pointer directly to Timer.
    Node node; // on the active list, by expiry
    Tick64 expiry;
    const char* name;
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    bool auto_reload;
    // Changed when the timer task handles a command or an expiry, not when the command is sent.
    bool active;
};
static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t too small");

Timer* timer(TimerHandle_t h) {
    KASSERT(h != nullptr);
    return reinterpret_cast<Timer*>(h);
}

enum class TimerCmd : uint8_t { Start, Stop, ChangePeriod, Delete, Pend };
// Copied through the queue by value. `value` is the sender's tick for Start and the new period for
// ChangePeriod; Pend uses fn, p1 and p2 and has no timer.
struct TimerMessage {
    TimerCmd cmd;
    Timer* timer;
    uint32_t value;
    PendedFunction_t fn;
    void* p1;
    uint32_t p2;
};

StaticQueue_t timer_queue_storage;
uint8_t timer_queue_items[configTIMER_QUEUE_LENGTH * sizeof(TimerMessage)];
// Null until vTaskStartScheduler() creates it; timer_post() asserts on that, so timer commands
// need a started scheduler.
QueueHandle_t timer_queue = nullptr;
List active_timers; // touched by the timer task only

uint64_t tick_now() {
    // A 64-bit value is two words on this core; the lock keeps the tick interrupt from changing it
    // between them.
    Lock lk;
    return s.tick;
}

// A 32-bit tick stamp taken by a sender, widened against the present.
uint64_t widen(uint32_t stamp) {
    uint64_t now = tick_now();
    // The age is taken modulo 2^32 and subtracted from the full time. With now 0x100000005 and
    // stamp 0xFFFFFFFE the age is 7, giving 0xFFFFFFFE. This holds for stamps younger than 2^32
    // ticks.
    return now - (uint32_t)((uint32_t)now - stamp);
}

void timer_insert(Timer* t, uint64_t expiry) {
    // Lets a running timer be started again: it moves to its new place instead of being linked
    // twice. Timers with the same expiry run in the order they were inserted.
    list_remove(&t->node);
    t->expiry = expiry;
    t->active = true;
    Node* at = &active_timers.head;
    for(Node* p = active_timers.head.next; p != &active_timers.head; p = p->next)
        if(reinterpret_cast<Timer*>(p)->expiry > expiry) {
            at = p;
            break;
        }
    list_insert_before(at, &t->node, &active_timers);
}

void timer_remove(Timer* t) {
    list_remove(&t->node);
    t->active = false;
}

void run_expired_timers() {
    for(;;) {
        Node* n = list_first(&active_timers);
        if(!n) return;
        Timer* t = reinterpret_cast<Timer*>(n);
        // The list is sorted, so nothing behind this timer is due either.
        if(t->expiry > tick_now()) return;
        // Settled before the callback, so the callback finds the timer in its new state. The next
        // expiry counts from the last one, not from now, so lateness does not add up: period 10,
        // expiry 100 and now 125 run it for 100, 110 and 120, then wait for 130.
        if(t->auto_reload)
            timer_insert(t, t->expiry + t->period);
        else
            timer_remove(t);
        t->callback(reinterpret_cast<TimerHandle_t>(t));
    }
}

void timer_task_body(void*) {
    for(;;) {
        TickType_t wait = portMAX_DELAY;
        if(Node* n = list_first(&active_timers)) {
            uint64_t now = tick_now();
            uint64_t expiry = reinterpret_cast<Timer*>(n)->expiry;
            uint64_t left = expiry > now ? expiry - now : 0;
            // An expiry in the past gives 0, a mere poll of the queue. The cap is one below
            // portMAX_DELAY, because that value would mean waiting without end; a longer time is
            // just computed again on the next round.
            wait = left < portMAX_DELAY ? (TickType_t)left : portMAX_DELAY - 1;
        }
        TimerMessage msg;
        BaseType_t got = xQueueReceive(timer_queue, &msg, wait);
        // Before the command: a timer that is already due still fires even if the message just
        // received would stop it.
        run_expired_timers();
        if(got != pdPASS) continue;
        Timer* t = msg.timer;
        switch(msg.cmd) {
        case TimerCmd::Pend: msg.fn(msg.p1, msg.p2); break;
        // Counts from the moment of sending. Sent at tick 100 with period 10 and handled at 103,
        // the timer expires at 110; if that has passed, the next round runs it at once.
        case TimerCmd::Start: timer_insert(t, widen(msg.value) + t->period); break;
        case TimerCmd::ChangePeriod:
            t->period = msg.value;
            // Counts from the handling of the command, and also starts a timer that was not
            // running.
            timer_insert(t, tick_now() + t->period);
            break;
        case TimerCmd::Stop: timer_remove(t); break;
        case TimerCmd::Delete:
            // The timer's storage is still written here, so its owner may reuse it only after this
            // command was handled.
            timer_remove(t);
            t->callback = nullptr;
            break;
        }
    }
}

// From an interrupt `wait` is ignored and a full queue fails at once. A timer callback runs in the
// only task that empties this queue, so waiting for room there can only end by timeout.
BaseType_t timer_post(const TimerMessage& msg, TickType_t wait, bool from_isr, BaseType_t* woken) {
    KASSERT(timer_queue != nullptr);
    if(from_isr) return xQueueGenericSendFromISR(timer_queue, &msg, woken, queueSEND_TO_BACK);
    return xQueueGenericSend(timer_queue, &msg, wait, queueSEND_TO_BACK);
}

// It must not block: the context switch relies on a ready task being left when all others wait.
[[noreturn]] void idle_task_body(void*) {
    // Nothing else is ready: sleep until the next interrupt.
    for(;;) __asm volatile("wfi");
}

} // namespace

// ---- the tasks for a look from outside ----------------------------------------------

extern "C" size_t cm33_kernel_task_info(Cm33TaskInfo* out, size_t max) {
    // Held for the whole walk, so that no task is deleted under it. The stack scans run inside
    // too, so the time interrupts are held off grows with the number of tasks and their free
    // stack.
    Lock lk;
    size_t n = 0;
    for(Tcb* t = created; t && n < max; t = t->next_created, n++) {
        Cm33TaskInfo& info = out[n];
        std::memset(info.name, 0, sizeof info.name);
        // The field was zeroed and at most 31 characters are copied, so the name is terminated
        // even when cut.
        if(t->name) std::strncpy(info.name, t->name, sizeof info.name - 1);
        info.stack_words = t->stack_depth;
        info.free_words_min = free_stack_words(t);
        info.priority = t->prio;
    }
    return n;
}

// ---- the context switch's choice ----------------------------------------------------

extern "C" {

// Both are reached from the context switch's assembly as well.
__attribute__((used)) Tcb* volatile cm33_current = nullptr;

__attribute__((used)) void cm33_switch_context(void) {
    Tcb* out = cm33_current;
    // The current task keeps running although a switch was asked for, and even if a more urgent
    // one is ready; xTaskResumeAll() makes up for it.
    if(s.suspended) {
        s.yield_pending = true;
        return;
    }
    // A stack that ran past its end has overwritten its first words.
    if(out && out->state != TaskState::Deleted)
        KASSERT(out->stack_base[0] == kStackFill && out->sp > out->stack_base);
    // A task that is still at the head of the most urgent list is chosen again; the hook below is
    // then not called.
    Tcb* in = task_of_state(list_first(&s.ready[top_ready_prio()]));
    cm33_current = in;
    if(in != out) vApplicationTaskSwitchedIn(in->stack_base);
}

// ---- scheduler -----------------------------------------------------------------------

void vTaskStartScheduler(void) {
    // Creates the idle and timer tasks and the timer queue, readies both tasks, picks the first
    // task to run and hands over to the port. Tasks created earlier are already waiting on their
    // ready lists.
    KASSERT(!s.started && !cm33_port_in_isr());
    ensure_lists();
    list_init(&active_timers);
    StaticTask_t* tcb_storage;
    StackType_t* stack;
    uint32_t depth;
    vApplicationGetIdleTaskMemory(&tcb_storage, &stack, &depth);
    s.idle = create(idle_task_body, configIDLE_TASK_NAME, depth, nullptr, 0, stack, tcb_storage);
    vApplicationGetTimerTaskMemory(&tcb_storage, &stack, &depth);
    s.timer_task = create(timer_task_body, configTIMER_SERVICE_TASK_NAME, depth, nullptr, configTIMER_TASK_PRIORITY,
                          stack, tcb_storage);
    timer_queue = queue_create(&timer_queue_storage, configTIMER_QUEUE_LENGTH, sizeof(TimerMessage),
                               timer_queue_items, queueQUEUE_TYPE_BASE);
    {
        Lock lk;
        make_ready(s.idle);
        make_ready(s.timer_task);
        // Set together with the ready lists and the first choice under one lock, so the tick
        // handler sees either a kernel not yet started or a complete one.
        s.started = true;
        cm33_current = task_of_state(list_first(&s.ready[top_ready_prio()]));
        vApplicationTaskSwitchedIn(cm33_current->stack_base);
    }
    cm33_port_start_first_task();
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!s.started) return taskSCHEDULER_NOT_STARTED;
    return s.suspended ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

void vTaskSuspendAll(void) {
    // While suspended, a call that has to wait fails the assertion in block(), and so do deleting
    // or suspending oneself.
    Lock lk;
    s.suspended++;
}

BaseType_t xTaskResumeAll(void) {
    Lock lk;
    KASSERT(s.suspended > 0);
    // Only the outermost resume acts, and only if a switch was held back. It takes place when the
    // lock is released on return; pdTRUE tells the caller that it was pended.
    if(--s.suspended == 0 && s.yield_pending) {
        s.yield_pending = false;
        cm33_port_pend_switch();
        return pdTRUE;
    }
    return pdFALSE;
}

// Needs no lock: just the low word is used, and one word is read in a single access.
TickType_t xTaskGetTickCount(void) { return (TickType_t)s.tick; }
TickType_t xTaskGetTickCountFromISR(void) { return (TickType_t)s.tick; }

void xPortSysTickHandler(void) {
    Lock lk;
    // Ticks before the start are not counted, so time begins at 0 with the first task.
    if(!s.started) return;
    s.tick++;
    bool preempt = false;
    while(Node* n = list_first(&s.delayed)) {
        Tcb* t = task_of_state(n);
        // Not equality but order: a wake tick equal to the present one is due as well.
        if(t->wake_tick > s.tick) break;
        preempt |= wake(t, true);
    }
    // Equal priorities take turns at each tick.
    Tcb* c = cm33_current;
    // The running task may have blocked already with its switch still pending; readying it here
    // would cut its wait short. With A, B, C on the list, A moves to the end and B runs next.
    if(c->state == TaskState::Ready && s.ready[c->prio].count > 1) {
        make_ready(c);
        preempt = true;
    }
    request_switch(preempt);
}

// ---- tasks ------------------------------------------------------------------------------

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* storage) {
    KASSERT(!cm33_port_in_isr());
    Tcb* t = create(code, name, stack_depth, parameters, priority, stack, storage);
    Lock lk;
    // Before the start this only queues the task; vTaskStartScheduler() chooses among all that
    // have gathered.
    make_ready(t);
    // A new task more urgent than its creator runs at once.
    request_switch(preempt_due());
    return handle(t);
}

void vTaskDelete(TaskHandle_t task) {
    KASSERT(!cm33_port_in_isr());
    Tcb* t = tcb(task);
    Lock lk;
    // A task deleting itself must leave the processor when this lock opens. An outer critical
    // section or a suspended scheduler would let it run on in memory it has given up.
    KASSERT(t != cm33_current || (lk.saved == 0 && s.suspended == 0));
    // After these three steps no task list of the kernel refers to the control block any more.
    unlist(t);
    leave_state_list(t);
    list_remove(&t->event_node);
    t->state = TaskState::Deleted;
    // Its control block and stack stay with their owner; nothing more to do
    // but to leave the processor if it deleted itself.
    request_switch(t == cm33_current);
}

void vTaskSuspend(TaskHandle_t task) {
    Tcb* t = tcb(task);
    Lock lk;
    // Works for a ready, a delayed or a waiting task alike, as either removal does nothing if the
    // node is on no list.
    leave_state_list(t);
    list_remove(&t->event_node);
    if(t->state == TaskState::Blocked) t->timed_out = true; // its wait ends unfulfilled
    t->state = TaskState::Suspended;
    t->wait = Wait::None;
    // Suspending another task needs no switch; before the start there is none to make.
    if(t == cm33_current && s.started) {
        KASSERT(lk.saved == 0 && s.suspended == 0);
        cm33_port_pend_switch();
    }
}

void vTaskResume(TaskHandle_t task) {
    Tcb* t = tcb(task);
    Lock lk;
    // Suspending does not nest: one resume ends any number of suspends. For a task that is not
    // suspended it does nothing, so a blocked task keeps waiting.
    if(t->state != TaskState::Suspended) return;
    make_ready(t);
    request_switch(preempt_due());
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    KASSERT(priority < configMAX_PRIORITIES);
    Tcb* t = tcb(task);
    Lock lk;
    // With base 2 and an inherited 7, setting 5 changes the base alone and the task falls to 5
    // when it gives back its last mutex; setting 9 takes effect at once.
    t->base_prio = (uint8_t)priority;
    // An inherited priority stays until the last mutex is given back.
    if(t->mutexes_held == 0 || priority > t->prio) set_effective_priority(t, (uint8_t)priority);
    // Needed both when another task was raised above the running one and when the running one
    // lowered itself.
    request_switch(preempt_due());
}

// The effective priority, including one inherited through a mutex.
UBaseType_t uxTaskPriorityGet(TaskHandle_t task) { return tcb(task)->prio; }

void vTaskDelay(TickType_t ticks) {
    KASSERT(!cm33_port_in_isr());
    if(ticks == 0) {
        vPortYield();
        return;
    }
    Lock lk;
    // No list, so no object can end this wait. Being the only exit in normal use, the timeout
    // result is not looked at.
    block(lk, nullptr, Wait::Delay, ticks);
}

void vPortYield(void) {
    KASSERT(!cm33_port_in_isr());
    Lock lk;
    Tcb* c = cm33_current;
    if(!s.started || !c) return;
    // Behind the other tasks of its priority.
    make_ready(c);
    cm33_port_pend_switch();
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return handle(cm33_current); }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return handle(s.idle); }
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return handle(s.timer_task); }

// Unlike tcb() this does not assert, so it may be asked before any task runs and then returns
// null.
const char* pcTaskGetName(TaskHandle_t task) {
    Tcb* t = task ? reinterpret_cast<Tcb*>(task) : cm33_current;
    return t ? t->name : nullptr;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) { return free_stack_words(tcb(task)); }

eTaskState eTaskGetState(TaskHandle_t task) {
    Tcb* t = tcb(task);
    // The kernel has no running state of its own; the running task is stored as Ready and told
    // apart here.
    if(t == cm33_current && t->state == TaskState::Ready) return eRunning;
    switch(t->state) {
    case TaskState::Ready: return eReady;
    case TaskState::Blocked: return eBlocked;
    case TaskState::Suspended: return eSuspended;
    case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    Tcb* t = tcb(task);
    // An index out of range is ignored here and reads as null in the getter.
    if(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS) t->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    Tcb* t = task ? reinterpret_cast<Tcb*>(task) : cm33_current;
    if(!t || index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return t->tls[index];
}

// ---- task notifications -----------------------------------------------------------------

enum : uint8_t { kNotifyIdle = 0, kNotifyWaiting = 1, kNotifyReceived = 2 };

static BaseType_t notify(Tcb* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                         bool* preempt) {
    KASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    *preempt = false;
    // The value before the action, filled in even if the action then fails.
    if(previous) *previous = t->nvalue[index];
    uint8_t old = t->nstate[index];
    switch(action) {
    case eNoAction: break;
    case eSetBits: t->nvalue[index] |= value; break;
    case eIncrement: t->nvalue[index]++; break;
    case eSetValueWithOverwrite: t->nvalue[index] = value; break;
    case eSetValueWithoutOverwrite:
        // An unread value is kept and the sender told so; neither state nor value changes.
        if(old == kNotifyReceived) return pdFAIL;
        t->nvalue[index] = value;
        break;
    }
    // Even eNoAction marks the entry as received, which is enough to release a waiter.
    t->nstate[index] = kNotifyReceived;
    // The entry can still say waiting after the wait ended by timeout and before the task has run.
    // So the task must truly be blocked, on a notification, and on this very index, before it is
    // woken.
    if(old == kNotifyWaiting && t->state == TaskState::Blocked && t->wait == Wait::Notify && t->wait_index == index)
        *preempt = wake(t, false);
    return pdPASS;
}

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
    KASSERT(task != nullptr);
    Lock lk;
    bool preempt;
    BaseType_t r = notify(reinterpret_cast<Tcb*>(task), index, value, action, previous_value, &preempt);
    request_switch(preempt);
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken) {
    KASSERT(task != nullptr);
    Lock lk;
    bool preempt;
    BaseType_t r = notify(reinterpret_cast<Tcb*>(task), index, value, action, previous_value, &preempt);
    // Is only ever set to true, so an interrupt can pass the same flag to several calls; it must
    // start out as pdFALSE. The switch itself is left to the interrupt.
    if(preempt && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry, uint32_t bits_to_clear_on_exit,
                                  uint32_t* notification_value, TickType_t ticks_to_wait) {
    KASSERT(!cm33_port_in_isr() && cm33_current && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Lock lk;
    Tcb* self = cm33_current;
    // A notification that is already there is taken without waiting, and then the bits to clear on
    // entry are left alone.
    if(self->nstate[index] != kNotifyReceived) {
        self->nvalue[index] &= ~bits_to_clear_on_entry;
        self->nstate[index] = kNotifyWaiting;
        if(ticks_to_wait > 0) block(lk, nullptr, Wait::Notify, ticks_to_wait, (uint8_t)index);
    }
    // Read before the bits are cleared on exit, so the caller sees what arrived.
    if(notification_value) *notification_value = self->nvalue[index];
    BaseType_t r = pdFALSE;
    // The state decides and not the result of block(): a notification that came after the timeout
    // but before this task ran still counts.
    if(self->nstate[index] == kNotifyReceived) {
        self->nvalue[index] &= ~bits_to_clear_on_exit;
        r = pdTRUE;
    }
    self->nstate[index] = kNotifyIdle;
    return r;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear) {
    KASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = tcb(task);
    Lock lk;
    uint32_t old = t->nvalue[index];
    // Leaves the notification state as it is, so a pending notification stays pending.
    t->nvalue[index] &= ~bits_to_clear;
    return old;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    KASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = tcb(task);
    Lock lk;
    // Fails for a waiting task too, so its wait is not disturbed; the value stays untouched in
    // both cases.
    if(t->nstate[index] != kNotifyReceived) return pdFAIL;
    t->nstate[index] = kNotifyIdle;
    return pdPASS;
}

// ---- queues, semaphores, mutexes ----------------------------------------------------------

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* q, uint8_t type) {
    return queue_create(q, length, item_size, storage, type);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* storage) {
    QueueHandle_t h = queue_create(storage, 1, 0, nullptr, type);
    // A mutex starts out free, which is a count of 1, whereas a queue starts empty.
    queue(h)->count = 1;
    return h;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* storage) {
    KASSERT(initial_count <= max_count);
    // The maximum serves as the queue length, so giving beyond it fails as a full queue does.
    QueueHandle_t h = queue_create(storage, max_count, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    queue(h)->count = initial_count;
    return h;
}

void vQueueDelete(QueueHandle_t h) {
    Queue* q = queue(h);
    Lock lk;
    // A waiter would stay linked into storage that its owner may reuse afterwards.
    KASSERT(q->senders.count == 0 && q->receivers.count == 0);
    if(q->holder) q->holder->mutexes_held--;
    q->holder = nullptr;
}

BaseType_t xQueueGenericSend(QueueHandle_t h, const void* item, TickType_t ticks_to_wait, BaseType_t position) {
    return queue_send(h, item, ticks_to_wait, position);
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t h, const void* item, BaseType_t* higher_priority_task_woken,
                                    BaseType_t position) {
    Queue* q = queue(h);
    // A mutex belongs to a task and an interrupt is none, so it can neither own one nor inherit a
    // priority.
    KASSERT(!is_mutex(q));
    Lock lk;
    if(q->count >= q->length && position != queueOVERWRITE) return errQUEUE_FULL;
    copy_in(q, item, position);
    // Tells the interrupt that a switch is due instead of pending one.
    if(wake_first(&q->receivers) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueReceive(QueueHandle_t h, void* buffer, TickType_t ticks_to_wait) {
    return queue_receive(h, buffer, ticks_to_wait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t h, void* buffer, BaseType_t* higher_priority_task_woken) {
    Queue* q = queue(h);
    KASSERT(!is_mutex(q));
    Lock lk;
    if(q->count == 0) return errQUEUE_EMPTY;
    copy_out(q, buffer);
    if(wake_first(&q->senders) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueGenericReset(QueueHandle_t h, BaseType_t) {
    Queue* q = queue(h);
    Lock lk;
    q->head = 0;
    q->count = 0;
    // All senders are woken because the whole queue is free; each tries again in queue_send() and
    // waits once more if others were faster. Receivers stay, as there is nothing for them.
    bool preempt = false;
    while(Node* n = list_first(&q->senders)) preempt |= wake(task_of_event(n), false);
    request_switch(preempt);
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t h) { return queue(h)->count; }
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t h) { return queue(h)->count; }

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t h) {
    Queue* q = queue(h);
    Lock lk;
    return q->length - q->count;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t h, TickType_t ticks_to_wait) {
    return queue_receive(h, nullptr, ticks_to_wait, true);
}

BaseType_t xQueueGiveFromISR(QueueHandle_t h, BaseType_t* higher_priority_task_woken) {
    Queue* q = queue(h);
    KASSERT(q->item_size == 0 && !is_mutex(q));
    Lock lk;
    // A semaphore at its maximum refuses the unit, so the count stays within the limit given at
    // creation.
    if(q->count >= q->length) return errQUEUE_FULL;
    q->count++;
    if(wake_first(&q->receivers) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t h, TickType_t ticks_to_wait) {
    Queue* q = queue(h);
    KASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    {
        // A scope of its own, so that the lock is open again before queue_receive(): block()
        // insists on being under the outermost lock. Nobody else can make the caller the owner in
        // between.
        Lock lk;
        // Before the scheduler starts the caller is "no task", which matches
        // a mutex taken then.
        if(q->count == 0 && q->holder == (s.started ? cm33_current : nullptr)) {
            q->recursion++;
            return pdPASS;
        }
    }
    return queue_receive(h, nullptr, ticks_to_wait, true);
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t h) {
    Queue* q = queue(h);
    KASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    Lock lk;
    if(q->count != 0 || q->holder != (s.started ? cm33_current : nullptr)) return pdFAIL;
    // Taken three times, the count is 3; the first two gives bring it to 2 and 1 and keep the
    // mutex, the third frees it.
    if(--q->recursion > 0) return pdPASS;
    bool lowered = mutex_release(q);
    bool woke = wake_first(&q->receivers);
    request_switch((woke || lowered) && preempt_due());
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t h) {
    Queue* q = queue(h);
    return is_mutex(q) ? handle(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t h) { return xQueueGetMutexHolder(h); }

// ---- event groups -----------------------------------------------------------------------------

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    KASSERT(buffer != nullptr);
    Group* g = reinterpret_cast<Group*>(buffer);
    g->bits = 0;
    list_init(&g->waiters);
    return buffer;
}

void vEventGroupDelete(EventGroupHandle_t h) {
    Group* g = group(h);
    Lock lk;
    // Waiters are released with the bits as they stand.
    bool preempt = false;
    while(Node* n = list_first(&g->waiters)) {
        // Tells the waiter that its condition was not met, so it returns the bits as read from the
        // group. The group's storage must therefore last until the released tasks have run.
        task_of_event(n)->group_done = false;
        preempt |= wake(task_of_event(n), false);
    }
    request_switch(preempt);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t h, EventBits_t bits) {
    Group* g = group(h);
    KASSERT((bits & ~kGroupBits) == 0);
    Lock lk;
    request_switch(group_set(g, bits));
    // The value after clearing: bits that were just set may already be missing if a released
    // waiter asked to clear them.
    return g->bits;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t h, EventBits_t bits) {
    Group* g = group(h);
    KASSERT((bits & ~kGroupBits) == 0);
    Lock lk;
    EventBits_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t h) { return group(h)->bits; }
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t h) { return group(h)->bits; }

EventBits_t xEventGroupWaitBits(EventGroupHandle_t h, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks_to_wait) {
    Group* g = group(h);
    KASSERT(bits != 0 && (bits & ~kGroupBits) == 0 && !cm33_port_in_isr());
    Lock lk;
    // Returns the bits from before clearing, just as a task released by group_set() gets them.
    if(group_satisfied(g->bits, bits, wait_for_all)) {
        EventBits_t r = g->bits;
        if(clear_on_exit) g->bits &= ~bits;
        return r;
    }
    // The result alone does not tell success from a timeout; the caller has to test it for the
    // bits it wanted.
    if(ticks_to_wait == 0) return g->bits;
    Tcb* self = cm33_current;
    // The condition is kept in the task, where group_set() evaluates it on the waiter's behalf. It
    // must be complete before block() opens the lock.
    self->group_bits = bits;
    self->group_all = wait_for_all != pdFALSE;
    self->group_clear = clear_on_exit != pdFALSE;
    self->group_done = false;
    block(lk, &g->waiters, Wait::Group, ticks_to_wait);
    // After a release the recorded value counts, since the group may have changed before this task
    // ran.
    return self->group_done ? self->group_result : g->bits;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t h, EventBits_t bits, BaseType_t* higher_priority_task_woken) {
    // Success only means that the request was queued; the bits change when the timer task gets to
    // it. A full timer queue makes it fail.
    return timer_post(TimerMessage{TimerCmd::Pend, nullptr, 0, group_set_deferred, h, bits}, 0, true,
                      higher_priority_task_woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t h, EventBits_t bits) {
    // Takes the same queue as setting, so sets and clears from interrupts are carried out in the
    // order they were made.
    return timer_post(TimerMessage{TimerCmd::Pend, nullptr, 0, group_clear_deferred, h, bits}, 0, true, nullptr);
}

// ---- stream buffers ------------------------------------------------------------------------

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer) {
    // Only plain byte streams are supported; asking for a message buffer fails the assertion.
    KASSERT(buffer && storage && size > 0 && !is_message_buffer);
    Stream* st = reinterpret_cast<Stream*>(buffer);
    st->storage = storage;
    st->size = size;
    // Kept within 1 and size: 0 becomes 1, and 200 for a buffer of 64 becomes 64, a level that can
    // still be reached.
    st->trigger = trigger_level == 0 ? 1 : (trigger_level < size ? trigger_level : size);
    st->head = st->count = 0;
    list_init(&st->waiters);
    return buffer;
}

void vStreamBufferDelete(StreamBufferHandle_t buffer) {
    Stream* st = stream(buffer);
    Lock lk;
    KASSERT(st->waiters.count == 0);
}

size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait) {
    Stream* st = stream(buffer);
    KASSERT((data || length == 0) && !cm33_port_in_isr());
    Lock lk;
    // Wait for room for the whole message, then write what fits.
    while(st->size - st->count < length && ticks_to_wait != 0 && s.started)
        if(!block(lk, &st->waiters, Wait::Send, ticks_to_wait)) break;
    // If the time ran out, part of the data may go in. With size 16, 10 bytes held and 8 to send,
    // 6 are written and 6 is returned.
    size_t n = stream_write(st, static_cast<const uint8_t*>(data), length);
    // Below the trigger level the reader sleeps on, and the bytes wait for a later send.
    if(n > 0 && st->count >= st->trigger) request_switch(stream_wake(st, Wait::Receive));
    return n;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    Stream* st = stream(buffer);
    KASSERT(data || length == 0);
    Lock lk;
    size_t n = stream_write(st, static_cast<const uint8_t*>(data), length);
    if(n > 0 && st->count >= st->trigger && stream_wake(st, Wait::Receive) && higher_priority_task_woken)
        *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait) {
    Stream* st = stream(buffer);
    KASSERT((data || length == 0) && !cm33_port_in_isr());
    Lock lk;
    // Woken by a send that reaches the trigger level.
    if(st->count == 0 && ticks_to_wait != 0 && s.started)
        while(st->count < st->trigger)
            if(!block(lk, &st->waiters, Wait::Receive, ticks_to_wait)) break;
    // The trigger matters only to a reader that found the buffer empty. With trigger 4 and 2 bytes
    // present they are returned at once; from empty it waits for 4, and after a timeout takes
    // whatever has come.
    size_t n = stream_read(st, static_cast<uint8_t*>(data), length);
    // Any room gained wakes one writer, which checks for itself whether it is enough.
    if(n > 0) request_switch(stream_wake(st, Wait::Send));
    return n;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    Stream* st = stream(buffer);
    KASSERT(data || length == 0);
    Lock lk;
    size_t n = stream_read(st, static_cast<uint8_t*>(data), length);
    if(n > 0 && stream_wake(st, Wait::Send) && higher_priority_task_woken) *higher_priority_task_woken = pdTRUE;
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer) { return stream(buffer)->count; }

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer) {
    Stream* st = stream(buffer);
    Lock lk;
    return st->size - st->count;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer) {
    Stream* st = stream(buffer);
    Lock lk;
    // Waiters slept on the old fill level, so the buffer is left alone while there are any.
    if(st->waiters.count) return pdFAIL;
    st->head = st->count = 0;
    return pdPASS;
}

// ---- software timers ------------------------------------------------------------------------------

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
    KASSERT(buffer && callback && period > 0);
    Timer* t = reinterpret_cast<Timer*>(buffer);
    // Leaves the node on no list and the timer inactive; it runs only after a start or a change of
    // period.
    std::memset(t, 0, sizeof(Timer));
    t->name = name;
    t->period = period;
    t->auto_reload = auto_reload != 0;
    t->id = timer_id;
    t->callback = callback;
    return buffer;
}

void* pvTimerGetTimerID(TimerHandle_t h) { return timer(h)->id; }

BaseType_t xTimerChangePeriod(TimerHandle_t h, TickType_t new_period, TickType_t ticks_to_wait) {
    KASSERT(new_period > 0);
    // pdPASS means the command is in the queue, not that the new period is in force yet.
    return timer_post(TimerMessage{TimerCmd::ChangePeriod, timer(h), new_period, nullptr, nullptr, 0}, ticks_to_wait,
                      false, nullptr);
}

BaseType_t xTimerStart(TimerHandle_t h, TickType_t ticks_to_wait) {
    // The tick is stamped here, so time spent in the queue does not lengthen the first period.
    return timer_post(TimerMessage{TimerCmd::Start, timer(h), xTaskGetTickCount(), nullptr, nullptr, 0},
                      ticks_to_wait, false, nullptr);
}

BaseType_t xTimerStop(TimerHandle_t h, TickType_t ticks_to_wait) {
    return timer_post(TimerMessage{TimerCmd::Stop, timer(h), 0, nullptr, nullptr, 0}, ticks_to_wait, false, nullptr);
}

BaseType_t xTimerDelete(TimerHandle_t h, TickType_t ticks_to_wait) {
    return timer_post(TimerMessage{TimerCmd::Delete, timer(h), 0, nullptr, nullptr, 0}, ticks_to_wait, false,
                      nullptr);
}

// Follows the commands handled so far: straight after xTimerStart() it can still say no.
BaseType_t xTimerIsTimerActive(TimerHandle_t h) { return timer(h)->active ? pdTRUE : pdFALSE; }

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait) {
    // The function runs in the timer task, in turn with the timer commands, so whatever parameter1
    // points to must last until then. While it runs, timers are late.
    return timer_post(TimerMessage{TimerCmd::Pend, nullptr, 0, function, parameter1, parameter2}, ticks_to_wait,
                      false, nullptr);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken) {
    return timer_post(TimerMessage{TimerCmd::Pend, nullptr, 0, function, parameter1, parameter2}, 0, true,
                      higher_priority_task_woken);
}

} // extern "C"
