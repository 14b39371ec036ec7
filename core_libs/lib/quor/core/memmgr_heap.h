// Heap internals visible to the Core: per-thread allocation tracing and the
// kernel's allocator entry points.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* QuorThreadIdTrace;

void memmgr_heap_enable_thread_trace(void* thread_id);
void memmgr_heap_disable_thread_trace(void* thread_id);
// Bytes still allocated by a traced thread, or 0xFFFFFFFF when untraced.
size_t memmgr_heap_get_thread_memory(void* thread_id);

void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// Calls `callback` with the address (header included) and size of every
// free block, lowest first (diagnostics and tests).
void memmgr_heap_walk_free_blocks(void (*callback)(const void* block, size_t size, void* context), void* context);

// Size of the block behind an allocation, header included (for tests and
// diagnostics).
size_t memmgr_heap_block_size(const void* ptr);
}
