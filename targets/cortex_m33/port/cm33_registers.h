// Registers of the Cortex-M33 core (system control space), by address as
// the Armv8-M architecture defines them. Boards add their own peripherals.
#pragma once

#include <cstdint>

namespace cm33 {

inline volatile uint32_t& reg32(uintptr_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
inline volatile uint8_t& reg8(uintptr_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }

// System tick timer.
constexpr uintptr_t kSystCsr = 0xE000E010;
constexpr uintptr_t kSystRvr = 0xE000E014;
constexpr uintptr_t kSystCvr = 0xE000E018;
constexpr uint32_t kSystCsrEnable = 1U << 0;
constexpr uint32_t kSystCsrTickInt = 1U << 1;
constexpr uint32_t kSystCsrProcessorClock = 1U << 2;

// Interrupt controller: one bit (or byte, for priorities) per line.
constexpr uintptr_t kNvicIser = 0xE000E100;
constexpr uintptr_t kNvicIcer = 0xE000E180;
constexpr uintptr_t kNvicIspr = 0xE000E200;
constexpr uintptr_t kNvicIcpr = 0xE000E280;
constexpr uintptr_t kNvicIpr = 0xE000E400;
constexpr uintptr_t kNvicStir = 0xE000EF00;
constexpr uint32_t kNvicWords = 16;

// System control block.
constexpr uintptr_t kScbIcsr = 0xE000ED04;
constexpr uintptr_t kScbVtor = 0xE000ED08;
constexpr uintptr_t kScbAircr = 0xE000ED0C;
constexpr uintptr_t kScbShpr = 0xE000ED18; // byte per system exception, from MemManage (4)
constexpr uintptr_t kScbShcsr = 0xE000ED24;
constexpr uintptr_t kScbCfsr = 0xE000ED28;
constexpr uintptr_t kScbHfsr = 0xE000ED2C;
constexpr uintptr_t kScbMmfar = 0xE000ED34;
constexpr uintptr_t kScbBfar = 0xE000ED38;
constexpr uintptr_t kScbCpacr = 0xE000ED88;
constexpr uint32_t kAircrVectKey = 0x05FAU << 16;
constexpr uint32_t kAircrSysResetReq = 1U << 2;
constexpr uint32_t kAircrPriGroupMask = 7U << 8;
constexpr uint32_t kShcsrMemFaultEna = 1U << 16;
constexpr uint32_t kShcsrBusFaultEna = 1U << 17;
constexpr uint32_t kShcsrUsgFaultEna = 1U << 18;
constexpr uint32_t kCpacrFpuFull = 0xFU << 20; // CP10 and CP11

// Memory protection unit.
constexpr uintptr_t kMpuCtrl = 0xE000ED94;
constexpr uintptr_t kMpuRnr = 0xE000ED98;
constexpr uintptr_t kMpuRbar = 0xE000ED9C;
constexpr uintptr_t kMpuRlar = 0xE000EDA0;
constexpr uintptr_t kMpuMair0 = 0xE000EDC0;
constexpr uint32_t kMpuCtrlEnable = 1U << 0;
constexpr uint32_t kMpuCtrlPrivDefEna = 1U << 2;

// Debug: halting status, exception and monitor control, cycle counter.
constexpr uintptr_t kDhcsr = 0xE000EDF0;
constexpr uintptr_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDemcrTrcEna = 1U << 24;
constexpr uint32_t kDemcrMonEn = 1U << 16;
constexpr uintptr_t kDwtCtrl = 0xE0001000;
constexpr uintptr_t kDwtCyccnt = 0xE0001004;
constexpr uint32_t kDwtCtrlCycCntEna = 1U << 0;

} // namespace cm33

extern "C" {
// The system tick counting 1 ms periods of a `clock_hz` processor clock.
void cm33_systick_start(uint32_t clock_hz, bool interrupt);
// Processor system reset request.
[[noreturn]] void cm33_system_reset(void);
// The common part of leaving this image: interrupts off and cleared, tick
// stopped, vector table, main stack and entry of the image at
// `vector_table`. Boards undo their own set-up before calling it.
[[noreturn]] void cm33_enter_image(uint32_t vector_table);
}
