// The port interface on QEMU's mps2-an505 board (Cortex-M33, secure state),
// where the Core and the hardware abstraction run on the real instruction
// set for their tests. Only what the board has is real: the log USART
// (USART6, the log port) is the board's UART0, the processor cycle counter
// is derived from the CMSDK timer 0 (QEMU has no DWT cycle counter), the
// system tick runs from the 20 MHz system clock, and a system reset ends
// the emulation with its own status (the board's reset would start the
// program again). The core's own blocks (NVIC, SCB, MPU) are the common
// Cortex-M33 port.
//
// The STM32U5 peripherals the abstraction also reaches (clock tree, RCC,
// pins, flash, RTC, SD/MMC, RNG, backup SRAM) do not exist here; this file
// keeps their registers as plain variables so that the drivers' start-up
// runs, and answers as an empty board would: no card, erased OTP, a
// calendar that stands still. Nothing that needs them is tested here.
//
// The display, power and audio blocks, which the board lacks altogether,
// are in absent.cc.
#include "mps2_an505.h"

#include <cm33_registers.h>
#include <quor_hal/port/quor_port.h>
#include <quor_hal/port/quor_port_cortex.h>
#include <quor_hal/port/quor_port_flash.h>
#include <quor_hal/port/quor_port_gpio.h>
#include <quor_hal/port/quor_port_sdmmc.h>
#include <quor_hal/port/quor_port_usart.h>

#include <cstring>

using cm33::reg32;

namespace {

constexpr uint32_t kBoardClockHz = 20000000U;

// CMSDK APB UART 0 and timer 0, secure aliases.
constexpr uintptr_t kUart0 = 0x50200000;
constexpr uintptr_t kUartData = 0x00, kUartState = 0x04, kUartCtrl = 0x08, kUartBaudDiv = 0x10;
constexpr uint32_t kUartStateTxFull = 1U << 0, kUartStateRxFull = 1U << 1;
constexpr uint32_t kUartCtrlTx = 1U << 0, kUartCtrlRx = 1U << 1;
constexpr uintptr_t kTimer0 = 0x50000000;
constexpr uintptr_t kTimerCtrl = 0x00, kTimerValue = 0x04, kTimerReload = 0x08;
constexpr uint32_t kLogUsart = 5;

uint32_t system_clock_hz = 4000000U;
uint64_t timer_ticks = 0; // since the counter start
uint32_t timer_last = 0;
uint32_t cycle_base = 0;

uint32_t irq_save() {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    return primask;
}
void irq_restore(uint32_t primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }

uint32_t rcc_enable[8];
uint32_t rcc_reset[8];
uint8_t backup_sram[kQuorPortBackupSramSize];
uint32_t backup_registers[32];
QuorPortRtcRegisters rtc = {0, 0x00002101U, 0, 255};
uint32_t flash_registers[5];
uint32_t icache_cr;
QuorPortUsartFrame frames[6];
bool usart_on[6];
uint32_t gpio_odr[10];
uint32_t exti_source[16];
uint32_t random_state = 0x2545F491U;
QuorPortSdmmcInit sdmmc_init;
bool sdmmc_ddr, sdmmc_power;

} // namespace

