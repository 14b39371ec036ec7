// STM32U5 port: GPDMA1 channels moving bytes from memory to a peripheral's
// data register, paced by that peripheral's request line, block after block
// along the caller's list of nodes.
//
// The channel's own linked list is made from the caller's nodes when the
// channel is enabled: one item per node in this file's memory (the items
// of a channel must share the upper half of their address, LBAR), each
// reloading the block length, the source address and the link (the
// channel's destination and transfer settings stay). A node pointing back
// into the list links back to its item, so the list repeats without the
// processor. The transfer-complete event is at block level, so the flag
// and interrupt come at the end of every block, as the interface says.
//
// Not checked here: no STM32U5 and no model of these registers exist on
// this machine (the simulated board's DMA model stands behind the same
// interface, where the display drivers are tested). Request line numbers
// are those of the GPDMA1 request table; a source burst is kept within
// the channel's FIFO (8 bytes on channels 0..11, 32 on 12..15), which is
// all a burst can be buffered in.
#include "u5_dma.h"
#include "u5_registers.h"

#include <quor/core/check.h>
#include <quor_hal/port/quor_port_dma.h>

using namespace u5;

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kMaxNodes = 4;

uintptr_t ch_reg(uint32_t ch, uintptr_t offset) { return kGpdma1 + 0x80 * ch + offset; }
constexpr uintptr_t kLbar = 0x50, kFcr = 0x5C, kSr = 0x60, kCr = 0x64, kTr1 = 0x90, kTr2 = 0x94, kBr1 = 0x98,
                    kSar = 0x9C, kDar = 0xA0, kLlr = 0xCC;

constexpr uint32_t kCrEn = 1U << 0, kCrReset = 1U << 1, kCrSusp = 1U << 2, kCrPrioShift = 22;
constexpr uint32_t kCrInterrupts = 0x7FU << 8; // TCIE .. TOIE
constexpr uint32_t kSrIdle = 1U << 0, kSrSusp = 1U << 13;
constexpr uint32_t kFlags = 0x7FU << 8; // TCF .. TOF, cleared through FCR at the same positions
constexpr uint32_t kTr1Sinc = 1U << 3, kTr1SblShift = 4, kTr1Dinc = 1U << 19;
constexpr uint32_t kTr2Dreq = 1U << 10;
constexpr uint32_t kLlrUb1 = 1U << 29, kLlrUsa = 1U << 28, kLlrUll = 1U << 16;
constexpr uint32_t kSuspendPolls = 100000;

// GPDMA1 request lines by the interface's request numbers.
constexpr uint32_t kRequestLine[] = {0, 40 /* octospi1_dma */, 60 /* tim2_upd_dma */};
// Destination registers by the interface's target numbers.
constexpr uintptr_t kTargetAddress[] = {0, kOctospi1 + kOspiDr, kSpi2 + kSpiTxdr};

// A linked-list item as the channel loads it with UB1, USA and ULL set:
// the registers in their fixed order, only those that are reloaded.
struct Item {
    uint32_t br1;
    uint32_t sar;
    uint32_t llr;
};
// 64 bytes a channel, aligned to them: a channel's items never straddle a
// 64 KB boundary.
struct alignas(64) ChannelItems {
    Item item[kMaxNodes];
};
ChannelItems items[kChannels];

struct Channel {
    QuorPortDmaConfig config;
    const QuorPortDmaNode* first;
};
Channel channels[kChannels];

uint32_t address_of(const void* p) { return (uint32_t)reinterpret_cast<uintptr_t>(p); }

// Suspends a running channel and resets it; its settings stay ours.
void stop(uint32_t ch) {
    if(reg32(ch_reg(ch, kCr)) & kCrEn) {
        reg32(ch_reg(ch, kCr)) |= kCrSusp;
        for(uint32_t i = 0; i < kSuspendPolls && !(reg32(ch_reg(ch, kSr)) & (kSrSusp | kSrIdle)); i++) {
        }
    }
    reg32(ch_reg(ch, kCr)) = kCrReset;
}

// The channel's items from the caller's nodes; the index of the item each
// node's successor is (-1: none).
void build_items(uint32_t ch) {
    const QuorPortDmaNode* nodes[kMaxNodes];
    uint32_t count = 0;
    for(const QuorPortDmaNode* n = channels[ch].first; n;) {
        nodes[count++] = n;
        const QuorPortDmaNode* next = n->next;
        bool seen = false;
        for(uint32_t i = 0; i < count; i++) seen = seen || nodes[i] == next;
        if(seen) break;
        quor_check(count < kMaxNodes || !next, "DMA list longer than the channel's items");
        n = next;
    }
    for(uint32_t i = 0; i < count; i++) {
        Item& it = items[ch].item[i];
        quor_check(nodes[i]->length > 0 && nodes[i]->length <= 0xFFFFU, "DMA block length out of range");
        it.br1 = nodes[i]->length;
        it.sar = address_of(nodes[i]->source);
        it.llr = 0;
        for(uint32_t k = 0; k < count; k++)
            if(nodes[i]->next == nodes[k])
                it.llr = kLlrUb1 | kLlrUsa | kLlrUll | (address_of(&items[ch].item[k]) & 0xFFFCU);
    }
}

} // namespace

