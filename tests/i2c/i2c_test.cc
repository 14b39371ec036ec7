// I2C transactions as a device on the bus sees them: chunking with reload,
// separate write and read transactions, NACKs, a held bus and deadlines,
// and the misuse the bus refuses.
#include <device_test.h>
#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <quor/core/thread.h>
#include <quor_hal/quor_hal_bus.h>
#include <quor_hal/quor_hal_i2c.h>
#include <sim/board/board.h>

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

using device_test::Outcome;
using sim::I2cController;

namespace {

// These tests run I2C HAL calls as device code on a simulated board and judge them by their return
// values, the virtual time taken, what the attached device saw and how the controller was
// programmed. with_device builds the options for a run: its prepare hook resets the shared global
// device and attaches it to bus 1 before the test body starts. The body then takes the bus with
// acquire, runs transactions and gives it back with release, since a transaction needs the bus
// held. The failure cases also check that the bus still works afterwards, and the misuse cases
// break the calling rules and expect the system to halt.
constexpr uint8_t kAddress7 = 0x50;
// The HAL calls take the address shifted left with the read/write bit clear, 0x50 << 1 = 0xA0,
// while the simulated bus is given the plain 7-bit value in attach.
constexpr uint8_t kAddress = kAddress7 << 1;

// A device that writes down what it sees: "S(w)", "S(r)", each byte written
// as two hex digits, "r" per byte read, "P".
class TraceDevice : public sim::I2cDevice {
public:
    // The START goes into the trace even when the address is refused, so a NACKed address still
    // leaves "S(w) " behind. The count of written bytes restarts here, which makes nack_byte count
    // from the latest START.
    bool i2c_start(bool read) override {
        trace += read ? "S(r) " : "S(w) ";
        written = 0;
        return !nack_address;
    }
    // The byte is recorded before it is judged, so a refused byte still shows in the trace. The
    // count is raised before the comparison: with nack_byte 2 the first byte gives 1 != 2 and is
    // acknowledged, the second gives 2 != 2 and is not. A nack_byte of 0 matches nothing, as the
    // count is at least 1 here.
    bool i2c_write(uint8_t byte) override {
        // Two hex digits, a space and the terminator fill the four characters exactly.
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", byte);
        trace += t;
        bytes.push_back(byte);
        return ++written != nack_byte;
    }
    // The value runs on across transactions, as a START does not reset it, and wraps from 0xFF to
    // 0x00.
    uint8_t i2c_read() override {
        trace += "r ";
        return next++;
    }
    void i2c_stop() override { trace += "P "; }

    std::string trace;
    std::vector<uint8_t> bytes;
    bool nack_address = false;
    int nack_byte = 0; // 1-based index of the written byte to NACK; 0: none
    int written = 0;
    uint8_t next = 0x10;
};

// A global, so that test bodies without captures can reach it and the pointer handed to the bus
// stays valid for the whole run.
TraceDevice device;

// The setup is captured by value because the hook runs after this function has returned. It comes
// after the reset, which would otherwise wipe what it configured. An empty setup is skipped, so a
// case may pass nullptr.
device_test::Options with_device(const std::function<void(TraceDevice&)>& setup = {}) {
    device_test::Options o;
    o.prepare = [setup](sim::Board& b) {
        device = TraceDevice{};
        if(setup) setup(device);
        b.i2c1_bus.attach(kAddress7, &device);
    };
    return o;
}

QuorHalI2cBusHandle* handle() { return &quor_hal_i2c_handle_1; }

std::vector<I2cController::Chunk> chunks() { return sim::Board::get().i2c1.chunks(); }

double us_since(uint64_t cycles) { return (double)(host_kernel::now_cycles() - cycles) / host_kernel::kCyclesPerUs; }

} // namespace

