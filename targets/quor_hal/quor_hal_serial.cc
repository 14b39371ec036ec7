/*
 * Drives the serial ports through the quor_port_usart calls, with polled transmit and either
 * polled or interrupt-driven receive. Each initialized port has one heap-allocated QuorHalSerial
 * in quor_hal_serial[]: quor_hal_serial_init creates it, quor_hal_serial_deinit frees it, and the
 * calls in between find it through serial_of. Changes to frame, speed or flow control switch a
 * running port off, write the settings and switch it on again. Nothing here takes a lock, so a
 * port needs one user at a time.
 */
#include "quor_hal_serial.h"

#include "port/quor_port_usart.h"
#include "quor_hal_bus.h"
#include "quor_hal_gpio.h"
#include "quor_hal_interrupt.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/memmgr.h>
#include <quor/core/thread.h>

namespace {

// Rows stand in QuorHalSerialId order because the table is indexed by handle id.
struct QuorHalSerialResources {
    QuorHalBus bus;
    QuorHalInterruptId interrupt;
    bool has_flow_control_pins;
};

// Usart1 has tx, rx, rts and cts; Usart2 and Usart6 tx and rx; the others no
// pins on this board.
constexpr QuorHalSerialResources quor_hal_serial_resources[QuorHalSerialIdMax] = {
    {QuorHalBusUSART1, QuorHalInterruptIdUsart1, true},
    {QuorHalBusUSART2, QuorHalInterruptIdUsart2, false},
    {QuorHalBusUSART3, QuorHalInterruptIdUsart3, false},
    {QuorHalBusUART4, QuorHalInterruptIdUart4, false},
    {QuorHalBusUART5, QuorHalInterruptIdUart5, false},
    {QuorHalBusUSART6, QuorHalInterruptIdUsart6, false},
};

// Lives from init to deinit and is also the context of serial_irq, so it must outlast asynchronous
// reception.
struct QuorHalSerial {
    QuorHalSerialHandle* handle;
    uint32_t periph_id;
    QuorHalSerialRxCallback rx_callback;
    void* rx_callback_context;
    // Kept while the port is off, so that resume and reconfiguration bring back the same
    // transmitter and receiver choice.
    QuorHalSerialDirection direction;
    // True while serial_irq is installed for this port; guards against a double start and tells
    // deinit to stop first.
    bool rx_async;
};

// A null entry means the port is not initialized.
QuorHalSerial* quor_hal_serial[QuorHalSerialIdMax] = {};

QuorHalSerial* serial_of(QuorHalSerialHandle* handle) {
    quor_check(handle, "Serial: handle is NULL");
    quor_check(handle->id < QuorHalSerialIdMax, "Serial: handle is NULL");
    QuorHalSerial* s = quor_hal_serial[handle->id];
    quor_check(s, "Serial: handle is not initialized");
    return s;
}

// Polls without a timeout or a yield, so it returns only when the peripheral reports ready.
void wait_ready(uint32_t id) {
    while(!quor_port_usart_ready(id)) {
    }
}

// Waits for the switch to take effect, so callers can write settings right after disabling or use
// the port right after enabling.
void apply_enable(QuorHalSerial* s, bool enable) {
    bool tx = s->direction & QuorHalSerialDirectionTx;
    bool rx = s->direction & QuorHalSerialDirectionRx;
    quor_port_usart_enable(s->periph_id, enable, tx, rx);
    wait_ready(s->periph_id);
}

// Gathers the pending conditions into one event mask and makes a single callback for them. The
// received byte is not read here; the callback fetches it with quor_hal_serial_rx.
void serial_irq(void* context) {
    auto* s = static_cast<QuorHalSerial*>(context);
    uint32_t id = s->periph_id;
    uint32_t event = 0;
    if(quor_port_usart_rx_not_empty(id)) event |= QuorHalSerialRxEventData;
    uint32_t errors = quor_port_usart_errors(id);
    if(errors & QuorPortUsartErrorFrame) event |= QuorHalSerialRxEventFrameError;
    if(errors & QuorPortUsartErrorNoise) event |= QuorHalSerialRxEventNoiseError;
    if(errors & QuorPortUsartErrorParity) event |= QuorHalSerialRxEventParityError;
    if(errors & QuorPortUsartErrorOverrun) event |= QuorHalSerialRxEventOverrunError;
    // Clears just the errors read above, which have already been copied into the event mask.
    if(errors) quor_port_usart_clear_errors(id, errors);
    if(s->rx_callback) s->rx_callback(s->handle, (QuorHalSerialRxEvent)event, s->rx_callback_context);
}

} // namespace