extern "C" {

void quor_port_dma_channel_reset(uint32_t ch) {
    if(ch >= kChannels) return;
    stop(ch);
    reg32(ch_reg(ch, kFcr)) = kFlags;
    reg32(ch_reg(ch, kCr)) = 0;
    channels[ch] = Channel{};
}

void quor_port_dma_channel_configure(uint32_t ch, const QuorPortDmaConfig* config, const QuorPortDmaNode* first) {
    if(ch >= kChannels) return;
    quor_check(config->request < sizeof kRequestLine / sizeof kRequestLine[0] &&
               config->target < sizeof kTargetAddress / sizeof kTargetAddress[0]);
    channels[ch].config = *config;
    channels[ch].first = first;
}

void quor_port_dma_channel_enable(uint32_t ch, bool enable) {
    if(ch >= kChannels) return;
    uint32_t interrupts = reg32(ch_reg(ch, kCr)) & kCrInterrupts;
    stop(ch);
    reg32(ch_reg(ch, kCr)) = interrupts;
    const Channel& c = channels[ch];
    if(!enable || !c.first) return;
    build_items(ch);
    uint32_t fifo = ch < 12 ? 8U : 32U;
    uint32_t burst = c.config.source_burst == 0 ? 1U : c.config.source_burst > fifo ? fifo : c.config.source_burst;
    // Bytes in, bytes out: the source increments, the data register stays.
    reg32(ch_reg(ch, kTr1)) = kTr1Sinc | ((burst - 1U) << kTr1SblShift);
    reg32(ch_reg(ch, kTr2)) = kRequestLine[c.config.request] | kTr2Dreq;
    reg32(ch_reg(ch, kDar)) = (uint32_t)kTargetAddress[c.config.target];
    reg32(ch_reg(ch, kLbar)) = address_of(&items[ch]) & 0xFFFF0000U;
    reg32(ch_reg(ch, kSar)) = items[ch].item[0].sar;
    reg32(ch_reg(ch, kBr1)) = items[ch].item[0].br1;
    reg32(ch_reg(ch, kLlr)) = items[ch].item[0].llr;
    reg32(ch_reg(ch, kCr)) = interrupts | ((uint32_t)(c.config.priority & 3U) << kCrPrioShift);
    // The items must be in memory before the channel may fetch them.
    __asm volatile("dsb" ::: "memory");
    reg32(ch_reg(ch, kCr)) |= kCrEn;
}

bool quor_port_dma_channel_enabled(uint32_t ch) { return ch < kChannels && (reg32(ch_reg(ch, kCr)) & kCrEn); }

uint32_t quor_port_dma_channel_flags(uint32_t ch) {
    return ch < kChannels ? reg32(ch_reg(ch, kSr)) & (kFlags | kSrIdle) : 0;
}

void quor_port_dma_channel_clear_flags(uint32_t ch, uint32_t flags) {
    if(ch < kChannels) reg32(ch_reg(ch, kFcr)) = flags & kFlags;
}

// Writing 0 to EN is ignored by the channel, so a running channel is left
// running; a finished one is not restarted.
void quor_port_dma_channel_set_interrupts(uint32_t ch, uint32_t flags) {
    if(ch >= kChannels) return;
    uint32_t cr = reg32(ch_reg(ch, kCr)) & ~(kCrEn | kCrReset | kCrSusp | kCrInterrupts);
    reg32(ch_reg(ch, kCr)) = cr | (flags & kCrInterrupts);
}

uint32_t quor_port_dma_channel_interrupts(uint32_t ch) {
    return ch < kChannels ? reg32(ch_reg(ch, kCr)) & kCrInterrupts : 0;
}
}

void u5_dma_single(uint32_t ch, uint32_t request, uintptr_t source, uintptr_t destination, uint32_t bytes,
                   bool to_peripheral) {
    if(ch >= kChannels) return;
    uint32_t interrupts = reg32(ch_reg(ch, kCr)) & kCrInterrupts;
    stop(ch);
    reg32(ch_reg(ch, kCr)) = interrupts;
    // Single bytes; the memory side increments; the request is the
    // peripheral's, on the side the peripheral is.
    reg32(ch_reg(ch, kTr1)) = to_peripheral ? kTr1Sinc : kTr1Dinc;
    reg32(ch_reg(ch, kTr2)) = (request & 0x7FU) | (to_peripheral ? kTr2Dreq : 0U);
    reg32(ch_reg(ch, kSar)) = (uint32_t)source;
    reg32(ch_reg(ch, kDar)) = (uint32_t)destination;
    reg32(ch_reg(ch, kBr1)) = bytes & 0xFFFFU;
    reg32(ch_reg(ch, kLlr)) = 0;
    __asm volatile("dsb" ::: "memory");
    reg32(ch_reg(ch, kCr)) |= kCrEn;
}

void u5_dma_stop(uint32_t ch) {
    if(ch >= kChannels) return;
    uint32_t interrupts = reg32(ch_reg(ch, kCr)) & kCrInterrupts;
    stop(ch);
    reg32(ch_reg(ch, kCr)) = interrupts;
}
