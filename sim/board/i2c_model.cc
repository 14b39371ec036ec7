/*
 * Plays out I2C transfers as a state machine moved on by register calls and by events on the
 * simulated clock. transfer() opens the address phase; written bytes then alternate between
 * waiting for transmit() and write_done(), read bytes between read_done() and waiting for
 * receive(). When the count runs out, chunk_end_locked() holds the bus or schedules the STOP.
 * Controller state is guarded by mu_, and the scheduled handlers call the addressed device with
 * that lock held.
 */
#include "i2c_model.h"

#include <algorithm>

namespace sim {

// ---- register-pointer device ----------------------------------------------------

bool I2cRegisterDevice::i2c_start(bool read) {
    // Only a write start expects a new pointer byte. pointer_ itself survives, so writing 0x10 and
    // then restarting for a read returns registers 0x10, 0x11 and so on.
    if(!read) pointer_set_ = false;
    return true;
}

bool I2cRegisterDevice::i2c_write(uint8_t byte) {
    if(!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    // The pointer is eight bits wide, so after register 255 it wraps to 0.
    map_->write(pointer_++, byte);
    return true;
}

uint8_t I2cRegisterDevice::i2c_read() { return map_->read(pointer_++); }

void I2cRegisterDevice::i2c_stop() { pointer_set_ = false; }

I2cDevice* I2cBus::device(uint8_t address7) const {
    auto it = devices_.find(address7);
    return it == devices_.end() ? nullptr : it->second;
}

// ---- controller -------------------------------------------------------------------

void I2cController::reset() {
    std::lock_guard<std::mutex> lk(mu_);
    enabled_ = false;
    stuck_ = false;
    disconnected_ = false;
    timing_ = 0;
    kernel_hz_ = 16000000;
    isr_ = kTxe;
    st_ = St::Idle;
    device_ = nullptr;
    // Events already scheduled carry the old number and return without touching the fresh state.
    generation_++;
    transfers_ = 0;
    chunks_.clear();
}

void I2cController::configure(uint32_t timing, uint32_t kernel_clock_hz, bool clock_stretching) {
    (void)clock_stretching; // every device on this board waits for the controller
    std::lock_guard<std::mutex> lk(mu_);
    timing_ = timing;
    // A zero clock falls back to 16 MHz, which also keeps bit_cycles() from dividing by zero.
    kernel_hz_ = kernel_clock_hz ? kernel_clock_hz : 16000000;
}

void I2cController::enable(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!on && enabled_) {
        // PE cleared: the peripheral resets its state machine and flags.
        if(device_ && st_ != St::Idle) device_->i2c_stop();
        generation_++;
        st_ = St::Idle;
        device_ = nullptr;
        isr_ = kTxe;
    }
    enabled_ = on;
}

bool I2cController::enabled() {
    std::lock_guard<std::mutex> lk(mu_);
    return enabled_;
}

uint32_t I2cController::status() {
    // Called before mu_ is taken, so whatever runs in there can lock it.
    host_kernel::poll_point();
    std::lock_guard<std::mutex> lk(mu_);
    uint32_t s = isr_;
    // BUSY is derived on each read and not stored in isr_, so clear() cannot remove it.
    if(stuck_ || (st_ != St::Idle)) s |= kBusy;
    return s;
}

void I2cController::clear(uint32_t flags) {
    std::lock_guard<std::mutex> lk(mu_);
    isr_ &= ~(flags & (kStopf | kNackf));
}

// Takes no lock, because schedule_locked() calls it with mu_ held. With prescaler field 1 and both
// SCL fields 31, a bit lasts 2 * (32 + 32) = 128 kernel clocks, or 8 us at 16 MHz.
uint64_t I2cController::bit_cycles() {
    uint64_t presc = (timing_ >> 28) + 1;
    uint64_t scl = (timing_ & 0xFF) + 1 + ((timing_ >> 8) & 0xFF) + 1;
    uint64_t cycles = presc * scl * host_kernel::kCyclesPerSecond / kernel_hz_;
    return std::max<uint64_t>(cycles, 16);
}

std::vector<I2cController::Chunk> I2cController::chunks() {
    std::lock_guard<std::mutex> lk(mu_);
    return chunks_;
}

uint64_t I2cController::transfers_started() {
    std::lock_guard<std::mutex> lk(mu_);
    return transfers_;
}

void I2cController::set_disconnected(bool disconnected) {
    std::lock_guard<std::mutex> lk(mu_);
    disconnected_ = disconnected;
}

void I2cController::set_stuck(bool stuck) {
    std::lock_guard<std::mutex> lk(mu_);
    stuck_ = stuck;
}

void I2cController::schedule_locked(uint64_t bits, void (I2cController::*fn)()) {
    // The handler runs with mu_ held, so it must not lock again, and only if no reset or disable
    // came in between.
    uint64_t gen = generation_;
    host_kernel::schedule_in(bits * bit_cycles(), [this, gen, fn] {
        std::lock_guard<std::mutex> lk(mu_);
        if(gen != generation_) return;
        (this->*fn)();
    });
}

void I2cController::transfer(uint16_t address, bool ten_bit, uint8_t count, End end, Request request) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!enabled_ || stuck_) return;
    if(chunks_.size() >= 1000) chunks_.erase(chunks_.begin());
    chunks_.push_back({address, count, end, request});
    remaining_ = count;
    end_ = end;
    isr_ &= ~(kTc | kTcr);
    // Direction and device carry over from the held transfer: a 300-byte read can be 255 bytes
    // with Reload, then 45 with None.
    if(request == Request::None) {
        // Continues a reloaded transfer without a start condition.
        if(st_ != St::Held || !device_) return;
        if(reading_) {
            if(remaining_) start_read_byte_locked();
            else chunk_end_locked();
        } else {
            if(remaining_) {
                st_ = St::WriteWait;
                isr_ |= kTxis | kTxe;
            } else {
                chunk_end_locked();
            }
        }
        return;
    }
    // START (or a repeated START while the bus is held): address phase.
    if(st_ != St::Idle && st_ != St::Held) return;
    transfers_++;
    reading_ = request != Request::StartWrite;
    // The 7-bit address sits in bits 1 to 7, so 0xD4 finds the device attached at 0x6A. A null
    // device becomes a NACK in address_done().
    I2cDevice* dev = ten_bit || !bus_ || disconnected_ ? nullptr : bus_->device((uint8_t)((address >> 1) & 0x7F));
    // A repeated START to the same device sends it no stop, which lets a register read follow its
    // pointer write.
    if(device_ && device_ != dev) device_->i2c_stop();
    device_ = dev;
    st_ = St::Address;
    isr_ &= ~(kTxis | kRxne);
    // START, eight address and direction bits, and the ACK make ten bit times.
    schedule_locked(10, &I2cController::address_done);
}

