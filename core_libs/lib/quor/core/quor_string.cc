/*
 * Implements a byte string that starts in a small buffer inside the object and moves to the heap
 * once the text no longer fits. Public functions check the invariant, then pass through a few
 * helpers: set_bytes and append_bytes for plain text, format_at for printf-style text, and grow
 * whenever more room is needed. Code that calls grow must fetch the data pointer again afterwards,
 * because the text may have moved. The stored size, not the first zero byte, marks the end of the
 * text.
 */
#include "quor_string.h"

#include "check.h"
#include "memmgr.h"

#include <cstring>
#include <print/print.h>

namespace {
// Counts the terminating zero, so up to 23 characters fit without a heap buffer.
constexpr size_t kInlineCapacity = 24;
}

struct QuorString {
    char* heap; // null while the text is inline
    size_t size;
    size_t capacity; // bytes available including the terminating zero
    char inline_buf[kInlineCapacity];
};

namespace {

// The heap pointer doubles as the mode switch: null selects the inline buffer, and no separate
// flag has to be kept in step.
char* data(QuorString* s) { return s->heap ? s->heap : s->inline_buf; }
const char* data(const QuorString* s) { return s->heap ? s->heap : s->inline_buf; }

void check_invariant(const QuorString* s) {
    quor_assert(s);
    // Strictly less, because the byte at index size must exist to hold the terminating zero.
    quor_assert(s->size < s->capacity);
    quor_assert(data(s)[s->size] == '\0');
}

// Leaves capacity at needed_capacity or more and never shrinks it. Doubling keeps repeated appends
// cheap: from 24, a need of 30 gives 48, while a need of 100 gives 100.
void grow(QuorString* s, size_t needed_capacity) {
    if(needed_capacity <= s->capacity) return;
    size_t cap = s->capacity * 2;
    if(cap < needed_capacity) cap = needed_capacity;
    char* buf = static_cast<char*>(quor_malloc(cap));
    // The extra byte carries the terminator along. The copy must come before the old heap buffer
    // is freed, since data(s) still points at it.
    std::memcpy(buf, data(s), s->size + 1);
    if(s->heap) quor_free(s->heap);
    s->heap = buf;
    s->capacity = cap;
}

void set_bytes(QuorString* s, const char* text, size_t n) {
    grow(s, n + 1);
    // text may lie inside this string. Its length then cannot exceed the current size, so grow has
    // returned without moving anything, and memmove copes with the overlap.
    std::memmove(data(s), text, n);
    s->size = n;
    data(s)[n] = '\0';
}

void append_bytes(QuorString* s, const char* text, size_t n) {
    grow(s, s->size + n + 1);
    std::memmove(data(s) + s->size, text, n);
    s->size += n;
    data(s)[s->size] = '\0';
}

// Formats at offset and drops the old text from there on; offset 0 replaces the string and offset
// size appends. It first tries the room at hand and repeats the work only if the result was cut
// short. The return value is the length of the new part, or negative on a format error, which
// leaves the text ending at offset.
int format_at(QuorString* s, size_t offset, const char* format, va_list args) {
    va_list copy;
    // Formatting uses up a va_list, so each pass works on its own copy and args stays fresh for
    // the second one.
    va_copy(copy, args);
    int needed = quor_vsnprintf(data(s) + offset, s->capacity - offset, format, copy);
    va_end(copy);
    if(needed < 0) {
        s->size = offset;
        data(s)[offset] = '\0';
        return needed;
    }
    // With offset 20, capacity 24 and needed 10, 31 bytes are required, so the buffer grows to 48
    // and the text is formatted again.
    if(offset + (size_t)needed + 1 > s->capacity) {
        // Cuts off the partial output first, because grow copies size + 1 bytes and must find a
        // matching size and terminator.
        data(s)[offset] = '\0';
        s->size = offset;
        grow(s, offset + (size_t)needed + 1);
        va_copy(copy, args);
        quor_vsnprintf(data(s) + offset, s->capacity - offset, format, copy);
        va_end(copy);
    }
    s->size = offset + (size_t)needed;
    return needed;
}

} // namespace

