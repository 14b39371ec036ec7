// The simulated board: the device models the host port talks to, and the
// board state that survives a reset and a new run (OTP blocks, unique id,
// battery-backed SRAM, RTC and its backup registers).
#pragma once

#include "battery_model.h"
#include "bq25798_model.h"
#include "coproc_model.h"
#include "dma_model.h"
#include "fault.h"
#include "flash_model.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "led_matrix_model.h"
#include "ospi_model.h"
#include "rtc_model.h"
#include "sai_model.h"
#include "sd_card_model.h"
#include "spi_model.h"
#include "ssd1320_model.h"
#include "timer_model.h"
#include "ucpd_model.h"
#include "usart_model.h"
#include "usb_core_model.h"
#include "usb_supply_model.h"
#include "wiring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

constexpr size_t kHeapRegionSize = 2065968; // 0x1F8630
constexpr size_t kBackupSramSize = 2048;
constexpr size_t kOtpAreaSize = 512;
constexpr uint32_t kOtpBase = 0x0BFA0000;
constexpr uint32_t kFlashSizeWordAddress = 0x0BFA07A0;

// Where the log port's bytes go: the terminal, a log file of the bytes as
// sent, a handler of whole lines and an in-memory copy for whoever runs the
// board.
class LogSink : public UsartPeer {
public:
    void on_tx(uint8_t byte, uint32_t baud, const UsartFrame& frame) override;
    bool needs_line_timing() const override { return false; }
    void write(const uint8_t* data, size_t size);
    void set_echo(bool echo) { echo_ = echo; }
    bool open_file(const std::string& path);
    void close_file();
    // Called with every line as it completes (its bytes up to the line
    // feed, without it); the last, unfinished line comes with flush_line.
    void set_line_handler(std::function<void(const std::string& line)> handler);
    void flush_line();
    std::string text() const;
    void clear();
    uint32_t last_baud() const { return last_baud_; }

private:
    mutable std::mutex mu_;
    bool echo_ = false;
    FILE* file_ = nullptr;
    std::string captured_;
    std::string line_;
    std::function<void(const std::string&)> line_handler_;
    uint32_t last_baud_ = 0;
};

// A log's text without its colour sequences and carriage returns: what a
// reader of a log file wants.
std::string plain_text(const std::string& log);
// Only without its colour sequences (line ends as sent).
std::string strip_colours(const std::string& log);

struct BoardState {
    std::array<uint8_t, 12> uid{};
    std::array<uint8_t, kOtpAreaSize> otp{};
    std::array<uint8_t, kBackupSramSize> backup_sram{};
    int64_t rtc_units = 0; // RTC sub-second units since 1970 (256 per second)
    bool rtc_lse = false;
    std::array<uint32_t, 32> rtc_backup{};
    uint16_t flash_size_kb = 4096;
    double battery_charge = 80; // percent of the cell's capacity

    static BoardState defaults();
    // Empty string on success, else what is wrong with the file.
    std::string load(const std::string& path);
    std::string save(const std::string& path) const;
};

// Which bus, address and pins each device of the power path is wired to.
struct PowerWiring {
    static constexpr uint8_t kChargerAddress = Bq25798Model::kAddress; // on I2C1
    static constexpr uint32_t kChargerIntPort = 2, kChargerIntPin = 6; // PC6, open drain, pulled up
    static constexpr uint32_t kCc1Port = 0, kCc1Pin = 15; // PA15
    static constexpr uint32_t kCc2Port = 1, kCc2Pin = 15; // PB15
};

class Board {
public:
    static Board& get();

    // Puts every model to its power-on state with the given persistent state
    // (a plain 5 V USB source plugged in; configure `usb` after this for
    // another supply).
    void power_on(const BoardState& state);
    // Collects the persistent state as it is now.
    BoardState snapshot();

    // Work a model can only do once the run's clock exists (device events):
    // queued from power-on and the faults, run when the firmware starts.
    void at_start(std::function<void()> fn);
    void start();

    // The board's supply went away (a flat battery, the charger's shutdown):
    // the run ends as a reset does, and `power_loss` says why. From a device
    // event with no model lock held; never returns.
    [[noreturn]] void lose_power(const std::string& why);
    // The charger restarted the whole board.
    [[noreturn]] void power_cycle(const std::string& why);
    std::string power_loss; // empty while powered
    std::string power_cycled;