extern "C" {

extern uint8_t __heap_start[];
extern uint8_t __heap_end[];

// ---- semihosting ------------------------------------------------------------------

namespace {
uint32_t semihost(uint32_t op, void* block) {
    register uint32_t r0 __asm("r0") = op;
    register void* r1 __asm("r1") = block;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}
char command_line[128];
} // namespace

void mps2_exit(uint32_t status) {
    constexpr uint32_t kSysExitExtended = 0x20, kApplicationExit = 0x20026;
    uint32_t block[2] = {kApplicationExit, status};
    for(;;) semihost(kSysExitExtended, block);
}

const char* mps2_command_line(void) {
    constexpr uint32_t kSysGetCmdline = 0x15;
    uint32_t block[2] = {reinterpret_cast<uint32_t>(command_line), sizeof(command_line) - 1};
    if(semihost(kSysGetCmdline, block) != 0) command_line[0] = '\0';
    return command_line;
}

// ---- processor, clocks, reset ---------------------------------------------------------

uint32_t quor_port_cycle_counter(void) {
    uint32_t saved = irq_save();
    uint32_t now = reg32(kTimer0 + kTimerValue);
    timer_ticks += (uint32_t)(timer_last - now); // it counts down
    timer_last = now;
    uint64_t cycles = timer_ticks * system_clock_hz / kBoardClockHz;
    irq_restore(saved);
    return cycle_base + (uint32_t)cycles;
}

void quor_port_cycle_counter_start(void) {
    reg32(kTimer0 + kTimerReload) = 0xFFFFFFFFU;
    reg32(kTimer0 + kTimerValue) = 0xFFFFFFFFU;
    reg32(kTimer0 + kTimerCtrl) = 1U;
    uint32_t saved = irq_save();
    timer_last = reg32(kTimer0 + kTimerValue);
    timer_ticks = 0;
    cycle_base = 0;
    irq_restore(saved);
}

void quor_port_set_system_clock(uint32_t hz) {
    uint32_t now = quor_port_cycle_counter();
    uint32_t saved = irq_save();
    cycle_base = now;
    timer_ticks = 0;
    system_clock_hz = hz;
    irq_restore(saved);
}

// The board's tick runs from its own 20 MHz whatever the tree would give.
void quor_port_systick_start(uint32_t core_hz, bool interrupt) {
    (void)core_hz;
    cm33_systick_start(kBoardClockHz, interrupt);
}

// The crash routine's message, when a crash is what resets.
extern const char* volatile __quor_check_message;

void quor_port_system_reset(void) {
    // A crash before the log port is up leaves no report: say at least why.
    const char* why = __quor_check_message;
    const char* text = why ? why : "requested";
    reg32(kUart0 + kUartCtrl) |= kUartCtrlTx;
    const char* parts[] = {"\r\n[board reset: ", text, "]\r\n"};
    for(const char* p : parts)
        for(; *p; p++) {
            while(reg32(kUart0 + kUartState) & kUartStateTxFull) {
            }
            reg32(kUart0 + kUartData) = (uint8_t)*p;
        }
    mps2_exit(kMps2ResetExitStatus);
}
void quor_port_jump(uint32_t vector_table) {
    (void)vector_table;
    quor_port_system_reset();
}
void quor_port_debug_keepalive(bool enable) { (void)enable; }
void quor_port_clock_reset(void) {}
void quor_port_clock_init_160mhz(void) {}
void quor_port_cache_init(void) {}
void quor_port_fpu_exceptions_mask(void) {}

// ---- memory -----------------------------------------------------------------------------

void quor_port_memory_region(uint8_t** start, size_t* size) {
    *start = __heap_start;
    *size = (size_t)(__heap_end - __heap_start);
}

uint8_t* quor_port_backup_sram(void) { return backup_sram; }

// The processor's own address: a pointer is 32 bits here.
uint32_t quor_port_device_address(const void* object) { return (uint32_t)reinterpret_cast<uintptr_t>(object); }

void quor_port_unique_id(uint8_t uid[12]) {
    static const uint8_t id[12] = {0x4D, 0x50, 0x53, 0x32, 0x2D, 0x41, 0x4E, 0x35, 0x30, 0x35, 0x00, 0x01};
    std::memcpy(uid, id, 12);
}

uint32_t quor_port_random(void) {
    uint32_t& x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void quor_port_read_device_memory(uint32_t address, void* out, size_t size) {
    (void)address;
    std::memset(out, 0xFF, size);
}

// ---- clock and reset controller, clock security -------------------------------------------

void quor_port_rcc_set_enable(uint32_t group, uint32_t mask, bool enable) {
    if(group < 8) rcc_enable[group] = enable ? rcc_enable[group] | mask : rcc_enable[group] & ~mask;
}
bool quor_port_rcc_get_enable(uint32_t group, uint32_t mask) { return group < 8 && (rcc_enable[group] & mask) == mask; }
void quor_port_rcc_set_reset(uint32_t group, uint32_t mask, bool asserted) {
    if(group < 8) rcc_reset[group] = asserted ? rcc_reset[group] | mask : rcc_reset[group] & ~mask;
}
bool quor_port_clock_security_hse_fired(void) { return false; }
void quor_port_clock_security_hse_clear(void) {}
bool quor_port_clock_security_lse_fired(void) { return false; }
void quor_port_clock_security_lse_enable(bool enable) { (void)enable; }
bool quor_port_clock_lse_ready(void) { return true; }

// ---- RTC ------------------------------------------------------------------------------------

bool quor_port_rtc_clock_is_lse(void) { return true; }
void quor_port_rtc_select_lse(void) {}
void quor_port_rtc_configure(uint32_t prediv_async, uint32_t prediv_sync) {
    (void)prediv_async;
    rtc.prediv_s = prediv_sync;
}
bool quor_port_rtc_synchronised(void) { return true; }
void quor_port_rtc_clear_synchronised(void) {}
void quor_port_rtc_read(QuorPortRtcRegisters* registers) { *registers = rtc; }
void quor_port_rtc_write_protect_key(uint8_t key) { (void)key; }
bool quor_port_rtc_enter_init(void) { return true; }
void quor_port_rtc_write(uint32_t tr, uint32_t dr) {
    rtc.tr = tr;
    rtc.dr = dr;
}
void quor_port_rtc_exit_init(void) {}
void quor_port_rtc_shift(bool add1s, uint32_t subfs) {
    (void)add1s;
    (void)subfs;
}
uint32_t quor_port_rtc_backup_read(uint32_t index) { return index < 32 ? backup_registers[index] : 0; }
void quor_port_rtc_backup_write(uint32_t index, uint32_t value) {
    if(index < 32) backup_registers[index] = value;
}

// ---- flash controller and instruction cache ----------------------------------------------

uint32_t quor_port_flash_read(QuorPortFlashRegister reg) { return reg < 5 ? flash_registers[reg] : 0; }
void quor_port_flash_write(QuorPortFlashRegister reg, uint32_t value) {
    if(reg < 5) flash_registers[reg] = value;
}
void quor_port_flash_write_double_word(uint32_t address, uint64_t value) {
    (void)address;
    (void)value;
}
uint32_t quor_port_icache_read_cr(void) { return icache_cr; }
void quor_port_icache_write_cr(uint32_t value) { icache_cr = value & ~2U; } // invalidation ends at once

// ---- pins -------------------------------------------------------------------------------------

void quor_port_gpio_set_mode(uint32_t port, uint32_t pin, uint32_t mode) {
    (void)port;
    (void)pin;
    (void)mode;
}
void quor_port_gpio_set_output_type(uint32_t port, uint32_t pin, bool open_drain) {
    (void)port;
    (void)pin;
    (void)open_drain;
}
void quor_port_gpio_set_speed(uint32_t port, uint32_t pin, uint32_t speed) {
    (void)port;
    (void)pin;
    (void)speed;
}
void quor_port_gpio_set_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    (void)port;
    (void)pin;
    (void)pull;
}
void quor_port_gpio_set_alternate(uint32_t port, uint32_t pin, uint32_t af) {
    (void)port;
    (void)pin;
    (void)af;
}
void quor_port_gpio_write(uint32_t port, uint32_t pin, bool high) {
    if(port < 10) gpio_odr[port] = high ? gpio_odr[port] | (1U << pin) : gpio_odr[port] & ~(1U << pin);
}
bool quor_port_gpio_read(uint32_t port, uint32_t pin) { return port < 10 && (gpio_odr[port] >> pin) & 1U; }
void quor_port_pwr_set_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    (void)port;
    (void)pin;
    (void)pull;
}
void quor_port_exti_set_source(uint32_t line, uint32_t port) {
    if(line < 16) exti_source[line] = port;
}
uint32_t quor_port_exti_get_source(uint32_t line) { return line < 16 ? exti_source[line] : 0; }
void quor_port_exti_set_edges(uint32_t line, bool rising, bool falling) {
    (void)line;
    (void)rising;
    (void)falling;
}
void quor_port_exti_set_interrupt_mask(uint32_t line, bool unmasked) {
    (void)line;
    (void)unmasked;
}
bool quor_port_exti_interrupt_unmasked(uint32_t line) {
    (void)line;
    return false;
}
void quor_port_exti_set_event_mask(uint32_t line, bool unmasked) {
    (void)line;
    (void)unmasked;
}
bool quor_port_exti_rising_pending(uint32_t line) {
    (void)line;
    return false;
}
bool quor_port_exti_falling_pending(uint32_t line) {
    (void)line;
    return false;
}
void quor_port_exti_clear_rising(uint32_t line) { (void)line; }
void quor_port_exti_clear_falling(uint32_t line) { (void)line; }

