/*
 * Brings up SAI1 block A as a 16-bit master transmitter and passes its DMA channel's interrupts to
 * a client callback. Initialisation starts the clocks, claims the pins, creates the amplifier
 * driver, programs the registers while the block is disabled, then installs the interrupt routine
 * and enables DMA requests; the block itself stays disabled. Callback, channel and buffer live in
 * one static record that the interrupt routine also reads. The amplifier calls need initialisation
 * to have created the driver.
 */
#include "quor_hal_sai.h"

#include "port/quor_port_dma.h"
#include "port/quor_port_sai.h"
#include "quor_hal_bus.h"
#include "quor_hal_clock.h"
#include "quor_hal_dma.h"
#include "quor_hal_gpio.h"
#include "quor_hal_interrupt.h"
#include "quor_hal_memory.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>

#define TAG "QuorHalSAI"

namespace {

QuorHalSai sai = {};

// Block A configuration register 1.
constexpr uint32_t kCr1Mode = 3U << 0; // 00: master transmitter
constexpr uint32_t kCr1Prtcfg = 3U << 2; // 00: free protocol
constexpr uint32_t kCr1Ds = 7U << 5;
constexpr uint32_t kCr1Ds16 = 4U << 5;
constexpr uint32_t kCr1Lsbfirst = 1U << 8;
constexpr uint32_t kCr1Ckstr = 1U << 9;
constexpr uint32_t kCr1Syncen = 3U << 10;
constexpr uint32_t kCr1Mono = 1U << 12;
constexpr uint32_t kCr1Outdriv = 1U << 13;
constexpr uint32_t kCr1Saien = 1U << 16;
constexpr uint32_t kCr1Dmaen = 1U << 17;
constexpr uint32_t kCr1Nodiv = 1U << 19;
constexpr uint32_t kCr1MckdivShift = 20;
constexpr uint32_t kCr1Mckdiv = 0x3FU << kCr1MckdivShift;
constexpr uint32_t kCr1Osr = 1U << 26;
constexpr uint32_t kCr1Mcken = 1U << 27;
// Every field initialisation owns. It clears all of them and sets only a few, so fields it doesn't
// set, such as mode and protocol, end as zero, while bits outside the mask are kept.
constexpr uint32_t kCr1Fields = kCr1Mode | kCr1Prtcfg | kCr1Ds | kCr1Lsbfirst | kCr1Ckstr | kCr1Syncen | kCr1Mono |
                                kCr1Outdriv | kCr1Saien | kCr1Dmaen | kCr1Nodiv | kCr1Mckdiv | kCr1Osr | kCr1Mcken;

// Configuration register 2.
constexpr uint32_t kCr2Fth = 7U << 0; // 000: FIFO empty
constexpr uint32_t kCr2Cpl = 1U << 13;
constexpr uint32_t kCr2Comp = 3U << 14;

// Frame: 32 bit clocks, frame sync 16 of them, start of frame and channel
// side, active low, one bit clock early.
constexpr uint32_t kFrcr = (32U - 1) | (16U - 1) << 8 | 1U << 16 | 0U << 17 | 1U << 18;
// Slots: no offset, 16-bit slots, two of them, all enabled.
constexpr uint32_t kSlotr = 0U | 1U << 6 | (2U - 1) << 8 | 0xFFFFU << 16;

constexpr uint32_t kFrameClocks = 256; // master clock per frame
constexpr uint32_t kSampleRateX256 = 44100 * 256; // 11 289 600
constexpr uint32_t kMckdivMax = 63;

constexpr uint32_t kDmaInterrupts = QuorPortDmaFlagTransferComplete | QuorPortDmaFlagHalfTransfer |
                                    QuorPortDmaFlagTriggerOverrun | QuorPortDmaFlagUserSettingError |
                                    QuorPortDmaFlagUpdateLinkError | QuorPortDmaFlagTransferError;

struct DmaError {
    uint32_t flag;
    const char* text;
};
// In the order they are looked for.
constexpr DmaError kDmaErrors[] = {
    {QuorPortDmaFlagTriggerOverrun, "SAI DMA trigger overrun"},
    {QuorPortDmaFlagUserSettingError, "SAI DMA user setting error Hi"},
    {QuorPortDmaFlagUpdateLinkError, "SAI DMA user setting error Lo"},
    {QuorPortDmaFlagTransferError, "SAI DMA data transfer error"},
};

// The enable bit can stay set until the current frame ends, so it is polled after being cleared.
// The poll count grows with the system clock: 64 MHz gives 9142 x 4 = 36568 reads before giving
// up.
bool sai_disable(void) {
    quor_port_sai_write(QuorPortSaiRegAcr1, quor_port_sai_read(QuorPortSaiRegAcr1) & ~kCr1Saien);
    uint32_t polls = quor_hal_clock_get_system_freq() / 7000U * 4U;
    for(uint32_t i = 0; i < polls; i++)
        if(!(quor_port_sai_read(QuorPortSaiRegAcr1) & kCr1Saien)) return true;
    return false;
}

} // namespace

