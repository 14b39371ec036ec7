// Limits of the LZSS decoder kit and its two memory hooks.
//
// The kit never allocates by itself: the program that links it defines the
// hooks below (the firmware binds them to the Core heap, host tests and
// tools to calloc/free). heatshrink_malloc may return null; the kit then
// reports failure instead of using the memory.
#pragma once

#include <cstddef>

// Window: 2^4 .. 2^15 bytes. Lookahead: 2^3 .. 2^(window - 1) bytes.
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

extern "C" void* heatshrink_malloc(size_t size);
extern "C" void heatshrink_free(void* ptr);
