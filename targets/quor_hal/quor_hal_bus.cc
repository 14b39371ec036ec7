/*
 * Switches peripherals on and off through their clock-enable and reset bits. A bus identifier
 * indexes a constant table that gives the register group and bit, and the functions pass these to
 * the port layer. Early init parks the APB peripherals, after which drivers enable what they use.
 * Users are not counted, so a single disable turns a peripheral off for everyone sharing it.
 */
#include "quor_hal_bus.h"

#include "port/quor_port.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>

namespace {

struct BusBit {
    uint32_t group; // enable/reset register group, in the order of the enum
    uint32_t mask; // 0 for the group names
};

// Indexed directly by QuorHalBus, so the rows must stay in the order of that enum. A row {4, 1UL
// << 14} means bit 14 (0x4000) of group 4. Rows missing at the end would be zero-filled and pass
// for group names, which the functions below skip.
constexpr BusBit bus_table[QuorHalBusMAX] = {
    {0, 0},
    {0, 1UL << 0},
    {0, 1UL << 1},
    {0, 1UL << 2},
    {0, 1UL << 3},
    {0, 1UL << 8},
    {0, 1UL << 12},
    {0, 1UL << 16},
    {0, 1UL << 17},
    {0, 1UL << 18},
    {0, 1UL << 19},
    {0, 1UL << 20},
    {0, 1UL << 21},
    {0, 1UL << 24},
    {0, 1UL << 28},
    {1, 0},
    {1, 1UL << 0},
    {1, 1UL << 1},
    {1, 1UL << 2},
    {1, 1UL << 3},
    {1, 1UL << 4},
    {1, 1UL << 5},
    {1, 1UL << 6},
    {1, 1UL << 7},
    {1, 1UL << 8},
    {1, 1UL << 9},
    {1, 1UL << 10},
    {1, 1UL << 12},
    {1, 1UL << 14},
    {1, 1UL << 15},
    {1, 1UL << 16},
    {1, 1UL << 17},
    {1, 1UL << 18},
    {1, 1UL << 19},
    {1, 1UL << 20},
    {1, 1UL << 21},
    {1, 1UL << 23},
    {1, 1UL << 24},
    {1, 1UL << 27},
    {2, 0},
    {2, 1UL << 0},
    {2, 1UL << 2},
    {2, 1UL << 5},
    {2, 1UL << 6},
    {2, 1UL << 9},
    {2, 1UL << 10},
    {2, 1UL << 12},
    {2, 1UL << 31},
    {3, 0},
    {3, 1UL << 28},
    {3, 1UL << 0},
    {3, 1UL << 4},
    {3, 1UL << 8},
    {3, 1UL << 12},
    {4, 0},
    {4, 1UL << 0},
    {4, 1UL << 1},
    {4, 1UL << 2},
    {4, 1UL << 3},
    {4, 1UL << 4},
    {4, 1UL << 5},
    {4, 1UL << 11},
    {4, 1UL << 14},
    {4, 1UL << 17},
    {4, 1UL << 18},
    {4, 1UL << 19},
    {4, 1UL << 20},
    {4, 1UL << 21},
    {4, 1UL << 22},
    {4, 1UL << 24},
    {4, 1UL << 25},
    {5, 0},
    {5, 1UL << 1},
    {5, 1UL << 5},
    {5, 1UL << 6},
    {5, 1UL << 7},
    {5, 1UL << 9},
    {5, 1UL << 23},
    {6, 0},
    {6, 1UL << 11},
    {6, 1UL << 12},
    {6, 1UL << 13},
    {6, 1UL << 14},
    {6, 1UL << 16},
    {6, 1UL << 17},
    {6, 1UL << 18},
    {6, 1UL << 21},
    {6, 1UL << 22},
    {7, 0},
    {7, 1UL << 1},
    {7, 1UL << 5},
    {7, 1UL << 6},
    {7, 1UL << 7},
    {7, 1UL << 11},
    {7, 1UL << 12},
    {7, 1UL << 13},
    {7, 1UL << 14},
    {7, 1UL << 15},
    {7, 1UL << 20},
    {7, 1UL << 21}
};

constexpr uint32_t kGroupCount = 8;

} // namespace

extern "C" {

void quor_hal_bus_init_early(void) {
    // Every APB peripheral held in reset with its clock off until a driver
    // asks for it.
    for(uint32_t i = QuorHalBusAPB1_GRP1; i < QuorHalBusMAX; i++) {
        if(bus_table[i].mask == 0) continue;
        quor_port_rcc_set_reset(bus_table[i].group, bus_table[i].mask, true);
        quor_port_rcc_set_enable(bus_table[i].group, bus_table[i].mask, false);
    }
}

// Only lifts the resets; the clock enables stay as they are, so a peripheral no driver enabled
// remains unclocked.
void quor_hal_bus_deinit_early(void) {
    for(uint32_t i = QuorHalBusAPB1_GRP1; i < QuorHalBusMAX; i++) {
        if(bus_table[i].mask == 0) continue;
        quor_port_rcc_set_reset(bus_table[i].group, bus_table[i].mask, false);
    }
}

// Does nothing for a group name. The critical section keeps another context from changing the same
// peripheral between the clock and reset steps.
void quor_hal_bus_enable(QuorHalBus bus) {
    quor_check(bus < QuorHalBusMAX);
    const BusBit& b = bus_table[bus];
    if(b.mask == 0) return;
    quor::CriticalSection cs;
    quor_port_rcc_set_enable(b.group, b.mask, true);
    // The clock must read back as on before the reset is released; a bit that did not stick stops
    // the system here.
    quor_check(quor_port_rcc_get_enable(b.group, b.mask));
    quor_port_rcc_set_reset(b.group, b.mask, false);
}

// Pulses the reset without touching the clock enable, so an enabled peripheral stays enabled but
// loses its configuration.
void quor_hal_bus_reset(QuorHalBus bus) {
    quor_check(bus < QuorHalBusMAX);
    const BusBit& b = bus_table[bus];
    if(b.mask == 0) return;
    quor::CriticalSection cs;
    quor_port_rcc_set_reset(b.group, b.mask, true);
    quor_port_rcc_set_reset(b.group, b.mask, false);
}

// Mirrors enable: reset is asserted first, then the clock is cut, which leaves the peripheral in
// the state early init gave it.
void quor_hal_bus_disable(QuorHalBus bus) {
    quor_check(bus < QuorHalBusMAX);
    const BusBit& b = bus_table[bus];
    if(b.mask == 0) return;
    quor::CriticalSection cs;
    quor_port_rcc_set_reset(b.group, b.mask, true);
    quor_port_rcc_set_enable(b.group, b.mask, false);
}

// Looks at the clock bit alone, not at the reset, and gives false for a group name.
bool quor_hal_bus_is_enabled(QuorHalBus bus) {
    quor_check(bus < QuorHalBusMAX);
    const BusBit& b = bus_table[bus];
    return b.mask != 0 && quor_port_rcc_get_enable(b.group, b.mask);
}
}

static_assert(kGroupCount == 8, "eight register groups");