extern "C" {

// Picks a prescaler that brings the divisor into 16 bits, then rounds it to nearest. With a 160
// MHz clock and 1200 baud, div is 133333 and q is 2, so the prescaler is 4 and brr is 40000600 /
// 1200 = 33333; a prescaler of 2 would need about 66667, which does not fit. The baud must not be
// zero, as it is a divisor.
QuorHalSerialDivisor quor_hal_serial_compute_divisor(uint32_t clock_hz, uint32_t baud) {
    QuorHalSerialDivisor d;
    uint32_t div = clock_hz / baud;
    d.over8 = baud > 10000000U;
    // With over8 the divisor is computed from twice the clock, so it reaches 16 bits at half the
    // ratio, hence the shift of 15.
    uint32_t q = d.over8 ? div >> 15 : div >> 16;
    if(q == 0)
        d.prescaler = 1;
    else if(q <= 1)
        d.prescaler = 2;
    else if(q <= 3)
        d.prescaler = 4;
    else if(q <= 5)
        d.prescaler = 6;
    else if(q <= 7)
        d.prescaler = 8;
    else if(q <= 9)
        d.prescaler = 10;
    else if(q <= 11)
        d.prescaler = 12;
    else if(q <= 15)
        d.prescaler = 16;
    else if(q <= 31)
        d.prescaler = 32;
    else if(q <= 63)
        d.prescaler = 64;
    else if(q <= 127)
        d.prescaler = 128;
    else
        d.prescaler = 256;
    uint32_t f = clock_hz / d.prescaler;
    if(d.over8) {
        // Adding half the baud before dividing rounds to nearest instead of down.
        uint32_t usartdiv = (2U * f + baud / 2U) / baud;
        // In over8 mode the low four bits are stored shifted right by one, with bit 3 left clear.
        // At 160 MHz and 12000000 baud, usartdiv is 27 (0x1B), which becomes 0x10 | 0x5 = 0x15.
        d.brr = (usartdiv & 0xFFF0U) | ((usartdiv & 0xFU) >> 1);
    } else {
        d.brr = (f + baud / 2U) / baud;
    }
    return d;
}

// Brings the port up with 8 data bits, no parity and one stop bit, both directions enabled. A port
// that is already initialized fails the check on its table entry, so deinit must come before a
// second init.
void quor_hal_serial_init(QuorHalSerialHandle* handle, uint32_t baud) {
    quor_check(handle, "Serial: handle is NULL");
    quor_check(handle->id < QuorHalSerialIdMax);
    quor_check(quor_hal_serial[handle->id] == nullptr);
    auto* s = static_cast<QuorHalSerial*>(quor_malloc(sizeof(QuorHalSerial)));
    s->handle = handle;
    s->periph_id = handle->id;
    s->direction = QuorHalSerialDirectionTxRx;
    quor_hal_serial[handle->id] = s;
    // The bus and the peripheral clock come on before the kernel clock is read and the frame is
    // written.
    quor_hal_bus_enable(quor_hal_serial_resources[handle->id].bus);
    quor_port_usart_clock(s->periph_id, true);
    QuorPortUsartFrame frame = {};
    frame.data_bits = 8;
    frame.parity = 0;
    // Counted in half bits, as in quor_hal_serial_set_config, so 2 is one stop bit.
    frame.stop_bits = 2;
    QuorHalSerialDivisor d = quor_hal_serial_compute_divisor(quor_port_usart_kernel_clock(s->periph_id), baud);
    frame.over8 = d.over8;
    frame.prescaler = d.prescaler;
    frame.brr = d.brr;
    quor_port_usart_set_frame(s->periph_id, &frame);
    apply_enable(s, true);
    // Drops whatever the receiver already holds, so the first read does not return stale input.
    quor_port_usart_rx_flush(s->periph_id);
}

void quor_hal_serial_deinit(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    // The interrupt holds s as its context, so it has to be detached before s is freed.
    if(s->rx_async) quor_hal_serial_async_rx_stop(handle);
    quor_port_usart_enable(s->periph_id, false, false, false);
    quor_port_usart_clock(s->periph_id, false);
    quor_hal_bus_disable(quor_hal_serial_resources[handle->id].bus);
    quor_hal_serial[handle->id] = nullptr;
    quor_free(s);
}

// Turns the port off but keeps its clock, settings and callback, so quor_hal_serial_resume only
// has to enable it.
void quor_hal_serial_suspend(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    apply_enable(s, false);
}

void quor_hal_serial_resume(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    apply_enable(s, true);
}

void quor_hal_serial_set_config(QuorHalSerialHandle* handle, QuorHalSerialConfigDataBits data_bits,
                                QuorHalSerialConfigParity parity, QuorHalSerialConfigStopBits stop_bits) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(data_bits <= QuorHalSerialConfigDataBits9);
    quor_check(parity <= QuorHalSerialConfigParityOdd);
    quor_check(stop_bits <= QuorHalSerialConfigStopBits_2);
    bool enabled = quor_port_usart_is_enabled(s->periph_id);
    if(enabled) apply_enable(s, false);
    QuorPortUsartFrame frame;
    // Starts from the current frame so that the divisor fields, and with them the speed, stay as
    // they are.
    quor_port_usart_get_frame(s->periph_id, &frame);
    frame.data_bits = (uint8_t)(7 + data_bits);
    frame.parity = (uint8_t)parity;
    // Turns the enum into half bits: StopBits_1 is 1 and gives 2, StopBits_2 is 3 and gives 4.
    frame.stop_bits = (uint8_t)(stop_bits + 1);
    quor_port_usart_set_frame(s->periph_id, &frame);
    if(enabled) apply_enable(s, true);
}

