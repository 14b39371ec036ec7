// STM32U5 port: SDMMC1 at the level of the chip maker's command routines:
// controller set-up and power, one command with its response checked, the
// data path started by the command (CMDTRANS), the FIFO, the internal DMA
// in single-buffer mode, status flags and the interrupt mask. The command
// sequences and what is made of the answers are the SD/MMC driver's.
//
// Not checked here: no STM32U5 and no SD card model at register level exist
// on this machine (the simulated board's card answers behind the same
// interface, which is where the driver is tested).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_sdmmc.h>
#include <quor_hal/port/quor_port_sdmmc_status.h>

using namespace u5;

namespace {

constexpr uint32_t kPowerOn = 3U;
constexpr uint32_t kClkDivMask = 0x3FFU, kClkPwrsav = 1U << 12, kClkWidbusShift = 14, kClkNegedge = 1U << 16,
                   kClkHwfc = 1U << 17, kClkDdr = 1U << 18;
constexpr uint32_t kCmdTrans = 1U << 6, kCmdStop = 1U << 7, kCmdWaitrespShift = 8, kCmdCpsmen = 1U << 12;
constexpr uint32_t kDctrlDtdir = 1U << 1, kDctrlBlockShift = 4, kDctrlFiforst = 1U << 13;
constexpr uint32_t kIdmaEnable = 1U << 0;
constexpr uint32_t kCcipr2SdmmcselPll1P = 1U << 14;
constexpr uint32_t kCommandFlags = QuorPortSdmmcFlagCmdCrcFail | QuorPortSdmmcFlagCmdTimeout |
                                   QuorPortSdmmcFlagCmdRespEnd | QuorPortSdmmcFlagCmdSent |
                                   QuorPortSdmmcFlagBusyD0End;
// A command that sees neither a response nor the controller's own time-out
// in this many polls finds a controller without its clock.
constexpr uint32_t kCommandPolls = 10000000U;

uintptr_t sd(uintptr_t offset) { return kSdmmc1 + offset; }

bool wait_flags(uint32_t flags) {
    for(uint32_t i = 0; i < kCommandPolls; i++)
        if(reg32(sd(kSdStar)) & flags) return true;
    return false;
}

} // namespace

