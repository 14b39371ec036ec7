// Device build only: the C library's allocator and abort use the Core, so
// no memory in the image comes from anywhere but the Core heap; and its
// formatted printing into strings is the system's own formatter, so the
// image carries one formatter and none of the C library's stdio.
#include "check.h"
#include "memmgr.h"

#include <print/print.h>

#include <climits>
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
    int n = quor_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int vsprintf(char* buffer, const char* format, va_list args) { return quor_vsnprintf(buffer, INT_MAX, format, args); }

int sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = quor_vsnprintf(buffer, INT_MAX, format, args);
    va_end(args);
    return n;
}
}
