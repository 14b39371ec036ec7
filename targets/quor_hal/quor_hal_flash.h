// Internal flash: geometry, the one-time-programmable blocks, page erase and
// page programming.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum {
    QuorHalOtpBlockOtp1 = 1,
    QuorHalOtpBlockOtp2 = 2,
    QuorHalOtpBlockOtp3 = 3,
    QuorHalOtpBlockOtp4 = 4,
} QuorHalFlashOtpBlock;

#define QUOR_HAL_FLASH_BASE 0x08000000UL
#define QUOR_HAL_FLASH_PAGE_SIZE 8192UL
#define QUOR_HAL_FLASH_SIZE_WORD_ADDRESS 0x0BFA07A0UL
#define QUOR_HAL_FLASH_OTP_BASE 0x0BFA0000UL

uintptr_t quor_hal_flash_get_base(void);
size_t quor_hal_flash_get_page_size(void);
// Size in bytes from the device's size word (4 MB when it is blank).
size_t quor_hal_flash_get_size(void);
uintptr_t quor_hal_flash_get_free_end_address(void);
int16_t quor_hal_flash_get_page_number(uintptr_t address);
uint32_t quor_hal_flash_get_pages_per_bank(void);
uint32_t quor_hal_flash_get_page_count(void);
uint32_t quor_hal_flash_otp_get_block_address(QuorHalFlashOtpBlock block);
// Reads flash (or its OTP area) at a device address.
void quor_hal_flash_read(uint32_t address, void* out, size_t size);

// Start-up: clears option bit 28 when it is set (once, during hardware
// initialisation).
void quor_hal_flash_init(void);

// Erases one page (0 .. page count - 1; pages from the bank size on lie in
// bank 2). Any timeout or controller error is a fatal check.
void quor_hal_flash_erase(uint32_t page);

// Erases the page, then programs `length` bytes (1..8192) of `data` at its
// start: whole 128-byte bursts, the rest as quad-words padded with 0xFF.
void quor_hal_flash_program_page(uint32_t page, const uint8_t* data, size_t length);

// Controller lock handling, used by the operations above. Unlocking an
// unlocked controller (or option-unlocking a locked one) is a fatal check.
void quor_hal_flash_unlock(void);
void quor_hal_flash_lock(void);
void quor_hal_flash_ob_unlock(void);
}
