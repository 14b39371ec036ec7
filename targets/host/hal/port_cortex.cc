// Host port: the processor's own blocks. The simulated CPU has no FPU
// control, fault configuration, system tick timer, MPU, caches or clock
// tree to program (its clock and tick come from the host kernel), so these
// do nothing; leaving the image is a reset into whatever the boot rules
// choose, as there is no other image to enter.
#include <quor_hal/port/quor_port.h>
#include <quor_hal/port/quor_port_cortex.h>

extern "C" {

void quor_port_cpu_init(void) {}
void quor_port_fault_exceptions_enable(void) {}
void quor_port_system_handler_priority(uint32_t exception, uint32_t priority) {
    (void)exception;
    (void)priority;
}
void quor_port_fpu_exceptions_mask(void) {}
void quor_port_systick_start(uint32_t core_hz, bool interrupt) {
    (void)core_hz;
    (void)interrupt;
}
void quor_port_systick_stop_interrupt(void) {}
void quor_port_clock_reset(void) {}
void quor_port_clock_init_160mhz(void) {}
void quor_port_cache_init(void) {}
void quor_port_mpu_init_attributes(void) {}
void quor_port_mpu_set_region(uint32_t region, uint32_t address, uint32_t size, QuorPortMpuAccess access,
                              uint32_t attribute_index) {
    (void)region;
    (void)address;
    (void)size;
    (void)access;
    (void)attribute_index;
}
void quor_port_jump(uint32_t vector_table) {
    (void)vector_table;
    quor_port_system_reset();
}
}
