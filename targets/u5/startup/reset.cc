// Reset: the entry of the image. The main stack is set before anything
// else runs, SystemInit brings the processor and clocks to their start
// state, and the C++ run-time is prepared by hand (no C library start-up
// is linked): initialised data copied to its run address, zero-initialised
// data cleared word by word, static constructors run. Then main; it never
// returns in a healthy system.
//
// The stack symbols, the data and zero-initialised regions and the
// constructor table come from the board's linker script.
#include <quor/core/check.h>
#include <quor_hal/quor_hal.h>

#include <cstdint>

extern "C" {

extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

int main(void);

[[noreturn]] void reset_continue(void);

// The stack limit makes a main stack that runs over its 1 KB fault at once
// instead of writing into the heap below it.
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile(
        "   ldr r0, =__isr_stack_bottom \n"
        "   msr msplim, r0              \n"
        "   ldr r0, =__stack_top        \n"
        "   msr msp, r0                 \n"
        "   b reset_continue            \n"
        ".ltorg                         \n");
}

__attribute__((used)) void reset_continue(void) {
    SystemInit();
    // In a RAM-resident image load and run addresses coincide: the copy is
    // then a copy onto itself, kept for images that load elsewhere.
    for(volatile uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;) *dst++ = *src++;
    for(volatile uint32_t* p = __bss_start; p < __bss_end;) *p++ = 0;
    for(void (**ctor)(void) = __init_array_start; ctor < __init_array_end; ctor++) (*ctor)();
    main();
    for(;;) {
    }
}

// Every exception and interrupt without a handler of its own (through
// Default_Handler in the vector table).
void unhandled_interrupt(void) { quor_crash("Unhandled interrupt"); }
}
