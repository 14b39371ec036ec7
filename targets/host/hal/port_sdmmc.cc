// Host port: the SDMMC1 controller over the board's card model.
//
// This file plays the controller and the chip maker's command layer: it
// keeps the register image (clock set-up, power, response registers, status
// flags, interrupt mask, data path, internal DMA), sends each command to
// the card and checks the response as the command layer does, and runs data
// transfers on the kernel clock. A command costs its bus time at once (the
// command layer spins until the response); DMA blocks cross the bus at
// their bus times, and the end of the transfer or its error raises SDMMC1's
// interrupt. FIFO transfers (register reads by polling) fill the FIFO as
// time passes, the card clock pausing while it is full (hardware flow
// control).
//
// A DMA transfer moves its blocks as a run where it can: the plain blocks
// ahead (no fault, no stall, nothing else that must happen at its own time)
// all take the same bus and busy times, so one device event at the end of
// the run moves them, each at its own time for the card, through one image
// access. A block that is not plain goes through the block-by-block path
// (one event per block crossing, one per busy end). Anything that happens
// to the transfer before the run's end - a command, a stop, a reset, a new
// bus set-up, the end of the simulation - first moves the blocks whose time
// has come and leaves the rest to the block-by-block path, so the card, the
// buffer and the flags are at any moment what they would be block by block.
#include <host_kernel.h>
#include <quor_hal/port/quor_port_sdmmc.h>
#include <quor_hal/port/quor_port_sdmmc_status.h>
#include <sim/board/board.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kSdmmc1Irq = 78;
constexpr uint32_t kKernelClockHz = 160000000U; // PLL1 P
constexpr uint32_t kFifoWords = 16;
constexpr uint64_t kNever = sim::SdCardModel::kNever;

sim::SdCardModel& card() { return sim::Board::get().sd_card; }

// The card hears the controller only through pins set to alternate
// function 12: D0..D3 on PC8..PC11, CK on PC12, CMD on PD2.
bool pins_routed() {
    struct Pin {
        uint32_t port, pin;
    };
    static constexpr Pin pins[] = {{2, 8}, {2, 9}, {2, 10}, {2, 11}, {2, 12}, {3, 2}};
    sim::GpioModel& gpio = sim::Board::get().gpio;
    for(const Pin& p : pins)
        if(gpio.mode(p.port, p.pin) != sim::GpioModel::Mode::Alternate || gpio.alternate(p.port, p.pin) != 12)
            return false;
    return true;
}

enum class Mode { Idle, Dma, Fifo };

struct Controller {
    std::mutex mu;
    bool kernel_clock = false;
    QuorPortSdmmcInit init = {false, false, 1, false, 0};
    bool ddr = false;
    bool power = false;
    uint32_t response[4] = {};
    uint32_t flags = 0;
    uint32_t mask = 0;
    bool transfer_mark = false;
    QuorPortSdmmcData data = {};
    uint8_t* dma_buffer = nullptr;
    bool dma_on = false;

    // The running transfer.
    Mode mode = Mode::Idle;
    uint64_t generation = 0;
    uint32_t done_bytes = 0;
    host_kernel::EventId event = 0;
    bool event_armed = false;
    std::vector<uint8_t> block; // the DMA block crossing the bus

    // A run of plain DMA blocks moved by one event (numbered from 1).
    struct Run {
        bool on = false;
        uint32_t blocks = 0;
        uint32_t moved = 0; // blocks read or written
        uint32_t taken = 1; // blocks whose delay the card has given (the first before the run)
        uint64_t start = 0; // when the first block's delay was taken
        uint64_t first_delay = 0;
        uint64_t delay = 0;
        uint64_t busy = 0; // writes: after each block
    } run;
    bool stop_hook = false; // the kernel will settle a run when the simulation stops

    // FIFO transfer.
    std::vector<uint32_t> fifo_words;
    size_t arrived = 0;
    size_t read = 0;
    uint64_t fifo_clock = 0; // when the last word arrived (or the pause ended)
    uint64_t word_cycles = 0;
    bool fifo_crc_ok = true;
    uint64_t fifo_timeout_at = kNever;
};

Controller c;

// The controller keeps its registers only while its bus clock runs and its
// reset is released (RCC AHB2 group 1, bit 27); a board reset clears both.
bool clocked() {
    constexpr uint32_t kGroup = 1, kBit = 1U << 27;
    sim::Board& b = sim::Board::get();
    return (b.rcc_enable[kGroup] & kBit) && !(b.rcc_reset[kGroup] & kBit);
}

