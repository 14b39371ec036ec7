// Core runtime start-up: initialise the Core before the kernel runs, start
// the scheduler, and run the reclaimer of finished threads.
#pragma once

extern "C" {

void quor_init(void);
void quor_run(void);
[[noreturn]] void quor_background(void);
}
