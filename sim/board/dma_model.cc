/*
 * Simulates DMA channels without running anything per byte. Firmware-side calls set up and start a
 * channel; after that its position moves in advance_locked(), reached from a peripheral through
 * pull() or from catch_up_locked(), which turns a pacer's request count into bytes due. Calls such
 * as flags() and enabled() catch up first, so a paced channel is current whenever it is looked at.
 * The recursive mu_ guards the state, and generation stamps make outdated block-end events do
 * nothing. power_on() forgets pacers and callbacks, so peripherals register after it.
 */
#include "dma_model.h"

#include "board.h"
#include "wiring.h"

#include <host_kernel.h>

#include <algorithm>

namespace sim {

const std::vector<ModelFault>& DmaModel::faults() {
    static const std::vector<ModelFault> table = {
        {"dma-stall", "GPDMA1 channels start but never move a byte"},
    };
    return table;
}

std::string DmaModel::inject(const std::string& name, const std::string& value) {
    (void)value;
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(name == "dma-stall") {
        stall_ = true;
        return "";
    }
    return "unknown fault " + name;
}

void DmaModel::power_on() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    ch_ = {};
    for(auto& k : kicks_) k = nullptr;
    pacers_ = {};
    stall_ = false;
}

bool DmaModel::clocked() {
    return Board::get().clocked(kWiring.gpdma1);
}

void DmaModel::reset_channel(uint32_t ch) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return;
    Channel& c = ch_[ch];
    c = Channel{};
    // A new stamp, so that a block end scheduled before the reset finds a different one and does
    // nothing.
    c.event_generation = ++generation_;
    host_kernel::irq_clear_pending(kWiring.gpdma_irq[ch]);
}

void DmaModel::configure(uint32_t ch, uint32_t request, uint32_t target, uint8_t burst, uint8_t priority,
                         const DmaNode* first) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return;
    Channel& c = ch_[ch];
    if(c.enabled) return; // the chip ignores writes to a running channel
    c.request = request;
    c.target = target;
    c.burst = burst;
    c.priority = priority;
    // Just the pointer is kept: the list is walked and its bytes read as the channel moves, so it
    // must stay in place until the transfer ends.
    c.first = first;
}

void DmaModel::enable(uint32_t ch, bool on) {
    std::function<void()> kick;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        if(ch >= kChannels || !clocked()) return;
        Channel& c = ch_[ch];
        if(on == c.enabled) return;
        if(!on) {
            // Bytes due before this moment still count, and catch_up_locked() skips a disabled
            // channel, so this comes first.
            catch_up_locked(ch);
            c.enabled = false;
            c.flags |= kFlagIdle;
            c.event_generation = ++generation_;
            return;
        }
        if(!c.first || c.first->length == 0) {
            // A transfer with nothing to move is a user setting error.
            c.flags |= kFlagError | kFlagIdle;
            if(c.ie & kFlagError) host_kernel::irq_set_pending(kWiring.gpdma_irq[ch]);
            return;
        }
        c.enabled = true;
        c.flags &= ~kFlagIdle;
        c.node = c.first;
        c.offset = 0;
        c.paced_done = 0;
        // The request after the latest one issued moves the first byte: with 100 issued at the
        // start, paced_first is 101.
        if(c.request < pacers_.size() && pacers_[c.request])
            c.paced_first = pacers_[c.request]->requests_until(host_kernel::now_cycles()) + 1;
        schedule_block_end_locked(ch);
        if(c.request < kicks_.size()) kick = kicks_[c.request];
    }
    // Run after the lock is released, so that a peripheral can take its own lock and call pull()
    // without mu_ still held by this call.
    if(kick) kick();
}

bool DmaModel::enabled(uint32_t ch) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return false;
    catch_up_locked(ch);
    return ch_[ch].enabled;
}

uint32_t DmaModel::flags(uint32_t ch) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return kFlagIdle;
    catch_up_locked(ch);
    return ch_[ch].flags;
}

