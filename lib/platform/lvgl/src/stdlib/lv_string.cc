/*
 * Forwards memory, string and formatting calls to the C library, and writes out the bounded copies
 * and duplicates itself. The duplicates take their memory from lv_malloc, so it must be given back
 * with lv_free.
 */
#include "lv_string.h"

#include "lv_mem.h"
#include "lv_sprintf.h"

#include <cstdio>
#include <cstring>

extern "C" {

void * lv_memcpy(void * dst, const void * src, size_t len) { return memcpy(dst, src, len); }
void lv_memset(void * dst, uint8_t v, size_t len) { memset(dst, v, len); }
void * lv_memmove(void * dst, const void * src, size_t len) { return memmove(dst, src, len); }
int lv_memcmp(const void * p1, const void * p2, size_t len) { return memcmp(p1, p2, len); }
void lv_memzero(void * dst, size_t len) { memset(dst, 0, len); }
size_t lv_strlen(const char * str) { return strlen(str); }

// Stops at max_len before reading str[i], so an unterminated buffer of that size is not overrun.
size_t lv_strnlen(const char * str, size_t max_len) {
    size_t i = 0;
    while(i < max_len && str[i]) i++;
    return i;
}

// Returns the full source length, so a result of dst_size or more means the copy was cut: "hello"
// into 4 bytes stores "hel" and returns 5.
size_t lv_strlcpy(char * dst, const char * src, size_t dst_size) {
    size_t len = strlen(src);
    if(dst_size > 0) {
        size_t n = len < dst_size - 1 ? len : dst_size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

// Fills the rest of dst with zeros, but a source of dest_size or more characters leaves no
// terminator: "abcd" into 4 bytes stores just the letters.
char * lv_strncpy(char * dst, const char * src, size_t dest_size) {
    size_t i = 0;
    for(; i < dest_size && src[i]; i++) dst[i] = src[i];
    for(; i < dest_size; i++) dst[i] = '\0';
    return dst;
}

char * lv_strcpy(char * dst, const char * src) { return strcpy(dst, src); }
int lv_strcmp(const char * s1, const char * s2) { return strcmp(s1, s2); }
int lv_strncmp(const char * s1, const char * s2, size_t len) { return strncmp(s1, s2, len); }
char * lv_strcat(char * dst, const char * src) { return strcat(dst, src); }
char * lv_strchr(const char * str, int c) { return const_cast<char *>(strchr(str, c)); }

char * lv_strdup(const char * src) {
    size_t len = strlen(src) + 1;
    char * dst = static_cast<char *>(lv_malloc(len));
    if(dst) memcpy(dst, src, len);
    return dst;
}

// src needs no terminator if max_len bytes can be read; the copy gets its own.
char * lv_strndup(const char * src, size_t max_len) {
    size_t len = lv_strnlen(src, max_len);
    char * dst = static_cast<char *>(lv_malloc(len + 1));
    if(dst) {
        memcpy(dst, src, len);
        dst[len] = '\0';
    }
    return dst;
}

int lv_snprintf(char * buffer, size_t count, const char * format, ...) {
    va_list va;
    va_start(va, format);
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    return r;
}

int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}

}  // extern "C"
