// GPIO and EXTI model: ten ports (A..J) of sixteen pins with the registers
// the firmware programs (mode, output type, pull, speed, alternate function,
// output level), the level each pin actually has once the board's own
// drivers and pull resistors are counted, and the sixteen external interrupt
// lines: routing, edge selection, masks and pending flags. An edge on a
// routed, unmasked line raises EXTIn (IRQ 11 + n).
//
// Other models watch pins through listeners (the co-processor watches its
// reset and boot-select lines) and drive pins from the board side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

class GpioModel {
public:
    static constexpr uint32_t kPorts = 10;
    static constexpr uint32_t kPins = 16;
    static constexpr uint32_t kExtiIrqBase = 11;

    enum class Mode : uint8_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
    enum class Pull : uint8_t { None = 0, Up = 1, Down = 2 };
    // What the board drives onto a pin from outside.
    enum class Drive : uint8_t { Released, Low, High };

    using Listener = std::function<void(bool level)>;

    // Power-on state: every pin analog, no pulls, outputs low, lines masked,
    // nothing attached from the board side.
    void reset();

    // Firmware side (register level).
    void set_mode(uint32_t port, uint32_t pin, Mode mode);
    void set_open_drain(uint32_t port, uint32_t pin, bool open_drain);
    void set_pull(uint32_t port, uint32_t pin, Pull pull);
    void set_speed(uint32_t port, uint32_t pin, uint8_t speed);
    void set_alternate(uint32_t port, uint32_t pin, uint8_t af);
    void write(uint32_t port, uint32_t pin, bool high);
    bool read(uint32_t port, uint32_t pin); // input data: the pin's level
    void set_standby_pull(uint32_t port, uint32_t pin, Pull pull); // power controller's copy

    void exti_set_source(uint32_t line, uint32_t port);
    uint32_t exti_source(uint32_t line);
    void exti_set_edges(uint32_t line, bool rising, bool falling);
    void exti_set_interrupt_mask(uint32_t line, bool unmasked);
    void exti_set_event_mask(uint32_t line, bool unmasked);
    bool exti_interrupt_unmasked(uint32_t line);
    bool exti_event_unmasked(uint32_t line);
    bool exti_rising_enabled(uint32_t line);
    bool exti_falling_enabled(uint32_t line);
    bool exti_rising_pending(uint32_t line);
    bool exti_falling_pending(uint32_t line);
    void exti_clear(uint32_t line, bool rising, bool falling);

    // Board side.
    void drive(uint32_t port, uint32_t pin, Drive drive);
    // A resistor on the board (or inside the chip at the other end) that
    // sets the level while nothing drives the pin.
    void set_board_pull(uint32_t port, uint32_t pin, Pull pull);
    bool level(uint32_t port, uint32_t pin);
    Mode mode(uint32_t port, uint32_t pin);
    Pull pull(uint32_t port, uint32_t pin);
    Pull standby_pull(uint32_t port, uint32_t pin);
    bool open_drain(uint32_t port, uint32_t pin);
    uint8_t speed(uint32_t port, uint32_t pin);
    uint8_t alternate(uint32_t port, uint32_t pin);
    // Called on every change of the pin's level, right after it happens,
    // on whatever context caused it; may schedule device events.
    void add_listener(uint32_t port, uint32_t pin, Listener listener);
    void clear_listeners();

private:
    struct Pin {
        Mode mode = Mode::Analog;
        bool open_drain = false;
        Pull pull = Pull::None;
        Pull standby_pull = Pull::None;
        uint8_t speed = 0;
        uint8_t af = 0;
        bool odr = false;
        Drive drive = Drive::Released;
        Pull board_pull = Pull::None;
        bool level = false;
    };
    struct Line {
        uint32_t source = 0;
        bool rising = false;
        bool falling = false;
        bool imr = false;
        bool emr = false;
        bool rpr = false;
        bool fpr = false;
    };
    struct Watch {
        uint32_t port;
        uint32_t pin;
        Listener listener;
    };

    Pin& at(uint32_t port, uint32_t pin);
    static bool compute_level(const Pin& p);
    // Recomputes the level after a change; edges and listeners follow.
    void settle(std::unique_lock<std::mutex>& lk, uint32_t port, uint32_t pin);

    std::mutex mu_;
    std::array<std::array<Pin, kPins>, kPorts> pins_{};
    std::array<Line, kPins> lines_{};
    std::vector<Watch> watches_;
};

} // namespace sim
