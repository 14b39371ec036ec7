/* The update stage image: runs from the STM32U5's 2.5 MB of SRAM from
 * 0x20000000, loaded and started there by the main firmware. The main
 * (interrupt) stack is the top 1 KB, ending at 0x20270000; the heap takes
 * everything from the end of the zero-initialised data to that stack, and
 * must keep at least 2,065,968 bytes: code, data and zero-initialised data
 * together get at most 488,912 bytes. */
MEMORY
{
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00270000
}
__isr_stack_size = 1024;
__image_budget = 488912;
INCLUDE image_sections.ld
ASSERT(__heap_start - ORIGIN(RAM) <= __image_budget,
       "update stage: code, data and zero-initialised data exceed 488912 bytes")
