/*
 * Plays the sink's port on the USB-C CC lines between the register calls of a driver and a supply
 * model. Supply changes arrive through levels_changed, and its messages through pd_message and
 * pd_hard_reset; outgoing ones wait out their wire time as scheduled events before the supply gets
 * them. Each path ends in raise_locked, which latches status flags and pends the interrupt if one
 * is unmasked. mu_ guards the state and is released before a message is handed to the supply.
 */
#include "ucpd_model.h"

#include <host_kernel.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint64_t kUs = host_kernel::kCyclesPerUs;

// Same wire time as the source's: BMC at 300 kbit/s.
uint64_t wire_cycles(size_t bytes) { return (uint64_t)((64 + 20 + bytes * 10 + 40 + 5) * 10 / 3) * kUs; }

constexpr uint32_t kOrderedSetHardReset = 1U << 3; // RXORDSETEN bit

} // namespace

void UcpdModel::connect(UsbSupplyModel* usb) {
    usb_ = usb;
    usb->connect(this);
    usb->add_listener([this] { levels_changed(); });
}

void UcpdModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    enabled_ = sink_mode_ = false;
    dead_battery_ = true;
    rx_sets_ = imr_ = sr_ = 0;
    levels_[0] = levels_[1] = 0;
    line_ = 0;
    rx_on_ = false;
    rx_ordset_ = 0;
    rx_buffer_ = nullptr;
    rx_size_ = 0;
    tx_busy_ = false;
    // Invalidates transmissions still in flight, which would otherwise flag and deliver after the
    // restart.
    generation_++;
    sent_.clear();
    dropped_ = 0;
}

void UcpdModel::raise_locked(uint32_t flags) {
    sr_ |= flags;
    if(sr_ & imr_) host_kernel::irq_set_pending(kIrq);
}

void UcpdModel::enable(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    enabled_ = on;
    if(!on) {
        // A transmission cut off here is neither delivered nor flagged as sent, though its entry
        // in sent_ remains.
        generation_++;
        sr_ = 0;
        rx_on_ = false;
        tx_busy_ = false;
    }
}

void UcpdModel::set_rx_ordered_sets(uint32_t mask) {
    std::lock_guard<std::mutex> lk(mu_);
    rx_sets_ = mask;
}

void UcpdModel::set_sink_mode(bool on) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        sink_mode_ = on;
    }
    // Called outside the block above because levels_changed takes mu_ itself, and std::mutex
    // cannot be locked twice by one thread.
    levels_changed();
}

void UcpdModel::set_dead_battery(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    dead_battery_ = on;
}

void UcpdModel::set_interrupts(uint32_t mask) {
    std::lock_guard<std::mutex> lk(mu_);
    imr_ = mask;
    // A flag latched while masked raises the interrupt as soon as it is unmasked.
    if(sr_ & imr_) host_kernel::irq_set_pending(kIrq);
}

uint32_t UcpdModel::interrupts() {
    std::lock_guard<std::mutex> lk(mu_);
    return imr_;
}

uint32_t UcpdModel::status() {
    std::lock_guard<std::mutex> lk(mu_);
    // Each level takes two bits: 3 on CC1 and 1 on CC2 give 0x70000 on top of the flags.
    return sr_ | (uint32_t)levels_[0] << 16 | (uint32_t)levels_[1] << 18;
}

void UcpdModel::clear(uint32_t flags) {
    std::lock_guard<std::mutex> lk(mu_);
    sr_ &= ~flags;
    // Pends the interrupt again while other unmasked flags remain, so a handler that clears one
    // flag at a time is called for the rest.
    if(sr_ & imr_) host_kernel::irq_set_pending(kIrq);
}

uint8_t UcpdModel::cc_state(uint8_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return line == 1 || line == 2 ? levels_[line - 1] : 0;
}

void UcpdModel::select_line(uint8_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    line_ = line;
}

void UcpdModel::rx_enable(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    rx_on_ = on;
}

uint8_t UcpdModel::rx_ordered_set() {
    std::lock_guard<std::mutex> lk(mu_);
    return rx_ordset_;
}

void UcpdModel::rx_dma_start(uint8_t* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    rx_buffer_ = buffer;
    rx_size_ = size;
}

void UcpdModel::rx_dma_stop() {
    std::lock_guard<std::mutex> lk(mu_);
    rx_buffer_ = nullptr;
    rx_size_ = 0;
}

