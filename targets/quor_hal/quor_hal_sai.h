// Audio interface: SAI1 block A as a 16-bit I2S transmitter at about
// 44.1 kHz feeding the NS4168 amplifier, which stays off.
#pragma once

#include <ns4168/ns4168.h>

#include <cstdint>

extern "C" {

typedef enum {
    QuorHalSaiEventHalfTransfer = 0,
    QuorHalSaiEventTransferComplete = 1,
} QuorHalSaiEvent;

// Runs in interrupt context (the DMA channel's); must be interrupt-safe.
typedef void (*QuorHalSaiCallback)(QuorHalSaiEvent event, void* context);

typedef enum {
    QuorHalSaiPinDriverPeripheral = 0, // the I2S pins owned by the SAI
    QuorHalSaiPinDriverManual = 1, // the I2S pins as plain outputs
} QuorHalSaiPinDriver;

typedef struct {
    QuorHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t dma_data_ptr;
    uint32_t dma_data_size;
    NS4168* ns4168;
} QuorHalSai;

// The bring-up; false when the audio block could not be disabled (the
// caller carries on either way).
bool quor_hal_sai_init(void);
void quor_hal_sai_init_pins(QuorHalSaiPinDriver driver);

// The DMA channel's interrupt routine: transfer complete, then half
// transfer, to the callback; then the first error flag, a crash.
void quor_hal_sai_isr(void* context);

// The client routine and its context, read by the interrupt routine.
void quor_hal_sai_set_callback(QuorHalSaiCallback callback, void* context);
// The client's sample buffer (16-bit signed, `depth` samples) the channel
// streams into the audio block.
void quor_hal_sai_set_buffer(const int16_t* samples, uint32_t depth);
void quor_hal_sai_enable_amplifier(Ns4168Hpf hpf);
void quor_hal_sai_disable_amplifier(void);

// The master-clock divider for a kernel clock of `kernel_hz` and the frame
// rate it gives (`kernel_hz` / (divider x 256)).
uint32_t quor_hal_sai_mckdiv(uint32_t kernel_hz, uint32_t* frame_rate_hz);

// The audio interface's state (tests).
const QuorHalSai* quor_hal_sai_get(void);
}