    LogSink log;
    UsartModel usart[6];
    RtcModel rtc;
    SdCardModel sd_card; // on SDMMC1
    GpioModel gpio;
    CoprocModel coproc; // on USART2, reset PA4, boot-select PC7
    FlashModel flash;
    DmaModel dma; // GPDMA1
    SpiModel spi1{"spi1", kWiring.spi1, kWiring.spi1_kernel_hz, kWiring.oled_sck, kWiring.oled_mosi, 16};
    SpiModel spi2{"spi2", kWiring.spi2, kWiring.spi1_kernel_hz, kWiring.row_shift_clk, kWiring.row_shift_data, 16};
    Ssd1320Model oled; // back display on SPI1
    OspiModel octospi1{&dma};
    TimerModel tim2{2, kWiring.tim2, kWiring.timer_kernel_hz, kWiring.tim2_irq}; // row scan
    TimerModel tim15{15, kWiring.tim15, kWiring.timer_kernel_hz, 0}; // gray-scale clock
    LedMatrixModel matrix; // front display: drivers on OCTOSPI1, rows on SPI2
    I2cBus i2c1_bus;
    I2cController i2c1;
    BatteryModel battery;
    UsbSupplyModel usb;
    Bq25798Model charger; // on I2C1
    UcpdModel ucpd;
    UsbCoreModel usb_core; // OTG_HS with its PHY and the power controller's USB supply
    SaiModel sai; // SAI1; the amplifier's control pin is PH3
    BoardState state;
    std::vector<uint8_t> heap_region = std::vector<uint8_t>(kHeapRegionSize + 8);
    // Bytes of the region the firmware is given for its heap (0: all of it),
    // to run the device out of memory on purpose. Kept across power-on.
    size_t heap_limit = 0;
    std::array<uint8_t, kBackupSramSize> backup_sram{};

    // A peripheral keeps its registers only while its bus clock runs and its
    // reset is released.
    bool clocked(ClockGate gate) const {
        return (rcc_enable[gate.group] & gate.mask) && !(rcc_reset[gate.group] & gate.mask);
    }
    // The pin is handed to its peripheral (alternate function as wired).
    bool routed(const PinRoute& pin) {
        return gpio.mode(pin.port, pin.pin) == GpioModel::Mode::Alternate && gpio.alternate(pin.port, pin.pin) == pin.af;
    }

    // The faults of the models that list theirs (DMA, SPI buses, panels),
    // and injecting one by name: empty on success, else why not.
    std::vector<ModelFault> model_faults();
    // Faults of the board itself rather than of one model (the heap's size,
    // a cut in the supply at a moment of device time).
    static std::span<const FaultSpec> faults();
    std::string inject_fault(const std::string& name, const std::string& value);

    // Called once at the start of each run, on the simulation's thread, where
    // device events can be scheduled (observers such as the panel capture).
    std::vector<std::function<void()>> at_run_start;
    void run_started();

    // The whole board loses its supply at a device time of the coming run
    // (cycles since reset), as lose_power() does then; 0 clears it. Each
    // model keeps what it had finished - the flash its operations, the card
    // its programmed blocks, the co-processor its slots - and the operation
    // in flight is lost.
    void lose_power_at(uint64_t cycles);
    // Whether the run ended by a cut in the supply, the board's own or one
    // a model made at its operation (the flash's, the card's), and what.
    bool power_lost();
    std::string power_loss_cause();

    // Internal flash reads (the flash model installs itself here); without
    // one, flash reads as erased.
    std::function<bool(uint32_t address, void* out, size_t size)> flash_reader;
    bool read_device_memory(uint32_t address, void* out, size_t size);

    uint32_t system_clock_hz = 4000000;
    uint64_t cycle_counter_base_cycles = 0;
    uint64_t cycle_counter_base_count = 0;
    std::array<uint32_t, 8> rcc_enable{};
    std::array<uint32_t, 8> rcc_reset{};
    uint32_t random_state = 0x12345678;
    // Fault status registers as a processor fault would leave them (CFSR,
    // HFSR, MMFAR, BFAR); tests set them before calling a fault handler.
    uint32_t fault_status[4] = {};
    // Set when the crash routine starts (it saves the registers first), so
    // whoever runs the board can tell a crash reset from an ordinary one.
    bool crash_entered = false;
    // The firmware objects behind the 32-bit addresses the firmware stored
    // in records this run (the host port hands those addresses out).
    std::map<uint32_t, const void*> device_objects;
    // The object behind such an address, or null.
    const void* object_at(uint32_t address) const;
    // The text behind a crash note's address ("" when there is none).
    std::string text_at(uint32_t address) const;

private:
    uint64_t power_cut_at_ = 0;
    std::mutex start_mu_;
    std::vector<std::function<void()>> at_start_;
};

// USART index of each serial port id (Usart1 .. Usart6) and its interrupt.
uint32_t usart_irq(uint32_t id);

} // namespace sim
