// STM32U5 port: SPI1 and SPI2 as transmitting masters: the frame format
// (CFG1, CFG2, written only while the peripheral is off), an endless
// transfer (TSIZE 0) started by CSTART, the transmit FIFO and its
// transmission-complete flag, and the transmit DMA request.
//
// A frame is written with an access of its own width: a 32-bit write of
// 8-bit frames would be taken as four frames (data packing). With software
// slave select a master keeps SSI high, or it faults as if another master
// drove the bus; a master keeps its pins driven while disabled (AFCNTR), so
// the clock rests at its idle level between transfers.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's SPI models stand behind the same
// interface, where the display drivers are tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_spi.h>

using namespace u5;

namespace {

constexpr uintptr_t kCr1 = 0x00, kCr2 = 0x04, kCfg1 = 0x08, kCfg2 = 0x0C, kSr = 0x14, kIfcr = 0x18,
                    kCrcpoly = 0x40;
constexpr uint32_t kCr1Spe = 1U << 0, kCr1Cstart = 1U << 9, kCr1Csusp = 1U << 10, kCr1Ssi = 1U << 12;
constexpr uint32_t kCfg1DsizeMask = 0x1FU, kCfg1Txdmaen = 1U << 15, kCfg1CrcsizeShift = 16, kCfg1Crcen = 1U << 22,
                   kCfg1MbrShift = 28;
constexpr uint32_t kCfg2CommShift = 17, kCfg2Master = 1U << 22, kCfg2Lsbfrst = 1U << 23, kCfg2Cpha = 1U << 24,
                   kCfg2Cpol = 1U << 25, kCfg2Ssm = 1U << 26, kCfg2Afcntr = 1U << 31;
constexpr uint32_t kSrTxp = 1U << 1, kSrSusp = 1U << 11, kSrTxc = 1U << 12;
constexpr uint32_t kIfcrAll = 0x7FU << 3 | 1U << 11; // EOTC .. MODFC, SUSPC
constexpr uint32_t kSuspendPolls = 100000;

uintptr_t base(uint32_t spi) { return spi == QuorPortSpi1 ? kSpi1 : spi == QuorPortSpi2 ? kSpi2 : 0; }

} // namespace

extern "C" {

void quor_port_spi_configure(uint32_t spi, const QuorPortSpiConfig* c) {
    uintptr_t b = base(spi);
    if(!b || (reg32(b + kCr1) & kCr1Spe)) return;
    uint32_t bits = c->data_bits < 4 ? 4U : c->data_bits > 32 ? 32U : c->data_bits;
    // Baud rate divider 2^(MBR + 1).
    uint32_t mbr = 0;
    while(mbr < 7 && (2U << mbr) < c->prescaler) mbr++;
    uint32_t cfg1 = reg32(b + kCfg1) & kCfg1Txdmaen;
    cfg1 |= (bits - 1U) | (mbr << kCfg1MbrShift);
    if(c->crc) cfg1 |= kCfg1Crcen | ((bits - 1U) << kCfg1CrcsizeShift);
    reg32(b + kCfg1) = cfg1;
    if(c->crc) reg32(b + kCrcpoly) = c->crc_polynomial;
    uint32_t cfg2 = ((uint32_t)(c->direction & 3U) << kCfg2CommShift) | (c->lsb_first ? kCfg2Lsbfrst : 0U) |
                    (c->clock_phase_second_edge ? kCfg2Cpha : 0U) | (c->clock_polarity_high ? kCfg2Cpol : 0U) |
                    (c->software_nss ? kCfg2Ssm : 0U) | (c->master ? kCfg2Master | kCfg2Afcntr : 0U);
    reg32(b + kCfg2) = cfg2;
    reg32(b + kCr1) = (c->master && c->software_nss) ? kCr1Ssi : 0U;
    reg32(b + kCr2) = 0; // TSIZE 0: the transfer runs until suspended
}

void quor_port_spi_enable(uint32_t spi, bool enable) {
    uintptr_t b = base(spi);
    if(!b) return;
    if(enable) {
        reg32(b + kCr1) |= kCr1Spe;
        return;
    }
    // A running master transfer is suspended before the peripheral goes off.
    if(reg32(b + kCr1) & kCr1Cstart) {
        reg32(b + kCr1) |= kCr1Csusp;
        for(uint32_t i = 0; i < kSuspendPolls && !(reg32(b + kSr) & kSrSusp); i++) {
        }
    }
    reg32(b + kCr1) &= ~kCr1Spe;
    reg32(b + kIfcr) = kIfcrAll;
}

bool quor_port_spi_enabled(uint32_t spi) {
    uintptr_t b = base(spi);
    return b && (reg32(b + kCr1) & kCr1Spe);
}

void quor_port_spi_start(uint32_t spi) {
    uintptr_t b = base(spi);
    if(b) reg32(b + kCr1) |= kCr1Cstart;
}

bool quor_port_spi_tx_room(uint32_t spi) {
    uintptr_t b = base(spi);
    return b && (reg32(b + kSr) & kSrTxp);
}

void quor_port_spi_write(uint32_t spi, uint32_t frame) {
    uintptr_t b = base(spi);
    if(!b) return;
    uint32_t bits = (reg32(b + kCfg1) & kCfg1DsizeMask) + 1U;
    if(bits <= 8)
        cm33::reg8(b + kSpiTxdr) = (uint8_t)frame;
    else if(bits <= 16)
        *reinterpret_cast<volatile uint16_t*>(b + kSpiTxdr) = (uint16_t)frame;
    else
        reg32(b + kSpiTxdr) = frame;
}

bool quor_port_spi_tx_complete(uint32_t spi) {
    uintptr_t b = base(spi);
    return b && (reg32(b + kSr) & kSrTxc);
}

void quor_port_spi_clear_flags(uint32_t spi) {
    uintptr_t b = base(spi);
    if(b) reg32(b + kIfcr) = kIfcrAll;
}

void quor_port_spi_set_tx_dma(uint32_t spi, bool enable) {
    uintptr_t b = base(spi);
    if(!b) return;
    if(enable)
        reg32(b + kCfg1) |= kCfg1Txdmaen;
    else
        reg32(b + kCfg1) &= ~kCfg1Txdmaen;
}
}