void DmaModel::clear_flags(uint32_t ch, uint32_t mask) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return;
    // Block ends that passed before this write must be flagged now, or they would show up after it
    // as if new.
    catch_up_locked(ch);
    ch_[ch].flags &= ~(mask & kEventFlags);
    if(!(ch_[ch].flags & ch_[ch].ie & kEventFlags))
        host_kernel::irq_clear_pending(kWiring.gpdma_irq[ch]);
}

void DmaModel::set_interrupts(uint32_t ch, uint32_t mask) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return;
    catch_up_locked(ch);
    Channel& c = ch_[ch];
    c.ie = mask & kEventFlags;
    c.event_generation = ++generation_;
    if(c.flags & c.ie) host_kernel::irq_set_pending(kWiring.gpdma_irq[ch]);
    schedule_block_end_locked(ch);
}

uint32_t DmaModel::interrupts(uint32_t ch) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(ch >= kChannels || !clocked()) return 0;
    return ch_[ch].ie;
}

void DmaModel::set_pacer(uint32_t request, DmaPacer* pacer) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(request < pacers_.size()) pacers_[request] = pacer;
}

void DmaModel::on_enable(uint32_t request, std::function<void()> kick) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if(request < kicks_.size()) kicks_[request] = std::move(kick);
}

// Gives the lowest-numbered enabled channel on the request, or -1. It does not catch up, so a
// paced channel whose list has run out may still be found.
int DmaModel::find_locked(uint32_t request) {
    if(!clocked()) return -1;
    for(uint32_t i = 0; i < kChannels; i++)
        if(ch_[i].enabled && ch_[i].request == request) return (int)i;
    return -1;
}

void DmaModel::raise(uint32_t ch, uint32_t flags) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    raise_locked(ch % kChannels, flags);
}

void DmaModel::raise_locked(uint32_t ch, uint32_t flag) {
    Channel& c = ch_[ch];
    c.flags |= flag;
    if(c.ie & flag) host_kernel::irq_set_pending(kWiring.gpdma_irq[ch]);
}

// Walks the list until count is used up or the list ends, and returns the bytes really moved. A
// block of length zero never becomes current: enable() refuses one at the head, and here one ends
// the list.
size_t DmaModel::advance_locked(uint32_t ch, uint64_t count, uint8_t* out) {
    Channel& c = ch_[ch];
    size_t done = 0;
    while(count > 0 && c.enabled) {
        uint32_t left = c.node->length - c.offset;
        uint32_t n = (uint32_t)std::min<uint64_t>(left, count);
        if(out) std::copy(c.node->source + c.offset, c.node->source + c.offset + n, out + done);
        // The half flag is set when the offset crosses the middle: in a 10-byte block, going from
        // 3 to 7 crosses 5.
        bool half_before = c.offset < c.node->length / 2;
        c.offset += n;
        done += n;
        count -= n;
        c.moved += n;
        if(half_before && c.offset >= c.node->length / 2) c.flags |= kFlagHt;
        if(c.offset == c.node->length) {
            const DmaNode* next = c.node->next;
            raise_locked(ch, kFlagTc);
            if(!next || next->length == 0) {
                c.enabled = false;
                c.flags |= kFlagIdle;
                c.event_generation = ++generation_;
            } else {
                c.node = next;
                c.offset = 0;
            }
        }
    }
    return done;
}

void DmaModel::catch_up_locked(uint32_t ch) {
    Channel& c = ch_[ch];
    if(!c.enabled || c.request >= pacers_.size() || !pacers_[c.request] || stall_) return;
    uint64_t issued = pacers_[c.request]->requests_until(host_kernel::now_cycles());
    // With paced_first 101 and 105 requests issued, 5 bytes are due. Before the first request the
    // difference would wrap below zero, hence the test.
    uint64_t due = issued + 1 > c.paced_first ? issued + 1 - c.paced_first : 0;
    if(due > c.paced_done) {
        uint64_t n = due - c.paced_done;
        // A repeating list only needs its position, not every lap.
        uint64_t lap = 0;
        // Adds up one lap if the list returns to its first block. For a list that ends or loops
        // back elsewhere, lap becomes 0 and nothing is skipped; the size limit stops the walk in
        // the second case.
        for(const DmaNode* p = c.first;; p = p->next) {
            lap += p->length;
            if(!p->next || p->next == c.first || lap > (1U << 24)) {
                if(p->next != c.first) lap = 0;
                break;
            }
        }
        if(lap && n > 2 * lap) {
            // Whole laps leave the position unchanged. With a lap of 100 and n of 1050, skip is
            // 900 and 150 bytes remain, at least one lap, so the walk below still passes each
            // block end and raises its flags.
            uint64_t skip = (n - lap) / lap * lap;
            c.paced_done += skip;
            c.moved += skip;
            n -= skip;
            c.flags |= kFlagTc;
        }
        c.paced_done += advance_locked(ch, n, nullptr);
    }
}

