/*
 * Scans the rows of the front matrix from timers and a circular DMA list, so the CPU steps in only
 * to change the row table or to start a frame in step with the scan. Init leaves everything armed
 * but still; front_display_scan_start then sets TIM2 going, whose update event paces both the row
 * bytes and the gray-scale clock. A frame start passes through two interrupts:
 * front_display_scan_data_sync_enable arms the DMA one, that one arms the timer's compare, and the
 * compare calls the driver once.
 */
#include "front_display_scan.h"

#include "front_display_driver.h"

#include <quor/core/check.h>
#include <quor_hal/port/quor_port.h>
#include <quor_hal/port/quor_port_dma.h>
#include <quor_hal/port/quor_port_spi.h>
#include <quor_hal/port/quor_port_timer.h>
#include <quor_hal/quor_hal_bus.h>
#include <quor_hal/quor_hal_dma.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_interrupt.h>

#include <cstring>

namespace {

struct FrontDisplayScan {
    QuorPortDmaNode dma_node;
    uint32_t dma_channel;
    // The DMA reads this RAM copy while the scan runs, so rows go on or off by overwriting bytes,
    // without stopping a timer.
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
};

FrontDisplayScan led_scan;

// Byte for the row shift register during each scan line: it selects the
// row group of the next line once the row latch takes it.
constexpr uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};
constexpr uint8_t kRowsOff = 0x20;

// Scan timer: 160 MHz / 16 = 10 MHz, 180 ticks a line (18 us).
constexpr uint32_t kScanPrescaler = 16;
// 24 lines of 18 us make a scan cycle of 432 us.
constexpr uint32_t kScanPeriod = 180;
constexpr uint32_t kSyncCompare = 170;
constexpr uint32_t kRowLatchCompare = 176; // latch high for the last 4 ticks
// Gray-scale clock: 160 MHz / 10, 2 ticks a pulse, 138 pulses a line.
constexpr uint32_t kGsclkPrescaler = 10;
constexpr uint32_t kGsclkPeriod = 2;
// The register holds the count less one. 138 pulses of 2 ticks at 16 MHz last 17.25 us, so the
// burst ends before the latch rises at 17.6 us; a change to either timer has to keep that gap.
constexpr uint32_t kGsclkRepetition = 137;
// Row shift register clock: 10 MHz.
constexpr uint16_t kRowSpiPrescaler = 16;

constexpr uint32_t kTim2Irq = 45;
constexpr uint32_t kHighestHardwarePriority = 7;

void row_spi_init(void) {
    QuorPortSpiConfig c = {};
    c.master = true;
    c.direction = QuorPortSpiTransmitOnly;
    c.data_bits = 8;
    c.software_nss = true;
    c.prescaler = kRowSpiPrescaler;
    quor_port_spi_configure(QuorPortSpi2, &c);
    quor_port_spi_set_tx_dma(QuorPortSpi2, true);
    quor_port_spi_enable(QuorPortSpi2, true);
    quor_port_spi_start(QuorPortSpi2);
}

void scan_timers_init(void) {
    QuorPortTimerConfig scan = {kScanPrescaler - 1, kScanPeriod - 1, 0, false};
    quor_port_timer_configure(QuorPortTim2, &scan);
    // Frozen mode drives no pin: the compare only raises its flag, on every line.
    quor_port_timer_set_channel(QuorPortTim2, 1, QuorPortTimOutputFrozen, kSyncCompare, false);
    // PWM mode 2 is high from the compare value on, ticks 176 to 179. The 8 bits sent at the start
    // of the line take 0.8 us, so they are in the shift register well before.
    quor_port_timer_set_channel(QuorPortTim2, 2, QuorPortTimOutputPwm2, kRowLatchCompare, true);
    quor_port_timer_set_master_update(QuorPortTim2, true);
    quor_port_timer_set_update_dma(QuorPortTim2, true);
    quor_port_timer_set_interrupts(QuorPortTim2, 0);

    QuorPortTimerConfig gsclk = {kGsclkPrescaler - 1, kGsclkPeriod - 1, kGsclkRepetition, true};
    quor_port_timer_configure(QuorPortTim15, &gsclk);
    quor_port_timer_set_channel(QuorPortTim15, 1, QuorPortTimOutputPwm1, kGsclkPeriod / 2, true);
    quor_port_timer_set_slave_trigger(QuorPortTim15, QuorPortTim2);

    quor_port_nvic_set_priority(kTim2Irq, kHighestHardwarePriority);
    quor_port_nvic_clear_pending(kTim2Irq);
    quor_port_nvic_enable(kTim2Irq);
}

