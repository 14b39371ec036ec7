// STM32U5 port: UCPD1, the USB Type-C / Power Delivery port, at register
// level: clocking and the ordered sets to receive (CFGR1, written while the
// peripheral is off), the dead-battery pull-downs released (PWR UCPDR), the
// CC detectors in sink mode, status, interrupt mask and clear registers,
// the CC voltage states, the PHY's line and receiver, messages moved by
// GPDMA1 between the data registers and the driver's buffers, Hard Reset.
//
// Clocking from the peripheral bus clock (the system clock): divided to at
// most 12 MHz, a half-bit clock near 600 kHz (the 300 kbit/s BMC rate), a
// transition window of ten half-bits (about 17 us, over the 12 us minimum)
// and an inter-frame gap clock near 1 MHz. CR writes never repeat the
// self-clearing TXSEND and TXHRST bits.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's UCPD model stands behind the same
// interface, where the power service's USB PD sink is tested). The GPDMA1
// request lines (ucpd1_tx 88, ucpd1_rx 89) are those of the chip's request
// table; the clocking values follow the reference manual's recommendations
// and have not met a real source.
#include "u5_dma.h"
#include "u5_registers.h"

#include <quor_hal/port/quor_port_ucpd.h>

using namespace u5;

namespace {

constexpr uintptr_t kCfgr1 = 0x00, kCr = 0x0C, kImr = 0x10, kSr = 0x14, kIcr = 0x18, kTxOrdsetr = 0x1C,
                    kTxPayszr = 0x20, kTxdr = 0x24, kRxOrdsetr = 0x28, kRxdr = 0x30;
constexpr uint32_t kCfgr1IfrgapShift = 6, kCfgr1TranswinShift = 11, kCfgr1PscShift = 17,
                   kCfgr1RxordsetenShift = 20, kCfgr1Txdmaen = 1U << 29, kCfgr1Rxdmaen = 1U << 30,
                   kCfgr1Ucpden = 1U << 31;
constexpr uint32_t kCrTxmodeMask = 3U, kCrTxsend = 1U << 2, kCrTxhrst = 1U << 3, kCrPhyrxen = 1U << 5,
                   kCrPhyccsel = 1U << 6, kCrAnasubmodeMask = 3U << 7, kCrAnamode = 1U << 9,
                   kCrCcenableBoth = 3U << 10;
// The flags ICR clears: TXMSGDISC .. TXUND, RXORDDET .. RXMSGEND, TYPECEVT1
// and 2, FRSEVT.
constexpr uint32_t kIcrMask = 0x7EU | 0x1E00U | 0xC000U | 1U << 20;
constexpr uint32_t kPwrUcpdrDbdis = 1U << 0;
constexpr uint32_t kRequestTx = 88, kRequestRx = 89;
// SOP: Sync-1 three times, then Sync-2, the first K-code in the low bits.
constexpr uint32_t kOrderedSetSop = 0x18U | 0x18U << 5 | 0x18U << 10 | 0x11U << 15;

uintptr_t reg(uintptr_t offset) { return kUcpd1 + offset; }

void cr_update(uint32_t clear, uint32_t set) {
    reg32(reg(kCr)) = (reg32(reg(kCr)) & ~(clear | kCrTxsend | kCrTxhrst)) | set;
}

uint32_t address_of(const void* p) { return (uint32_t)reinterpret_cast<uintptr_t>(p); }

} // namespace

extern "C" {

void quor_port_ucpd_init(uint32_t rx_ordered_sets) {
    uint32_t psc = 0;
    while(psc < 4 && (u5_system_clock >> psc) > 12000000U) psc++;
    uint32_t clock = u5_system_clock >> psc;
    uint32_t hbit = (clock + 300000U) / 600000U;
    uint32_t ifrgap = (clock + 500000U) / 1000000U;
    hbit = hbit < 1 ? 1 : hbit > 64 ? 64 : hbit;
    ifrgap = ifrgap < 2 ? 2 : ifrgap > 32 ? 32 : ifrgap;
    uint32_t cfgr1 = (hbit - 1U) | ((ifrgap - 1U) << kCfgr1IfrgapShift) | (9U << kCfgr1TranswinShift) |
                     (psc << kCfgr1PscShift) | ((rx_ordered_sets & 0x1FFU) << kCfgr1RxordsetenShift) |
                     kCfgr1Txdmaen | kCfgr1Rxdmaen;
    reg32(reg(kCfgr1)) = cfgr1;
    reg32(reg(kCfgr1)) = cfgr1 | kCfgr1Ucpden;
}

void quor_port_ucpd_dead_battery_disable(void) { reg32(kPwrUcpdr) |= kPwrUcpdrDbdis; }

void quor_port_ucpd_sink_enable(void) {
    cr_update(kCrAnasubmodeMask | kCrAnamode | kCrCcenableBoth, kCrAnamode | kCrCcenableBoth);
}

void quor_port_ucpd_set_interrupts(uint32_t mask) { reg32(reg(kImr)) = mask; }
uint32_t quor_port_ucpd_interrupts(void) { return reg32(reg(kImr)); }
uint32_t quor_port_ucpd_status(void) { return reg32(reg(kSr)) & 0xFFFFU; }
void quor_port_ucpd_clear(uint32_t flags) { reg32(reg(kIcr)) = flags & kIcrMask; }

uint8_t quor_port_ucpd_cc_state(uint8_t line) {
    if(line != 1 && line != 2) return 0;
    return (uint8_t)((reg32(reg(kSr)) >> (16 + 2 * (line - 1))) & 3U);
}

void quor_port_ucpd_select_line(uint8_t line) { cr_update(kCrPhyccsel, line == 2 ? kCrPhyccsel : 0U); }
void quor_port_ucpd_rx_enable(bool enable) { cr_update(kCrPhyrxen, enable ? kCrPhyrxen : 0U); }
uint8_t quor_port_ucpd_rx_ordered_set(void) { return (uint8_t)(reg32(reg(kRxOrdsetr)) & 7U); }

void quor_port_ucpd_rx_dma_start(uint32_t channel, uint8_t* buffer, uint32_t size) {
    u5_dma_single(channel, kRequestRx, reg(kRxdr), address_of(buffer), size, false);
}

void quor_port_ucpd_rx_dma_stop(uint32_t channel) { u5_dma_stop(channel); }

void quor_port_ucpd_transmit(uint32_t channel, const uint8_t* buffer, uint32_t size, uint8_t ordered_set) {
    (void)ordered_set; // SOP is the only one the interface sends
    reg32(reg(kTxOrdsetr)) = kOrderedSetSop;
    reg32(reg(kTxPayszr)) = size & 0x3FFU;
    u5_dma_single(channel, kRequestTx, address_of(buffer), reg(kTxdr), size, true);
    cr_update(kCrTxmodeMask, kCrTxsend);
}

void quor_port_ucpd_send_hard_reset(void) { cr_update(0, kCrTxhrst); }
}
