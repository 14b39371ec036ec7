// Host port: the U(S)ARTs over the board's USART models.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_usart.h>
#include <sim/board/board.h>

using sim::Board;

namespace {

// The id wraps instead of running off the array: 6 selects entry 0. The frames array is indexed
// the same way, so a model and its register image stay paired.
sim::UsartModel& usart(uint32_t id) { return Board::get().usart[id % 6]; }

// Gives the line speed a divisor makes, rounded down; 0 means no usable speed. A prescaler of 0
// counts as 1. At 16 MHz, a brr of 139 without over8 gives 115107 baud.
uint32_t baud_of(const QuorPortUsartFrame& f, uint32_t clock) {
    uint32_t fclk = clock / (f.prescaler ? f.prescaler : 1);
    if(f.brr == 0) return 0;
    if(f.over8) {
        // With over8 the low three bits hold the fraction shifted right by one, so they are
        // shifted back: 0x113 becomes 0x116, or 278, and 32000000 / 278 is again 115107.
        uint32_t usartdiv = (f.brr & 0xFFF0U) | ((f.brr & 0x7U) << 1);
        // A nonzero brr can still end up as 0 here, since bit 3 is dropped: 0x0008 does.
        return usartdiv ? 2U * fclk / usartdiv : 0;
    }
    return fclk / f.brr;
}

// The port keeps the register image; the model the line it makes.
QuorPortUsartFrame frames[6];

} // namespace

extern "C" {

void quor_port_usart_clock(uint32_t id, bool enable) { usart(id).set_clock(enable); }

uint32_t quor_port_usart_kernel_clock(uint32_t id) {
    (void)id;
    return Board::get().system_clock_hz;
}

void quor_port_usart_set_frame(uint32_t id, const QuorPortUsartFrame* frame) {
    // The model receives only the line format and the speed, so prescaler, brr and over8 can be
    // read back only from this copy.
    frames[id % 6] = *frame;
    sim::UsartFrame f;
    f.data_bits = frame->data_bits;
    f.parity = frame->parity;
    f.stop_half_bits = frame->stop_bits;
    usart(id).set_config(f, baud_of(*frame, quor_port_usart_kernel_clock(id)));
}

void quor_port_usart_get_frame(uint32_t id, QuorPortUsartFrame* frame) {
    *frame = frames[id % 6];
    // After speed detection the divisor is what the hardware measured.
    uint32_t baud = usart(id).baud();
    // Speeds are compared, not divisors. Both come from baud_of, so with an unchanged kernel clock
    // and no detected speed the caller gets back the exact brr it set.
    uint32_t current = baud_of(*frame, quor_port_usart_kernel_clock(id));
    if(baud && current != baud) {
        uint32_t fclk = quor_port_usart_kernel_clock(id) / (frame->prescaler ? frame->prescaler : 1);
        // Adding half the baud rounds to the nearest divisor: 16 MHz at 9600 gives 1667, where
        // plain division gives 1666. Only the caller's copy changes, not the stored frame.
        frame->brr = frame->over8 ? 0 : (fclk + baud / 2) / baud;
    }
}

void quor_port_usart_enable(uint32_t id, bool enable, bool tx, bool rx) { usart(id).enable(enable, tx, rx); }

void quor_port_usart_set_flow_control(uint32_t id, bool rts, bool cts) { usart(id).set_flow_control(rts, cts); }

// Ready at once, but it still polls so that a loop around it lets simulated time move.
bool quor_port_usart_ready(uint32_t id) {
    host_kernel::poll_point();
    (void)id;
    return true;
}

bool quor_port_usart_is_enabled(uint32_t id) { return usart(id).enabled(); }

bool quor_port_usart_tx_room(uint32_t id) {
    uint64_t at = usart(id).tx_room_at();
    if(at == 0) return true;
    // The CPU would spin on the FIFO flag until then; let time pass to that
    // point in one step (a stalled line only polls).
    if(at == UINT64_MAX)
        host_kernel::poll_point();
    else
        host_kernel::busy_wait_until(at);
    // Asked again, because after a mere poll on a stalled line there may still be no room.
    return usart(id).tx_room();
}

void quor_port_usart_tx_write(uint32_t id, uint8_t byte) { usart(id).tx_write(byte); }

bool quor_port_usart_tx_complete(uint32_t id) {
    // The poll comes before the flag is read, so the answer includes whatever happened during it.
    host_kernel::poll_point();
    return usart(id).tx_complete();
}

bool quor_port_usart_rx_not_empty(uint32_t id) { return usart(id).rx_not_empty(); }
uint8_t quor_port_usart_rx_read(uint32_t id) { return usart(id).rx_read(); }
uint32_t quor_port_usart_errors(uint32_t id) { return usart(id).errors(); }
void quor_port_usart_clear_errors(uint32_t id, uint32_t errors) { usart(id).clear_errors(errors); }
void quor_port_usart_rx_flush(uint32_t id) { usart(id).rx_flush(); }
void quor_port_usart_set_interrupts(uint32_t id, bool rxne, bool errors) { usart(id).set_interrupts(rxne, errors); }
void quor_port_usart_auto_baud_start(uint32_t id, uint32_t mode) { usart(id).auto_baud_start(mode); }
void quor_port_usart_auto_baud_stop(uint32_t id) { usart(id).auto_baud_stop(); }
bool quor_port_usart_auto_baud_done(uint32_t id) {
    host_kernel::poll_point();
    return usart(id).auto_baud_done();
}
bool quor_port_usart_auto_baud_error(uint32_t id) { return usart(id).auto_baud_error(); }
}
