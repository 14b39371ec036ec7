/*
 * Holds the one POSIX context for the program; storage_posix_init must run first, since
 * storage_posix_get returns null until then, and nothing here frees it.
 */
#include "storage_posix.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>

namespace {
StoragePosix* storage_posix = nullptr;
} // namespace

extern "C" {

StoragePosix* storage_posix_init(Storage* storage) {
    quor_check(storage_posix == nullptr);
    storage_posix = static_cast<StoragePosix*>(quor_malloc(sizeof(StoragePosix)));
    storage_posix->storage = storage;
    storage_posix->files.head = nullptr;
    return storage_posix;
}

StoragePosix* storage_posix_get(void) { return storage_posix; }
}
