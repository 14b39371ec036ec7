// SPI peripherals (SPI1, SPI2) as the SPI drivers program them (register
// level): frame format and clock, enable and master start, the transmit
// FIFO, end-of-transfer flags and the transmit DMA request.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    QuorPortSpi1 = 1,
    QuorPortSpi2 = 2,
};

// Communication modes (CFG2.COMM).
enum : uint8_t {
    QuorPortSpiFullDuplex = 0,
    QuorPortSpiTransmitOnly = 1,
    QuorPortSpiReceiveOnly = 2,
    QuorPortSpiHalfDuplex = 3,
};

typedef struct {
    bool master;
    uint8_t direction; // QuorPortSpi* communication mode
    uint8_t data_bits; // 4..32
    bool clock_polarity_high; // CPOL
    bool clock_phase_second_edge; // CPHA
    bool software_nss;
    uint16_t prescaler; // kernel clock divider: 2, 4, .. 256
    bool lsb_first;
    bool crc;
    uint32_t crc_polynomial;
} QuorPortSpiConfig;

// Takes effect only while the peripheral is disabled, as on the chip.
void quor_port_spi_configure(uint32_t spi, const QuorPortSpiConfig* config);
void quor_port_spi_enable(uint32_t spi, bool enable);
bool quor_port_spi_enabled(uint32_t spi);
// Master transfer start (CSTART); the transfer runs until disabled.
void quor_port_spi_start(uint32_t spi);
// Room for one more frame in the transmit FIFO (TXP).
bool quor_port_spi_tx_room(uint32_t spi);
void quor_port_spi_write(uint32_t spi, uint32_t frame);
// Everything written has left the shift register (TXC).
bool quor_port_spi_tx_complete(uint32_t spi);
void quor_port_spi_clear_flags(uint32_t spi);
void quor_port_spi_set_tx_dma(uint32_t spi, bool enable);
}
