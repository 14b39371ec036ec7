// Hardware abstraction start-up: early init (before the scheduler) and full
// init (in the "Init" thread).
#pragma once

extern "C" {

// Processor reset state: FPU access, clock tree at reset, vector table.
void SystemInit(void);
void quor_hal_init_early(void);
void quor_hal_deinit_early(void);
void quor_hal_init(void);
}
