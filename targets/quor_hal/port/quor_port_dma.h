// GPDMA1 channels as the DMA and display drivers program them (register
// level): a channel moves bytes from memory to a peripheral's data register
// whenever that peripheral's request line asks, block by block along a
// linked list of nodes, and reports the end of each block.
#pragma once

#include <cstdint>

extern "C" {

// Hardware request lines a channel can follow.
enum : uint32_t {
    QuorPortDmaRequestNone = 0,
    QuorPortDmaRequestOctospi1 = 1, // OCTOSPI1 FIFO threshold
    QuorPortDmaRequestTim2Update = 2, // TIM2 update event
};

// Peripheral data registers a channel can write.
enum : uint32_t {
    QuorPortDmaTargetNone = 0,
    QuorPortDmaTargetOctospi1Data = 1,
    QuorPortDmaTargetSpi2TxData = 2,
};

// Channel status flags and the interrupt enables with the same positions.
enum : uint32_t {
    QuorPortDmaFlagTransferComplete = 1U << 8, // a block ended
    QuorPortDmaFlagHalfTransfer = 1U << 9,
    QuorPortDmaFlagTransferError = 1U << 10,
    QuorPortDmaFlagUpdateLinkError = 1U << 11,
    QuorPortDmaFlagUserSettingError = 1U << 12,
    QuorPortDmaFlagTriggerOverrun = 1U << 14,
    QuorPortDmaFlagIdle = 1U << 0, // read only: the channel is not running
};

// One block of a transfer. The channel reloads itself from `next` when the
// block ends (a node pointing at itself repeats for ever); with no next node
// the channel stops.
typedef struct QuorPortDmaNode {
    const uint8_t* source;
    uint32_t length; // bytes
    const struct QuorPortDmaNode* next;
} QuorPortDmaNode;

typedef struct {
    uint32_t request; // QuorPortDmaRequest*
    uint32_t target; // QuorPortDmaTarget*
    uint8_t source_burst; // bytes per source burst (1..64)
    uint8_t priority; // 0 low .. 3 very high
} QuorPortDmaConfig;

void quor_port_dma_channel_reset(uint32_t channel);
// Only while the channel is disabled; `first` is read when it is enabled.
void quor_port_dma_channel_configure(uint32_t channel, const QuorPortDmaConfig* config, const QuorPortDmaNode* first);
void quor_port_dma_channel_enable(uint32_t channel, bool enable);
bool quor_port_dma_channel_enabled(uint32_t channel);
uint32_t quor_port_dma_channel_flags(uint32_t channel);
void quor_port_dma_channel_clear_flags(uint32_t channel, uint32_t flags);
void quor_port_dma_channel_set_interrupts(uint32_t channel, uint32_t flags);
uint32_t quor_port_dma_channel_interrupts(uint32_t channel);
}
