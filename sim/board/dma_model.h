// GPDMA1 model: sixteen channels, each moving bytes from memory to a
// peripheral's data register along a linked list of blocks.
//
// A channel runs while enabled. Two kinds of peripheral drive it:
// - a peripheral that pulls data at its own pace (the OCTOSPI FIFO) calls
//   pull() when its bus takes bytes; it is told through on_enable() when a
//   channel for its request line starts;
// - a timer whose update event requests one byte each time is a pacer: the
//   channel's position is worked out from the number of update events since
//   it started, so nothing runs per event unless the channel's
//   transfer-complete interrupt is enabled (then one device event per block
//   end).
// The end of each block sets the transfer-complete flag; with its interrupt
// enabled the channel's IRQ goes pending. A block without a next node ends
// the transfer and disables the channel; a node pointing back into the list
// repeats for ever.
//
// Registers keep their values only while GPDMA1's bus clock runs; with the
// clock off the channels read as reset and ignore writes.
#pragma once

#include "model_fault.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// A block in memory; the same layout as the firmware's node.
struct DmaNode {
    const uint8_t* source;
    uint32_t length;
    const DmaNode* next;
};

// Something that issues one request per event at known times (a timer's
// update event).
class DmaPacer {
public:
    virtual ~DmaPacer() = default;
    // Requests issued up to and including `cycles` since power-on.
    virtual uint64_t requests_until(uint64_t cycles) = 0;
    // When request number `index` (1-based, as counted above) is issued;
    // UINT64_MAX when it never will be (the pacer stopped).
    virtual uint64_t request_time(uint64_t index) = 0;
};

class DmaModel {
public:
    static constexpr uint32_t kChannels = 16;
    static constexpr uint32_t kFlagIdle = 1U << 0;
    static constexpr uint32_t kFlagTc = 1U << 8;
    static constexpr uint32_t kFlagHt = 1U << 9;
    static constexpr uint32_t kFlagError = 1U << 10;
    static constexpr uint32_t kFlagUpdateLinkError = 1U << 11;
    static constexpr uint32_t kFlagUserSettingError = 1U << 12;
    static constexpr uint32_t kFlagTriggerOverrun = 1U << 14;
    // The flags that raise the channel's interrupt, and that clear by write.
    static constexpr uint32_t kEventFlags =
        kFlagTc | kFlagHt | kFlagError | kFlagUpdateLinkError | kFlagUserSettingError | kFlagTriggerOverrun;

    enum Request : uint32_t { kRequestNone = 0, kRequestOctospi1 = 1, kRequestTim2Update = 2 };
    enum Target : uint32_t { kTargetNone = 0, kTargetOctospi1 = 1, kTargetSpi2 = 2 };

    struct ChannelView {
        bool enabled;
        uint32_t request, target;
        uint8_t burst, priority;
        const DmaNode* node; // the block in progress
        uint32_t offset; // bytes of it done
        uint64_t bytes_moved;
    };

    static const std::vector<ModelFault>& faults();
    // Empty on success; else why it cannot apply.
    std::string inject(const std::string& name, const std::string& value);

    void power_on();

    // ---- firmware side (registers) -------------------------------------------
    void reset_channel(uint32_t ch);
    void configure(uint32_t ch, uint32_t request, uint32_t target, uint8_t burst, uint8_t priority,
                   const DmaNode* first);
    void enable(uint32_t ch, bool on);
    bool enabled(uint32_t ch);
    uint32_t flags(uint32_t ch);
    void clear_flags(uint32_t ch, uint32_t mask);
    void set_interrupts(uint32_t ch, uint32_t mask);
    uint32_t interrupts(uint32_t ch);
    // Tests: status flags set on a channel as its hardware sets them (its
    // interrupt follows when they are enabled).
    void raise(uint32_t ch, uint32_t flags);

    // ---- peripheral side -----------------------------------------------------
    void set_pacer(uint32_t request, DmaPacer* pacer);
    void on_enable(uint32_t request, std::function<void()> kick);
    // Bytes an enabled channel of `request` can still give before it ends
    // (UINT64_MAX for a list that repeats).
    uint64_t available(uint32_t request);
    // Moves up to `max` bytes of the channel serving `request` into `out`;
    // block ends set their flags as they pass.
    size_t pull(uint32_t request, uint8_t* out, size_t max);
    // The enabled channel serving `request`, for peripherals that look at
    // what it moves (the row scan reads its block); false when none.
    bool view(uint32_t request, ChannelView* out);
    // Byte `index` (0-based, counted from the channel's start) that a paced
    // channel moves; false when the list ends before it.
    bool paced_byte(uint32_t request, uint64_t index, uint8_t* out);
    // The index of the pacer request at which the paced channel of `request`
    // moved its first byte (requests are counted as DmaPacer counts them).
    uint64_t paced_start(uint32_t request);

private:
    struct Channel {
        bool enabled = false;
        uint32_t request = 0, target = 0;
        uint8_t burst = 1, priority = 0;
        const DmaNode* first = nullptr;
        const DmaNode* node = nullptr;
        uint32_t offset = 0;
        uint32_t flags = kFlagIdle;
        uint32_t ie = 0;
        uint64_t moved = 0;
        // Paced channels.
        uint64_t paced_first = 0; // pacer request index of the first byte
        uint64_t paced_done = 0; // bytes accounted for so far
        uint64_t event_generation = 0;
    };

    bool clocked();
    int find_locked(uint32_t request);
    void raise_locked(uint32_t ch, uint32_t flag);
    // Advances a paced channel to the pacer's count now.
    void catch_up_locked(uint32_t ch);
    // Moves `count` bytes of a channel's list (out may be null).
    size_t advance_locked(uint32_t ch, uint64_t count, uint8_t* out);
    void schedule_block_end_locked(uint32_t ch);

    std::recursive_mutex mu_;
    std::array<Channel, kChannels> ch_{};
    std::array<DmaPacer*, 3> pacers_{};
    std::array<std::function<void()>, 3> kicks_{};
    bool stall_ = false; // fault: channels never move
    uint64_t generation_ = 0; // stamps scheduled block ends; a stale one does nothing
};

} // namespace sim
