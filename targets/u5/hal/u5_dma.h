// GPDMA1 for the peripherals that move one block between their data
// register and a buffer (UCPD1's messages), next to the linked lists of the
// port interface's channels (port_dma.cc).
#pragma once

#include <cstdint>

// One block of `bytes` on `channel`, paced by GPDMA1 request line
// `request`: memory to the peripheral's register, or the register to memory.
void u5_dma_single(uint32_t channel, uint32_t request, uintptr_t source, uintptr_t destination, uint32_t bytes,
                   bool to_peripheral);
// Stops the channel; its interrupt enables stay.
void u5_dma_stop(uint32_t channel);
