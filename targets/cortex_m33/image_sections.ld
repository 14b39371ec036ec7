/* Sections of a RAM-resident Cortex-M33 image, for the boards' linker
 * scripts (which define the RAM region and __isr_stack_size and include
 * this). Everything runs where it is loaded: the vector table first, code
 * and read-only data, the constructor table, initialised data, then the
 * zero-initialised data. The heap takes the RAM from there to the main
 * stack, which ends at the top of RAM and serves the interrupts once the
 * scheduler runs. */
ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > RAM

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > RAM
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > RAM

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > RAM

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    __heap_start = ALIGN(__bss_end, 8);
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    __isr_stack_bottom = __stack_top - __isr_stack_size;
    __heap_end = __isr_stack_bottom;
    ASSERT(__heap_start < __heap_end, "no room left for the heap")

}
