/*
 * Answers questions about the board's memory: the heap region and device addresses come from the
 * port, the separate pool always refuses, and the heap tracking mode is a plain variable that
 * returns to None at reset.
 */
#include "quor_hal_memory.h"

#include "port/quor_port.h"

#include <quor/core/check.h>

namespace {
QuorHalMemoryHeapTrackMode heap_track_mode = QuorHalMemoryHeapTrackModeNone;
}

extern "C" {

void* quor_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

void quor_hal_memory_get_region(uint32_t index, uint8_t** start, size_t* size) {
    quor_check(index == 0);
    quor_port_memory_region(start, size);
}

QuorHalMemoryHeapTrackMode quor_hal_memory_get_heap_track_mode(void) { return heap_track_mode; }

uint32_t quor_hal_memory_device_address(const void* object) { return quor_port_device_address(object); }

void quor_hal_memory_set_heap_track_mode(QuorHalMemoryHeapTrackMode mode) { heap_track_mode = mode; }
}
