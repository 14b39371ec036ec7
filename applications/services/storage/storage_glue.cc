/*
 * Keeps the state of one storage and a linked list of its open files, found by the address of the
 * client's File. An entry has to be pushed before a backend handle can be stored in it or read
 * back, and the handle must be fetched before the pop, which frees the entry. Nothing here locks,
 * so all calls belong in one thread.
 */
#include "storage_glue.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <quor_hal/quor_hal_rtc.h>

#include <cstdint>

namespace {

StorageFile* find_entry(const File* file, StorageData* storage) {
    for(StorageFile* f = storage->files; f; f = f->next)
        if(f->file == file) return f;
    return nullptr;
}

} // namespace

extern "C" {

// Sets only these three fields. It drops the list without freeing entries, so it has to run before
// the first push.
void storage_data_init(StorageData* storage) {
    quor_check(storage);
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
}

StorageStatus storage_data_status(StorageData* storage) { return storage->status; }

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) { storage->timestamp = quor_hal_rtc_get_timestamp(); }

uint32_t storage_data_get_timestamp(StorageData* storage) { return storage->timestamp; }

void storage_set_read_only(StorageData* storage, bool read_only) { storage->read_only = read_only; }

bool storage_is_read_only(StorageData* storage) { return storage->read_only; }

// Does not look for an existing entry: a File pushed twice would have two, with lookups and pops
// reaching the newer one first. The entry owns its copy of the path until the pop.
void storage_push_storage_file(File* file, const QuorString* path, FS_AccessMode access_mode, StorageData* storage) {
    quor_check(file);
    auto* entry = static_cast<StorageFile*>(quor_malloc(sizeof(StorageFile)));
    entry->file = file;
    entry->file_data = nullptr;
    entry->path = quor_string_alloc_set(path);
    entry->access_mode = access_mode;
    entry->next = storage->files;
    storage->files = entry;
    // The entry's address names it while it exists (truncated on a 64-bit
    // host, where it only serves the logs).
    file->file_id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // p points at the link itself, so the head needs no special case: in A, B, removing A rewrites
    // storage->files and removing B rewrites A's next.
    for(StorageFile** p = &storage->files; *p; p = &(*p)->next) {
        StorageFile* entry = *p;
        if(entry->file != file) continue;
        *p = entry->next;
        // Only the path and the entry are released; file_data is left to the backend.
        quor_string_free(entry->path);
        quor_free(entry);
        return true;
    }
    return false;
}

bool storage_has_file(const File* file, StorageData* storage) { return find_entry(file, storage) != nullptr; }

bool storage_path_already_open(const QuorString* path, FS_AccessMode access_mode, StorageData* storage) {
    for(StorageFile* f = storage->files; f; f = f->next) {
        // Compares the text exactly, so the caller must pass the path in the same aliased form as
        // was pushed.
        if(!quor_string_equal(f->path, path)) continue;
        // Two plain readers may share a path, but the search goes on, as a later entry may still
        // conflict. Read combined with write is not equal to FSAM_READ and is refused.
        if(f->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        return true;
    }
    return false;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = find_entry(file, storage);
    quor_check(entry);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = find_entry(file, storage);
    quor_check(entry);
    // Null until storage_set_storage_file_data has stored a handle.
    return entry->file_data;
}
}
