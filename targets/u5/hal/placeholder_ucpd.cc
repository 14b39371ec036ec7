// The UCPD port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others. Nothing answers behind it and the driver above takes its
// honest failure path.
//
// UCPD: no cable on CC (the USB PD sink never selects a line).
#include <quor_hal/port/quor_port_ucpd.h>

extern "C" {

void quor_port_ucpd_init(uint32_t rx_ordered_sets) { (void)rx_ordered_sets; }
void quor_port_ucpd_dead_battery_disable(void) {}
void quor_port_ucpd_sink_enable(void) {}
void quor_port_ucpd_set_interrupts(uint32_t mask) { (void)mask; }
uint32_t quor_port_ucpd_interrupts(void) { return 0; }
uint32_t quor_port_ucpd_status(void) { return 0; }
void quor_port_ucpd_clear(uint32_t flags) { (void)flags; }
uint8_t quor_port_ucpd_cc_state(uint8_t line) {
    (void)line;
    return 0;
}
void quor_port_ucpd_select_line(uint8_t line) { (void)line; }
void quor_port_ucpd_rx_enable(bool enable) { (void)enable; }
uint8_t quor_port_ucpd_rx_ordered_set(void) { return 0; }
void quor_port_ucpd_rx_dma_start(uint32_t channel, uint8_t* buffer, uint32_t size) {
    (void)channel;
    (void)buffer;
    (void)size;
}
void quor_port_ucpd_rx_dma_stop(uint32_t channel) { (void)channel; }
void quor_port_ucpd_transmit(uint32_t channel, const uint8_t* buffer, uint32_t size, uint8_t ordered_set) {
    (void)channel;
    (void)buffer;
    (void)size;
    (void)ordered_set;
}
void quor_port_ucpd_send_hard_reset(void) {}

// An audio block that reads as enabled for ever.
}
