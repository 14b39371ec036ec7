// The DMA port of an image whose chip port has no register level for it
// yet (the STM32U5 image, QEMU's board). Linked only while no port library
// defines these functions (images link it after all of them), one
// peripheral a file so that a port that brings one of them does not clash
// with the others.
//
// GPDMA: channels that never run and report every transfer complete at once,
// so that nothing waits on them.
#include <quor_hal/port/quor_port_dma.h>

extern "C" {

void quor_port_dma_channel_reset(uint32_t channel) {
    (void)channel;
}

void quor_port_dma_channel_configure(uint32_t channel, const QuorPortDmaConfig* config, const QuorPortDmaNode* first) {
    (void)channel;
    (void)config;
    (void)first;
}

void quor_port_dma_channel_enable(uint32_t channel, bool enable) {
    (void)channel;
    (void)enable;
}

bool quor_port_dma_channel_enabled(uint32_t channel) {
    (void)channel;
    return false;
}

uint32_t quor_port_dma_channel_flags(uint32_t channel) {
    (void)channel;
    return QuorPortDmaFlagIdle | QuorPortDmaFlagTransferComplete;
}

void quor_port_dma_channel_clear_flags(uint32_t channel, uint32_t flags) {
    (void)channel;
    (void)flags;
}

void quor_port_dma_channel_set_interrupts(uint32_t channel, uint32_t flags) {
    (void)channel;
    (void)flags;
}

uint32_t quor_port_dma_channel_interrupts(uint32_t channel) {
    (void)channel;
    return 0;
}
}
