// STM32U5 port: clocks and resets, the cycle counter, caches, memory, the
// random generator, the unique id, clock security, reset and leaving the
// image, as register sequences of the chip's reference manual.
//
// No behaviour of this file can be checked here: there is no STM32U5 and
// no model of its registers on this machine. It is kept to the sequences
// the hardware abstraction asks for, without retries or diagnostics, and it
// compiles and links into the update-stage image; the first run on a board
// is its test.
#include "u5_registers.h"

#include <quor_hal/port/quor_port.h>
#include <quor_hal/port/quor_port_cortex.h>

#include <cstring>

using namespace u5;
using cm33::kDemcr;
using cm33::kDemcrMonEn;
using cm33::kDemcrTrcEna;
using cm33::kDwtCtrl;
using cm33::kDwtCtrlCycCntEna;
using cm33::kDwtCyccnt;

namespace {

void set_bits(uintptr_t reg, uint32_t bits) { reg32(reg) |= bits; }
void clear_bits(uintptr_t reg, uint32_t bits) { reg32(reg) &= ~bits; }
void wait_set(uintptr_t reg, uint32_t bits) {
    while((reg32(reg) & bits) != bits) {
    }
}

} // namespace

uint32_t u5_system_clock = 4000000U;

extern "C" {

extern uint8_t __heap_start[];
extern uint8_t __heap_end[];

// ---- processor -----------------------------------------------------------------------

uint32_t quor_port_cycle_counter(void) { return reg32(kDwtCyccnt); }

void quor_port_cycle_counter_start(void) {
    set_bits(kDemcr, kDemcrTrcEna | kDemcrMonEn);
    reg32(kDwtCyccnt) = 0;
    set_bits(kDwtCtrl, kDwtCtrlCycCntEna);
}

// The cycle counter runs at the core clock itself; the peripherals' kernel
// clocks (all bus prescalers 1) follow the recorded value.
void quor_port_set_system_clock(uint32_t hz) { u5_system_clock = hz; }

void quor_port_systick_start(uint32_t core_hz, bool interrupt) { cm33_systick_start(core_hz, interrupt); }

void quor_port_system_reset(void) { cm33_system_reset(); }

void quor_port_debug_keepalive(bool enable) {
    if(enable)
        set_bits(kDbgmcuCr, kDbgmcuStop | kDbgmcuStandby);
    else
        clear_bits(kDbgmcuCr, kDbgmcuStop | kDbgmcuStandby);
}

void quor_port_fpu_exceptions_mask(void) { reg32(kSyscfgFpuimr) = 0; }

void quor_port_cache_init(void) {
    set_bits(kFlashAcr, kAcrPrften);
    // WAYSEL clear: direct mapped.
    reg32(kIcacheCr) = (reg32(kIcacheCr) & ~kIcacheCrWaysel) | kIcacheCrEn;
}

// ---- clock tree ---------------------------------------------------------------------------

void quor_port_clock_reset(void) {
    set_bits(kRccCr, kCrMsison);
    wait_set(kRccCr, kCrMsisrdy);
    reg32(kRccCfgr1) = 0; // system clock from MSIS
    reg32(kRccCfgr2) = 0;
    reg32(kRccCfgr3) = 0;
    clear_bits(kRccCr, kCrHseon | kCrHsion | kCrPll1on | (1U << 26) | (1U << 28)); // PLL2, PLL3 too
    reg32(kRccPll1Cfgr) = 0;
    reg32(kRccCier) = 0;
    reg32(kRccCicr) = 0xFFFFFFFFU;
}

void quor_port_clock_init_160mhz(void) {
    set_bits(kRccEnable[7], kApb3EnrSyscfg);
    set_bits(kRccEnable[2], kAhb3EnrPwr);
    set_bits(kPwrSvmcr, kSvmcrIo2sv);
    // Crystal first: the voltage booster needs PLL1's input running.
    set_bits(kRccCr, kCrHseon);
    wait_set(kRccCr, kCrHserdy);
    // PLL1 from HSE, input range 8-16 MHz, M = 1, P and R outputs.
    reg32(kRccPll1Cfgr) = 3U | (1U << 2) | (0U << 8) | (1U << 16) | (1U << 18);
    reg32(kPwrVosr) = kVosrRange1 | kVosrBoosten;
    wait_set(kPwrVosr, kVosrVosrdy | kVosrBoostrdy);
    reg32(kFlashAcr) = (reg32(kFlashAcr) & ~kAcrLatencyMask) | 4U;
    while((reg32(kFlashAcr) & kAcrLatencyMask) != 4U) {
    }
    // The 32.768 kHz crystal at its lowest drive, usable by the system.
    set_bits(kPwrDbpr, kDbprDbp);
    reg32(kRccBdcr) = (reg32(kRccBdcr) & ~(3U << 3)) | kBdcrLseon | kBdcrLsesysen;
    wait_set(kRccBdcr, kBdcrLserdy);
    // N = 10, P = 1, R = 1: 160 MHz.
    reg32(kRccPll1Divr) = (10U - 1U) | (0U << 9) | (1U << 16) | (0U << 24);
    set_bits(kRccCr, kCrPll1on);
    wait_set(kRccCr, kCrPll1rdy);
    reg32(kRccCfgr2) = (reg32(kRccCfgr2) & ~0xFU) | 0x8U; // AHB / 2 for the switch
    reg32(kRccCfgr1) = (reg32(kRccCfgr1) & ~3U) | 3U;
    while(((reg32(kRccCfgr1) >> 2) & 3U) != 3U) {
    }
    for(int i = 0; i < 80; i++) __asm volatile("nop");
    reg32(kRccCfgr2) &= ~0x777FU; // AHB, APB1, APB2 / 1
    reg32(kRccCfgr3) &= ~0x70U; // APB3 / 1
    set_bits(kRccCr, kCrHsion | kCrMsikon);
    wait_set(kRccCr, kCrHsirdy | kCrMsikrdy);
}

// ---- clock and reset controller -------------------------------------------------------------

void quor_port_rcc_set_enable(uint32_t group, uint32_t mask, bool enable) {
    if(group >= 8) return;
    if(enable)
        set_bits(kRccEnable[group], mask);
    else
        clear_bits(kRccEnable[group], mask);
}

bool quor_port_rcc_get_enable(uint32_t group, uint32_t mask) {
    return group < 8 && (reg32(kRccEnable[group]) & mask) == mask;
}

void quor_port_rcc_set_reset(uint32_t group, uint32_t mask, bool asserted) {
    if(group >= 8) return;
    if(asserted)
        set_bits(kRccReset[group], mask);
    else
        clear_bits(kRccReset[group], mask);
}

bool quor_port_clock_security_hse_fired(void) { return (reg32(kRccCifr) & kCifrCssf) != 0; }
void quor_port_clock_security_hse_clear(void) { reg32(kRccCicr) = kCifrCssf; }
bool quor_port_clock_security_lse_fired(void) { return (reg32(kRccBdcr) & kBdcrLsecssd) != 0; }
void quor_port_clock_security_lse_enable(bool enable) {
    set_bits(kPwrDbpr, kDbprDbp);
    if(enable)
        set_bits(kRccBdcr, kBdcrLsecsson);
    else
        clear_bits(kRccBdcr, kBdcrLsecsson);
}
bool quor_port_clock_lse_ready(void) { return (reg32(kRccBdcr) & kBdcrLserdy) != 0; }

// ---- memory ---------------------------------------------------------------------------------

void quor_port_memory_region(uint8_t** start, size_t* size) {
    *start = __heap_start;
    *size = (size_t)(__heap_end - __heap_start);
}

uint8_t* quor_port_backup_sram(void) { return reinterpret_cast<uint8_t*>(kBkpSram); }

// The processor's own address: a pointer is 32 bits here.
uint32_t quor_port_device_address(const void* object) { return (uint32_t)reinterpret_cast<uintptr_t>(object); }

void quor_port_unique_id(uint8_t uid[12]) {
    for(int i = 0; i < 3; i++) {
        uint32_t w = reg32(kUid + 4 * i);
        std::memcpy(uid + 4 * i, &w, 4);
    }
}

void quor_port_read_device_memory(uint32_t address, void* out, size_t size) {
    auto* dst = static_cast<uint8_t*>(out);
    const volatile uint8_t* src = reinterpret_cast<const volatile uint8_t*>(address);
    for(size_t i = 0; i < size; i++) dst[i] = src[i];
}

uint32_t quor_port_random(void) {
    // The generator's kernel clock is the 48 MHz internal oscillator.
    constexpr uint32_t kCrHsi48on = 1U << 12, kCrHsi48rdy = 1U << 13;
    if(!(reg32(kRccCr) & kCrHsi48rdy)) {
        set_bits(kRccCr, kCrHsi48on);
        wait_set(kRccCr, kCrHsi48rdy);
    }
    set_bits(kRngCr, kRngCrEn);
    uint32_t value;
    for(;;) {
        uint32_t sr = reg32(kRngSr);
        if(sr & (kRngSrSeis | kRngSrSecs)) {
            // Seed error: clear it and throw away the next twelve values.
            clear_bits(kRngSr, kRngSrSeis);
            for(int i = 0; i < 12; i++) {
                uint32_t discarded = reg32(kRngDr);
                (void)discarded;
            }
            continue;
        }
        if(sr & (kRngSrCeis | kRngSrCecs)) clear_bits(kRngSr, kRngSrCeis);
        if(sr & kRngSrDrdy) {
            value = reg32(kRngDr);
            break;
        }
    }
    clear_bits(kRngCr, kRngCrEn);
    return value;
}

// ---- leaving the image -------------------------------------------------------------------------

void quor_port_jump(uint32_t vector_table) {
    // USB Type-C dead-battery pull-downs back to their reset behaviour,
    // the instruction cache off, then the common part.
    reg32(kPwrUcpdr) = 0;
    clear_bits(kIcacheCr, kIcacheCrEn);
    cm33_enter_image(vector_table);
}
}
