// "StorageSrv": start-up of the card and the request loop.
#include "storage_i.h"
#include "storage_posix.h"
#include "storage_processing.h"

#include <power/power_service/power.h>
#include <quor/core/check.h>
#include <quor/core/log.h>
#include <quor/core/memmgr.h>
#include <quor/core/record.h>
#include <storage/storages/storage_ext.h>

// Brings up the storage service and then serves its requests in one endless loop. The setup
// creates the queue, gate and path buffers, subscribes to power events and tries to mount the
// card; a card failure is logged and does not stop the service. The record is published after
// that, so clients that open it find finished state. Each turn of the loop passes the shutdown
// gate, then either handles one message or, after a quiet moment, settles volumes with changes.
#define TAG "Storage"

// Quiet time after which volumes with changes behind them are marked clean.
#define STORAGE_SETTLE_MS 3

// A backup partition above this size is the old card layout.
#define STORAGE_BACKUP_SIZE_LIMIT 0x200FFFFFULL

namespace {

// Runs on a power event, outside the request loop; event types other than shutdown are ignored.
void storage_power_event_callback(const void* message, void* context) {
    quor_check(message);
    quor_check(context);
    auto* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventShutdown) storage_common_shutdown(static_cast<Storage*>(context));
}

// Card and partitions; every failure leaves both storages not ready.
void storage_start_card(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];

    int bsp = storage_ext_init_bsp();
    if(bsp != 0) {
        QUOR_LOG_E(TAG, "Storage bsp init failed: %d", bsp);
        return;
    }
    // The backup volume comes first: if it fails to mount or is too big, the external one is not
    // tried.
    if(storage_ext_mount(bkp) != FSE_OK) {
        QUOR_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total = 0;
    uint64_t free_space = 0;
    bool read_only = false;
    QuorString* path = quor_string_alloc_set_str(STORAGE_BKP_PATH_PREFIX);
    FS_Error error = storage_process_common_fs_info(app, path, &total, &free_space, &read_only);
    quor_string_free(path);
    quor_string_left(app->path_storage, 0);
    if(error != FSE_OK) {
        QUOR_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp));
        storage_ext_unmount(bkp);
        return;
    }
    // The limit is one byte below 513 MiB, so a partition of 512 MiB passes and one of exactly 513
    // MiB is refused.
    if(total > STORAGE_BACKUP_SIZE_LIMIT) {
        QUOR_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total >> 20));
        storage_ext_unmount(bkp);
        return;
    }
    storage_set_read_only(bkp, true);
    QUOR_LOG_I(TAG, "Backup mounted read-only, size: %lluMiB", (unsigned long long)(total >> 20));
    // The backup volume stays mounted read-only even if this mount fails.
    if(storage_ext_mount(ext) != FSE_OK) {
        QUOR_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext));
        return;
    }
    QUOR_LOG_I(TAG, "External mounted");
}

} // namespace

extern "C" {

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(quor_malloc(sizeof(Storage)));
    app->message_queue = quor_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->shutdown_gate = quor_event_flag_alloc();
    // The gate starts open, otherwise the loop would stop before its first request.
    quor_event_flag_set(app->shutdown_gate, STORAGE_GATE_OPEN);
    app->pubsub = quor_pubsub_alloc();
    app->path_aliased = quor_string_alloc();
    app->path_storage = quor_string_alloc();

    Power* power = static_cast<Power*>(quor_record_open(RECORD_POWER));
    quor_pubsub_subscribe(power_get_pubsub(power), storage_power_event_callback, app);
    quor_record_close(RECORD_POWER);

    quor_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE + 1);
    quor_string_reserve(app->path_storage, STORAGE_PATH_RESERVE + 1);

    for(StorageData& storage : app->storage) {
        storage_data_init(&storage);
        storage_data_timestamp(&storage);
    }
    // The numbers match the backend path prefixes: 0 for the backup volume, 1 for the external
    // one.
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    storage_set_read_only(&app->storage[ST_BKP], false);
    storage_set_read_only(&app->storage[ST_EXT], false);

    // Needs the path buffers and both storages initialised above, as the size check already runs
    // through the request processing code.
    storage_start_card(app);

    storage_posix_init(app);
    return app;
}

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    quor_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    for(;;) {
        // The flag is not cleared by the wait, so an open gate lets every turn through. Once it is
        // closed, the loop stops here between two requests, not in the middle of one.
        quor_event_flag_wait(app->shutdown_gate, STORAGE_GATE_OPEN, QuorFlagWaitAny | QuorFlagNoClear,
                             QuorWaitForever);
        // A volume with changes behind it is marked clean once no request
        // has come for a moment (well before the update stage's reset).
        bool settle = false;
        for(StorageData& storage : app->storage) settle = settle || storage_ext_settle_due(&storage);
        // With nothing to settle the loop sleeps until a message comes; otherwise it wakes after 3
        // ms without one.
        if(quor_message_queue_get(app->message_queue, &message, settle ? STORAGE_SETTLE_MS : (uint32_t)QuorWaitForever) !=
           QuorStatusOk) {
            for(StorageData& storage : app->storage)
                if(storage_ext_settle_due(&storage)) storage_ext_settle(&storage);
            // No message was received, so there is nothing to process in this turn.
            continue;
        }
        storage_process_message(app, &message);
    }
}
}
