// The timer port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others.
//
// Timers: counters that never count (no update event, no interrupt).
#include <quor_hal/port/quor_port_timer.h>

extern "C" {

void quor_port_timer_configure(uint32_t timer, const QuorPortTimerConfig* config) {
    (void)timer;
    (void)config;
}

void quor_port_timer_set_channel(uint32_t timer, uint32_t channel, uint32_t mode, uint32_t compare, bool output) {
    (void)timer;
    (void)channel;
    (void)mode;
    (void)compare;
    (void)output;
}

void quor_port_timer_set_master_update(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}

void quor_port_timer_set_slave_trigger(uint32_t timer, uint32_t master) {
    (void)timer;
    (void)master;
}

void quor_port_timer_set_update_dma(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}

void quor_port_timer_set_interrupts(uint32_t timer, uint32_t mask) {
    (void)timer;
    (void)mask;
}

uint32_t quor_port_timer_interrupts(uint32_t timer) {
    (void)timer;
    return 0;
}

uint32_t quor_port_timer_flags(uint32_t timer) {
    (void)timer;
    return 0;
}

void quor_port_timer_clear_flags(uint32_t timer, uint32_t mask) {
    (void)timer;
    (void)mask;
}

void quor_port_timer_enable(uint32_t timer, bool enable) {
    (void)timer;
    (void)enable;
}
}
