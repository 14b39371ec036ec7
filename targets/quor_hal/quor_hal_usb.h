// USB: powers the high-speed PHY and the OTG core, resets the core and
// leaves it detached (soft disconnect). Nothing attaches it afterwards.
#pragma once

extern "C" {

// Runs once in "Init"; a step that times out logs its reason and ends the
// bring-up there (everything before it stays, nothing after it runs).
void quor_hal_usb_init(void);
}
