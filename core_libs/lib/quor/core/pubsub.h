// Publish/subscribe: a one-to-many notification channel. Callbacks run on
// the publisher's thread with the channel's mutex held, newest subscriber
// first.
#pragma once

extern "C" {

typedef struct QuorPubSub QuorPubSub;
typedef struct QuorPubSubSubscription QuorPubSubSubscription;
typedef void (*QuorPubSubCallback)(const void* message, void* context);

QuorPubSub* quor_pubsub_alloc(void);
void quor_pubsub_free(QuorPubSub* pubsub);
QuorPubSubSubscription* quor_pubsub_subscribe(QuorPubSub* pubsub, QuorPubSubCallback callback, void* callback_context);
void quor_pubsub_unsubscribe(QuorPubSub* pubsub, QuorPubSubSubscription* subscription);
void quor_pubsub_publish(QuorPubSub* pubsub, void* message);
}
