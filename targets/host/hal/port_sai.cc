// Host port: SAI1 over the board's SAI model, which answers only while its
// bus clock runs (RCC APB2, bit 21).
#include <quor_hal/port/quor_port_sai.h>
#include <sim/board/board.h>

using sim::Board;

namespace {

bool clocked() {
    constexpr uint32_t kGroup = 6, kBit = 1U << 21;
    Board& b = Board::get();
    return (b.rcc_enable[kGroup] & kBit) && !(b.rcc_reset[kGroup] & kBit);
}

} // namespace

extern "C" {

uint32_t quor_port_sai_read(uint32_t reg) { return clocked() ? Board::get().sai.read(reg) : 0; }

void quor_port_sai_write(uint32_t reg, uint32_t value) {
    if(clocked()) Board::get().sai.write(reg, value);
}

void quor_port_sai_kernel_clock_pll1p(void) { Board::get().sai.kernel_clock_pll1p(); }
}
