// QuorString: growable, always zero-terminated byte string. Short texts live
// inside the object; longer ones in a heap buffer that grows on demand.
// Sizes and positions count bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// Opaque to callers, who hold a pointer only, so the storage behind it can move from inline to
// heap without their noticing.
typedef struct QuorString QuorString;

// The largest size_t, returned by the searches when nothing is found. Compare against it before
// using a result as an index.
#define QUOR_STRING_FAILURE ((size_t)-1)

// The caller owns the string that any of the alloc functions returns and gives it back with
// quor_string_free.
QuorString* quor_string_alloc(void);
QuorString* quor_string_alloc_set(const QuorString* source);
QuorString* quor_string_alloc_set_str(const char* text);
QuorString* quor_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QuorString* quor_string_alloc_vprintf(const char* format, va_list args);
void quor_string_free(QuorString* string);
void quor_string_reset(QuorString* string);
// capacity includes the terminating zero, so reserving 100 leaves room for 99 characters.
void quor_string_reserve(QuorString* string, size_t capacity);

// The pointer goes into the string's own storage. Treat it as stale after any call that may grow,
// reset or free the string.
const char* quor_string_get_cstr(const QuorString* string);
size_t quor_string_size(const QuorString* string);
bool quor_string_empty(const QuorString* string);
// index must be below the size; the terminating zero cannot be read this way.
char quor_string_get_char(const QuorString* string, size_t index);
int quor_string_cmp(const QuorString* a, const QuorString* b);
int quor_string_cmp_str(const QuorString* string, const char* text);
bool quor_string_equal(const QuorString* a, const QuorString* b);
bool quor_string_equal_str(const QuorString* string, const char* text);
bool quor_string_start_with_str(const QuorString* string, const char* text);
bool quor_string_end_with_str(const QuorString* string, const char* text);
size_t quor_string_search_str(const QuorString* string, const char* text, size_t start);
size_t quor_string_search_char(const QuorString* string, char c, size_t start);
size_t quor_string_search_rchar(const QuorString* string, char c, size_t start);

void quor_string_set(QuorString* string, const QuorString* source);
void quor_string_set_str(QuorString* string, const char* text);
void quor_string_set_strn(QuorString* string, const char* text, size_t n);
void quor_string_cat(QuorString* string, const QuorString* other);
void quor_string_cat_str(QuorString* string, const char* text);
void quor_string_push_back(QuorString* string, char c);
// Replaces the whole text, while the cat variants write after it. Both return the number of
// characters added, or a negative value on a format error.
int quor_string_printf(QuorString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quor_string_vprintf(QuorString* string, const char* format, va_list args);
int quor_string_cat_printf(QuorString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quor_string_cat_vprintf(QuorString* string, const char* format, va_list args);
void quor_string_left(QuorString* string, size_t n);
void quor_string_right(QuorString* string, size_t start);
void quor_string_replace_at(QuorString* string, size_t position, size_t length, const char* text);
void quor_string_trim(QuorString* string, const char* chars);
}