void disarm_locked();

void reset_if_unclocked_locked() {
    if(clocked()) return;
    disarm_locked();
    c.kernel_clock = false;
    c.init = {false, false, 1, false, 0};
    c.ddr = false;
    c.power = false;
    std::memset(c.response, 0, sizeof c.response);
    c.flags = 0;
    c.mask = 0;
    c.transfer_mark = false;
    c.data = {};
    c.data.block_size = 1;
    c.dma_buffer = nullptr;
    c.dma_on = false;
    c.mode = Mode::Idle;
    c.fifo_words.clear();
    c.arrived = c.read = 0;
    host_kernel::irq_clear_pending(kSdmmc1Irq);
}

// Every register access starts here.
struct Access {
    std::lock_guard<std::mutex> lk{c.mu};
    Access() { reset_if_unclocked_locked(); }
};

uint32_t card_clock_locked() { return c.init.clock_div ? kKernelClockHz / (2U * c.init.clock_div) : kKernelClockHz; }

void tell_card_locked() { card().set_bus(card_clock_locked(), c.init.bus_width, c.ddr); }

uint64_t data_timeout_cycles_locked() {
    uint64_t clock = card_clock_locked();
    return ((uint64_t)c.data.timeout * host_kernel::kCyclesPerSecond + clock - 1) / clock;
}

void update_irq_locked() {
    if(c.flags & c.mask)
        host_kernel::irq_set_pending(kSdmmc1Irq);
    else
        host_kernel::irq_clear_pending(kSdmmc1Irq);
}

void settle_run_locked();

void disarm_locked() {
    settle_run_locked();
    if(c.event_armed) host_kernel::cancel(c.event);
    c.event_armed = false;
    c.generation++;
}

void finish_locked(uint32_t flag) {
    disarm_locked();
    c.mode = Mode::Idle;
    c.flags &= ~QuorPortSdmmcFlagDataActive;
    c.flags |= flag;
    update_irq_locked();
}

void arm_locked(uint64_t at, void (*fn)(uint64_t generation)) {
    uint64_t gen = c.generation;
    c.event = host_kernel::schedule_at(at, [fn, gen] { fn(gen); });
    c.event_armed = true;
}

void dma_next_block_locked();

// Device events of a DMA transfer.
void on_data_timeout(uint64_t gen) {
    std::lock_guard<std::mutex> lk(c.mu);
    if(gen != c.generation) return;
    c.event_armed = false;
    finish_locked(QuorPortSdmmcFlagDataTimeout);
}

void on_busy_end(uint64_t gen) {
    std::lock_guard<std::mutex> lk(c.mu);
    if(gen != c.generation) return;
    c.event_armed = false;
    if(c.done_bytes >= c.data.length)
        finish_locked(QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataBlockEnd);
    else
        dma_next_block_locked();
}

void on_block(uint64_t gen) {
    std::lock_guard<std::mutex> lk(c.mu);
    if(gen != c.generation) return;
    c.event_armed = false;
    uint32_t size = c.data.block_size;
    std::vector<uint8_t>& block = c.block;
    block.resize(size);
    uint64_t now = host_kernel::now_cycles();
    if(!c.data.to_card) {
        bool ok = card().read_block(block.data(), size);
        if(c.dma_on && c.dma_buffer) std::memcpy(c.dma_buffer + c.done_bytes, block.data(), size);
        c.done_bytes += size;
        if(!ok) {
            finish_locked(QuorPortSdmmcFlagDataCrcFail);
            return;
        }
        if(c.done_bytes >= c.data.length) {
            finish_locked(QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataBlockEnd);
            return;
        }
        dma_next_block_locked();
        return;
    }
    if(c.dma_on && c.dma_buffer) std::memcpy(block.data(), c.dma_buffer + c.done_bytes, size);
    uint64_t busy = 0;
    if(!card().write_block(block.data(), size, &busy)) {
        finish_locked(QuorPortSdmmcFlagDataCrcFail);
        return;
    }
    c.done_bytes += size;
    // The data path waits for the card to release D0 before the next block
    // (or the end); the data timer bounds the wait.
    uint64_t limit = data_timeout_cycles_locked();
    if(busy == kNever || busy > limit) {
        arm_locked(now + limit, on_data_timeout);
        return;
    }
    arm_locked(now + busy, on_busy_end);
}

