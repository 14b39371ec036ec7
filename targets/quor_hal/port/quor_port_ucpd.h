// UCPD1, the USB Type-C / Power Delivery port, at the level of the chip
// maker's low-level UCPD routines: set-up, the CC detectors in sink mode,
// status, interrupt mask and clear registers, the CC voltage states, the
// PHY line and receiver, the receive and transmit DMA, Hard Reset. What is
// sent and how the sink reacts is the driver's (the power service's USB PD
// sink).
#pragma once

#include <cstdint>

extern "C" {

// SR / IMR / ICR bits.
enum : uint32_t {
    QuorPortUcpdFlagTxis = 1U << 0,
    QuorPortUcpdFlagTxMsgDisc = 1U << 1,
    QuorPortUcpdFlagTxMsgSent = 1U << 2,
    QuorPortUcpdFlagTxMsgAbt = 1U << 3,
    QuorPortUcpdFlagHrstDisc = 1U << 4,
    QuorPortUcpdFlagHrstSent = 1U << 5,
    QuorPortUcpdFlagRxOrdDet = 1U << 9,
    QuorPortUcpdFlagRxHrstDet = 1U << 10,
    QuorPortUcpdFlagRxOvr = 1U << 11,
    QuorPortUcpdFlagRxMsgEnd = 1U << 12,
    QuorPortUcpdFlagRxErr = 1U << 13,
    QuorPortUcpdFlagTypecEvt1 = 1U << 14,
    QuorPortUcpdFlagTypecEvt2 = 1U << 15,
};

// Received ordered sets (RXORDSETEN bits).
enum : uint32_t {
    QuorPortUcpdOrderedSetSop = 1U << 0,
    QuorPortUcpdOrderedSetHardReset = 1U << 3,
};

// Transmit ordered set: SOP.
#define QUOR_PORT_UCPD_TX_SOP 0

// Peripheral clocking (the kernel clock divided to the PD bit clock, the
// transition windows) and the ordered sets to receive; then enabled.
void quor_port_ucpd_init(uint32_t rx_ordered_sets);
void quor_port_ucpd_dead_battery_disable(void);
// Both CC detectors on, in sink mode (Rd).
void quor_port_ucpd_sink_enable(void);
void quor_port_ucpd_set_interrupts(uint32_t mask);
uint32_t quor_port_ucpd_interrupts(void);
uint32_t quor_port_ucpd_status(void);
void quor_port_ucpd_clear(uint32_t flags);
// Voltage state of CC1 (line 1) or CC2 (line 2): 0 nothing, 1 default
// USB, 2 1.5 A, 3 3.0 A.
uint8_t quor_port_ucpd_cc_state(uint8_t line);
// The line the PHY sends and receives on (1 CC1, 2 CC2).
void quor_port_ucpd_select_line(uint8_t line);
void quor_port_ucpd_rx_enable(bool enable);
// Ordered set of the message received last (0 SOP).
uint8_t quor_port_ucpd_rx_ordered_set(void);
// The receive DMA on `channel` fills `buffer` with up to `size` bytes of
// the next message.
void quor_port_ucpd_rx_dma_start(uint32_t channel, uint8_t* buffer, uint32_t size);
void quor_port_ucpd_rx_dma_stop(uint32_t channel);
// Sends `size` bytes from `buffer` with the ordered set by DMA on `channel`;
// "message sent" (or "discarded") follows.
void quor_port_ucpd_transmit(uint32_t channel, const uint8_t* buffer, uint32_t size, uint8_t ordered_set);
void quor_port_ucpd_send_hard_reset(void);
}
