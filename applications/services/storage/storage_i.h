// The Storage record as the service thread keeps it.
#pragma once

#include "storage.h"
#include "storage_glue.h"
#include "storage_message.h"

#include <quor/core/event_flag.h>
#include <quor/core/message_queue.h>
#include <quor/core/pubsub.h>
#include <quor/core/quor_string.h>

extern "C" {

#define STORAGE_MESSAGE_QUEUE_SIZE 8
#define STORAGE_PATH_RESERVE 256
// shutdown_gate bit: set while the service takes messages.
#define STORAGE_GATE_OPEN (1U << 0)

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

struct Storage {
    QuorMessageQueue* message_queue;
    QuorEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    QuorPubSub* pubsub;
    QuorString* path_aliased; // the request path after aliasing
    QuorString* path_storage; // the backend path built from it
};

int32_t storage_srv(void* context);
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);

// Path rules, exposed for the service's own start-up and its tests.
StorageType storage_get_type_by_path(const QuorString* path);
// Applies the "/data" and "/assets" aliases for the application of
// `thread_id`, in place.
void storage_path_apply_alias(QuorString* path, QuorThreadId thread_id);
}
