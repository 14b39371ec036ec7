// I2C: the bus the board's devices hang on, and the microcontroller's I2C
// controller that drives it.
//
// Devices attach to a bus by their 7-bit address and see the transfer as a
// device does: a START with its address and direction (they answer ACK or
// not), the bytes the controller writes (ACK or NACK each), the bytes it
// reads, and the STOP. I2cRegisterDevice is the usual register-pointer
// protocol over a RegisterMap: the first byte written sets the pointer,
// every further byte written or read moves it on by one.
//
// The controller keeps the STM32U5 I2C register behaviour the driver relies
// on: CR2 transfers of up to 255 bytes with automatic end, software end or
// reload, TXIS/RXNE per byte, NACKF and an automatic STOP after a NACK,
// STOPF, TC, TCR and BUSY. Every bit costs its SCL period (from TIMINGR and
// the kernel clock) on the simulated clock, so a register read of the
// charger takes its real few hundred microseconds.
#pragma once

#include "register_map.h"

#include <host_kernel.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A START (or repeated START) with this device's address; false: no
    // ACK (the device is not there, or is busy).
    virtual bool i2c_start(bool read) = 0;
    // A byte from the controller; false: NACK.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the device sends.
    virtual uint8_t i2c_read() = 0;
    virtual void i2c_stop() = 0;
};

class I2cRegisterDevice : public I2cDevice {
public:
    explicit I2cRegisterDevice(RegisterMap* map)
        : map_(map) {}
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    RegisterMap* map_;
    uint8_t pointer_ = 0;
    bool pointer_set_ = false; // in this write transfer
};

class I2cBus {
public:
    void attach(uint8_t address7, I2cDevice* device) { devices_[address7] = device; }
    void detach(uint8_t address7) { devices_.erase(address7); }
    void clear() { devices_.clear(); }
    I2cDevice* device(uint8_t address7) const;

private:
    std::map<uint8_t, I2cDevice*> devices_;
};

class I2cController {
public:
    // ISR bits.
    static constexpr uint32_t kTxe = 1U << 0;
    static constexpr uint32_t kTxis = 1U << 1;
    static constexpr uint32_t kRxne = 1U << 2;
    static constexpr uint32_t kNackf = 1U << 4;
    static constexpr uint32_t kStopf = 1U << 5;
    static constexpr uint32_t kTc = 1U << 6;
    static constexpr uint32_t kTcr = 1U << 7;
    static constexpr uint32_t kBusy = 1U << 15;

    enum class End : uint8_t { Software, Auto, Reload };
    enum class Request : uint8_t { None, StartWrite, StartRead, Restart10BitRead };

    void connect(I2cBus* bus) { bus_ = bus; }
    // Power-on: disabled, registers at reset, nothing in flight.
    void reset();

    // Register level (the port calls these).
    void configure(uint32_t timing, uint32_t kernel_clock_hz, bool clock_stretching);
    void enable(bool on); // CR1.PE; clearing it aborts what is in flight
    bool enabled();
    uint32_t status();
    void clear(uint32_t flags); // ICR (STOPF, NACKF)
    void transfer(uint16_t address, bool ten_bit, uint8_t count, End end, Request request); // CR2
    void transmit(uint8_t byte); // TXDR
    uint8_t receive(); // RXDR

    // Inspection for tests: every CR2 write (the last 1000).
    struct Chunk {
        uint16_t address;
        uint8_t count;
        End end;
        Request request;
    };
    std::vector<Chunk> chunks();
    uint64_t bit_cycles();
    uint64_t transfers_started();

    // Pins not routed to the controller: no device hears it (every address
    // is NACKed).
    void set_disconnected(bool disconnected);
    // Fault: something holds the bus low (BUSY stays set, nothing moves).
    void set_stuck(bool stuck);

private:
    enum class St : uint8_t { Idle, Address, WriteWait, WriteByte, ReadByte, ReadWait, Held, Stopping };

    void schedule_locked(uint64_t bits, void (I2cController::*fn)());
    void address_done();
    void write_done();
    void read_done();
    void stop_done();
    void chunk_end_locked();
    void stop_locked();
    void start_read_byte_locked();

    std::mutex mu_;
    I2cBus* bus_ = nullptr;
    bool enabled_ = false;
    bool stuck_ = false;
    bool disconnected_ = false;
    uint32_t timing_ = 0;
    uint32_t kernel_hz_ = 16000000;
    uint32_t isr_ = kTxe;
    St st_ = St::Idle;
    I2cDevice* device_ = nullptr; // the addressed device, during a transfer
    bool reading_ = false;
    uint8_t remaining_ = 0;
    End end_ = End::Auto;
    uint8_t txdr_ = 0;
    uint8_t rxdr_ = 0;
    uint64_t generation_ = 0;
    uint64_t transfers_ = 0;
    std::vector<Chunk> chunks_;
};

} // namespace sim
