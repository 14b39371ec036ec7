// Integer parsing with an explicit error instead of errno.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Parses an unsigned 32-bit number: leading white space, one optional sign
// ("-" stores the value negated), digits of `base` (2..36; 0 infers 16 from
// "0x", 2 from "0b", 8 from a leading zero, else 10). Stops at the first
// character that is not a digit; *end (if end is not null) receives it.
// `value` is written only on success.
StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* value, uint8_t base);
}
