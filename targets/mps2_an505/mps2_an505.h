// The QEMU test board (mps2-an505, a Cortex-M33) as the firmware's tests on
// the real instruction set see it.
#pragma once

#include <cstdint>

extern "C" {
// Ends the emulation with `status` as QEMU's exit status (semihosting).
[[noreturn]] void mps2_exit(uint32_t status);
// The program arguments QEMU was given (-append), or an empty text.
const char* mps2_command_line(void);
}

// The exit status of a system reset on this board: the emulation ends, so
// that a run that resets is told from one that passes or fails.
constexpr uint32_t kMps2ResetExitStatus = 100;