extern "C" {

// Works in tenths of the wanted divider. A clock of 45158400 Hz gives q = 40, divider 4 and
// exactly 44100 Hz; 44000000 Hz gives q = 38, which rounds down to 3 and 57291 Hz. A clock too
// slow for any divider yields 0, with a reported rate of 0.
uint32_t quor_hal_sai_mckdiv(uint32_t kernel_hz, uint32_t* frame_rate_hz) {
    // The product is formed in 64 bits because ten times the clock overflows 32 bits above about
    // 429 MHz.
    uint32_t q = (uint32_t)((10ULL * kernel_hz) / kSampleRateX256);
    // A quotient of .9 or more rounds up, anything below rounds down.
    uint32_t mckdiv = q / 10 + (q % 10 == 9 ? 1 : 0);
    if(frame_rate_hz) *frame_rate_hz = mckdiv ? kernel_hz / (mckdiv * kFrameClocks) : 0;
    return mckdiv;
}

void quor_hal_sai_init_pins(QuorHalSaiPinDriver driver) {
    const GpioPin* pins[] = {&gpio_i2s_sd, &gpio_i2s_sck, &gpio_i2s_fs};
    for(const GpioPin* pin : pins) {
        if(driver == QuorHalSaiPinDriverPeripheral)
            quor_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13);
        else
            quor_hal_gpio_init_ex(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

bool quor_hal_sai_init(void) {
    quor_port_sai_kernel_clock_pll1p();
    quor_hal_bus_enable(QuorHalBusSAI1);
    quor_hal_sai_init_pins(QuorHalSaiPinDriverPeripheral);
    sai.ns4168 = ns4168_alloc(&gpio_audio_enable);
    ns4168_init(sai.ns4168);

    // The configuration registers may be changed only while the block is disabled, so nothing
    // below runs if it does not stop.
    if(!sai_disable()) {
        QUOR_LOG_E(TAG, "quor_hal_sai_disable failed");
        return false;
    }
    quor_port_sai_write(QuorPortSaiRegGcr, 0);

    uint32_t f = quor_hal_clock_get_freq(QuorHalClockHwSAI1);
    uint32_t rate = 0;
    uint32_t mckdiv = quor_hal_sai_mckdiv(f, &rate);
    QUOR_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)rate);
    QUOR_LOG_I(TAG, "error: %.2f%%", ((double)rate - 44100.0) / 44100.0 * 100.0);
    // The divider field is six bits wide; 64 would carry into bit 26, the oversampling bit.
    quor_check(mckdiv <= kMckdivMax);

    uint32_t cr1 = quor_port_sai_read(QuorPortSaiRegAcr1) & ~kCr1Fields;
    cr1 |= kCr1Ds16 | kCr1Ckstr | kCr1Mono | mckdiv << kCr1MckdivShift;
    quor_port_sai_write(QuorPortSaiRegAcr1, cr1);
    uint32_t cr2 = quor_port_sai_read(QuorPortSaiRegAcr2) & ~(kCr2Fth | kCr2Cpl | kCr2Comp);
    quor_port_sai_write(QuorPortSaiRegAcr2, cr2);
    quor_port_sai_write(QuorPortSaiRegAfrcr, kFrcr);
    quor_port_sai_write(QuorPortSaiRegAslotr, kSlotr);
    quor_port_sai_write(QuorPortSaiRegPdmcr, 0);

    quor_check(quor_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    quor_port_dma_channel_set_interrupts(sai.dma_channel, kDmaInterrupts);
    // The routine is installed before DMA requests are enabled below, so no channel event arrives
    // without a handler.
    quor_hal_interrupt_set_isr(quor_hal_dma_get_gpdma_interrupt_id(sai.dma_channel), quor_hal_sai_isr, nullptr);

    quor_port_sai_write(QuorPortSaiRegAcr1, quor_port_sai_read(QuorPortSaiRegAcr1) | kCr1Dmaen);
    QUOR_LOG_I(TAG, "quor_hal_sai_init done");
    return true;
}

// Each flag is cleared before its callback runs, so an event raised during the callback stays
// pending instead of being lost. Both events can be delivered in one pass.
void quor_hal_sai_isr(void* context) {
    (void)context;
    const uint32_t ch = sai.dma_channel;
    if(quor_port_dma_channel_flags(ch) & QuorPortDmaFlagTransferComplete) {
        quor_port_dma_channel_clear_flags(ch, QuorPortDmaFlagTransferComplete);
        if(sai.callback) sai.callback(QuorHalSaiEventTransferComplete, sai.callback_context);
    }
    if(quor_port_dma_channel_flags(ch) & QuorPortDmaFlagHalfTransfer) {
        quor_port_dma_channel_clear_flags(ch, QuorPortDmaFlagHalfTransfer);
        if(sai.callback) sai.callback(QuorHalSaiEventHalfTransfer, sai.callback_context);
    }
    for(const DmaError& e : kDmaErrors) {
        if(quor_port_dma_channel_flags(ch) & e.flag) {
            quor_port_dma_channel_clear_flags(ch, e.flag);
            quor_crash(e.text);
        }
    }
}

void quor_hal_sai_set_callback(QuorHalSaiCallback callback, void* context) {
    // The interrupt reads both: they change together.
    quor::CriticalSection cs;
    sai.callback = callback;
    sai.callback_context = context;
}

// Only records the buffer and starts no transfer. A null pointer is accepted only with a depth of
// 0, and the depth counts samples, not bytes. The address is stored as the DMA sees it, and the
// buffer stays the caller's.
void quor_hal_sai_set_buffer(const int16_t* samples, uint32_t depth) {
    quor_check(samples || depth == 0);
    sai.dma_data_ptr = (uint32_t)quor_hal_memory_device_address(samples);
    sai.dma_data_size = depth;
}

void quor_hal_sai_enable_amplifier(Ns4168Hpf hpf) {
    quor_check(sai.ns4168);
    ns4168_power_on(sai.ns4168, hpf);
}

void quor_hal_sai_disable_amplifier(void) {
    quor_check(sai.ns4168);
    ns4168_power_off(sai.ns4168);
}

const QuorHalSai* quor_hal_sai_get(void) { return &sai; }
}
