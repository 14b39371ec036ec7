/*
 * Adds the overflow-checked array allocation, string copy, pool allocation and statistics on top
 * of the heap's quor_malloc and counters.
 */
#include "memmgr.h"

#include "check.h"
#include "memmgr_heap.h"

#include <cstring>
#include <quor_hal/quor_hal_memory.h>

extern "C" void* quor_calloc(size_t count, size_t size) {
    // A product that does not fit the heap's size type is as impossible to
    // serve as an exhausted heap.
    if(size != 0 && count > SIZE_MAX / size) quor_crash("out of memory");
    // Where size_t is 64 bits the first test lets larger products through; the heap needs bit 31
    // of a size for its allocated mark.
    if((uint64_t)count * size > 0x7FFFFFFFULL) quor_crash("out of memory");
    return quor_malloc(count * size);
}

extern "C" char* quor_strdup(const char* text) {
    quor_check(text);
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(quor_malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Falls back to the heap once the board's pool returns null, so exhaustion of both ends in
// quor_malloc's crash.
extern "C" void* memmgr_alloc_from_pool(size_t size) {
    void* p = quor_hal_memory_alloc(size);
    if(!p) p = quor_malloc(size);
    return p;
}

extern "C" size_t memmgr_get_free_heap(void) { return xPortGetFreeHeapSize(); }
extern "C" size_t memmgr_get_total_heap(void) { return xPortGetTotalHeapSize(); }
extern "C" size_t memmgr_get_minimum_free_heap(void) { return xPortGetMinimumEverFreeHeapSize(); }
