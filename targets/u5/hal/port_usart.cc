// STM32U5 port: the six U(S)ARTs of the serial driver (USART1..3, UART4,
// UART5, USART6), without their FIFOs, at their reset kernel clock (the
// bus clock, equal to the system clock once all prescalers are 1).
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board models the lines behind the same
// interface).
#include "u5_registers.h"

#include <quor_hal/port/quor_port_usart.h>

using namespace u5;

namespace {

constexpr uint32_t kCr1Ue = 1U << 0, kCr1Re = 1U << 2, kCr1Te = 1U << 3, kCr1Rxneie = 1U << 5, kCr1Peie = 1U << 8,
                   kCr1Ps = 1U << 9, kCr1Pce = 1U << 10, kCr1M0 = 1U << 12, kCr1Over8 = 1U << 15,
                   kCr1M1 = 1U << 28;
constexpr uint32_t kCr2StopShift = 12, kCr2Abren = 1U << 20, kCr2AbrmodShift = 21;
constexpr uint32_t kCr3Eie = 1U << 0, kCr3Rtse = 1U << 8, kCr3Ctse = 1U << 9;
constexpr uint32_t kIsrRxne = 1U << 5, kIsrTc = 1U << 6, kIsrTxe = 1U << 7, kIsrAbre = 1U << 14,
                   kIsrAbrf = 1U << 15, kIsrTeack = 1U << 21, kIsrReack = 1U << 22, kIsrErrors = 0xFU;
constexpr uint32_t kRqrAbrrq = 1U << 0, kRqrRxfrq = 1U << 3;

// PRESC codes by divider: 1 2 4 6 8 10 12 16 32 64 128 256.
constexpr uint16_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
// CR2 STOP codes by half bits 1..4 (0.5, 1, 1.5, 2 stop bits).
constexpr uint32_t kStopCodes[] = {0, 1, 0, 3, 2};

bool want_tx[6], want_rx[6];

uintptr_t reg(uint32_t id, uintptr_t offset) { return kUsart[id % 6] + offset; }

} // namespace