// ---- U(S)ARTs: the log port on UART0, the others absent -------------------------------------

void quor_port_usart_clock(uint32_t id, bool enable) {
    (void)id;
    (void)enable;
}
uint32_t quor_port_usart_kernel_clock(uint32_t id) {
    (void)id;
    return system_clock_hz;
}
void quor_port_usart_set_frame(uint32_t id, const QuorPortUsartFrame* frame) {
    if(id < 6) frames[id] = *frame;
    if(id == kLogUsart) reg32(kUart0 + kUartBaudDiv) = 16; // the emulated line ignores the rate
}
void quor_port_usart_get_frame(uint32_t id, QuorPortUsartFrame* frame) { *frame = frames[id < 6 ? id : 0]; }
void quor_port_usart_enable(uint32_t id, bool enable, bool tx, bool rx) {
    if(id >= 6) return;
    usart_on[id] = enable;
    if(id == kLogUsart) reg32(kUart0 + kUartCtrl) = enable ? (tx ? kUartCtrlTx : 0) | (rx ? kUartCtrlRx : 0) : 0;
}
void quor_port_usart_set_flow_control(uint32_t id, bool rts, bool cts) {
    (void)id;
    (void)rts;
    (void)cts;
}
bool quor_port_usart_ready(uint32_t id) {
    (void)id;
    return true;
}
bool quor_port_usart_is_enabled(uint32_t id) { return id < 6 && usart_on[id]; }
bool quor_port_usart_tx_room(uint32_t id) {
    return id != kLogUsart || !(reg32(kUart0 + kUartState) & kUartStateTxFull);
}
void quor_port_usart_tx_write(uint32_t id, uint8_t byte) {
    if(id == kLogUsart) reg32(kUart0 + kUartData) = byte;
}
bool quor_port_usart_tx_complete(uint32_t id) { return quor_port_usart_tx_room(id); }
bool quor_port_usart_rx_not_empty(uint32_t id) {
    return id == kLogUsart && (reg32(kUart0 + kUartState) & kUartStateRxFull);
}
uint8_t quor_port_usart_rx_read(uint32_t id) { return id == kLogUsart ? (uint8_t)reg32(kUart0 + kUartData) : 0; }
uint32_t quor_port_usart_errors(uint32_t id) {
    (void)id;
    return 0;
}
void quor_port_usart_clear_errors(uint32_t id, uint32_t errors) {
    (void)id;
    (void)errors;
}
void quor_port_usart_rx_flush(uint32_t id) {
    while(quor_port_usart_rx_not_empty(id)) (void)quor_port_usart_rx_read(id);
}
void quor_port_usart_set_interrupts(uint32_t id, bool rx_not_empty, bool errors) {
    (void)id;
    (void)rx_not_empty;
    (void)errors;
}
void quor_port_usart_auto_baud_start(uint32_t id, uint32_t mode) {
    (void)id;
    (void)mode;
}
void quor_port_usart_auto_baud_stop(uint32_t id) { (void)id; }
bool quor_port_usart_auto_baud_done(uint32_t id) {
    (void)id;
    return true;
}
bool quor_port_usart_auto_baud_error(uint32_t id) {
    (void)id;
    return false;
}

