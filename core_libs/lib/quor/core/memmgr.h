// The system's memory: one zero-filling heap that never returns null
// (exhausting it is a crash), and a pool for memory that is never freed.
//
// Firmware calls the quor_* names. A device build routes the C library's
// malloc family to them; on the host the C library keeps its own allocator.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void* quor_malloc(size_t size);
void quor_free(void* ptr);
void* quor_calloc(size_t count, size_t size);
void* quor_realloc(void* ptr, size_t size);
char* quor_strdup(const char* text);

// Memory that lives for the device's uptime (service threads, kernel tasks).
void* memmgr_alloc_from_pool(size_t size);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
}
