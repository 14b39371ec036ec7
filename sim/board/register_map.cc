/*
 * Holds a sparse set of 8-bit registers by address. read() and write() act as bus accesses, with
 * masks and hooks, while peek() and poke() touch just the stored byte. Unknown addresses read as 0
 * and ignore writes.
 */
#include "register_map.h"

#include <utility>

namespace sim {

RegisterMap::RegisterMap(std::vector<RegisterSpec> table) { set_table(std::move(table)); }

void RegisterMap::set_table(std::vector<RegisterSpec> table) {
    rows_.clear();
    for(RegisterSpec& spec : table) {
        // Copied first, since the spec is moved from in the same call. If an address appears
        // twice, emplace keeps the first row.
        uint8_t address = spec.address;
        uint8_t reset = spec.reset;
        rows_.emplace(address, Row{std::move(spec), reset});
    }
}

// Runs no hooks.
void RegisterMap::reset() {
    for(auto& [address, row] : rows_) row.value = row.spec.reset;
}

bool RegisterMap::exists(uint8_t address) const { return rows_.count(address) != 0; }

uint8_t RegisterMap::read(uint8_t address) {
    auto it = rows_.find(address);
    if(it == rows_.end()) return 0;
    Row& row = it->second;
    uint8_t value = row.spec.on_read ? row.spec.on_read(row.value) : row.value;
    // The hook may have changed the stored value (a live status); flags
    // clear after the value has gone out.
    row.value &= (uint8_t)~row.spec.read_clear;
    return value;
}

void RegisterMap::write(uint8_t address, uint8_t value) {
    auto it = rows_.find(address);
    if(it == rows_.end()) return;
    Row& row = it->second;
    uint8_t before = row.value;
    // Before 0xA5, writable 0x0F and value 0x3C give 0xA0 | 0x0C = 0xAC. Then a write_clear of
    // 0x20 clears that bit, as the value has it set: 0x8C.
    uint8_t after = (uint8_t)((before & ~row.spec.writable) | (value & row.spec.writable));
    after &= (uint8_t)~(value & row.spec.write_clear);
    row.value = after;
    // Runs after the store, and also when the value did not change.
    if(row.spec.on_write) row.spec.on_write(before, after);
}

uint8_t RegisterMap::peek(uint8_t address) const {
    auto it = rows_.find(address);
    return it == rows_.end() ? 0 : it->second.value;
}

void RegisterMap::poke(uint8_t address, uint8_t value) {
    auto it = rows_.find(address);
    if(it != rows_.end()) it->second.value = value;
}

// High byte first: 0x1234 at 0x10 puts 0x12 there and 0x34 at 0x11. After 0xFF the address wraps
// to 0.
void RegisterMap::poke16(uint8_t address, uint16_t value) {
    poke(address, (uint8_t)(value >> 8));
    poke((uint8_t)(address + 1), (uint8_t)value);
}

} // namespace sim
