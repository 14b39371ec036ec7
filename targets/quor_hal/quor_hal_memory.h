#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum {
    QuorHalMemoryHeapTrackModeNone = 0,
    QuorHalMemoryHeapTrackModeMain = 1,
    QuorHalMemoryHeapTrackModeTree = 2,
    QuorHalMemoryHeapTrackModeAll = 3,
} QuorHalMemoryHeapTrackMode;

// The separate never-freed pool; this board has none (null).
void* quor_hal_memory_alloc(size_t size);
// Heap region `index` (only 0 exists).
void quor_hal_memory_get_region(uint32_t index, uint8_t** start, size_t* size);
QuorHalMemoryHeapTrackMode quor_hal_memory_get_heap_track_mode(void);
// The 32-bit device address of a firmware object, for records that keep
// addresses across a reset.
uint32_t quor_hal_memory_device_address(const void* object);
// Board setting (the simulated board offers it for diagnostics and tests).
void quor_hal_memory_set_heap_track_mode(QuorHalMemoryHeapTrackMode mode);
}
