// OCTOSPI1 model, indirect write mode only: the frame format (data lines,
// clock prescaler, phases; locked while enabled), the data length of each
// transfer, a 32-byte FIFO written by the processor or pulled from the DMA
// channel serving its request line, and the transfer-complete flag.
//
// Bytes reach the attached device only while the clock and both data pins
// are routed to the peripheral. A processor write is handed over at once
// (its time on the wire only delays the flags); a DMA transfer runs as one
// device event at the time its last byte leaves the wire, when the bytes
// are pulled from the DMA channel and handed over together.
#pragma once

#include "dma_model.h"
#include "model_fault.h"
#include "wiring.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

class OspiDevice {
public:
    virtual ~OspiDevice() = default;
    // Bytes on the wire with `lines` data lines; `transfer_end` when the
    // transfer's last byte is among them (the clock stops after it).
    virtual void on_ospi_bytes(const uint8_t* data, size_t size, uint8_t lines, bool transfer_end) = 0;
};

class OspiModel {
public:
    static constexpr size_t kFifo = 32;

    struct Format {
        uint8_t lines = 1;
        uint16_t prescaler = 1;
        bool instruction = true, address = false, dummy = false;
    };

    OspiModel(DmaModel* dma);
    void power_on();
    void attach(OspiDevice* device) { device_ = device; }

    // ---- firmware side (registers) -------------------------------------------
    void configure(const Format& format);
    void enable(bool on);
    void set_length(uint32_t bytes);
    void set_dma(bool on);
    bool fifo_room();
    void write(uint8_t byte);
    bool transfer_complete();
    void clear_flags();
    bool busy();

    // ---- board side ------------------------------------------------------------
    Format format();
    bool pins_routed();
    uint64_t byte_cycles();
    uint64_t bytes_sent() const { return bytes_; }

private:
    bool clocked_locked();
    void reset_if_unclocked_locked();
    uint64_t byte_cycles_locked() const;
    void deliver(const uint8_t* data, size_t n, uint8_t lines, bool end);
    // Starts pulling from the DMA channel if everything for it is set.
    void kick();
    void dma_done(uint64_t generation, size_t count);

    DmaModel* dma_;
    OspiDevice* device_ = nullptr;
    std::mutex mu_;
    Format f_;
    bool enabled_ = false;
    bool dma_on_ = false;
    uint32_t length_ = 1;
    uint32_t left_ = 0; // bytes still to come in the running transfer (0: idle)
    uint64_t wire_free_at_ = 0; // when the last byte written leaves the wire
    bool tcf_ = false;
    uint64_t tcf_at_ = 0; // the flag reads set from this time
    bool dma_running_ = false;
    uint64_t generation_ = 0;
    uint64_t bytes_ = 0;
};

} // namespace sim
