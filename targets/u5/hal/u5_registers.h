// STM32U5 peripheral registers the port programs, by the non-secure
// addresses and bit positions of the chip's reference manual. Only what
// the port uses is named.
#pragma once

#include <cm33_registers.h>

#include <cstdint>

namespace u5 {

using cm33::reg32;

// Reset and clock controller.
constexpr uintptr_t kRcc = 0x46020C00;
constexpr uintptr_t kRccCr = kRcc + 0x00;
constexpr uintptr_t kRccCfgr1 = kRcc + 0x1C;
constexpr uintptr_t kRccCfgr2 = kRcc + 0x20;
constexpr uintptr_t kRccCfgr3 = kRcc + 0x24;
constexpr uintptr_t kRccPll1Cfgr = kRcc + 0x28;
constexpr uintptr_t kRccPll1Divr = kRcc + 0x34;
constexpr uintptr_t kRccCier = kRcc + 0x50;
constexpr uintptr_t kRccCifr = kRcc + 0x54;
constexpr uintptr_t kRccCicr = kRcc + 0x58;
constexpr uintptr_t kRccCcipr1 = kRcc + 0xE0;
constexpr uintptr_t kRccCcipr2 = kRcc + 0xE4;
constexpr uintptr_t kRccCcipr3 = kRcc + 0xE8;
constexpr uintptr_t kRccBdcr = kRcc + 0xF0;
constexpr uint32_t kCrMsison = 1U << 0, kCrMsikon = 1U << 4, kCrMsikrdy = 1U << 5, kCrMsisrdy = 1U << 2;
constexpr uint32_t kCrHsion = 1U << 8, kCrHsirdy = 1U << 10, kCrHseon = 1U << 16, kCrHserdy = 1U << 17;
constexpr uint32_t kCrPll1on = 1U << 24, kCrPll1rdy = 1U << 25;
constexpr uint32_t kCifrCssf = 1U << 10;
constexpr uint32_t kBdcrLseon = 1U << 0, kBdcrLserdy = 1U << 1, kBdcrLsecsson = 1U << 5, kBdcrLsecssd = 1U << 6,
                   kBdcrLsesysen = 1U << 7, kBdcrRtcselMask = 3U << 8, kBdcrRtcselLse = 1U << 8,
                   kBdcrRtcen = 1U << 15;
// Enable and reset registers of the eight groups, in the order of the
// abstraction's bus groups: AHB1, AHB2 (1), AHB3, AHB2 (2), APB1 (1),
// APB1 (2), APB2, APB3.
constexpr uintptr_t kRccEnable[8] = {kRcc + 0x88, kRcc + 0x8C, kRcc + 0x94, kRcc + 0x90,
                                     kRcc + 0x9C, kRcc + 0xA0, kRcc + 0xA4, kRcc + 0xA8};
constexpr uintptr_t kRccReset[8] = {kRcc + 0x60, kRcc + 0x64, kRcc + 0x6C, kRcc + 0x68,
                                    kRcc + 0x74, kRcc + 0x78, kRcc + 0x7C, kRcc + 0x80};
constexpr uint32_t kAhb3EnrPwr = 1U << 2;
constexpr uint32_t kApb3EnrSyscfg = 1U << 1;

// Power controller.
constexpr uintptr_t kPwr = 0x46020800;
constexpr uintptr_t kPwrVosr = kPwr + 0x0C;
constexpr uintptr_t kPwrSvmcr = kPwr + 0x10;
constexpr uintptr_t kPwrDbpr = kPwr + 0x28;
constexpr uintptr_t kPwrUcpdr = kPwr + 0x2C;
constexpr uintptr_t kPwrApcr = kPwr + 0x4C;
constexpr uintptr_t kPwrPucra = kPwr + 0x50; // then PDCRA, PUCRB, ... 8 bytes a port
constexpr uint32_t kVosrBoostrdy = 1U << 14, kVosrVosrdy = 1U << 15, kVosrRange1 = 3U << 16,
                   kVosrBoosten = 1U << 18;
constexpr uint32_t kSvmcrIo2sv = 1U << 29;
constexpr uint32_t kDbprDbp = 1U << 0;

// System configuration controller.
constexpr uintptr_t kSyscfg = 0x46000400;
constexpr uintptr_t kSyscfgFpuimr = kSyscfg + 0x08;

// Flash interface and the instruction cache.
constexpr uintptr_t kFlash = 0x40022000;
constexpr uintptr_t kFlashAcr = kFlash + 0x00;
constexpr uint32_t kAcrLatencyMask = 0xFU, kAcrPrften = 1U << 8;
constexpr uintptr_t kIcache = 0x40030400;
constexpr uintptr_t kIcacheCr = kIcache + 0x00;
constexpr uint32_t kIcacheCrEn = 1U << 0, kIcacheCrWaysel = 1U << 2;

// Debug support: keep the debug link in stop and standby.
constexpr uintptr_t kDbgmcuCr = 0xE0044004;
constexpr uint32_t kDbgmcuStop = 1U << 1, kDbgmcuStandby = 1U << 2;

// Random number generator.
constexpr uintptr_t kRng = 0x420C0800;
constexpr uintptr_t kRngCr = kRng + 0x00, kRngSr = kRng + 0x04, kRngDr = kRng + 0x08;
constexpr uint32_t kRngCrEn = 1U << 2;
constexpr uint32_t kRngSrDrdy = 1U << 0, kRngSrCecs = 1U << 1, kRngSrSecs = 1U << 2, kRngSrCeis = 1U << 5,
                   kRngSrSeis = 1U << 6;

// Device information: the 96-bit unique id.
constexpr uintptr_t kUid = 0x0BFA0700;

// GPIO ports A..J, external interrupt controller.
constexpr uintptr_t kGpioA = 0x42020000;
constexpr uintptr_t kGpioStride = 0x400;
constexpr uintptr_t kGpioModer = 0x00, kGpioOtyper = 0x04, kGpioOspeedr = 0x08, kGpioPupdr = 0x0C,
                    kGpioIdr = 0x10, kGpioBsrr = 0x18, kGpioAfrl = 0x20;
constexpr uintptr_t kExti = 0x46022000;
constexpr uintptr_t kExtiRtsr1 = kExti + 0x00, kExtiFtsr1 = kExti + 0x04, kExtiRpr1 = kExti + 0x0C,
                    kExtiFpr1 = kExti + 0x10, kExtiExticr1 = kExti + 0x60, kExtiImr1 = kExti + 0x80,
                    kExtiEmr1 = kExti + 0x84;

// Real-time clock and the tamper block's backup registers.
constexpr uintptr_t kRtc = 0x46007800;
constexpr uintptr_t kRtcTr = kRtc + 0x00, kRtcDr = kRtc + 0x04, kRtcSsr = kRtc + 0x08, kRtcIcsr = kRtc + 0x0C,
                    kRtcPrer = kRtc + 0x10, kRtcWpr = kRtc + 0x24, kRtcShiftr = kRtc + 0x2C;
constexpr uint32_t kIcsrRsf = 1U << 5, kIcsrInitf = 1U << 6, kIcsrInit = 1U << 7;
constexpr uintptr_t kTampBkp0r = 0x46007C00 + 0x100;

// Backup SRAM (2 KB).
constexpr uintptr_t kBkpSram = 0x40036400;

// U(S)ARTs in the order of the abstraction's serial ids.
constexpr uintptr_t kUsart[6] = {0x40013800, 0x40004400, 0x40004800, 0x40004C00, 0x40005000, 0x40006400};
constexpr uintptr_t kUsartCr1 = 0x00, kUsartCr2 = 0x04, kUsartCr3 = 0x08, kUsartBrr = 0x0C, kUsartRqr = 0x18,
                    kUsartIsr = 0x1C, kUsartIcr = 0x20, kUsartRdr = 0x24, kUsartTdr = 0x28, kUsartPresc = 0x2C;

// SD/MMC host 1.
constexpr uintptr_t kSdmmc1 = 0x420C8000;
constexpr uintptr_t kSdPower = 0x00, kSdClkcr = 0x04, kSdArgr = 0x08, kSdCmdr = 0x0C, kSdRespcmdr = 0x10,
                    kSdResp1 = 0x14, kSdDtimer = 0x24, kSdDlenr = 0x28, kSdDctrl = 0x2C, kSdStar = 0x34,
                    kSdIcr = 0x38, kSdMaskr = 0x3C, kSdIdmactrlr = 0x50, kSdIdmabase = 0x58, kSdFifor = 0x80;

// General-purpose DMA 1: sixteen channels of 0x80 bytes from 0x50.
constexpr uintptr_t kGpdma1 = 0x40020000;

// SPI1 (APB2), SPI2 (APB1).
constexpr uintptr_t kSpi1 = 0x40013000;
constexpr uintptr_t kSpi2 = 0x40003800;
constexpr uintptr_t kSpiTxdr = 0x20;

// OCTOSPI1 (AHB2).
constexpr uintptr_t kOctospi1 = 0x420D1400;
constexpr uintptr_t kOspiDr = 0x50;

// TIM2 (APB1, 32-bit), TIM15 (APB2, 16-bit with repetition counter and
// break/dead-time register).
constexpr uintptr_t kTim2 = 0x40000000;
constexpr uintptr_t kTim15 = 0x40014000;

// I2C1, I2C2, I2C3 (SRD), I2C4, in the order of the interface's numbers.
constexpr uintptr_t kI2c[4] = {0x40005400, 0x40005800, 0x46002800, 0x40008400};

// USB Type-C / Power Delivery 1 (APB1).
constexpr uintptr_t kUcpd1 = 0x4000DC00;

// Serial audio interface 1 (APB2).
constexpr uintptr_t kSai1 = 0x40015400;

// USB OTG high-speed core (AHB2) and the system configuration controller's
// register for its PHY.
constexpr uintptr_t kOtgHs = 0x42040000;
constexpr uintptr_t kSyscfgOtghsphycr = kSyscfg + 0x74;

} // namespace u5

// The system clock as the clock set-up last recorded it.
extern uint32_t u5_system_clock;
