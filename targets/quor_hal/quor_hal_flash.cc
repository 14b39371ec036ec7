#include "quor_hal_flash.h"

#include "port/quor_port.h"

#include <quor/core/check.h>

namespace {

uint16_t read_size_word() {
    uint16_t kb = 0;
    quor_port_read_device_memory(QUOR_HAL_FLASH_SIZE_WORD_ADDRESS, &kb, sizeof(kb));
    return kb;
}

} // namespace

extern "C" {

uintptr_t quor_hal_flash_get_base(void) { return QUOR_HAL_FLASH_BASE; }

size_t quor_hal_flash_get_page_size(void) { return QUOR_HAL_FLASH_PAGE_SIZE; }

size_t quor_hal_flash_get_size(void) {
    uint16_t kb = read_size_word();
    if(kb == 0 || kb == 0xFFFF) return 0x400000U;
    return (size_t)(kb & ~0xFU) * 1024U;
}

uintptr_t quor_hal_flash_get_free_end_address(void) { return QUOR_HAL_FLASH_BASE + quor_hal_flash_get_size(); }

uint32_t quor_hal_flash_get_pages_per_bank(void) { return (uint32_t)(quor_hal_flash_get_size() / 1024U / 16U); }

uint32_t quor_hal_flash_get_page_count(void) { return 2U * quor_hal_flash_get_pages_per_bank(); }

int16_t quor_hal_flash_get_page_number(uintptr_t address) {
    if(address < QUOR_HAL_FLASH_BASE || address >= quor_hal_flash_get_free_end_address()) return -1;
    return (int16_t)((address - QUOR_HAL_FLASH_BASE) / QUOR_HAL_FLASH_PAGE_SIZE);
}

uint32_t quor_hal_flash_otp_get_block_address(QuorHalFlashOtpBlock block) {
    quor_check(block >= QuorHalOtpBlockOtp1 && block <= QuorHalOtpBlockOtp4);
    return (uint32_t)(QUOR_HAL_FLASH_OTP_BASE + 0x80U * ((uint32_t)block - 1U));
}

void quor_hal_flash_read(uint32_t address, void* out, size_t size) {
    quor_check(out || size == 0);
    quor_port_read_device_memory(address, out, size);
}
}
