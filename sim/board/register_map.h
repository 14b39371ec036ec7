// A register-level device as one table: each row is a register with its
// address, its reset value, the bits a write changes, the bits a write of
// 1 clears, the bits a read clears, and optional hooks for what the device
// does behind it. A model describes its registers here instead of writing a
// method per register; the bus side (I2C, SPI, the CPU) reads and writes
// through the map.
//
// Devices on a byte bus keep wider values in consecutive byte registers, as
// the bus sees them. The model side peeks and pokes the stored values
// without the masks (status bits, flags, ADC results).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

// One register of a map whose registers are `T` wide (uint8_t for the
// byte registers of I2C devices, uint32_t for a microcontroller block).
template <typename T, typename A = uint8_t>
struct BasicRegisterSpec {
    A address;
    T reset;
    T writable; // bits a bus write stores
    T write_clear = 0; // bits a bus write of 1 clears (write-1-to-clear)
    T read_clear = 0; // bits a bus read clears once read (flags)
    // What the bus reads; it gets the stored value and may compute another
    // (live status). Null: the stored value.
    std::function<T(T stored)> on_read;
    // After a bus write has been stored, with the values before and after.
    std::function<void(T before, T after)> on_write;
};

template <typename T, typename A = uint8_t>
class BasicRegisterMap {
public:
    using Spec = BasicRegisterSpec<T, A>;

    BasicRegisterMap() = default;
    explicit BasicRegisterMap(std::vector<Spec> table) { set_table(std::move(table)); }
    void set_table(std::vector<Spec> table) {
        rows_.clear();
        for(Spec& spec : table) {
            A address = spec.address;
            T reset = spec.reset;
            rows_.emplace(address, Row{std::move(spec), reset});
        }
    }

    // Every register to its reset value (the hooks do not run).
    void reset() {
        for(auto& [address, row] : rows_) row.value = row.spec.reset;
    }
    bool exists(A address) const { return rows_.count(address) != 0; }

    // Bus side. Addresses outside the table read 0 and ignore writes.
    T read(A address) {
        auto it = rows_.find(address);
        if(it == rows_.end()) return 0;
        Row& row = it->second;
        T value = row.spec.on_read ? row.spec.on_read(row.value) : row.value;
        // The hook may have changed the stored value (a live status); flags
        // clear after the value has gone out.
        row.value &= (T)~row.spec.read_clear;
        return value;
    }
    void write(A address, T value) {
        auto it = rows_.find(address);
        if(it == rows_.end()) return;
        Row& row = it->second;
        T before = row.value;
        T after = (T)((before & ~row.spec.writable) | (value & row.spec.writable));
        after &= (T)~(value & row.spec.write_clear);
        row.value = after;
        if(row.spec.on_write) row.spec.on_write(before, after);
    }

    // Model side: the stored value, unmasked, no hooks.
    T peek(A address) const {
        auto it = rows_.find(address);
        return it == rows_.end() ? 0 : it->second.value;
    }
    void poke(A address, T value) {
        auto it = rows_.find(address);
        if(it != rows_.end()) it->second.value = value;
    }
    void set_bits(A address, T bits) { poke(address, (T)(peek(address) | bits)); }
    void clear_bits(A address, T bits) { poke(address, (T)(peek(address) & ~bits)); }
    // Big-endian 16-bit pairs of byte registers (high byte at `address`).
    uint16_t peek16(A address) const { return (uint16_t)(peek(address) << 8 | peek((A)(address + 1))); }
    void poke16(A address, uint16_t value) {
        poke(address, (T)(value >> 8));
        poke((A)(address + 1), (T)(value & 0xFF));
    }

private:
    struct Row {
        Spec spec;
        T value;
    };
    std::map<A, Row> rows_;
};

// Byte registers at byte addresses (I2C and SPI devices).
using RegisterSpec = BasicRegisterSpec<uint8_t>;
using RegisterMap = BasicRegisterMap<uint8_t>;
// 32-bit registers at their offsets in a peripheral block.
using RegisterSpec32 = BasicRegisterSpec<uint32_t, uint32_t>;
using RegisterMap32 = BasicRegisterMap<uint32_t, uint32_t>;

} // namespace sim
