// DMA: clocks of both DMA controllers and the allocation of general-purpose
// DMA (GPDMA1) channels to the drivers that claim them at run time.
#pragma once

#include "quor_hal_interrupt.h"

#include <cstdint>

extern "C" {

#define QUOR_HAL_GPDMA_CHANNELS 16
// Channels above this one are kept for fixed uses and never handed out.
#define QUOR_HAL_GPDMA_LAST_ALLOCATABLE 11

void quor_hal_dma_init_early(void);
void quor_hal_dma_deinit_early(void);

// Takes the highest free channel (11 down to 0) and resets it; false when
// none is free.
bool quor_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void quor_hal_dma_free_gpdma_channel(uint32_t channel);
// The interrupt registry id of an allocated channel.
QuorHalInterruptId quor_hal_dma_get_gpdma_interrupt_id(uint32_t channel);
}