TEST(I2c, LongWriteGoesOutIn255ByteChunksWithReloadUnderOneStartAndStop) {
    EXPECT_ON_DEVICE(
        [] {
            std::vector<uint8_t> data(300);
            // Neighbouring bytes differ by 7 modulo 256, so a byte lost or doubled where the
            // chunks meet (index 254 is 242, index 255 is 249) shows in the comparison.
            for(size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7);
            quor_hal_i2c_acquire(handle());
            EXPECT_TRUE(quor_hal_i2c_tx(handle(), kAddress, data.data(), data.size(), 100));
            quor_hal_i2c_release(handle());
            EXPECT_EQ(device.bytes, data);
            EXPECT_EQ(device.trace.substr(0, 5), "S(w) ");
            // The search starts at index 1 to step over the START at the front.
            EXPECT_EQ(device.trace.find("S(", 1), std::string::npos) << "one START";
            EXPECT_EQ(device.trace.substr(device.trace.size() - 2), "P ");
            auto c = chunks();
            // 300 bytes split into 255 + 45. The first chunk ends in Reload, which keeps the
            // transfer open, so the second must not request a START; its Auto end produces the
            // STOP. An assertion here prevents indexing past a shorter list.
            ASSERT_EQ(c.size(), 2u);
            EXPECT_EQ(c[0].count, 255);
            EXPECT_EQ(c[0].end, I2cController::End::Reload);
            EXPECT_EQ(c[0].request, I2cController::Request::StartWrite);
            EXPECT_EQ(c[1].count, 45);
            EXPECT_EQ(c[1].end, I2cController::End::Auto);
            EXPECT_EQ(c[1].request, I2cController::Request::None);
        },
        {}, with_device());
}

TEST(I2c, LongReadReloadsTooAndEachChunkIsReadInOrder) {
    EXPECT_ON_DEVICE(
        [] {
            std::vector<uint8_t> got(600);
            quor_hal_i2c_acquire(handle());
            EXPECT_TRUE(quor_hal_i2c_rx_ext(handle(), kAddress, false, got.data(), got.size(), QuorHalI2cBeginStart,
                                            QuorHalI2cEndStop, 100));
            quor_hal_i2c_release(handle());
            // The device counter wraps, so index 240 reads 0x10 + 240 = 256, which is 0; the cast
            // wraps the expected value alike. The bus is already released, so leaving early on a
            // mismatch does not keep it held.
            for(size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], (uint8_t)(0x10 + i)) << i;
            auto c = chunks();
            // 600 bytes make 255 + 255 + 90: two reloads, then the chunk that ends the transfer.
            ASSERT_EQ(c.size(), 3u);
            EXPECT_EQ(c[0].count, 255);
            EXPECT_EQ(c[0].request, I2cController::Request::StartRead);
            EXPECT_EQ(c[1].end, I2cController::End::Reload);
            EXPECT_EQ(c[2].count, 90);
            EXPECT_EQ(c[2].end, I2cController::End::Auto);
        },
        {}, with_device());
}

TEST(I2c, ReadMemWritesTheRegisterStopsThenReadsWithANewStart) {
    EXPECT_ON_DEVICE(
        [] {
            uint8_t out[5] = {};
            quor_hal_i2c_acquire(handle());
            // Timed from after the acquire, so the figure covers the transaction alone.
            uint64_t t0 = host_kernel::now_cycles();
            EXPECT_TRUE(quor_hal_i2c_read_mem(handle(), kAddress, 0x1B, out, 5, 50));
            double us = us_since(t0);
            quor_hal_i2c_release(handle());
            EXPECT_EQ(device.trace, "S(w) 1B P S(r) r r r r r P ");
            EXPECT_EQ(out[0], 0x10);
            EXPECT_EQ(out[4], 0x14);
            // 76 bits at about 440 kHz: the bus time is on the clock.
            EXPECT_GT(us, 150);
            // Two addresses, the register and five data bytes are 8 * 9 = 72 bits with their
            // acknowledge bits; two STARTs and two STOPs make 76, or about 173 us.
            EXPECT_LT(us, 250);
        },
        {}, with_device());
}

