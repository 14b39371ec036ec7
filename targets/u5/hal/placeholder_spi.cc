// The SPI port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others.
//
// SPI: a bus that takes every frame at once and sends it nowhere.
#include <quor_hal/port/quor_port_spi.h>

extern "C" {

void quor_port_spi_configure(uint32_t spi, const QuorPortSpiConfig* config) {
    (void)spi;
    (void)config;
}

void quor_port_spi_enable(uint32_t spi, bool enable) {
    (void)spi;
    (void)enable;
}

bool quor_port_spi_enabled(uint32_t spi) {
    (void)spi;
    return false;
}

void quor_port_spi_start(uint32_t spi) {
    (void)spi;
}

bool quor_port_spi_tx_room(uint32_t spi) {
    (void)spi;
    return true;
}

void quor_port_spi_write(uint32_t spi, uint32_t frame) {
    (void)spi;
    (void)frame;
}

bool quor_port_spi_tx_complete(uint32_t spi) {
    (void)spi;
    return true;
}

void quor_port_spi_clear_flags(uint32_t spi) {
    (void)spi;
}

void quor_port_spi_set_tx_dma(uint32_t spi, bool enable) {
    (void)spi;
    (void)enable;
}
}
