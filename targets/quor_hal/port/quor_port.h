// The port interface: what the hardware abstraction needs from the layer
// below it. On the device these are register accesses through the chip
// maker's low-level drivers; on the host, targets/host implements them over
// the device models of the simulated board. Everything above this line is
// the same code on both.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- processor and clocks ----------------------------------------------------
// DWT cycle counter (wraps at 2^32) and its restart from zero.
uint32_t quor_port_cycle_counter(void);
void quor_port_cycle_counter_start(void);
// The system clock the counter runs at; set whenever the clock tree changes.
void quor_port_set_system_clock(uint32_t hz);
// Processor system reset. Never returns.
[[noreturn]] void quor_port_system_reset(void);
// Keep debug access alive in low-power modes.
void quor_port_debug_keepalive(bool enable);
// Registers r0..r11 of the caller (zeros where the processor cannot tell).
void quor_port_save_registers(uint32_t registers[12]);
// Fault status: CFSR, HFSR, MMFAR, BFAR.
void quor_port_fault_status(uint32_t* cfsr, uint32_t* hfsr, uint32_t* mmfar, uint32_t* bfar);

// ---- memory ----------------------------------------------------------------------
// The RAM region that holds the heap.
void quor_port_memory_region(uint8_t** start, size_t* size);
// The 2 KB battery-backed SRAM.
uint8_t* quor_port_backup_sram(void);
constexpr size_t kQuorPortBackupSramSize = 2048;
// The 12-byte unique id of the microcontroller, in its stored byte order.
void quor_port_unique_id(uint8_t uid[12]);
// A hardware random number.
uint32_t quor_port_random(void);
// The 32-bit address the processor knows a firmware object by, as records
// that outlive the run keep it (the crash note, the version record's
// address in the NVM record). On the device it is the pointer itself.
uint32_t quor_port_device_address(const void* object);

// ---- interrupt controller -----------------------------------------------------
void quor_port_nvic_enable(uint32_t irq);
void quor_port_nvic_disable(uint32_t irq);
void quor_port_nvic_clear_pending(uint32_t irq);
// Hardware priority 0 (most urgent) .. 15.
void quor_port_nvic_set_priority(uint32_t irq, uint32_t priority);

// ---- RTC and backup registers ----------------------------------------------------
// The calendar registers as the RTC keeps them: BCD time and date, the
// sub-second down-counter and the synchronous prescaler.
typedef struct {
    uint32_t tr; // ...|PM|HT HU|MNT MNU|ST SU
    uint32_t dr; // YT YU|WDU|MT MU|DT DU
    uint32_t ssr;
    uint32_t prediv_s;
} QuorPortRtcRegisters;

bool quor_port_rtc_clock_is_lse(void);
void quor_port_rtc_select_lse(void);
void quor_port_rtc_configure(uint32_t prediv_async, uint32_t prediv_sync);
bool quor_port_rtc_synchronised(void); // RSF
void quor_port_rtc_clear_synchronised(void);
void quor_port_rtc_read(QuorPortRtcRegisters* registers);
void quor_port_rtc_write_protect_key(uint8_t key);
bool quor_port_rtc_enter_init(void); // INITF once initialisation mode is on
void quor_port_rtc_write(uint32_t tr, uint32_t dr);
void quor_port_rtc_exit_init(void);
// Shift control: add one second (add1s) and subtract subfs sub-second units.
void quor_port_rtc_shift(bool add1s, uint32_t subfs);
uint32_t quor_port_rtc_backup_read(uint32_t index);
void quor_port_rtc_backup_write(uint32_t index, uint32_t value);
}

extern "C" {
// ---- device memory ---------------------------------------------------------------
// Reads memory-mapped device memory (internal flash, its OTP area and the
// device information words) at its device address.
void quor_port_read_device_memory(uint32_t address, void* out, size_t size);

// ---- reset and clock controller ----------------------------------------------
// Peripheral clock enable and reset bits of one register group.
void quor_port_rcc_set_enable(uint32_t group, uint32_t mask, bool enable);
bool quor_port_rcc_get_enable(uint32_t group, uint32_t mask);
void quor_port_rcc_set_reset(uint32_t group, uint32_t mask, bool asserted);
}

extern "C" {
// ---- clock security --------------------------------------------------------------
bool quor_port_clock_security_hse_fired(void);
void quor_port_clock_security_hse_clear(void);
bool quor_port_clock_security_lse_fired(void);
void quor_port_clock_security_lse_enable(bool enable);
bool quor_port_clock_lse_ready(void);
}
