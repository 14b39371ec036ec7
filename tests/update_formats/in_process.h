// Firmware code called straight from a test, outside the simulated
// device's threads: the board is powered once per process, because
// powering it clears the heap region under the Core heap's feet.
#pragma once

#include <sim/board/board.h>

inline void power_on_board_once() {
    static const bool powered = [] {
        sim::Board::get().power_on(sim::BoardState::defaults());
        return true;
    }();
    (void)powered;
}