extern "C" {

void quor_port_usart_clock(uint32_t id, bool enable) {
    // The bus clock is the abstraction's (quor_hal_bus_enable); the
    // kernel clock stays at its reset choice.
    (void)id;
    (void)enable;
}

uint32_t quor_port_usart_kernel_clock(uint32_t id) {
    (void)id;
    return u5_system_clock;
}

void quor_port_usart_set_frame(uint32_t id, const QuorPortUsartFrame* f) {
    uint32_t word = f->data_bits + (f->parity ? 1U : 0U);
    uint32_t cr1 = reg32(reg(id, kUsartCr1)) & ~(kCr1M0 | kCr1M1 | kCr1Pce | kCr1Ps | kCr1Over8);
    if(word == 9) cr1 |= kCr1M0;
    if(word == 7) cr1 |= kCr1M1;
    if(f->parity) cr1 |= kCr1Pce | (f->parity == 2 ? kCr1Ps : 0U);
    if(f->over8) cr1 |= kCr1Over8;
    reg32(reg(id, kUsartCr1)) = cr1;
    uint32_t stop = f->stop_bits <= 4 ? kStopCodes[f->stop_bits] : 0U;
    reg32(reg(id, kUsartCr2)) = (reg32(reg(id, kUsartCr2)) & ~(3U << kCr2StopShift)) | (stop << kCr2StopShift);
    uint32_t code = 0;
    for(uint32_t i = 0; i < sizeof kPrescalers / sizeof kPrescalers[0]; i++)
        if(kPrescalers[i] == f->prescaler) code = i;
    reg32(reg(id, kUsartPresc)) = code;
    reg32(reg(id, kUsartBrr)) = f->brr & 0xFFFFU;
}

void quor_port_usart_get_frame(uint32_t id, QuorPortUsartFrame* f) {
    uint32_t cr1 = reg32(reg(id, kUsartCr1));
    bool parity = cr1 & kCr1Pce;
    uint32_t word = (cr1 & kCr1M0) ? 9U : (cr1 & kCr1M1) ? 7U : 8U;
    f->data_bits = (uint8_t)(word - (parity ? 1U : 0U));
    f->parity = parity ? ((cr1 & kCr1Ps) ? 2 : 1) : 0;
    uint32_t stop = (reg32(reg(id, kUsartCr2)) >> kCr2StopShift) & 3U;
    static const uint8_t half_bits[] = {2, 1, 4, 3};
    f->stop_bits = half_bits[stop];
    f->over8 = (cr1 & kCr1Over8) ? 1 : 0;
    uint32_t code = reg32(reg(id, kUsartPresc)) & 0xFU;
    f->prescaler = code < 12 ? kPrescalers[code] : 256;
    f->brr = reg32(reg(id, kUsartBrr)) & 0xFFFFU;
}

void quor_port_usart_enable(uint32_t id, bool enable, bool tx, bool rx) {
    want_tx[id % 6] = enable && tx;
    want_rx[id % 6] = enable && rx;
    uint32_t cr1 = reg32(reg(id, kUsartCr1)) & ~(kCr1Ue | kCr1Te | kCr1Re);
    if(enable) cr1 |= kCr1Ue | (tx ? kCr1Te : 0U) | (rx ? kCr1Re : 0U);
    reg32(reg(id, kUsartCr1)) = cr1;
}

// RTSE and CTSE take only while the USART is off (the driver switches it
// off around the call).
void quor_port_usart_set_flow_control(uint32_t id, bool rts, bool cts) {
    uint32_t cr3 = reg32(reg(id, kUsartCr3)) & ~(kCr3Rtse | kCr3Ctse);
    reg32(reg(id, kUsartCr3)) = cr3 | (rts ? kCr3Rtse : 0U) | (cts ? kCr3Ctse : 0U);
}

bool quor_port_usart_ready(uint32_t id) {
    uint32_t isr = reg32(reg(id, kUsartIsr));
    return ((isr & kIsrTeack) != 0) == want_tx[id % 6] && ((isr & kIsrReack) != 0) == want_rx[id % 6];
}

bool quor_port_usart_is_enabled(uint32_t id) { return (reg32(reg(id, kUsartCr1)) & kCr1Ue) != 0; }
bool quor_port_usart_tx_room(uint32_t id) { return (reg32(reg(id, kUsartIsr)) & kIsrTxe) != 0; }
void quor_port_usart_tx_write(uint32_t id, uint8_t byte) { reg32(reg(id, kUsartTdr)) = byte; }
bool quor_port_usart_tx_complete(uint32_t id) { return (reg32(reg(id, kUsartIsr)) & kIsrTc) != 0; }
bool quor_port_usart_rx_not_empty(uint32_t id) { return (reg32(reg(id, kUsartIsr)) & kIsrRxne) != 0; }
uint8_t quor_port_usart_rx_read(uint32_t id) { return (uint8_t)reg32(reg(id, kUsartRdr)); }
// Error flags and their clear bits share positions with the interface's.
uint32_t quor_port_usart_errors(uint32_t id) { return reg32(reg(id, kUsartIsr)) & kIsrErrors; }
void quor_port_usart_clear_errors(uint32_t id, uint32_t errors) { reg32(reg(id, kUsartIcr)) = errors & kIsrErrors; }
void quor_port_usart_rx_flush(uint32_t id) { reg32(reg(id, kUsartRqr)) = kRqrRxfrq; }

void quor_port_usart_set_interrupts(uint32_t id, bool rx_not_empty, bool errors) {
    uint32_t cr1 = reg32(reg(id, kUsartCr1)) & ~(kCr1Rxneie | kCr1Peie);
    if(rx_not_empty) cr1 |= kCr1Rxneie;
    if(errors) cr1 |= kCr1Peie;
    reg32(reg(id, kUsartCr1)) = cr1;
    uint32_t cr3 = reg32(reg(id, kUsartCr3)) & ~kCr3Eie;
    reg32(reg(id, kUsartCr3)) = cr3 | (errors ? kCr3Eie : 0U);
}

// The detection mode can only change with the USART disabled.
void quor_port_usart_auto_baud_start(uint32_t id, uint32_t mode) {
    uint32_t cr1 = reg32(reg(id, kUsartCr1));
    reg32(reg(id, kUsartCr1)) = cr1 & ~kCr1Ue;
    uint32_t cr2 = reg32(reg(id, kUsartCr2)) & ~(3U << kCr2AbrmodShift);
    reg32(reg(id, kUsartCr2)) = cr2 | kCr2Abren | ((mode & 3U) << kCr2AbrmodShift);
    reg32(reg(id, kUsartCr1)) = cr1;
    reg32(reg(id, kUsartRqr)) = kRqrAbrrq;
}

void quor_port_usart_auto_baud_stop(uint32_t id) {
    uint32_t cr1 = reg32(reg(id, kUsartCr1));
    reg32(reg(id, kUsartCr1)) = cr1 & ~kCr1Ue;
    reg32(reg(id, kUsartCr2)) &= ~kCr2Abren;
    reg32(reg(id, kUsartCr1)) = cr1;
}

bool quor_port_usart_auto_baud_done(uint32_t id) { return (reg32(reg(id, kUsartIsr)) & kIsrAbrf) != 0; }
bool quor_port_usart_auto_baud_error(uint32_t id) { return (reg32(reg(id, kUsartIsr)) & kIsrAbre) != 0; }
}