// ---- SD/MMC: no card on this board ------------------------------------------------------------

void quor_port_sdmmc_kernel_clock_select(void) {}
void quor_port_sdmmc_init(const QuorPortSdmmcInit* init) { sdmmc_init = *init; }
uint16_t quor_port_sdmmc_get_clock_div(void) { return sdmmc_init.clock_div; }
uint8_t quor_port_sdmmc_get_bus_width(void) { return sdmmc_init.bus_width; }
void quor_port_sdmmc_set_ddr(bool enable) { sdmmc_ddr = enable; }
bool quor_port_sdmmc_get_ddr(void) { return sdmmc_ddr; }
void quor_port_sdmmc_power_on(void) { sdmmc_power = true; }
void quor_port_sdmmc_power_off(void) { sdmmc_power = false; }
bool quor_port_sdmmc_power_is_on(void) { return sdmmc_power; }
uint32_t quor_port_sdmmc_command(uint32_t index, uint32_t argument, QuorPortSdmmcResponse response,
                                 uint32_t options) {
    (void)index;
    (void)argument;
    (void)options;
    return response == QuorPortSdmmcResponseNone ? 0U : (uint32_t)QuorPortSdmmcErrorCmdRspTimeout;
}
uint32_t quor_port_sdmmc_get_response(uint32_t word) {
    (void)word;
    return 0;
}
void quor_port_sdmmc_clear_transfer_mark(void) {}
void quor_port_sdmmc_config_data(const QuorPortSdmmcData* data) { (void)data; }
void quor_port_sdmmc_data_reset(void) {}
uint32_t quor_port_sdmmc_read_fifo(void) { return 0; }
void quor_port_sdmmc_fifo_reset(void) {}
void quor_port_sdmmc_dma_start(void* buffer) { (void)buffer; }
void quor_port_sdmmc_dma_stop(void) {}
uint32_t quor_port_sdmmc_get_flags(void) { return QuorPortSdmmcFlagDataTimeout; }
void quor_port_sdmmc_clear_flags(uint32_t flags) { (void)flags; }
void quor_port_sdmmc_irq_enable(uint32_t mask) { (void)mask; }
void quor_port_sdmmc_irq_disable(uint32_t mask) { (void)mask; }
}
