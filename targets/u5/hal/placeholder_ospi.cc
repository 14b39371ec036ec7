// The OSPI port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others.
//
// OCTOSPI: a controller that takes every byte at once and sends it nowhere.
#include <quor_hal/port/quor_port_ospi.h>

extern "C" {

void quor_port_ospi_configure(const QuorPortOspiConfig* config) {
    (void)config;
}

void quor_port_ospi_enable(bool enable) {
    (void)enable;
}

void quor_port_ospi_set_length(uint32_t bytes) {
    (void)bytes;
}

void quor_port_ospi_set_dma(bool enable) {
    (void)enable;
}

bool quor_port_ospi_fifo_room(void) {
    return true;
}

void quor_port_ospi_write(uint8_t byte) {
    (void)byte;
}

bool quor_port_ospi_transfer_complete(void) {
    return true;
}

void quor_port_ospi_clear_flags(void) {
}

bool quor_port_ospi_busy(void) {
    return false;
}
}
