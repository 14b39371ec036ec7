// What every JSON file of an update package needs before cJSON sees it:
// cJSON's memory from the Core heap, a nesting bound, and numbers turned
// into fixed-width integers without undefined conversions.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Routes cJSON's allocations to the Core heap until the matching release;
// calls nest. Host programs that also use cJSON (the board's state file,
// the tools) keep the C library's heap outside these brackets, so every
// firmware use of cJSON sits inside one (UpdateJsonHeapScope).
void update_json_use_core_heap(void);
void update_json_release_core_heap(void);

// Deepest nesting of arrays and objects accepted in a package's JSON file.
// Our files are flat objects; cJSON parses nesting by recursion, and a
// deeply nested file of a few kilobytes would overrun a worker's stack.
#define UPDATE_JSON_MAX_NESTING 8

// Whether no array or object in the first `length` bytes of `text` lies
// deeper than max_depth (brackets inside strings do not count).
bool update_json_nesting_within(const char* text, size_t length, unsigned max_depth);

// A JSON number as an unsigned 32-bit integer: truncated toward zero, then
// its low 32 bits (two's complement for negative values); 0 for infinities
// and NaN.
uint32_t update_json_number_to_uint32(double value);
}

class UpdateJsonHeapScope {
public:
    UpdateJsonHeapScope() { update_json_use_core_heap(); }
    ~UpdateJsonHeapScope() { update_json_release_core_heap(); }
    UpdateJsonHeapScope(const UpdateJsonHeapScope&) = delete;
    UpdateJsonHeapScope& operator=(const UpdateJsonHeapScope&) = delete;
};
