/*
 * Turns readiness events, timers and deferred work into callbacks on the one thread that allocated
 * the loop. Producers first record their work in the loop's lists or bits, then set a task
 * notification bit; quor_event_loop_run wakes, reads the bits and drains the matching list.
 * Subscriptions and timers may be changed only by the owner thread, while notifying, pending,
 * custom events and stop come from elsewhere too, so what they share is guarded by critical
 * sections. Timer calls merely queue a request, which the loop applies later. Items and timers in
 * use by a callback are freed after it returns.
 */
#include "event_loop.h"

#include "check.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"

#include <kernel/cpu.h>
#include <kernel/rtos.h>

#define TAG "QuorEventLoop"

namespace {

// The loop has a task notification slot to itself, so notifications sent to other slots neither
// wake it nor mix with its bits. The kernel has to be configured with at least three slots per
// task.
constexpr UBaseType_t kEventLoopNotifyIndex = 2;

// Outcome of one dispatch: Incomplete means the object is still ready and must be queued again,
// FreeLater means the item was unsubscribed while in use and the caller now has to free it.
typedef enum {
    QuorEventLoopProcessStatusComplete = 0,
    QuorEventLoopProcessStatusIncomplete = 1,
    QuorEventLoopProcessStatusFreeLater = 2,
} QuorEventLoopProcessStatus;

// The change a timer is waiting for. Any value but None means the timer is linked in timer_queue.
typedef enum : uint8_t {
    QuorEventLoopTimerRequestNone = 0,
    QuorEventLoopTimerRequestStart = 1,
    QuorEventLoopTimerRequestStop = 2,
    QuorEventLoopTimerRequestFree = 3,
} QuorEventLoopTimerRequest;

// Intrusive doubly linked list; T has `Link<T> name` members.
template <typename T>
struct Link {
    T* next = nullptr;
    T* prev = nullptr;
    bool linked = false;
};

// The links live inside the elements, so queueing allocates nothing and works in an interrupt. L
// picks which link is used, which lets one timer sit in the deadline list and the request queue at
// once.
template <typename T, Link<T> T::*L>
struct List {
    T* head = nullptr;
    T* tail = nullptr;

    bool empty() const { return head == nullptr; }
    static bool linked(const T* item) { return (item->*L).linked; }
    // On an empty list tail is null, which insert_after takes as the front, the right place there
    // too.
    void push_back(T* item) { insert_after(tail, item); }
    void push_front(T* item) { insert_after(nullptr, item); }
    // Inserts after `pos`; a null `pos` means at the front.
    void insert_after(T* pos, T* item) {
        // The item must not be in the list already: its old links are overwritten without being
        // undone.
        Link<T>& l = item->*L;
        l.prev = pos;
        l.next = pos ? (pos->*L).next : head;
        if(l.next)
            (l.next->*L).prev = item;
        else
            tail = item;
        if(pos)
            (pos->*L).next = item;
        else
            head = item;
        l.linked = true;
    }
    // Call it only for a linked item. An unlinked one has null neighbours, so both head and tail
    // would be set to null and the whole list lost.
    void remove(T* item) {
        Link<T>& l = item->*L;
        if(l.prev)
            (l.prev->*L).next = l.next;
        else
            head = l.next;
        if(l.next)
            (l.next->*L).prev = l.prev;
        else
            tail = l.prev;
        l.next = l.prev = nullptr;
        l.linked = false;
    }
    T* pop_front() {
        T* item = head;
        if(item) remove(item);
        return item;
    }
    static T* next(T* item) { return (item->*L).next; }
    static T* prev(T* item) { return (item->*L).prev; }
};

// One deferred call, kept in a singly linked first-in, first-out queue and freed by the loop.
struct PendingItem {
    PendingItem* next;
    QuorEventLoopPendingCallback callback;
    void* context;
};

} // namespace

