// Host port: GPDMA1 channels over the board's DMA model.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_dma.h>
#include <sim/board/board.h>

#include <cstddef>

namespace {

sim::DmaModel& dma() { return sim::Board::get().dma; }

// Node lists are handed to the model by pointer cast, not copied field by field, so both structs
// must keep one layout. A field added or moved in one has to change in the other too.
static_assert(sizeof(QuorPortDmaNode) == sizeof(sim::DmaNode));
static_assert(offsetof(QuorPortDmaNode, length) == offsetof(sim::DmaNode, length));
static_assert(offsetof(QuorPortDmaNode, next) == offsetof(sim::DmaNode, next));
// Flag masks cross this layer untranslated in both directions, so the bit values must agree.
static_assert(QuorPortDmaFlagTransferComplete == sim::DmaModel::kFlagTc);
static_assert(QuorPortDmaFlagIdle == sim::DmaModel::kFlagIdle);
static_assert((uint32_t)QuorPortDmaRequestOctospi1 == (uint32_t)sim::DmaModel::kRequestOctospi1);
static_assert((uint32_t)QuorPortDmaRequestTim2Update == (uint32_t)sim::DmaModel::kRequestTim2Update);
static_assert((uint32_t)QuorPortDmaTargetSpi2TxData == (uint32_t)sim::DmaModel::kTargetSpi2);

} // namespace

extern "C" {

void quor_port_dma_channel_reset(uint32_t channel) { dma().reset_channel(channel); }

void quor_port_dma_channel_configure(uint32_t channel, const QuorPortDmaConfig* config, const QuorPortDmaNode* first) {
    // Request and target numbers go through as they are, which is why the asserts above compare
    // them with the model's.
    dma().configure(channel, config->request, config->target, config->source_burst, config->priority,
                    reinterpret_cast<const sim::DmaNode*>(first));
}

void quor_port_dma_channel_enable(uint32_t channel, bool enable) { dma().enable(channel, enable); }

bool quor_port_dma_channel_enabled(uint32_t channel) {
    // Sampled before the poll point: a channel that stops while time passes is still reported as
    // enabled here, and as stopped on the caller's next call.
    bool on = dma().enabled(channel);
    if(on) host_kernel::poll_point();
    return on;
}

uint32_t quor_port_dma_channel_flags(uint32_t channel) {
    // A transfer error ends the wait just as completion does. The idle flag alone does not, so a
    // channel showing nothing else still lets time pass.
    uint32_t f = dma().flags(channel);
    // Polled for completion: let time pass while nothing has happened.
    if(!(f & (QuorPortDmaFlagTransferComplete | QuorPortDmaFlagTransferError))) host_kernel::poll_point();
    return f;
}

void quor_port_dma_channel_clear_flags(uint32_t channel, uint32_t flags) { dma().clear_flags(channel, flags); }

void quor_port_dma_channel_set_interrupts(uint32_t channel, uint32_t flags) { dma().set_interrupts(channel, flags); }

uint32_t quor_port_dma_channel_interrupts(uint32_t channel) { return dma().interrupts(channel); }
}
