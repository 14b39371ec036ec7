#include "quor_hal_power.h"

#include "quor_hal_cortex.h"

extern "C" {

void quor_hal_power_reset(void) { quor_hal_cortex_system_reset(); }
}
