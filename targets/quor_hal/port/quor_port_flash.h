// The internal flash controller as the flash driver programs it (register
// level), and the instruction cache it invalidates after programming.
//
// On the device these are the controller's registers and plain 64-bit
// stores into the flash array; on the host, the flash model of the
// simulated board. Register bits are those of the chip's register map; the
// driver names the ones it uses.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    QuorPortFlashRegisterNskeyr = 0, // non-secure key register (write only)
    QuorPortFlashRegisterOptkeyr = 1, // option key register (write only)
    QuorPortFlashRegisterNssr = 2, // non-secure status register (flags clear on writing 1)
    QuorPortFlashRegisterNscr = 3, // non-secure control register
    QuorPortFlashRegisterOptr = 4, // option register
} QuorPortFlashRegister;

uint32_t quor_port_flash_read(QuorPortFlashRegister reg);
void quor_port_flash_write(QuorPortFlashRegister reg, uint32_t value);
// One 64-bit store into the flash array at a device address (8-byte
// aligned); the controller collects them into quad-words or bursts.
void quor_port_flash_write_double_word(uint32_t address, uint64_t value);

// Instruction cache control register (bit 1 starts an invalidation).
uint32_t quor_port_icache_read_cr(void);
void quor_port_icache_write_cr(uint32_t value);
}
