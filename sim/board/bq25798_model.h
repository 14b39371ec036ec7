// Charger model: a TI BQ25798 buck-boost charger on I2C (7-bit address
// 0x6B), written as its register table (register_map.h): part
// information, register reset, the limits (charge voltage, charge current,
// input current), charge enable, the power path switch, live status and
// fault registers, interrupt flags that clear on read, their masks, and the
// ADC results.
//
// Behind the registers: the battery model and the USB supply. With VBUS
// present it feeds the system load and charges the cell - trickle below
// 2.2 V, pre-charge below 3.0 V, constant current up to the charge voltage,
// then tapering until the current falls to the termination current, done
// until the cell falls 100 mV below the charge voltage - within the input
// current limit and what the supply offers; without VBUS the cell carries
// the load. A change of VBUS, power good, battery presence, VBUS status or
// charge status sets its flag, and a flag that is not masked pulls the
// interrupt line low for 256 us. When the cell under load reaches its
// cut-off the board loses power.
//
// The power path switch takes effect at once with SDRV_DLY set, after 10 s
// otherwise: shutdown and ship mode cut the board's power once no adapter
// is present (with VBUS they wait for it to leave); a system power reset
// restarts the board.
//
// Not modelled: the watchdog (the firmware turns it off), JEITA and the
// thermistor (the cell stays at 25 C), input detection (VBUS_STAT reads
// "powered from VBUS"), OTG and the second input.
#pragma once

#include "battery_model.h"
#include "fault.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "register_map.h"
#include "usb_supply_model.h"

#include <cstdint>
#include <mutex>

namespace sim {

class Board;

class Bq25798Model : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x6B;
    static constexpr uint64_t kNever = UINT64_MAX;

    static std::span<const FaultSpec> faults();

    struct Wiring {
        Board* board;
        BatteryModel* battery;
        UsbSupplyModel* usb;
        GpioModel* gpio;
        uint32_t int_port, int_pin; // open-drain interrupt line, pulled up on the board
    };
    // Power-on: registers at reset, the line released.
    void power_on(const Wiring& wiring);

    // The system's draw from VSYS, mA (the rest of the board).
    void set_system_load_ma(uint32_t ma);
    uint32_t system_load_ma();

    // Faults.
    void set_absent(bool absent); // never acknowledges its address
    void go_silent_at(uint64_t cycles); // stops acknowledging from then on
    void set_part_number(uint8_t pn); // PN field of the part information

    // I2cDevice.
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

    // Inspection (the values the registers hold; no bus access).
    uint8_t reg(uint8_t address);
    uint16_t reg16(uint8_t address);
    uint32_t interrupt_pulses();
    uint32_t register_resets();
    // The last power path command carried out (0 idle, 1 shutdown, 2 ship,
    // 3 system reset).
    uint8_t power_switch_done();

    // Brings the battery and the status registers up to now (the bus does
    // this at every transfer; the supply on every change).
    void update();

private:
    void build_table();
    void update_locked();
    void refresh_adc_locked();
    void pulse_interrupt_locked();
    void schedule_cutoff_locked();
    void power_switch_locked(uint8_t mode, bool delayed);
    void apply_power_switch_locked(uint8_t mode);
    bool silent_locked();

    std::mutex mu_;
    RegisterMap regs_;
    I2cRegisterDevice bus_side_{&regs_};
    Wiring w_{};
    uint32_t load_ma_ = 250;
    bool absent_ = false;
    uint64_t silent_at_ = kNever;
    uint8_t part_number_ = 3;

    // Charger state derived at every update.
    bool vbus_ok_ = false;
    bool done_ = false;
    uint8_t chg_stat_ = 0;
    int32_t ibat_ = 0;
    int32_t ibus_ = 0;
    bool status_known_ = false;
    uint8_t last_status_[5] = {};
    uint8_t pending_switch_ = 0; // waits for VBUS to leave
    uint64_t cutoff_event_ = 0;
    uint64_t generation_ = 0;

    uint32_t pulses_ = 0;
    uint32_t resets_ = 0;
    uint8_t switch_done_ = 0;
};

} // namespace sim
