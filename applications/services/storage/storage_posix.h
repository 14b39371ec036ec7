// Context of the POSIX-style file layer: the Storage it works on and its
// descriptor table (descriptor number -> File*, kept in ascending order).
// Only the context exists in this system: the service creates it once at
// start-up.
#pragma once

#include "storage.h"

#include <cstdint>

extern "C" {

typedef struct StoragePosixFileEntry StoragePosixFileEntry;

struct StoragePosixFileEntry {
    StoragePosixFileEntry* next;
    uint16_t descriptor;
    File* file;
};

typedef struct {
    StoragePosixFileEntry* head; // ascending descriptors
} StoragePosixFiles;

typedef struct {
    Storage* storage;
    StoragePosixFiles files;
} StoragePosix;

// Creates the one context; a second creation is a fatal check.
StoragePosix* storage_posix_init(Storage* storage);
StoragePosix* storage_posix_get(void);
}
