// One U(S)ART as the serial driver programs it (register level).
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint8_t data_bits; // 7, 8 or 9
    uint8_t parity; // 0 none, 1 even, 2 odd
    uint8_t stop_bits; // in half bits: 1 = 0.5, 2 = 1, 3 = 1.5, 4 = 2
    uint8_t over8; // 8-times oversampling
    uint16_t prescaler; // kernel clock divider 1..256
    uint32_t brr; // baud-rate divisor
} QuorPortUsartFrame;

enum : uint32_t {
    QuorPortUsartErrorFrame = 1U << 1,
    QuorPortUsartErrorNoise = 1U << 2,
    QuorPortUsartErrorParity = 1U << 0,
    QuorPortUsartErrorOverrun = 1U << 3,
};

void quor_port_usart_clock(uint32_t id, bool enable);
uint32_t quor_port_usart_kernel_clock(uint32_t id);
void quor_port_usart_set_frame(uint32_t id, const QuorPortUsartFrame* frame);
void quor_port_usart_get_frame(uint32_t id, QuorPortUsartFrame* frame);
void quor_port_usart_enable(uint32_t id, bool enable, bool tx, bool rx);
// Hardware flow control (CR3 RTSE, CTSE); written while the port is off.
void quor_port_usart_set_flow_control(uint32_t id, bool rts, bool cts);
// Both directions report the state asked for (TEACK/REACK).
bool quor_port_usart_ready(uint32_t id);
bool quor_port_usart_is_enabled(uint32_t id);
bool quor_port_usart_tx_room(uint32_t id);
void quor_port_usart_tx_write(uint32_t id, uint8_t byte);
bool quor_port_usart_tx_complete(uint32_t id);
bool quor_port_usart_rx_not_empty(uint32_t id);
uint8_t quor_port_usart_rx_read(uint32_t id);
uint32_t quor_port_usart_errors(uint32_t id);
void quor_port_usart_clear_errors(uint32_t id, uint32_t errors);
void quor_port_usart_rx_flush(uint32_t id);
void quor_port_usart_set_interrupts(uint32_t id, bool rx_not_empty, bool errors);
void quor_port_usart_auto_baud_start(uint32_t id, uint32_t mode);
void quor_port_usart_auto_baud_stop(uint32_t id);
bool quor_port_usart_auto_baud_done(uint32_t id);
bool quor_port_usart_auto_baud_error(uint32_t id);
}
