// OCTOSPI1 in indirect write mode as the front display driver programs it
// (register level): line count and clock, a data-only phase of a set
// length, a FIFO written by the processor or by DMA, transfer-complete.
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint8_t data_lines; // 1, 2, 4 or 8
    uint16_t clock_prescaler; // bus clock = kernel clock / prescaler
    bool instruction_phase;
    bool address_phase;
    bool dummy_phase;
} QuorPortOspiConfig;

// Takes effect only while the peripheral is disabled.
void quor_port_ospi_configure(const QuorPortOspiConfig* config);
void quor_port_ospi_enable(bool enable);
// Bytes of each indirect write (DLR + 1). A transfer starts with its first
// byte in the FIFO and completes after this many.
void quor_port_ospi_set_length(uint32_t bytes);
// FIFO threshold DMA requests.
void quor_port_ospi_set_dma(bool enable);
bool quor_port_ospi_fifo_room(void);
void quor_port_ospi_write(uint8_t byte);
bool quor_port_ospi_transfer_complete(void); // TCF
void quor_port_ospi_clear_flags(void);
bool quor_port_ospi_busy(void);
}