// ---- runs of plain blocks ----------------------------------------------------

// When block k of the run crosses the bus, and when the card gives the
// delay of block k (k >= 2): at once after block k - 1 on a read, after its
// busy time on a write.
uint64_t run_move_time(uint32_t k) {
    const Controller::Run& r = c.run;
    uint64_t step = r.delay + (c.data.to_card ? r.busy : 0);
    return r.start + r.first_delay + (uint64_t)(k - 1) * step;
}

uint64_t run_take_time(uint32_t k) { return run_move_time(k - 1) + (c.data.to_card ? c.run.busy : 0); }

uint64_t run_end_time() { return run_take_time(c.run.blocks + 1); }

[[noreturn]] void run_broken(const char* what) {
    std::fprintf(stderr, "SDMMC1 model: a plain block %s\n", what);
    std::abort();
}

// Moves the run's blocks and takes its delays up to `t`, each at its own
// time, through one image access.
void run_advance_locked(uint64_t t) {
    Controller::Run& r = c.run;
    uint32_t size = c.data.block_size;
    uint32_t last = r.moved;
    while(last < r.blocks && run_move_time(last + 1) <= t) last++;
    sim::SdCardModel& sd = card();
    sd.begin_run(last - r.moved, c.data.to_card);
    c.block.resize(size);
    for(;;) {
        if(r.moved < r.taken) {
            if(r.moved >= r.blocks || run_move_time(r.moved + 1) > t) break;
            sd.set_block_time(run_move_time(r.moved + 1));
            // Straight between the card and the DMA buffer when there is one.
            uint8_t* data = c.dma_on && c.dma_buffer ? c.dma_buffer + c.done_bytes : c.block.data();
            if(!c.data.to_card) {
                if(!sd.read_block(data, size)) run_broken("failed to read");
            } else {
                uint64_t busy = 0;
                if(!sd.write_block(data, size, &busy) || busy != r.busy) run_broken("failed to write");
            }
            c.done_bytes += size;
            r.moved++;
        } else {
            if(r.taken >= r.blocks || run_take_time(r.taken + 1) > t) break;
            sd.set_block_time(run_take_time(r.taken + 1));
            if(sd.data_delay(size) != r.delay) run_broken("changed its bus time");
            r.taken++;
        }
    }
    sd.set_block_time(0);
    sd.end_run();
}

// After the run's last step: the end of the transfer or its next block.
void run_done_locked() {
    if(c.done_bytes >= c.data.length)
        finish_locked(QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataBlockEnd);
    else
        dma_next_block_locked();
}

// Leaves the block-by-block path where the run stands now: what was due
// has happened, and the event that path would have pending is armed.
void settle_run_locked() {
    Controller::Run& r = c.run;
    if(!r.on) return;
    uint64_t now = host_kernel::now_cycles();
    run_advance_locked(now);
    r.on = false;
    if(c.event_armed) host_kernel::cancel(c.event);
    c.event_armed = false;
    if(now >= run_end_time())
        run_done_locked();
    else if(r.moved < r.taken)
        arm_locked(run_move_time(r.moved + 1), on_block);
    else
        arm_locked(run_take_time(r.taken + 1), on_busy_end); // a write's busy time
}

void on_run_end(uint64_t gen) {
    std::lock_guard<std::mutex> lk(c.mu);
    if(gen != c.generation || !c.run.on) return;
    c.event_armed = false;
    run_advance_locked(run_end_time());
    c.run.on = false;
    run_done_locked();
}

// Blocks still in a run when the simulation stops have crossed if their
// time had come.
void settle_at_stop() {
    std::lock_guard<std::mutex> lk(c.mu);
    c.stop_hook = false;
    settle_run_locked();
}

