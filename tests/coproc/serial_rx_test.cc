// Automatic speed detection on the co-processor's port: a detection that
// measured the peer's 0x55 succeeds at the peer's speed; a wrong first
// character or a wait that runs out is a failure, not a success.
#include <device_test.h>
#include <quor/core/core_defines.h>
#include <quor/core/kernel.h>
#include <quor_hal/quor_hal_gpio.h>
#include <quor_hal/quor_hal_serial.h>
#include <quor_hal/quor_hal_serial_control.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <cmath>

TEST(SerialAutoBaud, OnlyAMeasuredLeaderIsASuccess) {
    struct Case {
        const char* name;
        int byte; // what the peer sends 5 ms into the detection; -1: nothing
        uint32_t peer_baud;
        bool want;
    } cases[] = {
        {"0x55 at 460800", 0x55, 460800, true},
        {"0x55 at 38400", 0x55, 38400, true},
        {"another first character", 0x0F, 460800, false},
        {"silence until the timeout", -1, 0, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ON_DEVICE([&c] {
            QuorHalSerialHandle* h = quor_hal_serial_control_acquire(QuorHalSerialIdUsart2);
            ASSERT_NE(h, nullptr);
            quor_hal_serial_init(h, 115200);
            if(c.byte >= 0) {
                uint8_t byte = (uint8_t)c.byte;
                uint32_t baud = c.peer_baud;
                host_kernel::schedule_in(5 * host_kernel::kCyclesPerTick, [byte, baud] {
                    sim::Board::get().usart[QuorHalSerialIdUsart2].receive(byte, baud, sim::UsartFrame{});
                });
            }
            uint32_t start = quor_get_tick();
            bool ok = quor_hal_serial_set_auto_baud_rate(h, QuorHalSerialAutoBaudRateMode0x55Frame, 200);
            uint32_t took = quor_get_tick() - start;
            EXPECT_EQ(ok, c.want);
            if(c.want) {
                EXPECT_NEAR((double)quor_hal_serial_get_baud_rate(h), c.peer_baud, c.peer_baud * 0.01);
                EXPECT_LT(took, 20u);
            } else if(c.byte < 0) {
                EXPECT_GE(took, 200u) << "waited the whole timeout";
                EXPECT_NEAR((double)quor_hal_serial_get_baud_rate(h), 115200, 1200) << "speed left as it was";
            }
            quor_hal_serial_control_release(h);
        });
    }
}

// Flow control: on Usart1, which has the pins, the port takes the mode and
// its transmitter waits for the peer's clear-to-send; on a port without
// them the call changes nothing.
TEST(SerialFlowControl, OnlyThePortWithThePinsTakesIt) {
    EXPECT_ON_DEVICE([] {
        QuorHalSerialHandle* h = quor_hal_serial_control_acquire(QuorHalSerialIdUsart1);
        ASSERT_NE(h, nullptr);
        quor_hal_serial_init(h, 115200);
        sim::UsartModel& m = sim::Board::get().usart[QuorHalSerialIdUsart1];
        quor_hal_serial_set_hw_flow_control(h, QuorHalSerialHwFlowControlRtsCts);
        EXPECT_TRUE(m.rts_enabled());
        EXPECT_TRUE(m.cts_enabled());
        EXPECT_TRUE(m.enabled()) << "the port is on again";
        EXPECT_EQ(sim::Board::get().gpio.mode(GpioPortB, 3), sim::GpioModel::Mode::Alternate);
        EXPECT_EQ(sim::Board::get().gpio.alternate(GpioPortB, 4), 7u);
        // The peer holds its clear-to-send for 20 ms: the byte waits.
        m.set_cts(false);
        host_kernel::schedule_in(20 * host_kernel::kCyclesPerTick, [] {
            sim::Board::get().usart[QuorHalSerialIdUsart1].set_cts(true);
        });
        const uint32_t start = quor_get_tick();
        const uint8_t byte = 0x42;
        quor_hal_serial_tx(h, &byte, 1, QuorWaitForever);
        EXPECT_GE(quor_get_tick() - start, 20u);
        quor_hal_serial_set_hw_flow_control(h, QuorHalSerialHwFlowControlCts);
        EXPECT_FALSE(m.rts_enabled());
        EXPECT_TRUE(m.cts_enabled());
        quor_hal_serial_set_hw_flow_control(h, QuorHalSerialHwFlowControlNone);
        EXPECT_FALSE(m.cts_enabled());
        quor_hal_serial_control_release(h);

        QuorHalSerialHandle* h2 = quor_hal_serial_control_acquire(QuorHalSerialIdUsart2);
        ASSERT_NE(h2, nullptr);
        quor_hal_serial_init(h2, 115200);
        quor_hal_serial_set_hw_flow_control(h2, QuorHalSerialHwFlowControlRtsCts);
        EXPECT_FALSE(sim::Board::get().usart[QuorHalSerialIdUsart2].cts_enabled());
        quor_hal_serial_control_release(h2);
    });
}