extern "C" {

void quor_port_sdmmc_kernel_clock_select(void) { reg32(kRccCcipr2) |= kCcipr2SdmmcselPll1P; }

void quor_port_sdmmc_init(const QuorPortSdmmcInit* init) {
    uint32_t widbus = init->bus_width == 8 ? 2U : init->bus_width == 4 ? 1U : 0U;
    uint32_t ddr = reg32(sd(kSdClkcr)) & kClkDdr;
    reg32(sd(kSdClkcr)) = (init->clock_div & kClkDivMask) | (init->power_save ? kClkPwrsav : 0U) |
                          (widbus << kClkWidbusShift) | (init->clock_falling_edge ? kClkNegedge : 0U) |
                          (init->hardware_flow_control ? kClkHwfc : 0U) | ddr;
}

uint16_t quor_port_sdmmc_get_clock_div(void) { return (uint16_t)(reg32(sd(kSdClkcr)) & kClkDivMask); }

uint8_t quor_port_sdmmc_get_bus_width(void) {
    uint32_t widbus = (reg32(sd(kSdClkcr)) >> kClkWidbusShift) & 3U;
    return widbus == 2 ? 8 : widbus == 1 ? 4 : 1;
}

void quor_port_sdmmc_set_ddr(bool enable) {
    if(enable)
        reg32(sd(kSdClkcr)) |= kClkDdr;
    else
        reg32(sd(kSdClkcr)) &= ~kClkDdr;
}

bool quor_port_sdmmc_get_ddr(void) { return (reg32(sd(kSdClkcr)) & kClkDdr) != 0; }
void quor_port_sdmmc_power_on(void) { reg32(sd(kSdPower)) = kPowerOn; }
void quor_port_sdmmc_power_off(void) { reg32(sd(kSdPower)) = 0; }
bool quor_port_sdmmc_power_is_on(void) { return (reg32(sd(kSdPower)) & 3U) == kPowerOn; }

uint32_t quor_port_sdmmc_command(uint32_t index, uint32_t argument, QuorPortSdmmcResponse response,
                                 uint32_t options) {
    uint32_t waitresp = response == QuorPortSdmmcResponseNone ? 0U
                        : response == QuorPortSdmmcResponseR2 ? 3U
                        : response == QuorPortSdmmcResponseR3 ? 2U // short, no CRC
                                                              : 1U;
    reg32(sd(kSdIcr)) = kCommandFlags;
    reg32(sd(kSdArgr)) = argument;
    reg32(sd(kSdCmdr)) = (index & 0x3FU) | (waitresp << kCmdWaitrespShift) | kCmdCpsmen |
                         ((options & QuorPortSdmmcCommandTransfer) ? kCmdTrans : 0U) |
                         ((options & QuorPortSdmmcCommandStop) ? kCmdStop : 0U);
    if(response == QuorPortSdmmcResponseNone) {
        bool sent = wait_flags(QuorPortSdmmcFlagCmdSent);
        reg32(sd(kSdIcr)) = kCommandFlags;
        return sent ? 0U : (uint32_t)QuorPortSdmmcErrorTimeout;
    }
    if(!wait_flags(QuorPortSdmmcFlagCmdCrcFail | QuorPortSdmmcFlagCmdRespEnd | QuorPortSdmmcFlagCmdTimeout))
        return QuorPortSdmmcErrorTimeout;
    uint32_t star = reg32(sd(kSdStar));
    reg32(sd(kSdIcr)) = kCommandFlags;
    if(star & QuorPortSdmmcFlagCmdTimeout) return QuorPortSdmmcErrorCmdRspTimeout;
    // R3 carries no CRC; the failure flag means nothing for it.
    if((star & QuorPortSdmmcFlagCmdCrcFail) && response != QuorPortSdmmcResponseR3)
        return QuorPortSdmmcErrorCmdCrcFail;
    switch(response) {
    case QuorPortSdmmcResponseR1:
    case QuorPortSdmmcResponseR1b:
        if((reg32(sd(kSdRespcmdr)) & 0x3FU) != index) return QuorPortSdmmcErrorCmdCrcFail;
        return quor_port_sdmmc_r1_errors(reg32(sd(kSdResp1)));
    case QuorPortSdmmcResponseR6:
        return quor_port_sdmmc_r6_errors(reg32(sd(kSdResp1)));
    default:
        return 0;
    }
}

uint32_t quor_port_sdmmc_get_response(uint32_t word) { return word < 4 ? reg32(sd(kSdResp1 + 4 * word)) : 0U; }

void quor_port_sdmmc_clear_transfer_mark(void) { reg32(sd(kSdCmdr)) &= ~kCmdTrans; }

void quor_port_sdmmc_config_data(const QuorPortSdmmcData* data) {
    uint32_t block_bits = 0;
    while(block_bits < 14 && (1U << block_bits) < data->block_size) block_bits++;
    reg32(sd(kSdDtimer)) = data->timeout;
    reg32(sd(kSdDlenr)) = data->length;
    // Started by the command's transfer mark, not by DTEN.
    reg32(sd(kSdDctrl)) = (block_bits << kDctrlBlockShift) | (data->to_card ? 0U : kDctrlDtdir);
}

void quor_port_sdmmc_data_reset(void) {
    reg32(sd(kSdDlenr)) = 0;
    reg32(sd(kSdDctrl)) = 0;
}

uint32_t quor_port_sdmmc_read_fifo(void) { return reg32(sd(kSdFifor)); }

void quor_port_sdmmc_fifo_reset(void) {
    reg32(sd(kSdDctrl)) |= kDctrlFiforst;
    reg32(sd(kSdDctrl)) &= ~kDctrlFiforst;
}

void quor_port_sdmmc_dma_start(void* buffer) {
    reg32(sd(kSdIdmabase)) = reinterpret_cast<uint32_t>(buffer);
    reg32(sd(kSdIdmactrlr)) = kIdmaEnable;
}

void quor_port_sdmmc_dma_stop(void) { reg32(sd(kSdIdmactrlr)) = 0; }
uint32_t quor_port_sdmmc_get_flags(void) { return reg32(sd(kSdStar)); }
void quor_port_sdmmc_clear_flags(uint32_t flags) { reg32(sd(kSdIcr)) = flags & QUOR_PORT_SDMMC_STATIC_FLAGS; }
void quor_port_sdmmc_irq_enable(uint32_t mask) { reg32(sd(kSdMaskr)) |= mask; }
void quor_port_sdmmc_irq_disable(uint32_t mask) { reg32(sd(kSdMaskr)) &= ~mask; }
}
