// Device build only: the C library's allocator and abort use the Core, so
// no memory in the image comes from anywhere but the Core heap, and its
// string formatting is the system's formatter (one printf in the image,
// the same conversions everywhere). On the host both stay the host's own.
#include "check.h"
#include "memmgr.h"

#include <print/print.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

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

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return quor_vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = quor_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// No size: the caller promises the room.
int sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = quor_vsnprintf(buffer, SIZE_MAX, format, args);
    va_end(args);
    return n;
}
}
