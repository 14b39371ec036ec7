/*
 * Hands out GPDMA channels to drivers and takes them back. A table marks which channels are taken
 * and holds the interrupt of each, which owners look up to attach their routine. Early init must
 * have enabled both DMA controllers before a channel is used.
 */
#include "quor_hal_dma.h"

#include "port/quor_port_dma.h"
#include "quor_hal_bus.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>

namespace {

// The interrupt identifier is meaningful only once the channel has been allocated.
struct GpdmaChannel {
    bool allocated;
    QuorHalInterruptId interrupt_id;
};

GpdmaChannel quor_hal_gpdma_channel[QUOR_HAL_GPDMA_CHANNELS] = {};

} // namespace

extern "C" {

void quor_hal_dma_init_early(void) {
    quor_hal_bus_enable(QuorHalBusGPDMA1);
    quor_hal_bus_enable(QuorHalBusLPDMA1);
}

void quor_hal_dma_deinit_early(void) {
    quor_hal_bus_disable(QuorHalBusGPDMA1);
    quor_hal_bus_disable(QuorHalBusLPDMA1);
}

// Searches downwards from the last allocatable channel, so higher numbers go first and those above
// the limit are never given out. With none free it returns false and leaves the output unwritten.
bool quor_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    quor_assert(channel);
    uint32_t found = QUOR_HAL_GPDMA_CHANNELS;
    {
        // Finding and marking form one step, so two callers cannot claim the same channel.
        quor::CriticalSection cs;
        for(int32_t i = QUOR_HAL_GPDMA_LAST_ALLOCATABLE; i >= 0; i--) {
            if(!quor_hal_gpdma_channel[i].allocated) {
                found = (uint32_t)i;
                break;
            }
        }
        if(found == QUOR_HAL_GPDMA_CHANNELS) return false;
        quor_hal_gpdma_channel[found].allocated = true;
        // The channel interrupts are numbered consecutively: channel 3 gets the Channel0
        // identifier plus 3.
        quor_hal_gpdma_channel[found].interrupt_id = (QuorHalInterruptId)(QuorHalInterruptIdGPDMA1Channel0 + found);
    }
    // A routine left behind by the channel's previous owner must not see
    // the new owner's interrupts.
    quor_hal_interrupt_set_isr(quor_hal_gpdma_channel[found].interrupt_id, nullptr, nullptr);
    quor_port_dma_channel_reset(found);
    *channel = found;
    return true;
}

void quor_hal_dma_free_gpdma_channel(uint32_t channel) {
    quor_check(channel < QUOR_HAL_GPDMA_CHANNELS, "Invalid GPDMA channel");
    QuorHalInterruptId id = (QuorHalInterruptId)(QuorHalInterruptIdGPDMA1Channel0 + channel);
    {
        quor::CriticalSection cs;
        quor_hal_gpdma_channel[channel].allocated = false;
    }
    quor_port_dma_channel_reset(channel);
    quor_hal_interrupt_set_isr(id, nullptr, nullptr);
}

QuorHalInterruptId quor_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    quor_check(channel < QUOR_HAL_GPDMA_CHANNELS, "Invalid GPDMA channel");
    quor_check(quor_hal_gpdma_channel[channel].allocated, "GPDMA channel is not allocated");
    return quor_hal_gpdma_channel[channel].interrupt_id;
}
}
