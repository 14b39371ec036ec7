// U(S)ART model: the frame and speed the firmware programs, a transmit FIFO
// that empties at the line's byte rate, a receive FIFO fed by the peer, the
// error flags, receive interrupts and automatic speed detection. Driven from
// the simulation's thread only (outside input arrives as a device event).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace sim {

struct UsartFrame {
    uint8_t data_bits = 8;
    uint8_t parity = 0; // 0 none, 1 even, 2 odd
    uint8_t stop_half_bits = 2;
    // Bits on the wire per character: start, data, parity, stop.
    double bits_per_char() const { return 1.0 + data_bits + (parity ? 1 : 0) + stop_half_bits / 2.0; }
};

// What sits at the other end of the line.
class UsartPeer {
public:
    virtual ~UsartPeer() = default;
    // A character left the port's transmitter (called at the time its stop
    // bit ends, as a device event).
    virtual void on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) = 0;
    // Peers that only record the line (a log) take each character as it is
    // written, so that nothing in flight is lost when the device stops.
    virtual bool needs_line_timing() const { return true; }
};

// A character on the line, for whoever watches it (measurements).
struct UsartLineByte {
    bool to_device; // from the peer to the firmware
    uint8_t byte;
    uint32_t baud;
    uint64_t start_cycles, end_cycles; // start bit to stop bit
};

class UsartModel {
public:
    static constexpr size_t kFifoDepth = 8;

    // Called for every character sent or received (none: nothing watches).
    void set_monitor(std::function<void(const UsartLineByte&)> monitor) { monitor_ = std::move(monitor); }

    void set_irq(uint32_t irq) { irq_ = irq; }
    void attach(UsartPeer* peer) { peer_ = peer; }
    UsartPeer* peer() const { return peer_; }

    // Firmware side.
    void set_clock(bool on) { clock_ = on; }
    bool clock() const { return clock_; }
    void set_config(const UsartFrame& frame, uint32_t baud);
    const UsartFrame& frame() const { return frame_; }
    uint32_t baud() const { return baud_; }
    void enable(bool on, bool tx, bool rx);
    bool enabled() const { return enabled_; }
    // RTS: the port tells the peer when its receiver can take more; CTS:
    // it sends only while the peer allows it.
    void set_flow_control(bool rts, bool cts);
    bool rts_enabled() const { return rts_enabled_; }
    bool cts_enabled() const { return cts_enabled_; }
    bool tx_room();
    // Cycle time at which a transmit FIFO slot frees up (0 when there is room).
    uint64_t tx_room_at();
    void tx_write(uint8_t byte);
    bool tx_complete();
    bool rx_not_empty();
    uint8_t rx_read();
    uint32_t errors();
    void clear_errors(uint32_t mask);
    void rx_flush();
    void set_interrupts(bool rxne, bool errors);
    void auto_baud_start(uint32_t mode);
    void auto_baud_stop();
    bool auto_baud_done();
    bool auto_baud_error();

    // Peer side: a character whose stop bit ends now, sent at `baud`.
    void receive(uint8_t byte, uint32_t baud, const UsartFrame& frame);
    // Stalls the transmitter (flow control held off) for tests.
    void set_tx_blocked(bool blocked);
    // The peer's clear-to-send line; it holds the transmitter only when the
    // port uses CTS.
    void set_cts(bool clear);
    // The port's request-to-send line as the peer sees it: asserted unless
    // RTS flow control is on and the receive FIFO is full.
    bool rts();
    uint64_t rx_overruns() const { return overruns_; }

private:
    void update_irq();
    uint64_t char_cycles(uint32_t baud) const;

    uint32_t irq_ = 0;
    UsartPeer* peer_ = nullptr;
    bool clock_ = false;
    UsartFrame frame_;
    uint32_t baud_ = 115200;
    bool enabled_ = false;
    bool tx_on_ = false;
    bool rx_on_ = false;
    bool tx_blocked_ = false;
    bool rts_enabled_ = false;
    bool cts_enabled_ = false;
    bool cts_ = true;
    std::deque<uint64_t> tx_done_at_; // completion time of each character in flight
    std::deque<uint8_t> rx_fifo_;
    uint32_t error_flags_ = 0;
    bool irq_rxne_ = false;
    bool irq_errors_ = false;
    bool abr_active_ = false;
    bool abr_done_ = false;
    bool abr_error_ = false;
    uint32_t abr_mode_ = 0;
    uint64_t overruns_ = 0;
    std::function<void(const UsartLineByte&)> monitor_;
};

} // namespace sim
