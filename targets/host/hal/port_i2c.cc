// Host port: the I2C controllers over the board's controller model. The
// model answers only while the controller's clock runs and its pins are in
// their alternate function; otherwise nothing reaches the bus.
#include <quor_hal/port/quor_port_i2c.h>
#include <sim/board/board.h>

using sim::Board;
using sim::I2cController;

namespace {

I2cController* controller(uint32_t bus) { return bus == 0 ? &Board::get().i2c1 : nullptr; }

// I2C1: RCC APB1 group 1 bit 21; SDA PB9 and SCL PB8 in alternate function 4.
bool clocked() {
    constexpr uint32_t kGroup = 4, kBit = 1U << 21;
    Board& b = Board::get();
    return (b.rcc_enable[kGroup] & kBit) && !(b.rcc_reset[kGroup] & kBit);
}

bool pins_routed() {
    sim::GpioModel& gpio = Board::get().gpio;
    for(uint32_t pin : {8U, 9U})
        if(gpio.mode(1, pin) != sim::GpioModel::Mode::Alternate || gpio.alternate(1, pin) != 4 ||
           !gpio.open_drain(1, pin))
            return false;
    return true;
}

I2cController* usable(uint32_t bus) {
    I2cController* c = controller(bus);
    return c && clocked() ? c : nullptr;
}

} // namespace

extern "C" {

void quor_port_i2c_select_pclk(uint32_t bus) { (void)bus; }

void quor_port_i2c_init(uint32_t bus, const QuorPortI2cConfig* config) {
    I2cController* c = usable(bus);
    if(!c) return;
    c->enable(false);
    c->configure(config->timing, Board::get().system_clock_hz, config->clock_stretching);
    // Pins that are not the controller's leave it talking to nobody.
    c->set_disconnected(!pins_routed());
    c->enable(true);
}

void quor_port_i2c_deinit(uint32_t bus) {
    if(I2cController* c = usable(bus)) c->enable(false);
}

uint32_t quor_port_i2c_flags(uint32_t bus) {
    I2cController* c = usable(bus);
    return c ? c->status() : 0;
}

void quor_port_i2c_clear_flags(uint32_t bus, uint32_t flags) {
    if(I2cController* c = usable(bus)) c->clear(flags);
}

void quor_port_i2c_transfer(uint32_t bus, uint16_t address, bool ten_bit, uint8_t count, QuorPortI2cEnd end,
                            QuorPortI2cRequest request) {
    I2cController* c = usable(bus);
    if(!c) return;
    c->transfer(address, ten_bit, count, (I2cController::End)end, (I2cController::Request)request);
}

void quor_port_i2c_transmit(uint32_t bus, uint8_t byte) {
    if(I2cController* c = usable(bus)) c->transmit(byte);
}

uint8_t quor_port_i2c_receive(uint32_t bus) {
    I2cController* c = usable(bus);
    return c ? c->receive() : 0;
}
}