TEST(I2c, RegisterWritesSendRegisterThenValueHighByteFirst) {
    EXPECT_ON_DEVICE(
        [] {
            quor_hal_i2c_acquire(handle());
            EXPECT_TRUE(quor_hal_i2c_write_reg_8(handle(), kAddress, 0x0F, 0xA2, 50));
            EXPECT_TRUE(quor_hal_i2c_write_reg_16(handle(), kAddress, 0x01, 0x01A4, 50));
            uint8_t v = 0;
            EXPECT_TRUE(quor_hal_i2c_read_reg_8(handle(), kAddress, 0x48, &v, 50));
            quor_hal_i2c_release(handle());
            // In "01 01 A4" the first 01 is the register and the second is the high byte of
            // 0x01A4.
            EXPECT_EQ(device.trace, "S(w) 0F A2 P S(w) 01 01 A4 P S(w) 48 P S(r) r P ");
        },
        {}, with_device());
}

struct FailureCase {
    const char* name;
    std::function<void(TraceDevice&)> setup;
    bool stuck_bus;
    bool read; // read_mem instead of a 4-byte write
    double max_us; // the transaction gives up within this
    // Expected beginning of the trace, which may run on into the one-byte write made after the
    // failure; null skips the check.
    const char* trace;
};

class I2cFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(I2cFailure, EndsWithFalseWithinItsTime) {
    const FailureCase& fc = GetParam();
    device_test::Options o = with_device(fc.setup);
    bool stuck = fc.stuck_bus;
    // Copied out first, because the new hook replaces o.prepare and would call itself if it went
    // through o.
    auto prepare = o.prepare;
    o.prepare = [prepare, stuck](sim::Board& b) {
        prepare(b);
        if(stuck) b.at_start([&b] { b.i2c1.set_stuck(true); });
    };
    EXPECT_ON_DEVICE(
        [fc] {
            const uint8_t data[4] = {1, 2, 3, 4};
            uint8_t out[4] = {};
            quor_hal_i2c_acquire(handle());
            if(fc.stuck_bus) sim::Board::get().i2c1.set_stuck(true);
            uint64_t t0 = host_kernel::now_cycles();
            bool ok = fc.read ? quor_hal_i2c_read_mem(handle(), kAddress, 0x20, out, 4, 20)
                              : quor_hal_i2c_tx(handle(), kAddress, data, 4, 20);
            double us = us_since(t0);
            EXPECT_FALSE(ok);
            EXPECT_LT(us, fc.max_us);
            sim::Board::get().i2c1.set_stuck(false);
            // The bus works again for the next transaction.
            device.nack_address = false;
            device.nack_byte = 0;
            // Sent under the same acquire, so recovery must not depend on releasing the bus and
            // taking it again.
            EXPECT_TRUE(quor_hal_i2c_tx(handle(), kAddress, data, 1, 20));
            quor_hal_i2c_release(handle());
            if(fc.trace) {
                EXPECT_EQ(device.trace.substr(0, std::strlen(fc.trace)), fc.trace);
            }
        },
        {}, o);
}

