// Fatal checks. Programming errors never return an error code: they end in
// the crash routine, which prints a report and halts or resets the device.
#pragma once

#include <cstdint>

extern "C" {

// Message codes understood by the crash routine; any other value is text.
#define QUOR_CRASH_MESSAGE_NONE ((const char*)(uintptr_t)0)
#define QUOR_CRASH_MESSAGE_ASSERT ((const char*)(uintptr_t)1)
#define QUOR_CRASH_MESSAGE_CHECK ((const char*)(uintptr_t)2)

// The message and the registers as they were on entry, kept for a debugger.
extern const char* volatile __quor_check_message;
extern volatile uint32_t __quor_check_registers[13];

[[noreturn]] void __quor_crash_implementation(const char* message);

// The board's decision after a crash: true to reset, false to halt.
bool quor_crash_handler(bool debugger_attached);

// The C library's assertion and abort end here as well.
[[noreturn]] void __wrap___assert_func(const char* file, int line, const char* function, const char* expression);
}

// Explicit crash, with a text or without ("Fatal Error").
[[noreturn]] static inline void quor_crash(const char* message = QUOR_CRASH_MESSAGE_NONE) {
    __quor_crash_implementation(message);
}

#define __QUOR_CHECK_SEL(_1, _2, name, ...) name
#define __QUOR_CHECK_1(cond) \
    do { \
        if(__builtin_expect(!(cond), 0)) __quor_crash_implementation(QUOR_CRASH_MESSAGE_CHECK); \
    } while(0)
#define __QUOR_CHECK_2(cond, message) \
    do { \
        if(__builtin_expect(!(cond), 0)) __quor_crash_implementation(message); \
    } while(0)
#define __QUOR_ASSERT_1(cond) \
    do { \
        if(__builtin_expect(!(cond), 0)) __quor_crash_implementation(QUOR_CRASH_MESSAGE_ASSERT); \
    } while(0)

// quor_check(condition) or quor_check(condition, "message").
#define quor_check(...) __QUOR_CHECK_SEL(__VA_ARGS__, __QUOR_CHECK_2, __QUOR_CHECK_1)(__VA_ARGS__)
// quor_assert(condition) or quor_assert(condition, "message").
#define quor_assert(...) __QUOR_CHECK_SEL(__VA_ARGS__, __QUOR_CHECK_2, __QUOR_ASSERT_1)(__VA_ARGS__)
