/*
 * Turns frames written to a transmit FIFO into bus times: the queue holds no data, only the cycle
 * at which each frame ends. Register calls first apply the reset of a gated clock, and those that
 * ask about the FIFO then drop entries whose time has passed, so progress is worked out on demand.
 * A frame reaches the device only after configure, enable and start, in that order, because each
 * depends on the one before.
 */
#include "spi_model.h"

#include "board.h"

#include <host_kernel.h>

namespace sim {

SpiModel::SpiModel(const char* name, ClockGate clock, uint32_t kernel_hz, PinRoute sck, PinRoute mosi, size_t fifo)
    : name_(name)
    , clock_(clock)
    , kernel_hz_(kernel_hz)
    , sck_(sck)
    , mosi_(mosi)
    , fifo_depth_(fifo) {
    // inject() rebuilds this same string to recognise the fault, so the two must change together.
    faults_.push_back({std::string(name) + "-stuck", "the bus takes every frame but never reports it sent"});
}

std::string SpiModel::inject(const std::string& name, const std::string& value) {
    (void)value;
    if(name != std::string(name_) + "-stuck") return "unknown fault " + name;
    std::lock_guard<std::mutex> lk(mu_);
    stuck_ = true;
    return "";
}

// Also lifts an injected fault, which a gated clock does not; the attached device stays.
void SpiModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    format_ = SpiFormat{};
    enabled_ = started_ = tx_dma_ = false;
    in_flight_.clear();
    frames_ = 0;
    stuck_ = false;
}

bool SpiModel::clocked_locked() {
    return Board::get().clocked(clock_);
}

// Takes effect at the next call that checks the clock, not at the moment the gate closes. The
// caller holds mu_.
void SpiModel::reset_if_unclocked_locked() {
    if(clocked_locked()) return;
    format_ = SpiFormat{};
    enabled_ = started_ = tx_dma_ = false;
    in_flight_.clear();
}

// End times never decrease along the queue, so checking the front is enough. An entry of
// UINT64_MAX stays until the queue is cleared.
void SpiModel::drain_locked(uint64_t now) {
    while(!in_flight_.empty() && in_flight_.front() <= now) in_flight_.pop_front();
}

void SpiModel::configure(const SpiFormat& f) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!clocked_locked() || enabled_) return;
    format_ = f;
    // Prescalers 0 and 1 count as 2: a 160 MHz kernel clock then gives 80 MHz. The caller's
    // clock_hz is overwritten.
    uint32_t div = f.prescaler < 2 ? 2 : f.prescaler;
    format_.clock_hz = kernel_hz_ / div;
}

void SpiModel::enable(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!clocked_locked()) return;
    enabled_ = on;
    if(!on) {
        // Disabling flushes the FIFO; what is still on the wire is cut.
        started_ = false;
        in_flight_.clear();
    }
}

bool SpiModel::enabled() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return enabled_;
}

void SpiModel::start() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(enabled_ && format_.master) started_ = true;
}

bool SpiModel::tx_room() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_) return false;
    drain_locked(host_kernel::now_cycles());
    return in_flight_.size() < fifo_depth_;
}

uint64_t SpiModel::tx_room_at() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_) return UINT64_MAX;
    drain_locked(host_kernel::now_cycles());
    if(in_flight_.size() < fifo_depth_) return 0;
    // write() refuses frames at full depth, so this index is 0: room comes when the oldest frame
    // ends.
    return in_flight_[in_flight_.size() - fifo_depth_];
}

uint64_t SpiModel::tx_complete_at() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_) return UINT64_MAX;
    drain_locked(host_kernel::now_cycles());
    return in_flight_.empty() ? 0 : in_flight_.back();
}

void SpiModel::write(uint32_t frame) {
    SpiDevice* device = nullptr;
    SpiFormat f;
    uint64_t done_at = 0;
    {
        std::lock_guard<std::mutex> lk(mu_);
        reset_if_unclocked_locked();
        if(!enabled_ || !format_.master) return;
        uint64_t now = host_kernel::now_cycles();
        drain_locked(now);
        if(in_flight_.size() >= fifo_depth_) return; // overrun of the FIFO: the frame is lost
        uint64_t bit_cycles = host_kernel::kCyclesPerSecond / (format_.clock_hz ? format_.clock_hz : 1);
        // A bus clock above the cycle rate divides to 0; one cycle per bit keeps time advancing.
        if(bit_cycles == 0) bit_cycles = 1;
        // Frames run back to back: at 2 cycles per bit, two 8-bit frames written at cycle 100 end
        // at 116 and 132.
        uint64_t begin = in_flight_.empty() ? now : in_flight_.back();
        done_at = begin + bit_cycles * format_.bits;
        in_flight_.push_back(stuck_ ? UINT64_MAX : done_at);
        frames_++;
        if(!started_) return; // sits in the FIFO until the master starts; nothing to model here
        device = device_;
        f = format_;
    }
    // Called after mu_ is released, with copies taken under it: the mutex is not recursive, so a
    // device asking for format() or busy_until() would otherwise deadlock.
    if(device && pins_routed()) device->on_spi_frame(frame, f, done_at);
}

bool SpiModel::tx_complete() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_) return false;
    drain_locked(host_kernel::now_cycles());
    return in_flight_.empty();
}

// Nothing to clear: completion is derived from the queue, not latched.
void SpiModel::clear_flags() {}

void SpiModel::set_tx_dma(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(clocked_locked()) tx_dma_ = on;
}

SpiFormat SpiModel::format() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return format_;
}

bool SpiModel::started() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return started_;
}

bool SpiModel::tx_dma() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return tx_dma_;
}

bool SpiModel::pins_routed() {
    return Board::get().routed(sck_) && Board::get().routed(mosi_);
}

// Skips the clock and enable checks of tx_complete_at(), so a disabled peripheral gives 0 here,
// not UINT64_MAX.
uint64_t SpiModel::busy_until() {
    std::lock_guard<std::mutex> lk(mu_);
    drain_locked(host_kernel::now_cycles());
    return in_flight_.empty() ? 0 : in_flight_.back();
}

} // namespace sim
