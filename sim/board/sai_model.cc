/*
 * Answers register accesses of the audio block from a register table, with hooks on 0x04 that hold
 * the enable bit up for one more frame after it is cleared. One mutex guards the table and the
 * flags. The hooks run inside read() and write() with that mutex held, so they use the map
 * directly and must not call reg() or poke() of this class. power_on() builds the table; before
 * that there is no register to answer.
 */
#include "sai_model.h"

#include "board.h"

#include <host_kernel.h>

namespace sim {

namespace {

constexpr uint64_t kFrameCycles = host_kernel::kCyclesPerSecond / 44100;

} // namespace

void SaiModel::power_on() {
    std::lock_guard<std::mutex> lk(mu_);
    // A new table also drops the stored values, so each register starts from its reset value.
    regs_.set_table({
        {0x00, 0, 0x00000033}, // GCR
        {0x04, 0x00000040, 0x0FFF3FEF, 0, 0,
         [this](uint32_t stored) {
             // The enable bit as the block reports it.
             if(disabled_at_ && !stuck_ && host_kernel::now_cycles() >= disabled_at_) {
                 disabled_at_ = 0;
                 stored &= ~kSaien;
                 // The returned value serves this read only; storing it makes the change last, and
                 // the map's poke runs no write hook.
                 regs_.poke(0x04, stored);
             }
             return stored;
         },
         [this](uint32_t before, uint32_t after) {
             // The map has already stored the cleared bit when this hook runs, so it is put back
             // here and left for the read hook to drop.
             if((before & kSaien) && !(after & kSaien)) {
                 // Cleared: it stays on until the frame ends.
                 regs_.poke(0x04, after | kSaien);
                 disabled_at_ = host_kernel::now_cycles() + kFrameCycles;
             }
         }}, // ACR1
        {0x08, 0, 0x0000FFFF}, // ACR2
        {0x0C, 0x00000007, 0x0007FFFF}, // AFRCR
        {0x10, 0, 0xFFFF0FDF}, // ASLOTR
        {0x14, 0, 0x0000007F}, // AIM
        {0x18, 0x00000008, 0}, // ASR: FIFO empty
        {0x1C, 0, 0x00000077}, // ACLRFR
        {0x20, 0, 0xFFFFFFFF}, // ADR
        {0x44, 0, 0x00000331}, // PDMCR
    });
    disabled_at_ = 0;
    stuck_ = false;
    pll1p_ = false;
}

uint32_t SaiModel::read(uint32_t reg) {
    host_kernel::poll_point();
    std::lock_guard<std::mutex> lk(mu_);
    return regs_.read(reg);
}

void SaiModel::write(uint32_t reg, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    regs_.write(reg, value);
}

void SaiModel::kernel_clock_pll1p() {
    std::lock_guard<std::mutex> lk(mu_);
    pll1p_ = true;
}

uint32_t SaiModel::reg(uint32_t offset) {
    std::lock_guard<std::mutex> lk(mu_);
    return regs_.peek(offset);
}

void SaiModel::poke(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    regs_.poke(offset, value);
}

bool SaiModel::kernel_clock_is_pll1p() {
    std::lock_guard<std::mutex> lk(mu_);
    return pll1p_;
}

void SaiModel::set_stuck_enabled(bool stuck) {
    std::lock_guard<std::mutex> lk(mu_);
    stuck_ = stuck;
}

std::span<const FaultSpec> SaiModel::faults() {
    static const FaultSpec table[] = {
        {"sai-stays-enabled", "sai-stays-enabled", FaultSpec::None, 0, 0, 0,
         "the audio block was left running and never stops",
         [](Board& b, uint64_t) {
             // The bit is set past the write hook, then the flag stops the read hook from ever
             // dropping it.
             b.sai.poke(0x04, b.sai.reg(0x04) | kSaien);
             b.sai.set_stuck_enabled(true);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