void I2cController::address_done() {
    bool ack = device_ && device_->i2c_start(reading_);
    if(!ack) {
        device_ = nullptr;
        isr_ |= kNackf;
        stop_locked();
        return;
    }
    // With a zero count the transfer only probes the address; under End::Auto it finishes with
    // STOPF and no NACKF.
    if(!remaining_) {
        chunk_end_locked();
    } else if(reading_) {
        start_read_byte_locked();
    } else {
        st_ = St::WriteWait;
        isr_ |= kTxis | kTxe;
    }
}

void I2cController::transmit(uint8_t byte) {
    std::lock_guard<std::mutex> lk(mu_);
    if(st_ != St::WriteWait) return;
    txdr_ = byte;
    isr_ &= ~(kTxis | kTxe);
    st_ = St::WriteByte;
    schedule_locked(9, &I2cController::write_done);
}

void I2cController::write_done() {
    bool ack = device_ && device_->i2c_write(txdr_);
    remaining_--;
    isr_ |= kTxe;
    // A NACK stops the transfer whatever end_ says, even with bytes left.
    if(!ack) {
        isr_ |= kNackf;
        stop_locked();
    } else if(remaining_) {
        st_ = St::WriteWait;
        isr_ |= kTxis;
    } else {
        chunk_end_locked();
    }
}

void I2cController::start_read_byte_locked() {
    st_ = St::ReadByte;
    schedule_locked(9, &I2cController::read_done);
}

void I2cController::read_done() {
    rxdr_ = device_ ? device_->i2c_read() : 0xFF;
    isr_ |= kRxne;
    remaining_--;
    // The next byte is not clocked until receive() empties this one. After the last byte the chunk
    // ends at once, with RXNE still set.
    if(remaining_) st_ = St::ReadWait;
    else chunk_end_locked();
}

uint8_t I2cController::receive() {
    std::lock_guard<std::mutex> lk(mu_);
    uint8_t b = rxdr_;
    if(isr_ & kRxne) {
        isr_ &= ~kRxne;
        if(st_ == St::ReadWait) start_read_byte_locked();
    }
    return b;
}

void I2cController::chunk_end_locked() {
    switch(end_) {
    case End::Reload:
        st_ = St::Held;
        isr_ |= kTcr;
        break;
    case End::Software:
        st_ = St::Held;
        isr_ |= kTc;
        break;
    case End::Auto: stop_locked(); break;
    }
}

void I2cController::stop_locked() {
    st_ = St::Stopping;
    // The state stays Stopping for one bit time, so BUSY drops only when STOPF appears.
    schedule_locked(1, &I2cController::stop_done);
}

void I2cController::stop_done() {
    if(device_) device_->i2c_stop();
    device_ = nullptr;
    st_ = St::Idle;
    isr_ |= kStopf;
}

} // namespace sim
