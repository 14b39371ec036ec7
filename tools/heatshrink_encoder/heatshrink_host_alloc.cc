// The decoder kit's memory hooks for host programs: the C library heap.
#include <cstdlib>

#include "heatshrink_config.h"

extern "C" void* heatshrink_malloc(size_t size) {
    return std::calloc(1, size);
}

extern "C" void heatshrink_free(void* ptr) {
    std::free(ptr);
}
