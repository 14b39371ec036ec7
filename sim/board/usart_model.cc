/*
 * Times characters in both directions of a simulated serial port against the host kernel's cycle
 * counter. A written byte gets a completion time behind those in flight, and the queue of these
 * times is itself the transmit FIFO, trimmed when room or completion is asked for. An incoming
 * character passes speed detection, then a speed and frame check, then the receive FIFO. Changes
 * to that FIFO, the error flags or the interrupt enables end in update_irq(), which works out the
 * interrupt state afresh.
 */
#include "usart_model.h"

#include <host_kernel.h>

#include <cmath>

namespace sim {

namespace {
// Receive errors, as the port reports them.
constexpr uint32_t kParity = 1U << 0;
constexpr uint32_t kFrame = 1U << 1;
constexpr uint32_t kOverrun = 1U << 3;
} // namespace

uint64_t UsartModel::char_cycles(uint32_t baud) const {
    // Without a speed a character lasts a full second, which also keeps the division below from
    // seeing zero.
    if(baud == 0) return host_kernel::kCyclesPerSecond;
    return (uint64_t)std::llround(frame_.bits_per_char() * (double)host_kernel::kCyclesPerSecond / baud);
}

void UsartModel::set_config(const UsartFrame& frame, uint32_t baud) {
    frame_ = frame;
    baud_ = baud;
}

void UsartModel::enable(bool on, bool tx, bool rx) {
    enabled_ = on;
    tx_on_ = on && tx;
    rx_on_ = on && rx;
    // Only the completion times are dropped: events already scheduled for the peer still run, and
    // received bytes and error flags stay.
    if(!on) {
        tx_done_at_.clear();
        abr_active_ = false;
    }
}

bool UsartModel::tx_room() { return tx_room_at() == 0; }

uint64_t UsartModel::tx_room_at() {
    uint64_t now = host_kernel::now_cycles();
    while(!tx_done_at_.empty() && tx_done_at_.front() <= now) tx_done_at_.pop_front();
    // UINT64_MAX means that time alone frees nothing: the transmitter must be enabled, unblocked
    // or given CTS first.
    if(!tx_on_ || tx_blocked_ || (cts_enabled_ && !cts_)) return UINT64_MAX;
    if(tx_done_at_.size() < kFifoDepth) return 0;
    return tx_done_at_.front();
}

void UsartModel::tx_write(uint8_t byte) {
    if(!tx_on_) return;
    uint64_t now = host_kernel::now_cycles();
    // A character starts when the one before it ends. With 100 cycles per character, two bytes
    // written at cycle 0 end at 100 and 200. The FIFO depth is not checked here, so the caller has
    // to ask tx_room() first.
    uint64_t start = tx_done_at_.empty() ? now : std::max(now, tx_done_at_.back());
    uint64_t done = start + char_cycles(baud_);
    tx_done_at_.push_back(done);
    if(monitor_) monitor_(UsartLineByte{false, byte, baud_, start, done});
    if(peer_ && !peer_->needs_line_timing()) {
        peer_->on_tx(byte, baud_, frame_);
    } else if(peer_) {
        // The character with the line's speed and frame as they are now,
        // packed so that the event needs no allocation of its own.
        UsartPeer* peer = peer_;
        uint64_t packed = (uint64_t)baud_ << 32 | (uint64_t)frame_.data_bits << 24 | (uint64_t)frame_.parity << 16 |
                          (uint64_t)frame_.stop_half_bits << 8 | byte;
        // The event holds the raw peer pointer, so the peer must outlive its characters in flight,
        // even after attach() names another.
        host_kernel::schedule_at(done, [peer, packed] {
            UsartFrame frame;
            frame.data_bits = (uint8_t)(packed >> 24);
            frame.parity = (uint8_t)(packed >> 16);
            frame.stop_half_bits = (uint8_t)(packed >> 8);
            peer->on_tx((uint8_t)packed, (uint32_t)(packed >> 32), frame);
        });
    }
}

bool UsartModel::tx_complete() {
    uint64_t now = host_kernel::now_cycles();
    while(!tx_done_at_.empty() && tx_done_at_.front() <= now) tx_done_at_.pop_front();
    return tx_done_at_.empty();
}

bool UsartModel::rx_not_empty() {
    return !rx_fifo_.empty();
}

uint8_t UsartModel::rx_read() {
    uint8_t b = 0;
    if(!rx_fifo_.empty()) {
        b = rx_fifo_.front();
        rx_fifo_.pop_front();
    }
    update_irq();
    return b;
}

uint32_t UsartModel::errors() {
    return error_flags_;
}

void UsartModel::clear_errors(uint32_t mask) {
    error_flags_ &= ~mask;
    update_irq();
}

void UsartModel::rx_flush() {
    rx_fifo_.clear();
    update_irq();
}

void UsartModel::set_interrupts(bool rxne, bool errors) {
    irq_rxne_ = rxne;
    irq_errors_ = errors;
    update_irq();
}

void UsartModel::auto_baud_start(uint32_t mode) {
    abr_active_ = true;
    abr_done_ = false;
    abr_error_ = false;
    abr_mode_ = mode;
}

void UsartModel::auto_baud_stop() {
    abr_active_ = false;
}

bool UsartModel::auto_baud_done() {
    return abr_done_;
}

bool UsartModel::auto_baud_error() {
    return abr_error_;
}

void UsartModel::set_tx_blocked(bool blocked) {
    tx_blocked_ = blocked;
}

void UsartModel::set_flow_control(bool rts, bool cts) {
    rts_enabled_ = rts;
    cts_enabled_ = cts;
}

void UsartModel::set_cts(bool clear) {
    cts_ = clear;
}

bool UsartModel::rts() {
    return !rts_enabled_ || rx_fifo_.size() < kFifoDepth;
}

void UsartModel::receive(uint8_t byte, uint32_t baud, const UsartFrame& frame) {
    if(monitor_) {
        uint64_t now = host_kernel::now_cycles();
        // The call comes at the end of the stop bit, so the start is reckoned back by the sender's
        // character length and held at 0 early in the run.
        uint64_t length = baud ? (uint64_t)std::llround(frame.bits_per_char() * (double)host_kernel::kCyclesPerSecond / baud) : 0;
        monitor_(UsartLineByte{true, byte, baud, now > length ? now - length : 0, now});
    }
    if(!rx_on_) return;
    if(abr_active_) {
        // Speed detection measures the first character; the 0x55 mode
        // needs that very pattern, the other modes any start bit.
        bool pattern_ok = abr_mode_ != 3 || byte == 0x55;
        if(pattern_ok) {
            // Taking over the sender's speed makes the ratio below exactly 1, so the measured
            // character itself arrives intact if its frame fits.
            baud_ = baud;
            abr_done_ = true;
        } else {
            abr_error_ = true;
        }
        abr_active_ = false;
    }
    // A speed more than 3 % off, or another frame, garbles the character.
    double ratio = baud_ ? (double)baud / baud_ : 0.0;
    // With 115200 set, 117000 gives 1.016 and passes, while 119000 gives 1.033 and fails. A port
    // speed of 0 fails too.
    bool speed_ok = ratio > 0.97 && ratio < 1.03;
    bool frame_ok = frame.data_bits == frame_.data_bits && frame.parity == frame_.parity;
    if(!speed_ok || !frame_ok) {
        error_flags_ |= speed_ok ? kParity : kFrame;
        // The garbled byte is still queued: 0x55 arrives as 0xF0.
        byte = (uint8_t)(byte ^ 0xA5);
    }
    // When the FIFO is full the new character is lost and the older ones stay.
    if(rx_fifo_.size() >= kFifoDepth) {
        error_flags_ |= kOverrun;
        overruns_++;
    } else {
        rx_fifo_.push_back(byte);
    }
    update_irq();
}

void UsartModel::update_irq() {
    bool pending = (irq_rxne_ && !rx_fifo_.empty()) || (irq_errors_ && error_flags_ != 0);
    // An irq_ of 0 stands for no interrupt line.
    if(!irq_) return;
    if(pending)
        host_kernel::irq_set_pending(irq_);
    else
        host_kernel::irq_clear_pending(irq_);
}

} // namespace sim
