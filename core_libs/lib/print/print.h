// The system's formatter: standard printf conversions (flags, width,
// precision, the length modifiers hh h l ll j z t L, the conversions
// d i u o x X b c s p f F e E g G and %%) into a caller's buffer or through
// an output callback. %p prints the pointer as upper-case hexadecimal, two
// digits per byte of a pointer (eight on the device). Floating point values
// are rounded to the requested precision; nan and inf print as such.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {

typedef void (*PrintOutputCallback)(char c, void* context);

// Formats through `out`; returns the number of characters produced.
int print_vformat(PrintOutputCallback out, void* context, const char* format, va_list args);

// Like vsnprintf: writes at most size - 1 characters and a terminating zero
// (when size > 0) and returns the length the whole output would have.
int quor_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int quor_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
}
