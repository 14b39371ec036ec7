// USB core model: the OTG_HS core as its bring-up sees it - the core
// registers it touches (as a register table), the PHY's control register
// in the system configuration controller, and the power controller's USB
// supply and boosters with their ready flags.
//
// A booster is ready 50 us after it is enabled; a core soft reset ends
// 5 us after CSRST is set; the AHB master is idle. The faults keep a
// booster from ever coming up, hold the core in its reset, or keep the AHB
// master busy.
#pragma once

#include "fault.h"
#include "register_map.h"

#include <cstdint>
#include <mutex>

namespace sim {

class UsbCoreModel {
public:
    static std::span<const FaultSpec> faults();

    void power_on();

    // Register level (the port calls these; the core answers only while
    // its clock runs, the port checks that).
    uint32_t read(uint32_t reg);
    void write(uint32_t reg, uint32_t value);
    void phy_clock_hse();
    uint32_t phy_read();
    void phy_write(uint32_t value);
    void supply_valid();
    void boost_enable();
    bool boost_ready();
    void usb_power_enable();
    bool usb_boost_ready();

    // Inspection.
    bool phy_clock_is_hse();
    bool usb_supply_valid();
    uint32_t reg(uint32_t offset);
    uint32_t core_resets();

    // Faults.
    enum class Fault { None, BoostNeverReady, UsbBoostNeverReady, ResetNeverEnds, AhbBusy };
    void set_fault(Fault fault);

private:
    std::mutex mu_;
    RegisterMap32 regs_;
    uint32_t phy_ = 0;
    bool phy_hse_ = false;
    bool usv_ = false;
    uint64_t boost_at_ = 0; // ready from this cycle (0: not enabled)
    uint64_t usb_boost_at_ = 0;
    uint64_t reset_ends_at_ = 0;
    uint32_t resets_ = 0;
    Fault fault_ = Fault::None;
};

} // namespace sim
