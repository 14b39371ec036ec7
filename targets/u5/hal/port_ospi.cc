// STM32U5 port: OCTOSPI1 in indirect write mode: data lines and clock
// divider (written only while the peripheral is off), the data length of
// each transfer (DLR), the FIFO written by the processor or by DMA on its
// threshold request, the transfer-complete and busy flags.
//
// Without instruction and address phases an indirect write starts when its
// first byte reaches the FIFO, which is how the interface's transfers begin.
// The FIFO threshold is one byte, so "room" and the DMA request both mean
// room for one more byte. OCTOSPI1 reaches its pins through the I/O manager,
// which routes port 1 to OCTOSPI1 from reset; it is left as it is.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's OCTOSPI model stands behind the same
// interface, where the front display driver is tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_ospi.h>

using namespace u5;

namespace {

constexpr uintptr_t kCr = 0x000, kDcr1 = 0x008, kDcr2 = 0x00C, kSr = 0x020, kFcr = 0x024, kDlr = 0x040,
                    kCcr = 0x100, kTcr = 0x108;
constexpr uint32_t kCrEn = 1U << 0, kCrDmaen = 1U << 2, kCrFthresMask = 0x1FU << 8, kCrFmodeMask = 3U << 28;
constexpr uint32_t kDcr1DevsizeShift = 16;
constexpr uint32_t kCcrImodeShift = 0, kCcrAdmodeShift = 8, kCcrDmodeShift = 24;
constexpr uint32_t kSrTcf = 1U << 1, kSrFtf = 1U << 2, kSrBusy = 1U << 5;
constexpr uint32_t kFcrAll = 0x1BU; // CTEF, CTCF, CSMF, CTOF
constexpr uint32_t kDummyCycles = 8;

uintptr_t reg(uintptr_t offset) { return kOctospi1 + offset; }

// Phase mode by line count: 1, 2, 4, 8 lines.
uint32_t line_mode(uint8_t lines) { return lines >= 8 ? 4U : lines >= 4 ? 3U : lines >= 2 ? 2U : 1U; }

} // namespace

extern "C" {

void quor_port_ospi_configure(const QuorPortOspiConfig* c) {
    if(reg32(reg(kCr)) & kCrEn) return;
    // Indirect write (FMODE 0), FIFO threshold one byte (FTHRES 0).
    reg32(reg(kCr)) &= ~(kCrFmodeMask | kCrFthresMask);
    // No address is sent; the largest device size keeps any from wrapping.
    reg32(reg(kDcr1)) = 31U << kDcr1DevsizeShift;
    uint32_t prescaler = c->clock_prescaler == 0 ? 1U : c->clock_prescaler > 256 ? 256U : c->clock_prescaler;
    reg32(reg(kDcr2)) = prescaler - 1U;
    uint32_t mode = line_mode(c->data_lines);
    reg32(reg(kCcr)) = (mode << kCcrDmodeShift) | (c->instruction_phase ? mode << kCcrImodeShift : 0U) |
                       (c->address_phase ? mode << kCcrAdmodeShift : 0U);
    reg32(reg(kTcr)) = c->dummy_phase ? kDummyCycles : 0U;
}

void quor_port_ospi_enable(bool enable) {
    if(enable)
        reg32(reg(kCr)) |= kCrEn;
    else
        reg32(reg(kCr)) &= ~kCrEn;
}

void quor_port_ospi_set_length(uint32_t bytes) { reg32(reg(kDlr)) = bytes ? bytes - 1U : 0U; }

void quor_port_ospi_set_dma(bool enable) {
    if(enable)
        reg32(reg(kCr)) |= kCrDmaen;
    else
        reg32(reg(kCr)) &= ~kCrDmaen;
}

bool quor_port_ospi_fifo_room(void) { return (reg32(reg(kSr)) & kSrFtf) != 0; }

// A byte access: a word written to DR would put four bytes in the FIFO.
void quor_port_ospi_write(uint8_t byte) { cm33::reg8(reg(kOspiDr)) = byte; }

bool quor_port_ospi_transfer_complete(void) { return (reg32(reg(kSr)) & kSrTcf) != 0; }
void quor_port_ospi_clear_flags(void) { reg32(reg(kFcr)) = kFcrAll; }
bool quor_port_ospi_busy(void) { return (reg32(reg(kSr)) & kSrBusy) != 0; }
}
