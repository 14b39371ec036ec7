// Host port: the USB PHY, the OTG_HS core and the power controller's USB
// supply over the board's USB core model. The core answers only while its
// bus clock runs (RCC AHB2 group 1, bit 14).
#include <quor_hal/port/quor_port_usb.h>
#include <sim/board/board.h>

using sim::Board;

namespace {

sim::UsbCoreModel& core() { return Board::get().usb_core; }

bool clocked() {
    constexpr uint32_t kGroup = 1, kBit = 1U << 14;
    Board& b = Board::get();
    return (b.rcc_enable[kGroup] & kBit) && !(b.rcc_reset[kGroup] & kBit);
}

} // namespace

extern "C" {

uint32_t quor_port_usb_read(uint32_t reg) {
    host_kernel::poll_point();
    return clocked() ? core().read(reg) : 0;
}

void quor_port_usb_write(uint32_t reg, uint32_t value) {
    if(clocked()) core().write(reg, value);
}

void quor_port_usb_phy_clock_hse(void) { core().phy_clock_hse(); }
uint32_t quor_port_usb_phy_read(void) { return core().phy_read(); }
void quor_port_usb_phy_write(uint32_t value) { core().phy_write(value); }
void quor_port_pwr_usb_supply_valid(void) { core().supply_valid(); }
void quor_port_pwr_boost_enable(void) { core().boost_enable(); }
bool quor_port_pwr_boost_ready(void) { return core().boost_ready(); }
void quor_port_pwr_usb_power_enable(void) { core().usb_power_enable(); }
bool quor_port_pwr_usb_boost_ready(void) { return core().usb_boost_ready(); }
}
