// Device build only: the C library's allocator and abort use the Core, so
// no memory in the image comes from anywhere but the Core heap.
#include "check.h"
#include "memmgr.h"

#include <cstddef>

extern "C" {

void* malloc(size_t size) { return quor_malloc(size); }
void free(void* ptr) { quor_free(ptr); }
void* calloc(size_t count, size_t size) { return quor_calloc(count, size); }
void* realloc(void* ptr, size_t size) { return quor_realloc(ptr, size); }
void* _malloc_r(void*, size_t size) { return quor_malloc(size); }
void _free_r(void*, void* ptr) { quor_free(ptr); }
void* _calloc_r(void*, size_t count, size_t size) { return quor_calloc(count, size); }
void* _realloc_r(void*, void* ptr, size_t size) { return quor_realloc(ptr, size); }
[[noreturn]] void abort(void) { quor_crash("AbortHandler"); }
}
