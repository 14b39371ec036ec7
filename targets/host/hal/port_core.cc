// Host port: processor, memory, interrupt controller, reset and clock
// controller, RTC and device memory of the simulated board.
#include <host_kernel.h>
#include <quor_hal/port/quor_port.h>
#include <sim/board/board.h>

#include <cstring>

using sim::Board;

namespace {

uint64_t counter_now(Board& b) {
    uint64_t elapsed = host_kernel::now_cycles() - b.cycle_counter_base_cycles;
    return b.cycle_counter_base_count + elapsed * b.system_clock_hz / host_kernel::kCyclesPerSecond;
}

// Register polls are scheduling points that let time pass.
void poll() { host_kernel::poll_point(); }

} // namespace

extern "C" {

uint32_t quor_port_cycle_counter(void) {
    poll();
    return (uint32_t)counter_now(Board::get());
}

void quor_port_cycle_counter_start(void) {
    Board& b = Board::get();
    b.cycle_counter_base_cycles = host_kernel::now_cycles();
    b.cycle_counter_base_count = 0;
}

void quor_port_set_system_clock(uint32_t hz) {
    Board& b = Board::get();
    b.cycle_counter_base_count = counter_now(b);
    b.cycle_counter_base_cycles = host_kernel::now_cycles();
    b.system_clock_hz = hz;
}

void quor_port_system_reset(void) { host_kernel::stop(host_kernel::StopReason::Reset); }

void quor_port_debug_keepalive(bool enable) { (void)enable; }

void quor_port_save_registers(uint32_t registers[12]) {
    // The simulated CPU has no ARM register file to show. Only the crash
    // routine asks, so this also marks the crash for the simulator.
    std::memset(registers, 0, 12 * sizeof(uint32_t));
    Board::get().crash_entered = true;
}

void quor_port_fault_status(uint32_t* cfsr, uint32_t* hfsr, uint32_t* mmfar, uint32_t* bfar) {
    const uint32_t* f = Board::get().fault_status;
    *cfsr = f[0];
    *hfsr = f[1];
    *mmfar = f[2];
    *bfar = f[3];
}

void quor_port_memory_region(uint8_t** start, size_t* size) {
    Board& b = Board::get();
    *start = b.heap_region.data();
    *size = b.heap_limit && b.heap_limit < sim::kHeapRegionSize ? b.heap_limit : sim::kHeapRegionSize;
}

uint8_t* quor_port_backup_sram(void) { return Board::get().backup_sram.data(); }

void quor_port_unique_id(uint8_t uid[12]) { std::memcpy(uid, Board::get().state.uid.data(), 12); }

uint32_t quor_port_device_address(const void* object) {
    // A host pointer does not fit the record's 32 bits: the board keeps
    // which object each stand-in address stood for, so that what a record
    // points at can still be read back (a crash note's text).
    const uint32_t address = (uint32_t)(uintptr_t)object;
    Board::get().device_objects[address] = object;
    return address;
}

uint32_t quor_port_random(void) {
    // xorshift: the simulated generator is repeatable from run to run.
    uint32_t& x = Board::get().random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void quor_port_nvic_enable(uint32_t irq) { host_kernel::irq_enable(irq); }
void quor_port_nvic_disable(uint32_t irq) { host_kernel::irq_disable(irq); }
void quor_port_nvic_clear_pending(uint32_t irq) { host_kernel::irq_clear_pending(irq); }
void quor_port_nvic_set_priority(uint32_t irq, uint32_t priority) { host_kernel::irq_set_priority(irq, (uint8_t)priority); }

void quor_port_rcc_set_enable(uint32_t group, uint32_t mask, bool enable) {
    auto& reg = Board::get().rcc_enable.at(group);
    reg = enable ? reg | mask : reg & ~mask;
}
bool quor_port_rcc_get_enable(uint32_t group, uint32_t mask) { return (Board::get().rcc_enable.at(group) & mask) == mask; }
void quor_port_rcc_set_reset(uint32_t group, uint32_t mask, bool asserted) {
    auto& reg = Board::get().rcc_reset.at(group);
    reg = asserted ? reg | mask : reg & ~mask;
}

bool quor_port_clock_security_hse_fired(void) { return false; }
void quor_port_clock_security_hse_clear(void) {}
bool quor_port_clock_security_lse_fired(void) { return false; }
void quor_port_clock_security_lse_enable(bool enable) { (void)enable; }
bool quor_port_clock_lse_ready(void) { return true; }

void quor_port_read_device_memory(uint32_t address, void* out, size_t size) {
    Board::get().read_device_memory(address, out, size);
}

bool quor_port_rtc_clock_is_lse(void) { return Board::get().rtc.lse_selected(); }
void quor_port_rtc_select_lse(void) { Board::get().rtc.select_lse(); }
void quor_port_rtc_configure(uint32_t prediv_async, uint32_t prediv_sync) {
    Board::get().rtc.configure(prediv_async, prediv_sync);
}
bool quor_port_rtc_synchronised(void) {
    poll();
    return Board::get().rtc.synchronised();
}
void quor_port_rtc_clear_synchronised(void) { Board::get().rtc.clear_synchronised(); }
void quor_port_rtc_read(QuorPortRtcRegisters* r) {
    auto v = Board::get().rtc.read();
    r->tr = v.tr;
    r->dr = v.dr;
    r->ssr = v.ssr;
    r->prediv_s = v.prediv_s;
}
void quor_port_rtc_write_protect_key(uint8_t key) { Board::get().rtc.write_protect_key(key); }
bool quor_port_rtc_enter_init(void) {
    poll();
    return Board::get().rtc.enter_init();
}
void quor_port_rtc_write(uint32_t tr, uint32_t dr) { Board::get().rtc.write(tr, dr); }
void quor_port_rtc_exit_init(void) { Board::get().rtc.exit_init(); }
void quor_port_rtc_shift(bool add1s, uint32_t subfs) { Board::get().rtc.shift(add1s, subfs); }
uint32_t quor_port_rtc_backup_read(uint32_t index) { return Board::get().rtc.backup(index); }
void quor_port_rtc_backup_write(uint32_t index, uint32_t value) { Board::get().rtc.set_backup(index, value); }
}
