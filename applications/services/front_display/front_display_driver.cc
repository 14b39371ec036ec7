#include "front_display_driver.h"

#include "front_display.h"
#include "front_display_scan.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor_hal/port/quor_port_dma.h>
#include <quor_hal/port/quor_port_ospi.h>
#include <quor_hal/quor_hal_bus.h>
#include <quor_hal/quor_hal_dma.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_interrupt.h>

#include <cmath>
#include <cstring>

namespace {

struct FrontDisplayDriver {
    uint8_t spi_buf[FRONT_DISPLAY_STREAM_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_PIXELS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
    QuorPortDmaNode dma_node;
};

FrontDisplayDriver led_driver;

constexpr float kGamma = 2.8f;
constexpr uint32_t kStartupFrames = 10; // completions counted before the rows come on
constexpr uint32_t kVsyncFrames = 10;
constexpr uint8_t kVsyncByte = 0xA8; // latch high for 3 cycles, then low
constexpr uint16_t kOspiPrescaler = 8;
constexpr uint8_t kDmaBurst = 64;
constexpr uint8_t kDmaPriorityHigh = 2;
// A whole stream takes under 3 ms on the wire, the start-up frames about
// 60 ms: far longer and the chain's transfers are not ending at all.
constexpr uint32_t kFrameTimeoutMs = 50;
constexpr uint32_t kStartupTimeoutMs = 500;


// Nibble bits 3..0 onto the line-0 positions of a byte (bits 6, 4, 2, 0).
constexpr uint8_t interleave_lut[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55,
};

// A byte's two nibbles, each spread as above: the two wire bytes it takes,
// in memory order (high nibble first) for a little-endian 16-bit store.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire bytes are stored little-endian");
struct InterleaveByteLut {
    uint16_t v[256];
    constexpr InterleaveByteLut()
        : v() {
        for(int b = 0; b < 256; b++) v[b] = (uint16_t)(interleave_lut[b & 0xF] << 8 | interleave_lut[b >> 4]);
    }
};
constexpr InterleaveByteLut interleave_byte_lut;

// Line-1 bits of a word whose last n cycles have the latch high.
struct LatchBytes {
    uint8_t b[4];
};
constexpr LatchBytes latch_bytes(uint8_t n) {
    LatchBytes l = {};
    for(uint8_t c = 0; c < 16; c++)
        if(c >= 16 - n) l.b[c / 4] |= (uint8_t)(0x80 >> (2 * (c % 4)));
    return l;
}
constexpr LatchBytes latch_lut[17] = {
    latch_bytes(0),  latch_bytes(1),  latch_bytes(2),  latch_bytes(3),  latch_bytes(4),  latch_bytes(5),
    latch_bytes(6),  latch_bytes(7),  latch_bytes(8),  latch_bytes(9),  latch_bytes(10), latch_bytes(11),
    latch_bytes(12), latch_bytes(13), latch_bytes(14), latch_bytes(15), latch_bytes(16),
};

// Configuration sent at init, in order: (command, data[0], data[1], data[2]).
struct RegisterWrite {
    LedDriverCommand cmd;
    uint16_t data[3];
};
constexpr RegisterWrite init_registers[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

inline void encode_word(uint16_t word, const LatchBytes& latch, uint8_t* out) {
    out[0] = (uint8_t)(interleave_lut[word >> 12] | latch.b[0]);
    out[1] = (uint8_t)(interleave_lut[(word >> 8) & 0xF] | latch.b[1]);
    out[2] = (uint8_t)(interleave_lut[(word >> 4) & 0xF] | latch.b[2]);
    out[3] = (uint8_t)(interleave_lut[word & 0xF] | latch.b[3]);
}

// Processor-fed transfer of `size` bytes, waited for by polling.
void ospi_send_polled(const uint8_t* bytes, size_t size) {
    quor_port_ospi_set_length((uint32_t)size);
    for(size_t i = 0; i < size; i++) {
        while(!quor_port_ospi_fifo_room()) {
        }
        quor_port_ospi_write(bytes[i]);
    }
    while(!quor_port_ospi_transfer_complete()) {
    }
    quor_port_ospi_clear_flags();
}

void led_driver_write_reg(uint8_t cmd, const uint16_t data[3]) {
    uint8_t out[40];
    led_driver_encode_reg(cmd, data, out);
    ospi_send_polled(out, sizeof out);
}

void dma_point_at_stream(void) {
    led_driver.dma_node = QuorPortDmaNode{led_driver.spi_buf, FRONT_DISPLAY_STREAM_SIZE, nullptr};
    QuorPortDmaConfig config = {QuorPortDmaRequestOctospi1, QuorPortDmaTargetOctospi1Data, kDmaBurst,
                                kDmaPriorityHigh};
    quor_port_dma_channel_configure(led_driver.dma_channel, &config, &led_driver.dma_node);
    quor_port_ospi_set_length(FRONT_DISPLAY_STREAM_SIZE);
    quor_port_ospi_set_dma(true);
}

void led_driver_transfer_complete_isr(void* context) {
    (void)context;
    uint32_t ch = led_driver.dma_channel;
    quor_port_dma_channel_set_interrupts(ch, 0);
    quor_port_dma_channel_clear_flags(ch, QuorPortDmaFlagTransferComplete);
    if(led_driver.refresh_count < kStartupFrames) {
        led_driver.refresh_count = led_driver.refresh_count + 1;
    } else if(led_driver.refresh_count == kStartupFrames) {
        front_display_scan_output_enable(true);
        led_driver.refresh_count = led_driver.refresh_count + 1;
    } else if(led_driver.load_done_callback) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

// Arms the transfer of whatever spi_buf holds.
void send_stream(void) {
    uint32_t ch = led_driver.dma_channel;
    quor_port_dma_channel_clear_flags(ch, QuorPortDmaFlagTransferComplete);
    quor_port_dma_channel_set_interrupts(ch, QuorPortDmaFlagTransferComplete);
    dma_point_at_stream();
    front_display_scan_data_sync_enable();
}

// The end of the channel's block by polling; false on a transfer error or
// when none comes in time.
bool dma_wait_block_end(uint32_t ch) {
    const uint32_t start = quor_get_tick();
    for(;;) {
        const uint32_t flags = quor_port_dma_channel_flags(ch);
        if(flags & QuorPortDmaFlagTransferError) return false;
        if(flags & QuorPortDmaFlagTransferComplete) return true;
        if(quor_get_tick() - start > quor_ms_to_ticks(kFrameTimeoutMs)) return false;
    }
}

void ospi_pins(GpioMode mode, GpioPull pull) {
    const GpioPin* pins[] = {&gpio_front_display_ospi_clk, &gpio_front_display_ospi_d0, &gpio_front_display_ospi_d1};
    for(const GpioPin* p : pins) {
        if(mode == GpioModeAltFunctionPushPull)
            quor_hal_gpio_init_ex(p, mode, pull, GpioSpeedVeryHigh, GpioAltFn10);
        else
            quor_hal_gpio_init(p, mode, pull, GpioSpeedLow);
    }
}

} // namespace

extern "C" {

void led_driver_build_gamma_lut(uint16_t lut[256], uint8_t brightness) {
    if(brightness == 0) {
        for(int i = 0; i < 256; i++) lut[i] = 0;
        return;
    }
    float b = brightness > 100 ? 100.0f : (float)brightness;
    float g = b * ((kGamma - 2.5f) / 100.0f) + 2.5f;
    float top = b * 65535.0f / 100.0f;
    for(int i = 0; i < 256; i++) lut[i] = (uint16_t)std::ceil(top * std::pow((float)i / 255.0f, g));
}

void led_driver_build_index_lut(uint16_t lut[FRONT_DISPLAY_PIXELS]) {
    for(uint32_t k = 0; k < FRONT_DISPLAY_PIXELS; k++) {
        uint32_t g = k / 48; // column group
        uint32_t r = (k / 3) % 16; // row step
        uint32_t m = k % 3;
        uint32_t x = g + 24 * (2 - m);
        uint32_t y = r >= 8 ? r - 8 : 15 - r;
        lut[k] = (uint16_t)(x + 72 * y);
    }
}

void led_driver_encode_cmd_16(uint16_t word, uint8_t cmd, uint8_t out[4]) {
    quor_assert(cmd <= 16);
    encode_word(word, latch_lut[cmd], out);
}

void led_driver_encode_buffer(const uint16_t gamma_lut[256], const uint16_t index_lut[FRONT_DISPLAY_PIXELS],
                              const uint8_t* frame, uint8_t* out) {
    const uint16_t* lut = interleave_byte_lut.v;
    auto put = [lut](uint16_t word, uint8_t* o) {
        uint32_t v = (uint32_t)lut[word >> 8] | (uint32_t)lut[word & 0xFF] << 16;
        memcpy(o, &v, sizeof v);
    };
    // One transfer: three pixels of three words; its last word latches them
    // into the chain.
    for(uint32_t k = 0; k < FRONT_DISPLAY_PIXELS; k += 3) {
        for(uint32_t m = 0; m < 3; m++) {
            const uint8_t* px = frame + 3 * index_lut[k + m];
            put(gamma_lut[px[0]], out);
            put(gamma_lut[px[1]], out + 4);
            put(gamma_lut[px[2]], out + 8);
            out += 12;
        }
        out[-1] |= latch_lut[LedDriverCmdDataLatch].b[3];
    }
}

// Every gamma table starts at 0, so a black frame's words are zero at any
// brightness; only the latch of each transfer's last word is set.
void led_driver_encode_black(uint8_t* out) {
    memset(out, 0, FRONT_DISPLAY_STREAM_SIZE);
    for(size_t at = 35; at < FRONT_DISPLAY_STREAM_SIZE; at += 36) out[at] = latch_lut[LedDriverCmdDataLatch].b[3];
}

void led_driver_encode_reg(uint8_t cmd, const uint16_t data[3], uint8_t out[40]) {
    encode_word(0, latch_lut[LedDriverCmdPreactive], out);
    uint8_t cycles[3] = {0, 0, 0}; // of the last group's words (data[2], data[1], data[0])
    if(cmd <= 16) {
        cycles[2] = cmd;
    } else if(cmd <= 32) {
        cycles[1] = (uint8_t)(cmd - 16);
        cycles[2] = 16;
    } else {
        quor_assert(cmd <= 48);
        cycles[0] = (uint8_t)(cmd - 32);
        cycles[1] = cycles[2] = 16;
    }
    for(int group = 0; group < 3; group++)
        for(int w = 0; w < 3; w++) {
            uint8_t n = group == 2 ? cycles[w] : 0;
            encode_word(data[2 - w], latch_lut[n], out + 4 + 4 * (3 * group + w));
        }
}

bool front_display_driver_init(uint8_t initial_brightness) {
    memset(&led_driver, 0, sizeof led_driver);
    led_driver_build_index_lut(led_driver.index_lut);
    led_driver_build_gamma_lut(led_driver.gamma_lut, initial_brightness);

    quor_hal_bus_enable(QuorHalBusOCTOSPI1);
    ospi_pins(GpioModeAltFunctionPushPull, GpioPullNo);
    QuorPortOspiConfig ospi = {2, kOspiPrescaler, false, false, false};
    quor_port_ospi_configure(&ospi);
    quor_port_ospi_enable(true);

    quor_check(quor_hal_dma_allocate_gpdma_channel(&led_driver.dma_channel));
    quor_hal_interrupt_set_isr_ex(quor_hal_dma_get_gpdma_interrupt_id(led_driver.dma_channel),
                                  QuorHalInterruptPriorityHighest, led_driver_transfer_complete_isr, nullptr);

    for(const RegisterWrite& r : init_registers) led_driver_write_reg(r.cmd, r.data);

    // One black frame straight away (the scan is not running yet, so not
    // at a synchronisation point), waited for by polling.
    led_driver_encode_black(led_driver.spi_buf);
    quor_port_dma_channel_set_interrupts(led_driver.dma_channel, 0);
    dma_point_at_stream();
    quor_port_dma_channel_enable(led_driver.dma_channel, true);
    const bool ended = dma_wait_block_end(led_driver.dma_channel);
    quor_port_dma_channel_clear_flags(led_driver.dma_channel,
                                      QuorPortDmaFlagTransferComplete | QuorPortDmaFlagTransferError);
    if(!ended) return false;
    while(!quor_port_ospi_transfer_complete()) {
    }
    quor_port_ospi_clear_flags();
    return true;
}

void front_display_driver_deinit(void) {
    quor_port_dma_channel_enable(led_driver.dma_channel, false);
    quor_hal_dma_free_gpdma_channel(led_driver.dma_channel);
    quor_port_ospi_set_dma(false);
    quor_port_ospi_enable(false);
    quor_hal_bus_disable(QuorHalBusOCTOSPI1);
    ospi_pins(GpioModeInput, GpioPullDown);
}

bool front_display_driver_start(void) {
    led_driver_encode_black(led_driver.spi_buf);
    // Each check follows a send whose completion comes later, so one more
    // black frame goes out than is counted: its completion switches the
    // rows on, and the first frame sent afterwards reports its end.
    const uint32_t start = quor_get_tick();
    while(led_driver.refresh_count < kStartupFrames) {
        if(quor_get_tick() - start > quor_ms_to_ticks(kStartupTimeoutMs)) return false;
        quor_delay_ms(5);
        send_stream();
    }
    return true;
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    quor_assert(frame_buf);
    led_driver_encode_buffer(led_driver.gamma_lut, led_driver.index_lut, frame_buf, led_driver.spi_buf);
    send_stream();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    led_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_sync(void) {
    if(led_driver.vsync_count < kVsyncFrames) {
        ospi_send_polled(&kVsyncByte, 1);
        led_driver.vsync_count = led_driver.vsync_count + 1;
        quor_port_ospi_set_length(FRONT_DISPLAY_STREAM_SIZE);
    }
    quor_port_dma_channel_enable(led_driver.dma_channel, true);
}
}