// The card has given the next block's delay: a run of the plain blocks
// ahead, or that one block on its own.
void dma_next_block_locked() {
    uint64_t now = host_kernel::now_cycles();
    uint32_t size = c.data.block_size;
    sim::SdCardModel& sd = card();
    uint64_t delay = sd.data_delay(size);
    uint64_t limit = data_timeout_cycles_locked();
    if(delay == kNever || delay > limit) {
        arm_locked(now + limit, on_data_timeout);
        return;
    }
    uint32_t left = (c.data.length - c.done_bytes + size - 1) / size;
    uint64_t plain = sd.plain_blocks(left, c.data.to_card);
    uint64_t next_delay = sd.plain_delay(size), busy = sd.plain_busy();
    if(plain > 1 && (next_delay > limit || (c.data.to_card && busy > limit))) plain = 1;
    if(plain == 0 || (plain == 1 && !c.data.to_card) || (c.data.to_card && busy > limit)) {
        arm_locked(now + delay, on_block);
        return;
    }
    c.run = Controller::Run{true, (uint32_t)plain, 0, 1, now, delay, next_delay, busy};
    arm_locked(run_end_time(), on_run_end);
    if(!c.stop_hook) {
        c.stop_hook = true;
        host_kernel::at_stop(settle_at_stop);
    }
}

// FIFO words that have crossed the bus by now.
void fifo_update_locked() {
    if(c.mode != Mode::Fifo) return;
    uint64_t now = host_kernel::now_cycles();
    if(c.fifo_words.empty()) {
        if(now >= c.fifo_timeout_at) finish_locked(QuorPortSdmmcFlagDataTimeout);
        return;
    }
    while(c.arrived < c.fifo_words.size()) {
        if(c.arrived - c.read >= kFifoWords) {
            c.fifo_clock = std::max(c.fifo_clock, now); // flow control holds the clock
            break;
        }
        uint64_t at = c.fifo_clock + c.word_cycles;
        if(at > now) break;
        c.fifo_clock = at;
        c.arrived++;
    }
    if(c.arrived == c.fifo_words.size())
        finish_locked(c.fifo_crc_ok ? QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataBlockEnd
                                    : QuorPortSdmmcFlagDataCrcFail);
}

void start_data_locked() {
    disarm_locked();
    c.done_bytes = 0;
    c.flags |= QuorPortSdmmcFlagDataActive;
    if(c.dma_on) {
        c.mode = Mode::Dma;
        dma_next_block_locked();
        return;
    }
    c.mode = Mode::Fifo;
    c.fifo_words.clear();
    c.arrived = c.read = 0;
    uint64_t now = host_kernel::now_cycles();
    c.fifo_timeout_at = now + data_timeout_cycles_locked();
    if(c.data.to_card) return; // writes go by DMA only
    uint64_t delay = card().data_delay(c.data.length);
    if(delay == kNever || delay > data_timeout_cycles_locked()) return;
    std::vector<uint8_t> bytes((c.data.length + 3) & ~3U);
    c.fifo_crc_ok = card().read_block(bytes.data(), c.data.length);
    c.fifo_words.resize(bytes.size() / 4);
    std::memcpy(c.fifo_words.data(), bytes.data(), bytes.size());
    c.word_cycles = std::max<uint64_t>(1, delay / std::max<size_t>(1, c.fifo_words.size()));
    c.fifo_clock = now;
}

} // namespace

