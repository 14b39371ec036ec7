// SPI peripheral model (the SPI1/SPI2 block of the STM32U5, transmit side):
// the frame format registers (locked while the peripheral is enabled, reset
// while its bus clock is off), enable and master start, a transmit FIFO that
// empties at the bus clock, and the transmission-complete flag.
//
// A frame reaches the attached device only while the bus pins are routed to
// the peripheral (alternate function per the board wiring); it is handed
// over when it is written, with the time its last bit leaves the wire, so
// the device can tell when its select and data/command lines moved under a
// frame still in flight.
#pragma once

#include "model_fault.h"
#include "wiring.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct SpiFormat {
    bool master = false;
    uint8_t direction = 0; // 0 full duplex, 1 transmit only, 2 receive only, 3 half duplex
    uint8_t bits = 8;
    bool cpol = false;
    bool cpha = false;
    bool software_nss = false;
    uint16_t prescaler = 2;
    bool lsb_first = false;
    bool crc = false;
    uint32_t clock_hz = 0; // bus clock, from the kernel clock and prescaler
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // A frame on the wire; `done_at` is the cycle its last bit ends.
    virtual void on_spi_frame(uint32_t frame, const SpiFormat& format, uint64_t done_at) = 0;
};

class SpiModel {
public:
    SpiModel(const char* name, ClockGate clock, uint32_t kernel_hz, PinRoute sck, PinRoute mosi, size_t fifo);
    const std::vector<ModelFault>& faults() const { return faults_; }
    std::string inject(const std::string& name, const std::string& value);

    void power_on();
    void attach(SpiDevice* device) { device_ = device; }

    // ---- firmware side (registers) -------------------------------------------
    void configure(const SpiFormat& format);
    void enable(bool on);
    bool enabled();
    void start();
    bool tx_room();
    // When the FIFO next has room / the last frame leaves the wire: 0 if
    // it already has / has, UINT64_MAX if that never comes (stuck, or the
    // peripheral off).
    uint64_t tx_room_at();
    void write(uint32_t frame);
    bool tx_complete();
    uint64_t tx_complete_at();
    void clear_flags();
    void set_tx_dma(bool on);

    // ---- board side ------------------------------------------------------------
    SpiFormat format();
    bool started();
    bool tx_dma();
    bool pins_routed();
    // When the last frame written leaves the wire (now or earlier: idle).
    uint64_t busy_until();
    uint64_t frames_sent() const { return frames_; }

private:
    bool clocked_locked();
    void reset_if_unclocked_locked();
    void drain_locked(uint64_t now);

    const char* name_;
    ClockGate clock_;
    uint32_t kernel_hz_;
    PinRoute sck_, mosi_;
    size_t fifo_depth_;
    std::vector<ModelFault> faults_;

    std::mutex mu_;
    SpiDevice* device_ = nullptr;
    SpiFormat format_;
    bool enabled_ = false;
    bool started_ = false;
    bool tx_dma_ = false;
    std::deque<uint64_t> in_flight_; // end time of each frame not yet out
    uint64_t frames_ = 0;
    bool stuck_ = false; // fault: transmission never completes
};

} // namespace sim
