// The board's I2C buses and handles: I2C1 with the charger's handle on
// PB9 (SDA) and PB8 (SCL).
#include "quor_hal_bus.h"
#include "quor_hal_gpio.h"
#include "quor_hal_i2c.h"

#include "port/quor_port_i2c.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <quor/core/mutex.h>

#define TAG "QuorHalI2c"

namespace {

// About 400 kHz from the 160 MHz peripheral clock.
constexpr uint32_t kTiming400k = 0x10F02A89;

// Exists only between the Init and Deinit events, so quor_hal_i2c_init_early has to run before a
// Lock event can succeed.
QuorMutex* bus_1_mutex = nullptr;

// Does the bus side of sharing: the mutex gives one holder at a time, and the clock runs only
// between Activate and Deactivate. A failed lock or unlock stops at quor_check, so callers get no
// error to handle.
void bus_1_event(QuorHalI2cBus* bus, QuorHalI2cBusEvent event) {
    switch(event) {
    case QuorHalI2cBusEventInit:
        bus_1_mutex = quor_mutex_alloc(QuorMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case QuorHalI2cBusEventDeinit:
        quor_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case QuorHalI2cBusEventLock: quor_check(quor_mutex_acquire(bus_1_mutex, QuorWaitForever) == QuorStatusOk); break;
    case QuorHalI2cBusEventUnlock: quor_check(quor_mutex_release(bus_1_mutex) == QuorStatusOk); break;
    case QuorHalI2cBusEventActivate: {
        // Keeps the clock enable and the clock source choice together, so no other task runs
        // between the two.
        quor::CriticalSection cs;
        quor_hal_bus_enable(QuorHalBusI2C1);
        quor_port_i2c_select_pclk(bus->i2c);
        break;
    }
    case QuorHalI2cBusEventDeactivate: quor_hal_bus_disable(QuorHalBusI2C1); break;
    }
}

void handle_1_event(QuorHalI2cBusHandle* handle, QuorHalI2cBusHandleEvent event) {
    uint32_t i2c = handle->bus->i2c;
    if(event == QuorHalI2cBusHandleEventActivate) {
        // I2C devices only ever pull a line low, hence open drain. With the internal pulls off,
        // the high level has to come from resistors on the board.
        quor_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4);
        quor_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4);
        const QuorPortI2cConfig config = {
            .timing = kTiming400k,
            .clock_stretching = true,
            .own_address2 = false,
            .general_call = false,
        };
        quor_port_i2c_init(i2c, &config);
    } else {
        // The order of activation is reversed here: the controller is shut down while its pins are
        // still connected, and only then do they go to analog.
        quor_port_i2c_deinit(i2c);
        quor_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        quor_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

} // namespace

extern "C" {

QuorHalI2cBus quor_hal_i2c_bus_1 = {
    .i2c = 0,
    .current_handle = nullptr,
    .callback = bus_1_event,
};

QuorHalI2cBusHandle quor_hal_i2c_handle_1 = {
    .bus = &quor_hal_i2c_bus_1,
    .callback = handle_1_event,
};

void quor_hal_i2c_init_early(void) { quor_hal_i2c_bus_1.callback(&quor_hal_i2c_bus_1, QuorHalI2cBusEventInit); }

void quor_hal_i2c_deinit_early(void) {
    quor_hal_i2c_bus_1.callback(&quor_hal_i2c_bus_1, QuorHalI2cBusEventDeinit);
}

void quor_hal_i2c_init(void) { QUOR_LOG_I(TAG, "Init OK"); }
}
