/*
 * Declares random number access; initialise before the first read.
 */
#pragma once

#include <cstdint>

extern "C" {
void quor_hal_random_init(void);
uint32_t quor_hal_random_get(void);
}
