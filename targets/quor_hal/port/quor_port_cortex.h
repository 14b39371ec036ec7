// The processor's own blocks as the hardware abstraction sets them up:
// floating-point access and the vector table, the fault exceptions, the
// system tick, the memory protection unit, caches, the clock tree as a
// whole, and leaving this image for another. On the device each is a short
// register sequence (targets/cortex_m33, targets/u5); the simulated board has
// none of these blocks, so its port does nothing for them.
#pragma once

#include <cstdint>

extern "C" {

// Full access to the FPU; the vector table base at this image's table.
void quor_port_cpu_init(void);
// Usage, bus and memory-management faults as their own exceptions.
void quor_port_fault_exceptions_enable(void);
// Priority 0 (most urgent) .. 15 of a system exception (4..15: MemManage ..
// SysTick).
void quor_port_system_handler_priority(uint32_t exception, uint32_t priority);
// The six floating-point exception sources kept from the FPU interrupt.
void quor_port_fpu_exceptions_mask(void);

// The system tick timer counting a 1 kHz period from `core_hz`, with or
// without its interrupt; and its interrupt alone switched off.
void quor_port_systick_start(uint32_t core_hz, bool interrupt);
void quor_port_systick_stop_interrupt(void);

// The clock tree back at its reset state (multi-speed oscillator on, other
// oscillators and PLLs off, no clock interrupts) ...
void quor_port_clock_reset(void);
// ... and at 160 MHz: voltage range 1, 4 flash wait states, the 16 MHz
// crystal through PLL1 (M 1, N 10, P 1, R 1), the 32.768 kHz crystal, HSI16
// and the kernel multi-speed oscillator running.
void quor_port_clock_init_160mhz(void);
// Flash prefetch and the instruction cache in 1-way mode.
void quor_port_cache_init(void);

// Memory protection. Regions are 32-byte aligned and sized; attributes are
// set once (index 0 and 1 device memory, 2 normal non-cacheable).
typedef enum {
    QuorPortMpuReadOnlyNoExec = 0, // nobody writes or executes
    QuorPortMpuReadOnly = 1,
    QuorPortMpuPrivilegedOnly = 2, // no access from unprivileged code
    QuorPortMpuReadWriteNoExec = 3,
} QuorPortMpuAccess;

void quor_port_mpu_init_attributes(void);
void quor_port_mpu_set_region(uint32_t region, uint32_t address, uint32_t size, QuorPortMpuAccess access,
                              uint32_t attribute_index);

// Leaves this image for the one whose vector table is at `vector_table`:
// interrupts off and cleared, tick stopped, cache off, stack and entry from
// that table. Returns only if the jump failed.
void quor_port_jump(uint32_t vector_table);
}
