/*
 * Reads the four OTP blocks and the chip's unique id once into a static record, which the getters
 * then serve. Block 1 supplies the model, the version text and the MAC address; without it the
 * texts read "Unknown", the MAC is derived from the unique id and the hardware target comes from
 * the firmware's own version data. Blocks 2 to 4 leave only their validity flags behind. Init must
 * run before the getters are of use.
 */
#include "quor_hal_version.h"

#include "port/quor_port.h"
#include "quor_hal_flash.h"

#include <print/print.h>
#include <quor/core/log.h>
#include <version/version.h>

#include <cstring>

#define TAG "QuorHalVersion"

namespace {

// The structs are filled byte for byte from flash, so a changed size would shift the fields. Block
// 1, for example, is 4 + 4 + 6 + 8 + 4 = 26 bytes.
static_assert(sizeof(Otp1Data) == 26 && sizeof(Otp2Data) == 10 && sizeof(Otp3Data) == 61 && sizeof(Otp4Data) == 128,
              "OTP block layouts");

// Locally administered prefix for boards whose OTP holds no MAC address.
constexpr uint8_t kFallbackMacPrefix[3] = {0x02, 0x56, 0x54};

QuorHalVersionState state;
// Outlives init, unlike the other blocks, because the hardware target getter still reads it.
Otp1Data otp1;

// Copies the block to out whatever the verdict, so callers must go by the result before using the
// data. The size must cover at least the 4-byte header.
bool read_block(QuorHalFlashOtpBlock block, void* out, size_t size) {
    quor_hal_flash_read(quor_hal_flash_otp_get_block_address(block), out, size);
    const auto* bytes = static_cast<const uint8_t*>(out);
    bool blank = true;
    for(size_t i = 0; i < size; i++)
        if(bytes[i] != 0xFF) blank = false;
    QuorHalFlashOtpHeader header;
    std::memcpy(&header, bytes, sizeof(header));
    return !blank && header.magic == QUOR_HAL_OTP_MAGIC && header.index == (uint8_t)block;
}

uint32_t uid_word(const uint8_t uid[12], int word) {
    // Lowest byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts to keep
    // the top byte out of a signed int's sign bit.
    return (uint32_t)uid[word * 4] | ((uint32_t)uid[word * 4 + 1] << 8) | ((uint32_t)uid[word * 4 + 2] << 16) |
           ((uint32_t)uid[word * 4 + 3] << 24);
}

} // namespace

extern "C" {

void quor_hal_version_init(void) {
    uint8_t uid[12];
    quor_port_unique_id(uid);
    // The stored id is in reverse byte order; the local copy keeps the chip's order for the
    // fallback MAC below.
    for(int i = 0; i < 12; i++) state.hw_uid[i] = uid[11 - i];

    Otp2Data otp2;
    Otp3Data otp3;
    Otp4Data otp4;
    state.otp1_valid = read_block(QuorHalOtpBlockOtp1, &otp1, sizeof(otp1));
    state.otp2_valid = read_block(QuorHalOtpBlockOtp2, &otp2, sizeof(otp2));
    state.otp3_valid = read_block(QuorHalOtpBlockOtp3, &otp3, sizeof(otp3));
    state.otp4_valid = read_block(QuorHalOtpBlockOtp4, &otp4, sizeof(otp4));

    if(state.otp1_valid) {
        std::memcpy(state.model_code, otp1.hw_model, 8);
        state.model_code[8] = '\0';
        // The longest text, "255.F255.B255.C255", takes 18 characters and a terminator, which fits
        // the 20-byte buffer.
        quor_snprintf(state.hw_version_code, sizeof(state.hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu", otp1.hw_version,
                      otp1.hw_target, otp1.hw_body, otp1.hw_connect);
        std::memcpy(state.usb_mac, otp1.u5_usb_mac, 6);
    } else {
        std::strcpy(state.model_code, "Unknown");
        std::strcpy(state.hw_version_code, "Unknown");
        uint32_t w0 = uid_word(uid, 0);
        uint32_t w1 = uid_word(uid, 1);
        std::memcpy(state.usb_mac, kFallbackMacPrefix, 3);
        // The last three bytes are uid[2], uid[0] and uid[6], so a board gets the same address on
        // every start.
        state.usb_mac[3] = (uint8_t)(w0 >> 16);
        state.usb_mac[4] = (uint8_t)w0;
        state.usb_mac[5] = (uint8_t)(w1 >> 16);
    }
    QUOR_LOG_I(TAG, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", state.otp1_valid ? "valid" : "empty",
               state.otp2_valid ? "valid" : "empty", state.otp3_valid ? "valid" : "empty",
               state.otp4_valid ? "valid" : "empty");
}

const QuorHalVersionState* quor_hal_version_get_state(void) { return &state; }

uint8_t quor_hal_version_get_hw_target(void) {
    return state.otp1_valid ? otp1.hw_target : version_get_target(version_get());
}

bool quor_hal_version_check_target_match(void) {
    // Without a valid block 1 both sides are the firmware's target, so the result is true.
    return quor_hal_version_get_hw_target() == version_get_target(version_get());
}

const char* quor_hal_version_get_model_code(void) { return state.model_code; }
const char* quor_hal_version_get_hw_version_code(void) { return state.hw_version_code; }
}
