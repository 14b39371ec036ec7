/*
 * Answers a USB bring-up sequence from stored state and the current cycle, without scheduling
 * events. Starting a booster or a core reset stores the cycle at which it completes, with 0 for
 * not started, and later reads compare that cycle with the clock. Faults override these
 * comparisons, so a wait never ends while the start itself still looks normal. The state is
 * guarded by mu_, which the register hooks rely on their callers to hold.
 */
#include "usb_core_model.h"

#include "board.h"

#include <host_kernel.h>

namespace sim {

namespace {

constexpr uint64_t kBoostCycles = 50 * host_kernel::kCyclesPerUs;
constexpr uint64_t kResetCycles = 5 * host_kernel::kCyclesPerUs;
constexpr uint32_t kCsrst = 1U << 0;
constexpr uint32_t kAhbidl = 1U << 31;

} // namespace

void UsbCoreModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    // Reset values of the core registers (GCCFG with VBUS sensing on).
    regs_.set_table({
        {0x008, 0x00000000, 0x000001BF}, // GAHBCFG
        {0x010, 0x80000000, 0x000007F7, 0, 0,
         [this](uint32_t stored) {
             uint64_t now = host_kernel::now_cycles();
             // Both status bits are cut from the stored value and worked out on each read, so the
             // reset bit clears itself once its time has passed.
             uint32_t v = stored & ~(kCsrst | kAhbidl);
             // The fault shows only after a reset was started, since reset_ends_at_ is 0 before
             // that.
             if(reset_ends_at_ && (fault_ == Fault::ResetNeverEnds || now < reset_ends_at_)) v |= kCsrst;
             if(fault_ != Fault::AhbBusy) v |= kAhbidl;
             return v;
         },
         [this](uint32_t, uint32_t after) {
             // Setting the bit again during a reset starts the 5 us anew and counts as another
             // reset.
             if(after & kCsrst) {
                 resets_++;
                 reset_ends_at_ = host_kernel::now_cycles() + kResetCycles;
             }
         }}, // GRSTCTL
        {0x038, 0x00200000, 0x03FF0000}, // GCCFG: VBUS detection enabled at reset
        {0x804, 0x00000000, 0x0000FFFF}, // DCTL
    });
    phy_ = 0x2; // PDCTRL
    phy_hse_ = usv_ = false;
    boost_at_ = usb_boost_at_ = reset_ends_at_ = 0;
    resets_ = 0;
    // A fault does not outlast power-on, so it has to be set afterwards.
    fault_ = Fault::None;
}

uint32_t UsbCoreModel::read(uint32_t reg) {
    std::lock_guard<std::mutex> lk(mu_);
    return regs_.read(reg);
}

void UsbCoreModel::write(uint32_t reg, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    regs_.write(reg, value);
}

void UsbCoreModel::phy_clock_hse() {
    std::lock_guard<std::mutex> lk(mu_);
    phy_hse_ = true;
}

uint32_t UsbCoreModel::phy_read() {
    std::lock_guard<std::mutex> lk(mu_);
    return phy_;
}

void UsbCoreModel::phy_write(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    phy_ = value & 0x3F;
}

void UsbCoreModel::supply_valid() {
    std::lock_guard<std::mutex> lk(mu_);
    usv_ = true;
}

void UsbCoreModel::boost_enable() {
    std::lock_guard<std::mutex> lk(mu_);
    // A repeated enable keeps the first ready time; otherwise firmware that enables in a loop
    // would never see the booster ready.
    if(!boost_at_) boost_at_ = host_kernel::now_cycles() + kBoostCycles;
}

bool UsbCoreModel::boost_ready() {
    // Comes before the lock, so that mu_ is free while the poll point runs.
    host_kernel::poll_point();
    std::lock_guard<std::mutex> lk(mu_);
    return boost_at_ && fault_ != Fault::BoostNeverReady && host_kernel::now_cycles() >= boost_at_;
}

// A call before supply_valid() has no effect and must be repeated after it, because the ready time
// then stays 0.
void UsbCoreModel::usb_power_enable() {
    std::lock_guard<std::mutex> lk(mu_);
    // The USB booster runs on the EPOD booster and the marked supply.
    if(!usb_boost_at_ && usv_) usb_boost_at_ = host_kernel::now_cycles() + kBoostCycles;
}

bool UsbCoreModel::usb_boost_ready() {
    host_kernel::poll_point();
    std::lock_guard<std::mutex> lk(mu_);
    return usb_boost_at_ && fault_ != Fault::UsbBoostNeverReady && host_kernel::now_cycles() >= usb_boost_at_;
}

bool UsbCoreModel::phy_clock_is_hse() {
    std::lock_guard<std::mutex> lk(mu_);
    return phy_hse_;
}

bool UsbCoreModel::usb_supply_valid() {
    std::lock_guard<std::mutex> lk(mu_);
    return usv_;
}

uint32_t UsbCoreModel::reg(uint32_t offset) {
    std::lock_guard<std::mutex> lk(mu_);
    return regs_.peek(offset);
}

uint32_t UsbCoreModel::core_resets() {
    std::lock_guard<std::mutex> lk(mu_);
    return resets_;
}

void UsbCoreModel::set_fault(Fault fault) {
    std::lock_guard<std::mutex> lk(mu_);
    fault_ = fault;
}

std::span<const FaultSpec> UsbCoreModel::faults() {
    static const FaultSpec table[] = {
        {"usb-boost-fails", "usb-boost-fails", FaultSpec::None, 0, 0, 0, "the power controller's EPOD booster never gets ready",
         [](Board& b, uint64_t) {
             b.usb_core.set_fault(Fault::BoostNeverReady);
             return std::string();
         }},
        {"usb-core-reset-hangs", "usb-core-reset-hangs", FaultSpec::None, 0, 0, 0,
         "the USB core never leaves its soft reset",
         [](Board& b, uint64_t) {
             b.usb_core.set_fault(Fault::ResetNeverEnds);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