void UcpdModel::levels_changed() {
    std::lock_guard<std::mutex> lk(mu_);
    uint8_t now[2] = {0, 0};
    // Outside sink mode both lines read 0, so leaving the mode with a supply attached counts as a
    // level change.
    if(sink_mode_ && usb_)
        for(uint8_t line = 1; line <= 2; line++) now[line - 1] = usb_->cc_level(line);
    uint32_t events = 0;
    if(now[0] != levels_[0]) events |= kTypecEvt1;
    if(now[1] != levels_[1]) events |= kTypecEvt2;
    levels_[0] = now[0];
    levels_[1] = now[1];
    // The new levels are stored even while the port is disabled, so a change seen then raises no
    // event after enabling; it shows only in status() and cc_state().
    if(events && enabled_) raise_locked(events);
}

void UcpdModel::transmit(const uint8_t* data, uint32_t size, uint8_t ordered_set) {
    std::lock_guard<std::mutex> lk(mu_);
    if(!enabled_) return;
    // A second message during a transmission is discarded and flagged, and does not enter sent_.
    if(tx_busy_) {
        raise_locked(kTxMsgDisc);
        return;
    }
    tx_busy_ = true;
    // Copies the bytes now, so the event does not depend on the caller's buffer after this call
    // returns.
    std::vector<uint8_t> bytes(data, data + size);
    sent_.push_back({host_kernel::now_cycles(), ordered_set, bytes, false});
    uint64_t gen = generation_;
    host_kernel::schedule_in(wire_cycles(size), [this, gen, bytes, ordered_set] {
        bool deliver;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if(gen != generation_) return;
            tx_busy_ = false;
            // Only the line the PHY is on carries it, and only to a cable.
            deliver = line_ && usb_ && usb_->cc_level(line_);
            raise_locked(kTxMsgSent);
        }
        // Called without mu_, since an answer coming straight back through pd_message would need
        // to lock it.
        if(deliver) usb_->sink_message(ordered_set, bytes);
    });
}

void UcpdModel::transmit_hard_reset() {
    std::lock_guard<std::mutex> lk(mu_);
    if(!enabled_) return;
    sent_.push_back({host_kernel::now_cycles(), 0, {}, true});
    uint64_t gen = generation_;
    host_kernel::schedule_in(wire_cycles(0), [this, gen] {
        bool deliver;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if(gen != generation_) return;
            deliver = line_ && usb_ && usb_->cc_level(line_);
            raise_locked(kHrstSent);
        }
        if(deliver) usb_->sink_hard_reset();
    });
}

void UcpdModel::pd_message(uint8_t ordered_set, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    bool on_line = line_ && levels_[line_ - 1];
    if(!enabled_ || !rx_on_ || !on_line || !(rx_sets_ & (1U << ordered_set))) {
        dropped_++;
        return;
    }
    rx_ordset_ = ordered_set;
    uint32_t flags = kRxOrdDet | kRxMsgEnd;
    // A message that exactly fills the buffer is accepted. A longer one is not copied even in
    // part, but still flags its end along with the errors.
    if(!rx_buffer_ || bytes.size() > rx_size_) {
        flags |= kRxErr | kRxOvr;
    } else {
        std::memcpy(rx_buffer_, bytes.data(), bytes.size());
    }
    // Raised after the copy, so the bytes are in place when the interrupt is pended.
    raise_locked(flags);
}

void UcpdModel::pd_hard_reset() {
    std::lock_guard<std::mutex> lk(mu_);
    bool on_line = line_ && levels_[line_ - 1];
    // Unlike pd_message, this does not ask for the receiver to be on, only for the hard reset bit
    // in the ordered-set mask.
    if(!enabled_ || !on_line || !(rx_sets_ & kOrderedSetHardReset)) {
        dropped_++;
        return;
    }
    raise_locked(kRxHrstDet);
}

std::vector<UcpdModel::Sent> UcpdModel::sent() {
    std::lock_guard<std::mutex> lk(mu_);
    return sent_;
}

uint32_t UcpdModel::messages_dropped() {
    std::lock_guard<std::mutex> lk(mu_);
    return dropped_;
}

bool UcpdModel::receiving() {
    std::lock_guard<std::mutex> lk(mu_);
    return rx_on_;
}

uint8_t UcpdModel::selected_line() {
    std::lock_guard<std::mutex> lk(mu_);
    return line_;
}

bool UcpdModel::dead_battery() {
    std::lock_guard<std::mutex> lk(mu_);
    return dead_battery_;
}

} // namespace sim
