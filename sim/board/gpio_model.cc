/*
 * Works out the electrical level of each board pin from its configuration, outside drive and
 * pulls, and turns level changes into edge flags, interrupts and listener calls. Setters that can
 * move a line store their value under the mutex and then go through settle, which recomputes the
 * level and reports a change. The other setters only store. Edge lines are shared by pin number
 * across the ports, so one port at a time is the source of a line.
 */
#include "gpio_model.h"

#include <host_kernel.h>

namespace sim {

// Indices wrap instead of failing, so an out-of-range port or pin lands on an existing one.
// Callers hold the mutex while they use the reference.
GpioModel::Pin& GpioModel::at(uint32_t port, uint32_t pin) { return pins_[port % kPorts][pin % kPins]; }

bool GpioModel::compute_level(const Pin& p) {
    bool pushes = p.mode == Mode::Output || p.mode == Mode::Alternate;
    if(pushes && !p.open_drain) {
        // An alternate function drives the line from its peripheral; the
        // ones on this board idle high (UART, SPI with polarity high).
        return p.mode == Mode::Output ? p.odr : true;
    }
    // An open-drain output writing 0 wins over outside drive and pulls. Writing 1 releases the
    // line, so the checks below decide, as they do for an open-drain alternate function.
    if(pushes && p.open_drain && p.mode == Mode::Output && !p.odr) return false;
    if(p.drive != Drive::Released) return p.drive == Drive::High;
    // The chip's own pull beats the board's and drops out in analog mode, where a board pull still
    // counts.
    if(p.mode != Mode::Analog && p.pull != Pull::None) return p.pull == Pull::Up;
    if(p.board_pull != Pull::None) return p.board_pull == Pull::Up;
    return false; // floating: reads low
}

// Enter with the lock held; it is held again on return, but released in between if the level
// changed, so other threads may have altered the state by then.
void GpioModel::settle(std::unique_lock<std::mutex>& lk, uint32_t port, uint32_t pin) {
    Pin& p = at(port, pin);
    bool now = compute_level(p);
    // Without a change there is no edge, so rewriting the same value sets no flag and calls no
    // listener.
    if(now == p.level) return;
    p.level = now;
    Line& line = lines_[pin % kPins];
    bool raise = false;
    if(line.source == port % kPorts) {
        if(now && line.rising) {
            // The flag latches even while the line is masked; exti_set_interrupt_mask delivers it
            // later.
            line.rpr = true;
            raise = line.imr;
        }
        if(!now && line.falling) {
            line.fpr = true;
            raise = line.imr;
        }
    }
    // Copied so that the calls can run unlocked while watches_ is changed.
    std::vector<Listener> calls;
    for(const Watch& w : watches_)
        if(w.port == port % kPorts && w.pin == pin % kPins) calls.push_back(w.listener);
    // The mutex is not recursive: a listener that calls back into the model would deadlock if it
    // were still held.
    lk.unlock();
    if(raise) host_kernel::irq_set_pending(kExtiIrqBase + pin % kPins);
    for(auto& c : calls) c(now);
    lk.lock();
}

// Bypasses settle, so returning pins to their defaults makes no edges and no calls. Listeners are
// dropped too and must be added again.
void GpioModel::reset() {
    std::lock_guard<std::mutex> lk(mu_);
    for(auto& port : pins_)
        for(auto& p : port) p = Pin{};
    lines_ = {};
    watches_.clear();
}

void GpioModel::set_mode(uint32_t port, uint32_t pin, Mode mode) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).mode = mode;
    settle(lk, port, pin);
}

void GpioModel::set_open_drain(uint32_t port, uint32_t pin, bool open_drain) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).open_drain = open_drain;
    settle(lk, port, pin);
}

void GpioModel::set_pull(uint32_t port, uint32_t pin, Pull pull) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).pull = pull;
    settle(lk, port, pin);
}

void GpioModel::set_speed(uint32_t port, uint32_t pin, uint8_t speed) {
    std::lock_guard<std::mutex> lk(mu_);
    at(port, pin).speed = speed;
}

void GpioModel::set_alternate(uint32_t port, uint32_t pin, uint8_t af) {
    std::lock_guard<std::mutex> lk(mu_);
    at(port, pin).af = af;
}

