#include "strint.h"

#include <quor/core/check.h>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Value of a digit character, or 36 for anything that is no digit at all.
uint32_t digit_value(char c) {
    if(c >= '0' && c <= '9') return uint32_t(c - '0');
    if(c >= 'a' && c <= 'z') return uint32_t(c - 'a' + 10);
    if(c >= 'A' && c <= 'Z') return uint32_t(c - 'A' + 10);
    return 36;
}

bool is_digit_of(char c, uint32_t base) { return digit_value(c) < base; }

// A "0x" / "0b" prefix counts only when a digit of its base follows;
// otherwise the zero is the number and the letter the first unparsed byte.
bool has_prefix(const char* p, char letter, uint32_t base) {
    return p[0] == '0' && (p[1] == letter || p[1] == letter - 'a' + 'A') && is_digit_of(p[2], base);
}

} // namespace

extern "C" StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* value, uint8_t base) {
    quor_check(text);
    quor_check(value);
    quor_check(base == 0 || (base >= 2 && base <= 36));

    const char* p = text;
    auto finish = [&](const char* stop, StrintParseError error) {
        if(end) *end = const_cast<char*>(stop);
        return error;
    };

    while(is_space(*p)) p++;
    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return finish(text, StrintParseSignError);
    }

    uint32_t radix = base;
    if((radix == 0 || radix == 16) && has_prefix(p, 'x', 16)) {
        radix = 16;
        p += 2;
    } else if((radix == 0 || radix == 2) && has_prefix(p, 'b', 2)) {
        radix = 2;
        p += 2;
    } else if(radix == 0) {
        radix = *p == '0' ? 8 : 10;
    }

    const char* digits = p;
    uint64_t result = 0;
    bool overflow = false;
    while(is_digit_of(*p, radix)) {
        result = result * radix + digit_value(*p);
        if(result > UINT32_MAX) {
            overflow = true;
            result = 0; // keep the accumulator small; the digits are still consumed
        }
        p++;
    }
    if(p == digits) return finish(text, StrintParseAbsentError);
    if(overflow) return finish(p, StrintParseOverflowError);

    uint32_t v = static_cast<uint32_t>(result);
    *value = negative ? 0u - v : v;
    return finish(p, StrintParseNoError);
}