extern "C" {

QuorString* quor_string_alloc(void) {
    auto* s = static_cast<QuorString*>(quor_malloc(sizeof(QuorString)));
    s->heap = nullptr;
    s->size = 0;
    s->capacity = kInlineCapacity;
    s->inline_buf[0] = '\0';
    return s;
}

QuorString* quor_string_alloc_set(const QuorString* source) {
    QuorString* s = quor_string_alloc();
    quor_string_set(s, source);
    return s;
}

QuorString* quor_string_alloc_set_str(const char* text) {
    QuorString* s = quor_string_alloc();
    quor_string_set_str(s, text);
    return s;
}

QuorString* quor_string_alloc_vprintf(const char* format, va_list args) {
    QuorString* s = quor_string_alloc();
    quor_string_vprintf(s, format, args);
    return s;
}

QuorString* quor_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QuorString* s = quor_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

void quor_string_free(QuorString* string) {
    check_invariant(string);
    if(string->heap) quor_free(string->heap);
    quor_free(string);
}

// Gives up the heap buffer and goes back to inline storage, unlike quor_string_left with 0, which
// keeps the buffer for reuse.
void quor_string_reset(QuorString* string) {
    check_invariant(string);
    if(string->heap) quor_free(string->heap);
    string->heap = nullptr;
    string->capacity = kInlineCapacity;
    string->size = 0;
    string->inline_buf[0] = '\0';
}

void quor_string_reserve(QuorString* string, size_t capacity) {
    check_invariant(string);
    grow(string, capacity);
}

const char* quor_string_get_cstr(const QuorString* string) {
    check_invariant(string);
    return data(string);
}

size_t quor_string_size(const QuorString* string) {
    check_invariant(string);
    return string->size;
}

bool quor_string_empty(const QuorString* string) { return quor_string_size(string) == 0; }

char quor_string_get_char(const QuorString* string, size_t index) {
    check_invariant(string);
    quor_assert(index < string->size);
    return data(string)[index];
}

int quor_string_cmp(const QuorString* a, const QuorString* b) {
    check_invariant(a);
    check_invariant(b);
    // strcmp stops at the first zero byte, so bytes behind an embedded zero do not affect the
    // result.
    return std::strcmp(data(a), data(b));
}

int quor_string_cmp_str(const QuorString* string, const char* text) {
    check_invariant(string);
    quor_assert(text);
    return std::strcmp(data(string), text);
}

bool quor_string_equal(const QuorString* a, const QuorString* b) { return quor_string_cmp(a, b) == 0; }
bool quor_string_equal_str(const QuorString* string, const char* text) {
    return quor_string_cmp_str(string, text) == 0;
}

bool quor_string_start_with_str(const QuorString* string, const char* text) {
    check_invariant(string);
    quor_assert(text);
    size_t n = std::strlen(text);
    // The length test comes first so that memcmp stays within the text. An empty prefix matches
    // any string.
    return n <= string->size && std::memcmp(data(string), text, n) == 0;
}

bool quor_string_end_with_str(const QuorString* string, const char* text) {
    check_invariant(string);
    quor_assert(text);
    size_t n = std::strlen(text);
    // The length test also keeps size - n from wrapping below zero. For \"abc\" and \"bc\" the
    // comparison starts at index 1.
    return n <= string->size && std::memcmp(data(string) + string->size - n, text, n) == 0;
}

size_t quor_string_search_str(const QuorString* string, const char* text, size_t start) {
    check_invariant(string);
    quor_assert(text);
    if(start > string->size) return QUOR_STRING_FAILURE;
    const char* found = std::strstr(data(string) + start, text);
    // The position counts from the beginning of the string, not from start: searching \"abcabc\"
    // for \"bc\" from 2 gives 4.
    return found ? (size_t)(found - data(string)) : QUOR_STRING_FAILURE;
}

size_t quor_string_search_char(const QuorString* string, char c, size_t start) {
    check_invariant(string);
    for(size_t i = start; i < string->size; i++)
        if(data(string)[i] == c) return i;
    return QUOR_STRING_FAILURE;
}

size_t quor_string_search_rchar(const QuorString* string, char c, size_t start) {
    check_invariant(string);
    // i stays one above the index being tested, so the loop can reach index 0 without an unsigned
    // wrap. start is the lowest index examined: in \"a/b/c\" a search for '/' gives 3 from start
    // 0, but fails from start 4.
    for(size_t i = string->size; i > start; i--)
        if(data(string)[i - 1] == c) return i - 1;
    return QUOR_STRING_FAILURE;
}

void quor_string_set(QuorString* string, const QuorString* source) {
    check_invariant(string);
    check_invariant(source);
    if(string == source) return;
    set_bytes(string, data(source), source->size);
}

void quor_string_set_str(QuorString* string, const char* text) {
    check_invariant(string);
    quor_assert(text);
    set_bytes(string, text, std::strlen(text));
}

// Stops at n bytes or at a zero, whichever comes first, so text needs no terminator if it has at
// least n bytes.
void quor_string_set_strn(QuorString* string, const char* text, size_t n) {
    check_invariant(string);
    quor_assert(text);
    size_t len = 0;
    while(len < n && text[len]) len++;
    set_bytes(string, text, len);
}

void quor_string_cat(QuorString* string, const QuorString* other) {
    check_invariant(string);
    check_invariant(other);
    // Appending a string to itself has its own path because grow may free the buffer that the
    // source pointer would refer to. Here data(string) is read again after growing, and the two
    // halves do not overlap.
    if(string == other) {
        size_t n = string->size;
        grow(string, 2 * n + 1);
        std::memcpy(data(string) + n, data(string), n);
        string->size = 2 * n;
        data(string)[string->size] = '\0';
        return;
    }
    append_bytes(string, data(other), other->size);
}

void quor_string_cat_str(QuorString* string, const char* text) {
    check_invariant(string);
    quor_assert(text);
    append_bytes(string, text, std::strlen(text));
}

void quor_string_push_back(QuorString* string, char c) {
    check_invariant(string);
    append_bytes(string, &c, 1);
}

int quor_string_vprintf(QuorString* string, const char* format, va_list args) {
    check_invariant(string);
    quor_assert(format);
    return format_at(string, 0, format, args);
}

int quor_string_printf(QuorString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = quor_string_vprintf(string, format, args);
    va_end(args);
    return r;
}

int quor_string_cat_vprintf(QuorString* string, const char* format, va_list args) {
    check_invariant(string);
    quor_assert(format);
    return format_at(string, string->size, format, args);
}

int quor_string_cat_printf(QuorString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = quor_string_cat_vprintf(string, format, args);
    va_end(args);
    return r;
}

void quor_string_left(QuorString* string, size_t n) {
    check_invariant(string);
    if(n >= string->size) return;
    string->size = n;
    data(string)[n] = '\0';
}

// Drops the first start bytes and keeps the rest: \"abcdef\" with start 2 becomes \"cdef\". The
// ranges can overlap, hence memmove.
void quor_string_right(QuorString* string, size_t start) {
    check_invariant(string);
    if(start >= string->size) {
        string->size = 0;
        data(string)[0] = '\0';
        return;
    }
    size_t n = string->size - start;
    std::memmove(data(string), data(string) + start, n);
    string->size = n;
    data(string)[n] = '\0';
}

// Replaces length bytes at position with text, growing or closing the gap as needed. For
// \"abcdef\", position 1, length 2 and text \"XYZW\", the tail is 3 bytes, the new size is 8 and
// the result is \"aXYZWdef\". A position equal to the size appends. text must not point into this
// string, whose bytes move before text is copied.
void quor_string_replace_at(QuorString* string, size_t position, size_t length, const char* text) {
    check_invariant(string);
    quor_assert(text);
    quor_assert(position <= string->size);
    // Limits the range to the end of the string, which also keeps the tail subtraction below from
    // wrapping.
    if(length > string->size - position) length = string->size - position;
    size_t tlen = std::strlen(text);
    size_t tail = string->size - position - length;
    size_t new_size = string->size - length + tlen;
    grow(string, new_size + 1);
    char* d = data(string);
    // The tail has to move before the new text is written, or a longer text would overwrite it.
    std::memmove(d + position + tlen, d + position + length, tail);
    std::memcpy(d + position, text, tlen);
    string->size = new_size;
    d[new_size] = '\0';
}

void quor_string_trim(QuorString* string, const char* chars) {
    check_invariant(string);
    quor_assert(chars);
    size_t end = string->size;
    while(end > 0 && std::strchr(chars, data(string)[end - 1])) end--;
    size_t start = 0;
    while(start < end && std::strchr(chars, data(string)[start])) start++;
    // The end is cut first because start and end are both indexes into the untrimmed text. For \"
    // ab \" and a space, end is 4 and start is 2, leaving \"  ab\" and then \"ab\".
    quor_string_left(string, end);
    quor_string_right(string, start);
}
}