// End of a table cycle while armed: the next compare 1 is the sync point.
void scan_dma_isr(void* context) {
    (void)context;
    quor_port_dma_channel_set_interrupts(led_scan.dma_channel, 0);
    quor_port_dma_channel_clear_flags(led_scan.dma_channel, QuorPortDmaFlagTransferComplete);
    // The flag has been rising on every line with its interrupt off. Left set, it would fire at
    // once instead of at tick 170.
    quor_port_timer_clear_flags(QuorPortTim2, QuorPortTimFlagCc1);
    quor_port_timer_set_interrupts(QuorPortTim2, QuorPortTimFlagCc1);
}

struct PinSetup {
    const GpioPin* pin;
    GpioAltFn af;
};
const PinSetup scan_pins[] = {
    {&gpio_front_display_row_latch, GpioAltFn1},
    {&gpio_front_display_gsclk, GpioAltFn14},
    {&gpio_front_display_row_shift_clk, GpioAltFn5},
    {&gpio_front_display_row_shift_data, GpioAltFn3},
};

} // namespace

extern "C" {

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof led_scan);
    memset(led_scan.scan_order_table, kRowsOff, sizeof led_scan.scan_order_table);
    quor_hal_bus_enable(QuorHalBusTIM2);
    quor_hal_bus_enable(QuorHalBusTIM15);
    quor_hal_bus_enable(QuorHalBusSPI2);
    for(const PinSetup& p : scan_pins)
        quor_hal_gpio_init_ex(p.pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, p.af);
    row_spi_init();

    quor_check(quor_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel));
    // The node names itself as its successor, so the channel starts the table again after its last
    // byte.
    led_scan.dma_node = QuorPortDmaNode{led_scan.scan_order_table, FRONT_DISPLAY_SCAN_LINES, &led_scan.dma_node};
    QuorPortDmaConfig config = {QuorPortDmaRequestTim2Update, QuorPortDmaTargetSpi2TxData, 1, 3};
    quor_port_dma_channel_configure(led_scan.dma_channel, &config, &led_scan.dma_node);
    quor_hal_interrupt_set_isr_ex(quor_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
                                  QuorHalInterruptPriorityHighest, scan_dma_isr, nullptr);
    // Nothing moves yet: the channel waits for TIM2 update requests.
    quor_port_dma_channel_enable(led_scan.dma_channel, true);

    scan_timers_init();
}

void front_display_scan_deinit(void) {
    // The vector goes first, so no late compare calls the driver during the teardown; the bus
    // clocks go last, after the last register access.
    quor_port_nvic_disable(kTim2Irq);
    quor_port_timer_enable(QuorPortTim2, false);
    quor_port_timer_enable(QuorPortTim15, false);
    quor_port_dma_channel_enable(led_scan.dma_channel, false);
    quor_hal_dma_free_gpdma_channel(led_scan.dma_channel);
    quor_port_spi_enable(QuorPortSpi2, false);
    quor_hal_bus_disable(QuorHalBusSPI2);
    quor_hal_bus_disable(QuorHalBusTIM15);
    quor_hal_bus_disable(QuorHalBusTIM2);
    for(const PinSetup& p : scan_pins) quor_hal_gpio_init(p.pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

void front_display_scan_start(void) { quor_port_timer_enable(QuorPortTim2, true); }

void front_display_scan_output_enable(bool enable) {
    if(enable)
        memcpy(led_scan.scan_order_table, display_scan_table, sizeof display_scan_table);
    else
        memset(led_scan.scan_order_table, kRowsOff, sizeof led_scan.scan_order_table);
}

void front_display_scan_data_sync_enable(void) {
    // Transfer complete is raised in every cycle, armed or not; an old flag would trigger in the
    // middle of a cycle.
    quor_port_dma_channel_clear_flags(led_scan.dma_channel, QuorPortDmaFlagTransferComplete);
    quor_port_dma_channel_set_interrupts(led_scan.dma_channel, QuorPortDmaFlagTransferComplete);
}

void TIM2_IRQHandler(void) {
    if(!(quor_port_timer_flags(QuorPortTim2) & QuorPortTimFlagCc1)) return;
    quor_port_timer_clear_flags(QuorPortTim2, QuorPortTimFlagCc1);
    // One call per arming: the compare interrupt stays off until scan_dma_isr enables it again.
    quor_port_timer_set_interrupts(QuorPortTim2, 0);
    front_display_driver_sync();
}
}