// One subscription: it ties an object and a direction to a callback. The object's link and the
// loop's map both point at it, so both must let go before it is freed.
struct QuorEventLoopItem {
    // Null once unsubscribed from inside its own callback; process_event reads that as a request
    // to free the item.
    QuorEventLoop* owner;
    QuorEventLoopEvent event;
    QuorEventLoopObject* object;
    const QuorEventLoopContract* contract;
    QuorEventLoopEventCallback callback;
    void* callback_context;
    // Linked while the item waits for dispatch; an item is queued at most once, however many
    // notifications arrive.
    Link<QuorEventLoopItem> waiting_node;
    QuorEventLoopItem* tree_next; // subscriptions of the loop, by object address
};

struct QuorEventLoopTimer {
    QuorEventLoop* owner;
    QuorEventLoopTimerCallback callback;
    void* context;
    // Interval in effect, in ticks; the timer is due once this many ticks have passed since
    // start_time.
    uint32_t interval;
    uint32_t start_time;
    // Interval asked for by the latest start; it becomes the one in effect when the loop applies
    // the request.
    uint32_t next_interval;
    Link<QuorEventLoopTimer> timer_node;
    Link<QuorEventLoopTimer> request_node;
    QuorEventLoopTimerRequest request;
    // True while the timer is in timer_list, so it tells whether the timer has to be removed from
    // there.
    bool active;
    bool periodic;
};

namespace {

typedef List<QuorEventLoopItem, &QuorEventLoopItem::waiting_node> WaitingList;
typedef List<QuorEventLoopTimer, &QuorEventLoopTimer::timer_node> TimerList;
typedef List<QuorEventLoopTimer, &QuorEventLoopTimer::request_node> TimerQueue;

struct QuorEventLoopTick {
    uint32_t interval;
    // Time the last tick was due, not when it ran, so a late callback does not shift later ones.
    uint32_t prev_time;
    QuorEventLoopTickCallback callback;
    void* callback_context;
};

struct QuorEventLoopCustom {
    // Bits gathered since the last custom callback; they are changed under a critical section
    // because any thread may add some.
    volatile uint32_t events;
    QuorEventLoopCustomCallback callback;
    void* context;
};

} // namespace

struct QuorEventLoop {
    QuorThreadId thread_id;
    volatile QuorEventLoopState state;
    // Item whose callback is running, or null. Unsubscribing this one must not free it at once.
    QuorEventLoopItem* volatile current_item;
    // Singly linked list sorted by object address, holding at most one subscription for an object.
    QuorEventLoopItem* tree;
    WaitingList waiting_list;
    // Active timers, soonest deadline first, so the loop need look only at the head.
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingItem* pending_head;
    PendingItem* pending_tail;
    QuorEventLoopTick tick;
    QuorEventLoopCustom custom;
};

namespace {

// Guards the calls reserved for the owner thread. The timer request queue has no lock of its own
// and relies on this.
void check_owner(const QuorEventLoop* loop) {
    quor_check(loop);
    quor_check(loop->thread_id == quor_thread_get_current_id());
}

// Wakes the owner from a thread or an interrupt. Bits are ORed in, so repeated notifications merge
// into one: a set bit means there is work, not how much. The work must therefore be recorded
// before this call.
void notify(QuorEventLoop* loop, uint32_t flags) {
    auto owner = static_cast<TaskHandle_t>(loop->thread_id);
    if(cpu_active_exception() != 0) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(owner, kEventLoopNotifyIndex, flags, eSetBits, nullptr, &woken);
        // Switches to the loop's thread on leaving the interrupt if it has a higher priority than
        // the interrupted one.
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(owner, kEventLoopNotifyIndex, flags, eSetBits, nullptr);
    }
}

// Queues the item for dispatch and wakes its loop. The owner is copied inside the critical section
// so that the item is not touched after it.
void item_notify(QuorEventLoopItem* item) {
    QuorEventLoop* owner;
    {
        quor::CriticalSection cs;
        quor_check(item->owner);
        owner = item->owner;
        if(!WaitingList::linked(item)) owner->waiting_list.push_back(item);
    }
    notify(owner, QuorEventLoopFlagEvent);
}

// ---- the subscription map --------------------------------------------------------

QuorEventLoopItem* tree_find(QuorEventLoop* loop, QuorEventLoopObject* object) {
    for(QuorEventLoopItem* i = loop->tree; i; i = i->tree_next)
        if(i->object == object) return i;
    return nullptr;
}

