/*
 * Declares the start-up and periodic tick hooks of the OS layer.
 */
#pragma once

extern "C" {
void quor_hal_os_init(void);
void quor_hal_os_tick(void);
}