// On a port that is off, the direction is only stored and takes effect at the next enable.
void quor_hal_serial_set_transfer_direction(QuorHalSerialHandle* handle, QuorHalSerialDirection direction) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(direction <= QuorHalSerialDirectionTxRx, "Serial: Invalid transfer direction");
    s->direction = direction;
    if(quor_port_usart_is_enabled(s->periph_id)) apply_enable(s, true);
}

void quor_hal_serial_set_hw_flow_control(QuorHalSerialHandle* handle, QuorHalSerialHwFlowControl mode) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(mode <= QuorHalSerialHwFlowControlRtsCts);
    // Ports without rts and cts pins run without flow control.
    if(!quor_hal_serial_resources[handle->id].has_flow_control_pins) return;
    // The mode is a bit mask, so RtsCts (3) sets both flags.
    const bool rts = mode & QuorHalSerialHwFlowControlRts;
    const bool cts = mode & QuorHalSerialHwFlowControlCts;
    // On this board only Usart1 has them: RTS on PB3 and CTS on PB4, AF7.
    if(rts) quor_hal_gpio_init_ex(&gpio_usart1_rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn7);
    if(cts) quor_hal_gpio_init_ex(&gpio_usart1_cts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn7);
    // The control bits only take while the port is off.
    const bool enabled = quor_port_usart_is_enabled(s->periph_id);
    if(enabled) apply_enable(s, false);
    quor_port_usart_set_flow_control(s->periph_id, rts, cts);
    if(enabled) apply_enable(s, true);
}

// The range is the same for all ports; the handle is unused, which lets the control service pass
// null.
bool quor_hal_serial_is_baud_rate_supported(QuorHalSerialHandle* handle, uint32_t baud) {
    (void)handle;
    return baud >= 10 && baud <= 20000000U;
}

void quor_hal_serial_set_baud_rate(QuorHalSerialHandle* handle, uint32_t baud) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(quor_hal_serial_is_baud_rate_supported(handle, baud));
    bool enabled = quor_port_usart_is_enabled(s->periph_id);
    if(enabled) apply_enable(s, false);
    QuorPortUsartFrame frame;
    // Keeps data bits, parity and stop bits; only the three divisor fields are replaced.
    quor_port_usart_get_frame(s->periph_id, &frame);
    QuorHalSerialDivisor d = quor_hal_serial_compute_divisor(quor_port_usart_kernel_clock(s->periph_id), baud);
    frame.over8 = d.over8;
    frame.prescaler = d.prescaler;
    frame.brr = d.brr;
    quor_port_usart_set_frame(s->periph_id, &frame);
    if(enabled) apply_enable(s, true);
}

// Works back from the registers, so it gives the speed really set, not the one asked for. At 160
// MHz, 230400 baud is stored as brr 694 and reads back as 230547.
uint32_t quor_hal_serial_get_baud_rate(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    QuorPortUsartFrame frame;
    quor_port_usart_get_frame(s->periph_id, &frame);
    // A stored prescaler of 0 counts as 1, which avoids dividing by zero.
    uint32_t f = quor_port_usart_kernel_clock(s->periph_id) / (frame.prescaler ? frame.prescaler : 1);
    if(frame.brr == 0) return 0;
    if(frame.over8) {
        // Undoes the over8 packing; the lowest bit was lost there, so 0x15 unpacks to 26 rather
        // than 27.
        uint32_t usartdiv = (frame.brr & 0xFFF0U) | ((frame.brr & 0x7U) << 1);
        return usartdiv ? 2U * f / usartdiv : 0;
    }
    return f / frame.brr;
}