// Keeps the list sorted by address. With objects at 0x100 and 0x300, one at 0x200 goes between
// them. Duplicates have been ruled out by subscribe.
void tree_insert(QuorEventLoop* loop, QuorEventLoopItem* item) {
    QuorEventLoopItem** p = &loop->tree;
    while(*p && (uintptr_t)(*p)->object < (uintptr_t)item->object) p = &(*p)->tree_next;
    item->tree_next = *p;
    *p = item;
}

// Walks pointers to the links rather than the items, so removing the first item needs no special
// case.
QuorEventLoopItem* tree_remove(QuorEventLoop* loop, QuorEventLoopObject* object) {
    for(QuorEventLoopItem** p = &loop->tree; *p; p = &(*p)->tree_next) {
        if((*p)->object == object) {
            QuorEventLoopItem* item = *p;
            *p = item->tree_next;
            item->tree_next = nullptr;
            return item;
        }
    }
    return nullptr;
}

// Creates the item and enters it in both the map and the object's link. An object can be
// subscribed once per loop, even for the other direction, and its link takes one item per
// direction across all loops.
void subscribe(QuorEventLoop* loop, QuorEventLoopObject* object, const QuorEventLoopContract* contract,
               QuorEventLoopEvent event, QuorEventLoopEventCallback callback, void* context) {
    check_owner(loop);
    quor_check(object);
    quor_check(contract);
    quor_check(callback);
    // Held to the end, so that no other thread sees the item in one place and not yet in the
    // other. The critical sections entered by item_notify nest inside it.
    quor::CriticalSection cs;
    quor_check(tree_find(loop, object) == nullptr);
    auto* item = static_cast<QuorEventLoopItem*>(quor_malloc(sizeof(QuorEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    tree_insert(loop, item);
    QuorEventLoopLink* link = contract->get_link(object);
    // Strips the edge and once flags; exactly one direction must remain, as both or neither
    // crashes below.
    uint32_t direction = event & QuorEventLoopEventMask;
    if(direction == QuorEventLoopEventIn) {
        quor_check(link->item_in == nullptr);
        link->item_in = item;
    } else if(direction == QuorEventLoopEventOut) {
        quor_check(link->item_out == nullptr);
        link->item_out = item;
    } else {
        quor_crash();
    }
    // Data that was there before subscribing is not missed.
    if(!(event & QuorEventLoopEventFlagEdge) && contract->get_level(object, (QuorEventLoopEvent)direction))
        item_notify(item);
}

// Runs the callback for one item taken off the waiting list and tells the caller what to do with
// the item afterwards.
QuorEventLoopProcessStatus process_event(QuorEventLoop* loop, QuorEventLoopItem* item) {
    // Set before the unsubscribe below, which would otherwise free the item that is still needed
    // here.
    loop->current_item = item;
    // A one-time subscription ends before its callback runs, so the callback is free to subscribe
    // the same object again.
    if(item->event & QuorEventLoopEventFlagOnce) quor_event_loop_unsubscribe(loop, item->object);
    QuorEventLoopProcessStatus status = QuorEventLoopProcessStatusComplete;
    auto direction = (QuorEventLoopEvent)(item->event & QuorEventLoopEventMask);
    // Edge subscriptions run without asking whether the object is ready; level ones ask again,
    // since another thread may have taken the data since the notification.
    if(item->event & QuorEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // The owner is tested first: after an unsubscribe in the callback, the object may be gone
        // and must not be asked for its level.
        if(item->owner && item->contract->get_level(item->object, direction))
            status = QuorEventLoopProcessStatusIncomplete;
    }
    loop->current_item = nullptr;
    if(item->owner == nullptr) status = QuorEventLoopProcessStatusFreeLater;
    return status;
}

// Handles one item per call. An item that is still ready goes to the back, so objects take turns:
// with three messages in A and one in B, the order is A, B, A, A.
void process_waiting_list(QuorEventLoop* loop) {
    QuorEventLoopItem* item;
    {
        quor::CriticalSection cs;
        item = loop->waiting_list.pop_front();
    }
    if(!item) return;
    switch(process_event(loop, item)) {
    case QuorEventLoopProcessStatusComplete: break;
    case QuorEventLoopProcessStatusIncomplete: item_notify(item); break;
    case QuorEventLoopProcessStatusFreeLater: quor_free(item); break;
    }
    bool more;
    {
        quor::CriticalSection cs;
        more = !loop->waiting_list.empty();
    }
    // The bit that woke the loop may have stood for several items and is already cleared; without
    // setting it again, the rest would wait for some later event.
    if(more) notify(loop, QuorEventLoopFlagEvent);
}

// ---- timers -----------------------------------------------------------------------

uint32_t remaining(uint32_t start, uint32_t interval, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

uint32_t timer_remaining(const QuorEventLoopTimer* timer) {
    return remaining(timer->start_time, timer->interval, quor_get_tick());
}

// Searches from the tail for the first timer due no later than this one and inserts after it. With
// 5 and 20 ticks left in the list, 10 goes between them; equal deadlines keep their insertion
// order.
void timer_insert(QuorEventLoop* loop, QuorEventLoopTimer* timer) {
    quor::CriticalSection cs;
    uint32_t mine = timer_remaining(timer);
    QuorEventLoopTimer* pos = loop->timer_list.tail;
    while(pos && timer_remaining(pos) > mine) pos = TimerList::prev(pos);
    loop->timer_list.insert_after(pos, timer);
}

// Replaces a request not yet applied, so only the latest counts: start followed by stop leaves the
// timer stopped. Nothing may follow a free, not even a second free.
void enqueue_request(QuorEventLoopTimer* timer, QuorEventLoopTimerRequest request) {
    QuorEventLoop* loop = timer->owner;
    if(timer->request != QuorEventLoopTimerRequestNone) {
        quor_check(timer->request != QuorEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    notify(loop, QuorEventLoopFlagTimer);
}

// Carries out the queued requests on the loop's thread, outside timer callbacks, which is what
// makes it possible for a callback to stop or free its own timer.
void apply_timer_requests(QuorEventLoop* loop) {
    while(QuorEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // The list is sorted by deadline, so a timer leaves it before its times change or its
        // memory is freed.
        if(timer->active) loop->timer_list.remove(timer);
        switch(timer->request) {
        case QuorEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = quor_get_tick();
            timer->request = QuorEventLoopTimerRequestNone;
            timer_insert(loop, timer);
            break;
        case QuorEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = QuorEventLoopTimerRequestNone;
            break;
        case QuorEventLoopTimerRequestFree:
            quor_free(timer);
            break;
        default:
            quor_crash();
        }
    }
}

// Fires at most one timer, the head, and returns whether it did. The timer's new state is set
// before the callback, so a one-shot timer already reads as not running inside it.
bool process_expired_timer(QuorEventLoop* loop) {
    QuorEventLoopTimer* timer = loop->timer_list.head;
    if(!timer) return false;
    uint32_t now = quor_get_tick();
    if(now - timer->start_time < timer->interval) return false;
    // The request has been made but not applied yet; the callback must not run after its user has
    // stopped or freed the timer.
    if(timer->request == QuorEventLoopTimerRequestStop || timer->request == QuorEventLoopTimerRequestFree)
        return false;
    loop->timer_list.remove(timer);
    if(timer->periodic) {
        // Missed periods are skipped; the phase is kept.
        timer->start_time += ((now - timer->start_time) / timer->interval) * timer->interval;
        timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

// Advances by one interval per call, so missed ticks are made up one pass at a time: with interval
// 10, last tick 100 and now 135, it runs for 110, 120 and 130.
void process_tick(QuorEventLoop* loop) {
    if(!loop->tick.callback) return;
    uint32_t now = quor_get_tick();
    if(now - loop->tick.prev_time >= loop->tick.interval) {
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}

// Runs deferred calls in order until the queue is empty, including those added by the callbacks
// themselves. The lock is released before each call, and the item is freed first, so the callback
// can take its time or queue more.
void process_pending(QuorEventLoop* loop) {
    for(;;) {
        PendingItem* item;
        {
            quor::CriticalSection cs;
            item = loop->pending_head;
            if(item) {
                loop->pending_head = item->next;
                if(!loop->pending_head) loop->pending_tail = nullptr;
            }
        }
        if(!item) return;
        QuorEventLoopPendingCallback callback = item->callback;
        void* context = item->context;
        quor_free(item);
        callback(context);
    }
}

// Without a callback the bits stay stored; setting one later notifies the loop again.
void process_custom(QuorEventLoop* loop) {
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        // Reading and clearing are one step, so bits set by another thread in between are not
        // wiped unseen.
        quor::CriticalSection cs;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Turns the thread's exit signal into a stop request; returning false leaves other signals
// unhandled.
bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    quor_check(context);
    auto* loop = static_cast<QuorEventLoop*>(context);
    if(signal == QuorSignalExit) {
        quor_event_loop_stop(loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// Finds the item subscribed in that direction, if there is one, and queues it. The event must be a
// single direction without flags.
void quor_event_loop_link_notify(QuorEventLoopLink* link, QuorEventLoopEvent event) {
    quor_check(link);
    QuorEventLoopItem* item = nullptr;
    {
        quor::CriticalSection cs;
        if(event == QuorEventLoopEventIn)
            item = link->item_in;
        else if(event == QuorEventLoopEventOut)
            item = link->item_out;
        else
            quor_crash();
    }
    if(item) item_notify(item);
}

// Binds the loop to the calling thread, which has to be the one that later runs and frees it.
QuorEventLoop* quor_event_loop_alloc(void) {
    QuorThread* thread = quor_thread_get_current();
    quor_check(thread);
    auto* loop = static_cast<QuorEventLoop*>(quor_malloc(sizeof(QuorEventLoop)));
    loop->thread_id = quor_thread_get_current_id();
    loop->state = QuorEventLoopStateStopped;
    // A null handle means the calling task. Both the pending state and the old bits are cleared,
    // so leftovers in this slot cannot wake or stop the new loop.
    xTaskGenericNotifyStateClear(nullptr, kEventLoopNotifyIndex);
    ulTaskGenericNotifyValueClear(nullptr, kEventLoopNotifyIndex, 0xFFFFFFFFU);
    // A handler the thread already has is kept; exit signals then do not reach the loop through
    // this file.
    if(quor_thread_get_signal_callback(thread) == nullptr)
        quor_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
    return loop;
}

// The loop must be stopped, with no active timers and no subscriptions left. Deferred calls still
// queued are dropped without being run.
void quor_event_loop_free(QuorEventLoop* instance) {
    check_owner(instance);
    quor_check(instance->state == QuorEventLoopStateStopped);
    QuorThread* thread = quor_thread_get_current();
    if(thread && quor_thread_get_signal_callback(thread) == event_loop_signal_callback)
        quor_thread_set_signal_callback(thread, nullptr, nullptr);
    // Timers freed just before are still waiting in the queue; this releases them and takes
    // stopped ones off the active list before it is checked.
    apply_timer_requests(instance);
    quor_check(instance->timer_list.empty());
    quor_check(instance->waiting_list.empty());
    // Subscriptions left behind would leave objects pointing at freed items.
    quor_check(instance->tree == nullptr);
    while(PendingItem* p = instance->pending_head) {
        instance->pending_head = p->next;
        quor_free(p);
    }
    uint32_t flags = 0;
    if(xTaskGenericNotifyWait(kEventLoopNotifyIndex, 0, QuorEventLoopFlagAll, &flags, 0) == pdTRUE && flags)
        QUOR_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    quor_free(instance);
}

// Blocks the owner thread until a stop. Each pass sleeps until the nearest deadline or a
// notification, handles the bits it got, then fires one timer, or the tick if no timer was due.
void quor_event_loop_run(QuorEventLoop* instance) {
    check_owner(instance);
    // Time spent stopped does not count as missed ticks.
    if(instance->tick.callback) instance->tick.prev_time = quor_get_tick();
    instance->state = QuorEventLoopStateRunning;
    for(;;) {
        uint32_t now = quor_get_tick();
        // Stands for no deadline; a timer or the tick lowers it. With 30 ticks left on the first
        // timer and 12 on the tick, the loop waits 12.
        uint32_t wait = 0xFFFFFFFFU;
        if(instance->timer_list.head) wait = timer_remaining(instance->timer_list.head);
        if(instance->tick.callback) {
            uint32_t t = remaining(instance->tick.prev_time, instance->tick.interval, now);
            if(t < wait) wait = t;
        }
        uint32_t flags = 0;
        // Bits are cleared on exit, not on entry, so a notification sent while the loop was busy
        // makes this return at once.
        if(xTaskGenericNotifyWait(kEventLoopNotifyIndex, 0, QuorEventLoopFlagAll, &flags, wait) == pdTRUE) {
            // Checked first, so that nothing more is dispatched once a stop has been seen.
            if(flags & QuorEventLoopFlagStop) {
                instance->state = QuorEventLoopStateStopped;
                return;
            }
            if(flags & QuorEventLoopFlagEvent) process_waiting_list(instance);
            if(flags & QuorEventLoopFlagTimer) apply_timer_requests(instance);
            if(flags & QuorEventLoopFlagPending) process_pending(instance);
            if(flags & QuorEventLoopFlagCustom) process_custom(instance);
        }
        if(!process_expired_timer(instance)) process_tick(instance);
    }
}

// Only sets a bit: the pass under way finishes first. A stop sent before run is remembered and
// ends it at the first wait.
void quor_event_loop_stop(QuorEventLoop* instance) {
    quor_check(instance);
    notify(instance, QuorEventLoopFlagStop);
}

QuorEventLoopState quor_event_loop_get_state(QuorEventLoop* instance) {
    quor_check(instance);
    return instance->state;
}

// A null callback turns the tick off. The first tick comes a full interval after this call.
void quor_event_loop_tick_set(QuorEventLoop* instance, uint32_t interval, QuorEventLoopTickCallback callback,
                              void* context) {
    check_owner(instance);
    if(callback) quor_check(interval > 0);
    instance->tick.interval = interval;
    instance->tick.callback = callback;
    instance->tick.callback_context = context;
    instance->tick.prev_time = quor_get_tick();
}

// Adds bits to those not yet delivered: 0x1 followed by 0x4 before the loop gets to them arrives
// as one callback with 0x5.
void quor_event_loop_set_custom_event(QuorEventLoop* instance, uint32_t events) {
    quor_check(instance);
    {
        quor::CriticalSection cs;
        instance->custom.events = instance->custom.events | events;
    }
    notify(instance, QuorEventLoopFlagCustom);
}

void quor_event_loop_set_custom_event_callback(QuorEventLoop* instance, QuorEventLoopCustomCallback callback,
                                               void* context) {
    check_owner(instance);
    quor_check(callback);
    instance->custom.callback = callback;
    instance->custom.context = context;
    // Bits that came before there was a callback have used up their notification, so it is sent
    // again.
    if(instance->custom.events) notify(instance, QuorEventLoopFlagCustom);
}

// Allocates before entering the critical section, which then covers only the linking.
void quor_event_loop_pend_callback(QuorEventLoop* instance, QuorEventLoopPendingCallback callback, void* context) {
    quor_check(instance);
    quor_check(callback);
    auto* item = static_cast<PendingItem*>(quor_malloc(sizeof(PendingItem)));
    item->callback = callback;
    item->context = context;
    {
        quor::CriticalSection cs;
        if(instance->pending_tail)
            instance->pending_tail->next = item;
        else
            instance->pending_head = item;
        instance->pending_tail = item;
    }
    notify(instance, QuorEventLoopFlagPending);
}

void quor_event_loop_subscribe_message_queue(QuorEventLoop* instance, QuorMessageQueue* message_queue,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context) {
    subscribe(instance, message_queue, &quor_message_queue_event_loop_contract, event, callback, context);
}

void quor_event_loop_subscribe_semaphore(QuorEventLoop* instance, QuorSemaphore* semaphore, QuorEventLoopEvent event,
                                         QuorEventLoopEventCallback callback, void* context) {
    subscribe(instance, semaphore, &quor_semaphore_event_loop_contract, event, callback, context);
}

void quor_event_loop_subscribe_stream_buffer(QuorEventLoop* instance, QuorStreamBuffer* stream_buffer,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context) {
    subscribe(instance, stream_buffer, &quor_stream_buffer_event_loop_contract, event, callback, context);
}

// Removes the item from the map, the object's link and the waiting list, in one critical section.
// The object must still exist, as its link is written, so unsubscribe before freeing it.
void quor_event_loop_unsubscribe(QuorEventLoop* instance, QuorEventLoopObject* object) {
    check_owner(instance);
    quor::CriticalSection cs;
    QuorEventLoopItem* item = tree_remove(instance, object);
    quor_check(item);
    quor_check(item->owner == instance);
    QuorEventLoopLink* link = item->contract->get_link(object);
    if((item->event & QuorEventLoopEventMask) == QuorEventLoopEventIn) {
        quor_check(link->item_in == item);
        link->item_in = nullptr;
    } else {
        quor_check(link->item_out == item);
        link->item_out = nullptr;
    }
    // A notified item may still be queued; left there, the loop would later take a freed item.
    if(WaitingList::linked(item)) instance->waiting_list.remove(item);
    if(instance->current_item == item)
        item->owner = nullptr; // released by the loop right after the callback
    else
        quor_free(item);
}

// The timer is idle until started and is bound to this loop for life.
QuorEventLoopTimer* quor_event_loop_timer_alloc(QuorEventLoop* instance, QuorEventLoopTimerCallback callback,
                                                QuorEventLoopTimerType type, void* context) {
    check_owner(instance);
    quor_check(callback);
    quor_check(type == QuorEventLoopTimerTypeOnce || type == QuorEventLoopTimerTypePeriodic);
    auto* timer = static_cast<QuorEventLoopTimer*>(quor_malloc(sizeof(QuorEventLoopTimer)));
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == QuorEventLoopTimerTypePeriodic;
    return timer;
}

// The memory is released when the loop applies the request, but the caller must treat the handle
// as gone from here on.
void quor_event_loop_timer_free(QuorEventLoopTimer* timer) {
    quor_check(timer);
    check_owner(timer->owner);
    enqueue_request(timer, QuorEventLoopTimerRequestFree);
}

// Counting begins when the loop applies the request, not at this call. A one-shot timer may have
// interval 0 and is then due at once.
void quor_event_loop_timer_start(QuorEventLoopTimer* timer, uint32_t interval) {
    quor_check(timer);
    check_owner(timer->owner);
    // A periodic timer of period 0 would fire on every pass for ever.
    quor_check(interval > 0 || !timer->periodic);
    timer->next_interval = interval;
    enqueue_request(timer, QuorEventLoopTimerRequestStart);
}

// Counts the interval again from the beginning. With 100 in effect and a start of 500 still
// queued, the restart uses 500.
void quor_event_loop_timer_restart(QuorEventLoopTimer* timer) {
    quor_check(timer);
    check_owner(timer->owner);
    // A start still waiting for the loop carries the interval to restart
    // with; the one in effect would be 0 for a timer never started, and a
    // periodic timer of period 0 divides by zero when it fires.
    if(timer->request != QuorEventLoopTimerRequestStart) timer->next_interval = timer->interval;
    quor_check(timer->next_interval > 0 || !timer->periodic);
    enqueue_request(timer, QuorEventLoopTimerRequestStart);
}

// The timer still reads as running until the loop applies this, but its callback no longer fires.
void quor_event_loop_timer_stop(QuorEventLoopTimer* timer) {
    quor_check(timer);
    check_owner(timer->owner);
    enqueue_request(timer, QuorEventLoopTimerRequestStop);
}

uint32_t quor_event_loop_timer_get_remaining_time(const QuorEventLoopTimer* timer) {
    quor_check(timer);
    return timer_remaining(timer);
}

// After a start this still gives the old interval until the loop applies the request.
uint32_t quor_event_loop_timer_get_interval(const QuorEventLoopTimer* timer) {
    quor_check(timer);
    return timer->interval;
}

// Reflects applied requests only: right after a first start it is still false.
bool quor_event_loop_timer_is_running(const QuorEventLoopTimer* timer) {
    quor_check(timer);
    return timer->active;
}
}
