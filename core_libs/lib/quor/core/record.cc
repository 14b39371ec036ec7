/*
 * Maps names to objects so that threads can find each other's services. Opening and creating may
 * happen in either order: whichever comes first makes the entry, and an opener then sleeps on the
 * entry's event flag until quor_record_create supplies the data. One mutex guards the list and the
 * counts but is not held while sleeping. Entries are not removed here, so an entry pointer stays
 * usable after the mutex is released. quor_record_init must run before the rest.
 */
#include "record.h"

#include "check.h"
#include "core_defines.h"
#include "event_flag.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

#include <cstring>

namespace {

constexpr uint32_t kRecordFlagReady = 1U << 0;
constexpr uint32_t kRecordFlagReleased = 1U << 1;

struct QuorRecordData {
    QuorThreadId owner;
    QuorEventFlag* flags;
    void* data;
    uint16_t holders_count;
    uint16_t pending_count;
    uint16_t waiting_count;
};

struct RecordEntry {
    RecordEntry* next;
    const char* name;
    QuorRecordData record;
};

struct QuorRecord {
    QuorMutex* mutex;
    RecordEntry* records;
};

QuorRecord* quor_record = nullptr;

void lock() { quor_check(quor_mutex_acquire(quor_record->mutex, QuorWaitForever) == QuorStatusOk); }
void unlock() { quor_check(quor_mutex_release(quor_record->mutex) == QuorStatusOk); }

RecordEntry* find(const char* name) {
    for(RecordEntry* e = quor_record->records; e; e = e->next)
        if(std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

RecordEntry* find_or_create(const char* name) {
    RecordEntry* e = find(name);
    if(e) return e;
    e = static_cast<RecordEntry*>(quor_malloc(sizeof(RecordEntry)));
    // Keeps the caller's pointer without copying the text, so the name must stay valid and
    // unchanged for as long as the entry exists.
    e->name = name;
    // The other record fields are not written, so null data and zero counts depend on quor_malloc
    // returning zeroed memory.
    e->record.flags = quor_event_flag_alloc();
    e->next = quor_record->records;
    quor_record->records = e;
    return e;
}

void check_ready(const char* name) {
    quor_check(quor_record);
    quor_check(name);
}

} // namespace

extern "C" {

void quor_record_init(void) {
    quor_record = static_cast<QuorRecord*>(quor_malloc(sizeof(QuorRecord)));
    quor_record->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
}

void quor_record_create(const char* name, void* data) {
    check_ready(name);
    quor_check(data);
    lock();
    RecordEntry* e = find_or_create(name);
    // An owner or data already in place means the name is taken, so creating the same record twice
    // stops here.
    quor_check(e->record.owner == nullptr);
    quor_check(e->record.data == nullptr);
    quor_check(e->record.pending_count == 0);
    e->record.owner = quor_thread_get_current_id();
    e->record.data = data;
    // Set after data is stored. A woken opener still has to take the mutex, so it reads data once
    // this function has unlocked.
    quor_event_flag_set(e->record.flags, kRecordFlagReady);
    unlock();
}

// Returns the record's data and counts the caller as a holder, or returns null if the timeout runs
// out first. A null result adds no holder and must not be matched by a close.
void* quor_record_open_ex(const char* name, uint32_t timeout) {
    check_ready(name);
    uint32_t start = quor_get_tick();
    lock();
    RecordEntry* e = find_or_create(name);
    quor_check(e->record.waiting_count < 0xFFFF);
    e->record.waiting_count++;
    unlock();

    void* data = nullptr;
    for(;;) {
        uint32_t wait = timeout;
        if(timeout != QuorWaitForever) {
            uint32_t elapsed = quor_get_tick() - start;
            // Each round waits only for what is left: with a timeout of 100 and 30 ticks gone, 70
            // remain. The unsigned subtraction stays right when the tick counter wraps.
            wait = elapsed >= timeout ? 0 : timeout - elapsed;
        }
        // The flag is not cleared, so one create releases all waiting openers and lets later ones
        // straight through.
        uint32_t r = quor_event_flag_wait(e->record.flags, kRecordFlagReady, QuorFlagWaitAny | QuorFlagNoClear, wait);
        if(r & QuorFlagError) {
            // A wait of 0 reports a missing flag as a resource error, a longer one as a timeout.
            // Any other error trips the check.
            bool not_ready = (wait == 0 && r == QuorFlagErrorResource) ||
                             (wait != 0 && r == QuorFlagErrorTimeout && timeout != QuorWaitForever);
            quor_check(not_ready);
            break;
        }
        lock();
        // The flag alone is not proof: data is looked at again under the mutex, and a null sends
        // the opener back to waiting.
        if(e->record.data) {
            quor_check(e->record.holders_count < 0xFFFF);
            e->record.holders_count++;
            data = e->record.data;
            unlock();
            break;
        }
        unlock();
    }

    lock();
    if(e->record.waiting_count == 0) quor_crash("Waiting count mismatch");
    e->record.waiting_count--;
    unlock();
    return data;
}

void* quor_record_open(const char* name) { return quor_record_open_ex(name, QuorWaitForever); }

void quor_record_close(const char* name) {
    check_ready(name);
    lock();
    RecordEntry* e = find(name);
    quor_check(e);
    if(e->record.pending_count > 0) {
        e->record.pending_count--;
        if(e->record.pending_count == 0) quor_event_flag_set(e->record.flags, kRecordFlagReleased);
    } else if(e->record.holders_count > 0) {
        e->record.holders_count--;
    } else {
        unlock();
        quor_crash("Closed more times than opened");
    }
    unlock();
}

uint16_t quor_record_get_holders_count(const char* name) {
    check_ready(name);
    lock();
    RecordEntry* e = find(name);
    // An unknown name counts as zero holders, and asking does not create an entry.
    uint16_t n = e ? e->record.holders_count : 0;
    unlock();
    return n;
}
}
