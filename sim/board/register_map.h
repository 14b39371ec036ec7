// A register-level device as one table: each row is a byte register with
// its address, its reset value, the bits a write changes, the bits a write
// of 1 clears, the bits a read clears, and optional hooks for what the
// device does behind it. A model describes its registers here instead of
// writing a method per register; the bus side (I2C, SPI) reads and writes
// through the map.
//
// Wider registers are consecutive bytes, as the bus sees them. The model
// side peeks and pokes the stored values without the masks (status bits,
// flags, ADC results).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

struct RegisterSpec {
    uint8_t address;
    uint8_t reset;
    uint8_t writable; // bits a bus write stores
    uint8_t write_clear = 0; // bits a bus write of 1 clears (write-1-to-clear)
    uint8_t read_clear = 0; // bits a bus read clears once read (flags)
    // What the bus reads; it gets the stored value and may compute another
    // (live status). Null: the stored value.
    std::function<uint8_t(uint8_t stored)> on_read = nullptr;
    // After a bus write has been stored, with the values before and after.
    std::function<void(uint8_t before, uint8_t after)> on_write = nullptr;
};

class RegisterMap {
public:
    RegisterMap() = default;
    explicit RegisterMap(std::vector<RegisterSpec> table);
    void set_table(std::vector<RegisterSpec> table);

    // Every register to its reset value (the hooks do not run).
    void reset();
    bool exists(uint8_t address) const;

    // Bus side. Addresses outside the table read 0 and ignore writes.
    uint8_t read(uint8_t address);
    void write(uint8_t address, uint8_t value);

    // Model side: the stored value, unmasked, no hooks.
    uint8_t peek(uint8_t address) const;
    void poke(uint8_t address, uint8_t value);
    void set_bits(uint8_t address, uint8_t bits) { poke(address, peek(address) | bits); }
    void clear_bits(uint8_t address, uint8_t bits) { poke(address, peek(address) & (uint8_t)~bits); }
    // Big-endian 16-bit pairs (high byte at `address`).
    uint16_t peek16(uint8_t address) const { return (uint16_t)(peek(address) << 8 | peek(address + 1)); }
    void poke16(uint8_t address, uint16_t value);

private:
    struct Row {
        RegisterSpec spec;
        uint8_t value;
    };
    std::map<uint8_t, Row> rows_;
};

} // namespace sim