// Blocks until the hardware reports a detected speed or an error, or the time is up. The flags are
// read before the time, so even a timeout of 0 looks at them once.
bool quor_hal_serial_set_auto_baud_rate(QuorHalSerialHandle* handle, QuorHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(mode <= QuorHalSerialAutoBaudRateMode0x55Frame);
    quor_port_usart_auto_baud_start(s->periph_id, mode);
    uint32_t start = quor_get_tick();
    bool done = false;
    bool error = false;
    for(;;) {
        if(quor_port_usart_auto_baud_error(s->periph_id)) {
            error = true;
            break;
        }
        if(quor_port_usart_auto_baud_done(s->periph_id)) {
            done = true;
            break;
        }
        // The unsigned difference stays right when the tick counter wraps.
        if(quor_get_tick() - start >= timeout_ms) break;
        quor_thread_yield();
        quor_delay_tick(1);
    }
    // Runs on every way out of the loop, so detection does not stay active after a failure.
    quor_port_usart_auto_baud_stop(s->periph_id);
    // A wait that ran out without a detection is not a success either.
    return done && !error;
}

// Returns the number of bytes handed to the transmitter, which is less than size only after a
// timeout. The last bytes may still be on their way out; quor_hal_serial_clear with the Tx bit
// waits for them.
size_t quor_hal_serial_tx(QuorHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(buffer || size == 0);
    bool forever = timeout_ms == 0xFFFFFFFFU;
    uint32_t start = quor_get_tick();
    size_t sent = 0;
    while(sent < size) {
        while(!quor_port_usart_tx_room(s->periph_id)) {
            // The limit covers the whole call, not each byte, and is tested only while there is no
            // room. A timeout of 0 therefore sends what fits at once.
            if(!forever && quor_get_tick() - start >= timeout_ms) return sent;
        }
        quor_port_usart_tx_write(s->periph_id, buffer[sent]);
        sent++;
    }
    return sent;
}

// serial_irq reads both values at each interrupt, so set them before starting asynchronous
// reception.
void quor_hal_serial_set_rx_callback(QuorHalSerialHandle* handle, QuorHalSerialRxCallback callback, void* context) {
    QuorHalSerial* s = serial_of(handle);
    s->rx_callback = callback;
    s->rx_callback_context = context;
}

void quor_hal_serial_async_rx_start(QuorHalSerialHandle* handle, bool report_errors) {
    QuorHalSerial* s = serial_of(handle);
    quor_check(!s->rx_async);
    // The handler goes in before the interrupts are enabled, so the first one already finds it.
    quor_hal_interrupt_set_isr(quor_hal_serial_resources[handle->id].interrupt, serial_irq, s);
    quor_port_usart_set_interrupts(s->periph_id, true, report_errors);
    s->rx_async = true;
}

void quor_hal_serial_async_rx_stop(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    // Interrupts are turned off before the handler is removed, the reverse of the start.
    quor_port_usart_set_interrupts(s->periph_id, false, false);
    // Without a prior start the interrupt slot is left alone.
    if(s->rx_async) quor_hal_interrupt_set_isr(quor_hal_serial_resources[handle->id].interrupt, nullptr, nullptr);
    s->rx_async = false;
}

bool quor_hal_serial_rx_available(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    return quor_port_usart_rx_not_empty(s->periph_id);
}

// Does not wait for data; check quor_hal_serial_rx_available first or call it on a data event.
uint8_t quor_hal_serial_rx(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    return quor_port_usart_rx_read(s->periph_id);
}

// The two directions differ: Tx waits, without a timeout, until pending output is sent, while Rx
// throws pending input away.
void quor_hal_serial_clear(QuorHalSerialHandle* handle, QuorHalSerialDirection direction) {
    QuorHalSerial* s = serial_of(handle);
    if(direction & QuorHalSerialDirectionTx) {
        while(!quor_port_usart_tx_complete(s->periph_id)) {
        }
    }
    if(direction & QuorHalSerialDirectionRx) quor_port_usart_rx_flush(s->periph_id);
}

bool quor_hal_serial_is_enabled(QuorHalSerialHandle* handle) {
    QuorHalSerial* s = serial_of(handle);
    return quor_port_usart_is_enabled(s->periph_id);
}
}