// The value is kept in any mode, so it can be set before the pin becomes an output.
void GpioModel::write(uint32_t port, uint32_t pin, bool high) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).odr = high;
    settle(lk, port, pin);
}

bool GpioModel::read(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    const Pin& p = at(port, pin);
    // The input stage is off in analog mode.
    return p.mode == Mode::Analog ? false : p.level;
}

void GpioModel::set_standby_pull(uint32_t port, uint32_t pin, Pull pull) {
    std::lock_guard<std::mutex> lk(mu_);
    at(port, pin).standby_pull = pull;
}

// Changing the source compares no levels and keeps the flags; only a later change on the new port
// counts as an edge.
void GpioModel::exti_set_source(uint32_t line, uint32_t port) {
    std::lock_guard<std::mutex> lk(mu_);
    lines_[line % kPins].source = port % kPorts;
}

uint32_t GpioModel::exti_source(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].source;
}

void GpioModel::exti_set_edges(uint32_t line, bool rising, bool falling) {
    std::lock_guard<std::mutex> lk(mu_);
    lines_[line % kPins].rising = rising;
    lines_[line % kPins].falling = falling;
}

void GpioModel::exti_set_interrupt_mask(uint32_t line, bool unmasked) {
    bool raise;
    {
        std::lock_guard<std::mutex> lk(mu_);
        Line& l = lines_[line % kPins];
        // Must be read before imr is overwritten: with rpr set, going from masked to unmasked
        // raises once, and unmasking again raises nothing.
        raise = unmasked && !l.imr && (l.rpr || l.fpr);
        l.imr = unmasked;
    }
    // A flag that was pending while masked fires once unmasked.
    if(raise) host_kernel::irq_set_pending(kExtiIrqBase + line % kPins);
}

void GpioModel::exti_set_event_mask(uint32_t line, bool unmasked) {
    std::lock_guard<std::mutex> lk(mu_);
    lines_[line % kPins].emr = unmasked;
}

bool GpioModel::exti_interrupt_unmasked(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].imr;
}

bool GpioModel::exti_event_unmasked(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].emr;
}

bool GpioModel::exti_rising_enabled(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].rising;
}

bool GpioModel::exti_falling_enabled(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].falling;
}

bool GpioModel::exti_rising_pending(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].rpr;
}

bool GpioModel::exti_falling_pending(uint32_t line) {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_[line % kPins].fpr;
}

// A false argument leaves that flag alone. An interrupt already raised is not withdrawn here.
void GpioModel::exti_clear(uint32_t line, bool rising, bool falling) {
    std::lock_guard<std::mutex> lk(mu_);
    if(rising) lines_[line % kPins].rpr = false;
    if(falling) lines_[line % kPins].fpr = false;
}

void GpioModel::drive(uint32_t port, uint32_t pin, Drive drive) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).drive = drive;
    settle(lk, port, pin);
}

void GpioModel::set_board_pull(uint32_t port, uint32_t pin, Pull pull) {
    std::unique_lock<std::mutex> lk(mu_);
    at(port, pin).board_pull = pull;
    settle(lk, port, pin);
}

// Unlike read, this gives the line's level in analog mode too.
bool GpioModel::level(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).level;
}

GpioModel::Mode GpioModel::mode(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).mode;
}

GpioModel::Pull GpioModel::pull(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).pull;
}

GpioModel::Pull GpioModel::standby_pull(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).standby_pull;
}

bool GpioModel::open_drain(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).open_drain;
}

uint8_t GpioModel::speed(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).speed;
}

uint8_t GpioModel::alternate(uint32_t port, uint32_t pin) {
    std::lock_guard<std::mutex> lk(mu_);
    return at(port, pin).af;
}

// The listener is not told the present level, only later changes. Adding it twice gets it called
// twice.
void GpioModel::add_listener(uint32_t port, uint32_t pin, Listener listener) {
    std::lock_guard<std::mutex> lk(mu_);
    watches_.push_back(Watch{port % kPorts, pin % kPins, std::move(listener)});
}

// A settle that has already copied its listeners may still call them after this returns.
void GpioModel::clear_listeners() {
    std::lock_guard<std::mutex> lk(mu_);
    watches_.clear();
}

} // namespace sim
