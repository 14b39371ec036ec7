/*
 * Keeps a linked list of callbacks and calls them in turn when a message is published. The list is
 * changed and walked under one mutex, so a node cannot be unlinked while a publish is using it.
 * Subscribing returns the node itself, which is the key for unsubscribing, and the list must be
 * empty before the channel is freed.
 */
#include "pubsub.h"

#include "check.h"
#include "core_defines.h"
#include "memmgr.h"
#include "mutex.h"

struct QuorPubSubSubscription {
    QuorPubSubSubscription* next;
    QuorPubSubCallback callback;
    void* callback_context;
};

struct QuorPubSub {
    QuorPubSubSubscription* items;
    QuorMutex* mutex;
};

namespace {
void lock(QuorPubSub* p) { quor_check(quor_mutex_acquire(p->mutex, QuorWaitForever) == QuorStatusOk); }
void unlock(QuorPubSub* p) { quor_check(quor_mutex_release(p->mutex) == QuorStatusOk); }
} // namespace

extern "C" {

QuorPubSub* quor_pubsub_alloc(void) {
    auto* p = static_cast<QuorPubSub*>(quor_malloc(sizeof(QuorPubSub)));
    // items is not written here, so the empty list depends on quor_malloc returning zeroed memory.
    p->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    return p;
}

void quor_pubsub_free(QuorPubSub* pubsub) {
    quor_check(pubsub);
    quor_check(pubsub->items == nullptr);
    quor_mutex_free(pubsub->mutex);
    quor_free(pubsub);
}

QuorPubSubSubscription* quor_pubsub_subscribe(QuorPubSub* pubsub, QuorPubSubCallback callback, void* callback_context) {
    quor_check(pubsub);
    quor_check(callback);
    lock(pubsub);
    auto* s = static_cast<QuorPubSubSubscription*>(quor_malloc(sizeof(QuorPubSubSubscription)));
    s->callback = callback;
    s->callback_context = callback_context;
    s->next = pubsub->items;
    pubsub->items = s;
    unlock(pubsub);
    return s;
}

void quor_pubsub_unsubscribe(QuorPubSub* pubsub, QuorPubSubSubscription* subscription) {
    quor_check(pubsub);
    quor_check(subscription);
    lock(pubsub);
    bool found = false;
    // p points at the link leading to the current node, either items or the next of the node
    // before, so removing the head needs no separate case.
    for(QuorPubSubSubscription** p = &pubsub->items; *p; p = &(*p)->next) {
        if(*p == subscription) {
            *p = subscription->next;
            quor_free(subscription);
            found = true;
            break;
        }
    }
    unlock(pubsub);
    quor_check(found);
}

void quor_pubsub_publish(QuorPubSub* pubsub, void* message) {
    quor_check(pubsub);
    lock(pubsub);
    // The mutex stays held during the calls, so a callback must not subscribe, unsubscribe or
    // publish on this same channel.
    for(QuorPubSubSubscription* s = pubsub->items; s; s = s->next) s->callback(message, s->callback_context);
    unlock(pubsub);
}
}