// The NACK limits lie far below the 20 ms timeout, so a driver that waited for its deadline would
// fail them. A NACK on the fourth byte comes after five bytes on the wire, hence 150 us. The held
// bus gets 21 ms, the deadline plus a margin, and its trace shows just the later write, since the
// failed one did not reach the device.
INSTANTIATE_TEST_SUITE_P(
    Cases, I2cFailure,
    ::testing::Values(
        // A device that does not acknowledge its address: over after the
        // address, no data and no read.
        FailureCase{"address_nack_write", [](TraceDevice& d) { d.nack_address = true; }, false, false, 100,
                    "S(w) S(w) 01 P "},
        FailureCase{"address_nack_read_mem", [](TraceDevice& d) { d.nack_address = true; }, false, true, 100,
                    "S(w) S(w) 01 P "},
        FailureCase{"nack_of_second_byte", [](TraceDevice& d) { d.nack_byte = 2; }, false, false, 100,
                    "S(w) 01 02 P "},
        FailureCase{"nack_of_last_byte", [](TraceDevice& d) { d.nack_byte = 4; }, false, false, 150,
                    "S(w) 01 02 03 04 P "},
        // A bus held low: the deadline of 20 ms ends the wait for idle.
        FailureCase{"bus_held_low", nullptr, true, false, 21000, "S(w) 01 P "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(I2c, DeactivatedBusReleasesPinsAndClock) {
    EXPECT_ON_DEVICE(
        [] {
            sim::GpioModel& gpio = sim::Board::get().gpio;
            quor_hal_i2c_acquire(handle());
            EXPECT_EQ(gpio.mode(1, 9), sim::GpioModel::Mode::Alternate);
            EXPECT_EQ(gpio.alternate(1, 8), 4);
            // I2C lines are shared and must be pulled low or let go, not driven high, hence open
            // drain.
            EXPECT_TRUE(gpio.open_drain(1, 8));
            EXPECT_TRUE(quor_hal_bus_is_enabled(QuorHalBusI2C1));
            quor_hal_i2c_release(handle());
            EXPECT_EQ(gpio.mode(1, 9), sim::GpioModel::Mode::Analog);
            EXPECT_EQ(gpio.mode(1, 8), sim::GpioModel::Mode::Analog);
            EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusI2C1));
        },
        {}, with_device());
}

TEST(I2c, TheBusMutexSerialisesTwoThreads) {
    EXPECT_ON_DEVICE(
        [] {
            static volatile bool other_done = false;
            QuorThread* t = quor_thread_alloc_ex("other", 2048, [](void*) -> int32_t {
                const uint8_t b = 0xEE;
                quor_hal_i2c_acquire(handle());
                EXPECT_TRUE(quor_hal_i2c_tx(handle(), kAddress, &b, 1, 20));
                quor_hal_i2c_release(handle());
                other_done = true;
                return 0;
            }, nullptr);
            quor_hal_i2c_acquire(handle());
            quor_thread_start(t);
            // Gives the other thread time to run into its acquire; without the wait, other_done
            // would be false whether or not the mutex held it back.
            quor_delay_ms(5);
            EXPECT_FALSE(other_done) << "the other thread waits for the bus";
            const uint8_t a = 0xAA;
            EXPECT_TRUE(quor_hal_i2c_tx(handle(), kAddress, &a, 1, 20));
            quor_hal_i2c_release(handle());
            quor_thread_join(t);
            quor_thread_free(t);
            EXPECT_TRUE(other_done);
            EXPECT_EQ(device.trace, "S(w) AA P S(w) EE P ");
        },
        {}, with_device());
}

struct MisuseCase {
    const char* name;
    std::function<void()> body;
};

class I2cMisuse : public ::testing::TestWithParam<MisuseCase> {};

// The line after the body reports a failure if the call returns at all. The second lambda examines
// the outcome once the run has ended.
TEST_P(I2cMisuse, IsAFatalCheck) {
    auto body = GetParam().body;
    device_test::Options o = device_test::expecting(device_test::Ending::CrashHalt, with_device());
    o.debugger = true;
    EXPECT_ON_DEVICE(
        [body] {
            body();
            ADD_FAILURE() << "returned";
        },
        [](const Outcome& out) {
            EXPECT_EQ(out.result.reason, host_kernel::StopReason::Halt);
            EXPECT_THAT(device_test::plain(out.log), ::testing::HasSubstr("System halted"));
        },
        o);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I2cMisuse,
    ::testing::Values(MisuseCase{"transaction_without_acquire",
                                 [] {
                                     uint8_t b = 0;
                                     quor_hal_i2c_tx(handle(), kAddress, &b, 1, 10);
                                 }},
                      MisuseCase{"release_without_acquire", [] { quor_hal_i2c_release(handle()); }},
                      MisuseCase{"zero_timeout",
                                 [] {
                                     uint8_t b = 0;
                                     // The bus is taken properly, so the zero timeout is what
                                     // remains to cause the halt.
                                     quor_hal_i2c_acquire(handle());
                                     quor_hal_i2c_tx(handle(), kAddress, &b, 1, 0);
                                 }},
                      MisuseCase{"null_handle", [] { quor_hal_i2c_write_reg_8(nullptr, kAddress, 0, 0, 10); }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });
