/*
 * Keeps the peripheral's timing as deadlines in simulated cycles instead of shifting bits. Bytes
 * come in through write(), paced by fifo_room(), or through kick(), which books a DMA burst that
 * dma_done() completes before kicking again. Both paths share left_, wire_free_at_ and the
 * complete flag under mu_, and give bytes to the device with mu_ released. Register calls first
 * apply the clock-gate reset, so the clock must be on before anything is set, and the format goes
 * in before enable().
 */
#include "ospi_model.h"

#include "board.h"

#include <host_kernel.h>

#include <algorithm>

namespace sim {

OspiModel::OspiModel(DmaModel* dma)
    : dma_(dma) {}

void OspiModel::power_on() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        f_ = Format{};
        enabled_ = dma_on_ = false;
        length_ = 1;
        left_ = 0;
        wire_free_at_ = 0;
        tcf_ = false;
        dma_running_ = false;
        // A completion booked before power-on still fires later; the new number makes dma_done()
        // drop it.
        generation_++;
        bytes_ = 0;
    }
    dma_->on_enable(DmaModel::kRequestOctospi1, [this] { kick(); });
}

bool OspiModel::clocked_locked() {
    return Board::get().clocked(kWiring.octospi1);
}

// Clock loss is noticed at the next access: the registers fall back to defaults and a pending
// burst is disowned. wire_free_at_ and bytes_ are kept.
void OspiModel::reset_if_unclocked_locked() {
    if(clocked_locked()) return;
    f_ = Format{};
    enabled_ = dma_on_ = false;
    length_ = 1;
    left_ = 0;
    tcf_ = false;
    if(dma_running_) generation_++;
    dma_running_ = false;
}

uint64_t OspiModel::byte_cycles_locked() const {
    uint64_t clocks = 8 / (f_.lines ? f_.lines : 1);
    uint64_t per_clock = host_kernel::kCyclesPerSecond * (f_.prescaler ? f_.prescaler : 1) / kWiring.octospi1_kernel_hz;
    return clocks * (per_clock ? per_clock : 1);
}

bool OspiModel::pins_routed() {
    Board& b = Board::get();
    return b.routed(kWiring.led_clk) && b.routed(kWiring.led_data) && b.routed(kWiring.led_latch);
}

// Call without mu_, so that the device may call back into the model. With no device or unrouted
// pins the bytes are dropped, though time and counters have already moved on.
void OspiModel::deliver(const uint8_t* data, size_t n, uint8_t lines, bool end) {
    if(device_ && pins_routed()) device_->on_ospi_bytes(data, n, lines, end);
}

void OspiModel::configure(const Format& f) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(clocked_locked() && !enabled_) f_ = f;
}

void OspiModel::enable(bool on) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        reset_if_unclocked_locked();
        if(!clocked_locked()) return;
        enabled_ = on;
        if(!on) {
            // Aborts whatever runs.
            left_ = 0;
            // The burst's event cannot be recalled, so it is made stale instead. wire_free_at_
            // stays, and busy() holds until that time.
            if(dma_running_) generation_++;
            dma_running_ = false;
        }
    }
    // kick() locks mu_ itself, hence after the block.
    if(on) kick();
}

void OspiModel::set_length(uint32_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    // The length is fixed while a transfer runs. Zero becomes 1, so the countdown in write()
    // cannot wrap below zero.
    if(clocked_locked() && left_ == 0) length_ = bytes ? bytes : 1;
}

void OspiModel::set_dma(bool on) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        reset_if_unclocked_locked();
        if(!clocked_locked()) return;
        dma_on_ = on;
    }
    if(on) kick();
}

bool OspiModel::fifo_room() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_) return false;
    uint64_t now = host_kernel::now_cycles();
    // FIFO fill is worked out from the wire time still owed, rounded up to whole bytes: 100 cycles
    // left at 8 a byte gives (100 + 7) / 8 = 13 queued.
    uint64_t queued = wire_free_at_ > now ? (wire_free_at_ - now + byte_cycles_locked() - 1) / byte_cycles_locked() : 0;
    return queued < kFifo;
}

void OspiModel::write(uint8_t byte) {
    uint8_t lines;
    bool end;
    {
        std::lock_guard<std::mutex> lk(mu_);
        reset_if_unclocked_locked();
        if(!enabled_ || dma_running_) return;
        uint64_t now = host_kernel::now_cycles();
        // The first byte of a transfer loads the count and drops the old complete flag.
        if(left_ == 0) {
            left_ = length_;
            tcf_ = false;
        }
        left_--;
        end = left_ == 0;
        // The byte queues behind earlier ones or starts now. At 8 cycles a byte and now = 400, a
        // wire free at 500 gives 508; one free since 300 gives 408.
        wire_free_at_ = std::max(wire_free_at_, now) + byte_cycles_locked();
        if(end) {
            tcf_ = true;
            tcf_at_ = wire_free_at_;
        }
        lines = f_.lines;
        bytes_++;
    }
    deliver(&byte, 1, lines, end);
}

bool OspiModel::transfer_complete() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return tcf_ && host_kernel::now_cycles() >= tcf_at_;
}

void OspiModel::clear_flags() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    // A clear that comes before the last byte has left does nothing, so the completion is still
    // seen later.
    if(host_kernel::now_cycles() >= tcf_at_) tcf_ = false;
}

bool OspiModel::busy() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return left_ != 0 || dma_running_ || host_kernel::now_cycles() < wire_free_at_;
}

OspiModel::Format OspiModel::format() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    return f_;
}

uint64_t OspiModel::byte_cycles() {
    std::lock_guard<std::mutex> lk(mu_);
    return byte_cycles_locked();
}

// Called whenever a condition for DMA may have become true; it does nothing unless all hold and no
// burst is running.
void OspiModel::kick() {
    std::lock_guard<std::mutex> lk(mu_);
    reset_if_unclocked_locked();
    if(!enabled_ || !dma_on_ || dma_running_) return;
    uint64_t avail = dma_->available(DmaModel::kRequestOctospi1);
    if(avail == 0) return;
    uint64_t now = host_kernel::now_cycles();
    if(left_ == 0) {
        left_ = length_;
        tcf_ = false;
    }
    // A burst never crosses a transfer's end: of 100 bytes with 60 available, 60 go now and the
    // later kick() takes the rest.
    size_t n = (size_t)std::min<uint64_t>(avail, left_);
    dma_running_ = true;
    uint64_t gen = ++generation_;
    uint64_t done = std::max(wire_free_at_, now) + n * byte_cycles_locked();
    wire_free_at_ = done;
    host_kernel::schedule_at(done, [this, gen, n] { dma_done(gen, n); });
}

void OspiModel::dma_done(uint64_t gen, size_t count) {
    std::vector<uint8_t> bytes(count);
    uint8_t lines;
    bool end;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(gen != generation_) return;
        dma_running_ = false;
        // The channel may hand over fewer bytes than were booked; only those received count
        // towards the transfer.
        size_t got = dma_->pull(DmaModel::kRequestOctospi1, bytes.data(), count);
        bytes.resize(got);
        left_ -= (uint32_t)std::min<size_t>(got, left_);
        end = left_ == 0;
        if(end) {
            tcf_ = true;
            tcf_at_ = host_kernel::now_cycles();
        }
        lines = f_.lines;
        bytes_ += got;
    }
    deliver(bytes.data(), bytes.size(), lines, end);
    // Goes on with the rest of this transfer or, when it is finished and the channel has more
    // data, starts the next, which clears the complete flag again.
    kick();
}

} // namespace sim