extern "C" {

void quor_port_sdmmc_kernel_clock_select(void) {
    Access a;
    c.kernel_clock = true;
}

void quor_port_sdmmc_init(const QuorPortSdmmcInit* init) {
    Access a;
    settle_run_locked();
    c.init = *init;
    tell_card_locked();
}

uint16_t quor_port_sdmmc_get_clock_div(void) {
    Access a;
    return c.init.clock_div;
}

uint8_t quor_port_sdmmc_get_bus_width(void) {
    Access a;
    return c.init.bus_width;
}

void quor_port_sdmmc_set_ddr(bool enable) {
    Access a;
    settle_run_locked();
    c.ddr = enable;
    tell_card_locked();
}

bool quor_port_sdmmc_get_ddr(void) {
    Access a;
    return c.ddr;
}

void quor_port_sdmmc_power_on(void) {
    Access a;
    c.power = true;
}

void quor_port_sdmmc_power_off(void) {
    Access a;
    settle_run_locked();
    c.power = false;
    disarm_locked();
    c.mode = Mode::Idle;
}

bool quor_port_sdmmc_power_is_on(void) {
    Access a;
    return c.power;
}

uint32_t quor_port_sdmmc_command(uint32_t index, uint32_t argument, QuorPortSdmmcResponse response,
                                 uint32_t options) {
    sim::SdCardResponse r;
    bool reachable;
    {
        Access a;
        reachable = c.power && c.kernel_clock;
        settle_run_locked();
        c.transfer_mark = (options & QuorPortSdmmcCommandTransfer) != 0;
        if(options & QuorPortSdmmcCommandStop && c.mode != Mode::Idle) finish_locked(QuorPortSdmmcFlagDataAbort);
    }
    if(reachable && pins_routed()) r = card().command((uint8_t)index, argument);
    bool answered = r.answered && response != QuorPortSdmmcResponseNone;
    // The command layer spins until the response (or its time-out) is in.
    uint64_t cycles =
        card().command_cycles(answered, r.long_response, response != QuorPortSdmmcResponseNone);
    host_kernel::busy_wait_until(host_kernel::now_cycles() + cycles);

    Access a;
    std::memcpy(c.response, r.words, sizeof c.response);
    // The transfer mark starts the data path whatever the card said; if no
    // data comes, the data timer ends it.
    if((options & QuorPortSdmmcCommandTransfer) && !(options & QuorPortSdmmcCommandStop)) start_data_locked();
    if(response == QuorPortSdmmcResponseNone) return 0;
    if(!answered) return QuorPortSdmmcErrorCmdRspTimeout;
    // R3 carries no CRC; the controller's CRC failure flag means nothing.
    if(r.crc_error && response != QuorPortSdmmcResponseR3) return QuorPortSdmmcErrorCmdCrcFail;
    switch(response) {
    case QuorPortSdmmcResponseR1:
    case QuorPortSdmmcResponseR1b:
        return quor_port_sdmmc_r1_errors(r.words[0]);
    case QuorPortSdmmcResponseR6:
        return quor_port_sdmmc_r6_errors(r.words[0]);
    default:
        return 0;
    }
}

uint32_t quor_port_sdmmc_get_response(uint32_t word) {
    Access a;
    return word < 4 ? c.response[word] : 0;
}

void quor_port_sdmmc_clear_transfer_mark(void) {
    Access a;
    c.transfer_mark = false;
}

void quor_port_sdmmc_config_data(const QuorPortSdmmcData* data) {
    Access a;
    settle_run_locked();
    c.data = *data;
    // DLEN holds 25 bits: a longer length is what the register keeps of it.
    c.data.length &= (1U << 25) - 1U;
    if(c.data.block_size == 0) c.data.block_size = 1;
}

void quor_port_sdmmc_data_reset(void) {
    Access a;
    settle_run_locked();
    c.data = {};
    c.data.block_size = 1;
    if(c.mode != Mode::Idle) {
        disarm_locked();
        c.mode = Mode::Idle;
        c.flags &= ~QuorPortSdmmcFlagDataActive;
    }
}

uint32_t quor_port_sdmmc_read_fifo(void) {
    host_kernel::poll_point();
    Access a;
    fifo_update_locked();
    if(c.read >= c.arrived) return 0;
    uint32_t w = c.fifo_words[c.read++];
    return w;
}

void quor_port_sdmmc_fifo_reset(void) {
    Access a;
    c.read = c.arrived;
}

void quor_port_sdmmc_dma_start(void* buffer) {
    Access a;
    settle_run_locked();
    c.dma_buffer = static_cast<uint8_t*>(buffer);
    c.dma_on = true;
}

void quor_port_sdmmc_dma_stop(void) {
    Access a;
    settle_run_locked();
    c.dma_on = false;
    c.dma_buffer = nullptr;
}

uint32_t quor_port_sdmmc_get_flags(void) {
    host_kernel::poll_point();
    Access a;
    fifo_update_locked();
    uint32_t f = c.flags;
    size_t in_fifo = c.arrived - c.read;
    if(in_fifo >= kFifoWords / 2) f |= QuorPortSdmmcFlagRxFifoHalfFull;
    if(in_fifo >= kFifoWords) f |= QuorPortSdmmcFlagRxFifoFull;
    if(in_fifo == 0) f |= QuorPortSdmmcFlagRxFifoEmpty;
    return f;
}

void quor_port_sdmmc_clear_flags(uint32_t flags) {
    Access a;
    c.flags &= ~(flags & QUOR_PORT_SDMMC_STATIC_FLAGS);
    update_irq_locked();
}

void quor_port_sdmmc_irq_enable(uint32_t mask) {
    Access a;
    c.mask |= mask;
    update_irq_locked();
}

void quor_port_sdmmc_irq_disable(uint32_t mask) {
    Access a;
    c.mask &= ~mask;
    update_irq_locked();
}
}