void DmaModel::schedule_block_end_locked(uint32_t ch) {
    Channel& c = ch_[ch];
    if(!c.enabled || !(c.ie & kFlagTc) || stall_) return;
    if(c.request >= pacers_.size() || !pacers_[c.request]) return; // pulled channels end inside pull()
    uint64_t left = c.node->length - c.offset;
    // The request that moves the block's last byte: paced_first 101, nothing done and a 64-byte
    // block give 164.
    uint64_t index = c.paced_first + c.paced_done + left - 1;
    uint64_t at = pacers_[c.request]->request_time(index);
    if(at == UINT64_MAX) return;
    uint64_t gen = c.event_generation = ++generation_;
    // Each event moves the channel past the block end and schedules the next, so the chain stops
    // when the channel ends or its interrupt is turned off.
    host_kernel::schedule_at(std::max(at, host_kernel::now_cycles()), [this, ch, gen] {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        if(ch_[ch].event_generation != gen) return;
        catch_up_locked(ch);
        schedule_block_end_locked(ch);
    });
}

uint64_t DmaModel::available(uint32_t request) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    int i = find_locked(request);
    if(i < 0 || stall_) return 0;
    const Channel& c = ch_[(size_t)i];
    uint64_t n = c.node->length - c.offset;
    for(const DmaNode* p = c.node->next; p; p = p->next) {
        // Meeting the current or the first block again means the list repeats, so there is no
        // finite count.
        if(p == c.node || p == c.first) return UINT64_MAX;
        n += p->length;
    }
    return n;
}

size_t DmaModel::pull(uint32_t request, uint8_t* out, size_t max) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    int i = find_locked(request);
    if(i < 0 || stall_) return 0;
    return advance_locked((uint32_t)i, max, out);
}

bool DmaModel::view(uint32_t request, ChannelView* out) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    int i = find_locked(request);
    if(i < 0) return false;
    catch_up_locked((uint32_t)i);
    const Channel& c = ch_[(size_t)i];
    // Catching up may have just ended the channel that find_locked() returned.
    if(!c.enabled) return false;
    *out = ChannelView{c.enabled, c.request, c.target, c.burst, c.priority, c.node, c.offset, c.moved};
    return true;
}

// Looks the byte up from the head of the list without moving the channel, so bytes before and
// after its position can both be asked for.
bool DmaModel::paced_byte(uint32_t request, uint64_t index, uint8_t* out) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    int i = find_locked(request);
    if(i < 0) return false;
    const DmaNode* p = ch_[(size_t)i].first;
    uint64_t lap = 0;
    for(const DmaNode* q = p;; q = q->next) {
        lap += q->length;
        if(!q->next) {
            lap = 0;
            break;
        }
        if(q->next == p) break;
        if(lap > (1U << 24)) return false;
    }
    // In a list repeating blocks of 100 and 200 bytes, index 750 becomes 150, which is byte 50 of
    // the second block.
    if(lap) index %= lap;
    for(; p; p = p->next) {
        if(index < p->length) {
            *out = p->source[index];
            return true;
        }
        index -= p->length;
    }
    return false;
}

uint64_t DmaModel::paced_start(uint32_t request) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    int i = find_locked(request);
    return i < 0 ? 0 : ch_[(size_t)i].paced_first;
}

} // namespace sim
