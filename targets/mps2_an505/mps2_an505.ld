/* QEMU's mps2-an505 board: the whole program in the 4 MB SSRAM at its
 * secure alias 0x10000000, where the core takes its vector table at reset.
 * Code and data first, the heap after the zero-initialised data, the 1 KB
 * main (interrupt) stack at the top: the device image's layout on another
 * memory map. */
MEMORY
{
    RAM (rwx) : ORIGIN = 0x10000000, LENGTH = 0x00400000
}
__isr_stack_size = 1024;
INCLUDE image_sections.ld
