// Board identity from the OTP blocks and the unique id.
#pragma once

#include <cstdint>

extern "C" {

typedef enum {
    QuorHalVersionColorUnknown = 0,
    QuorHalVersionColorWhite = 1,
} QuorHalVersionColor;

typedef enum {
    QuorHalVersionKeyCurveNone = 0,
    QuorHalVersionKeyCurveSecp224r1 = 1,
} QuorHalVersionKeyCurve;

#define QUOR_HAL_OTP_MAGIC 0x3713U

// Starts every block. The magic and the index decide whether a block is accepted; the version byte
// is not checked.
typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} QuorHalFlashOtpHeader;

// Field order and packing are the flash layout itself, so fields cannot be moved or resized
// freely.
typedef struct __attribute__((packed)) {
    QuorHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8];
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    QuorHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    QuorHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;
    // The size matches a secp224r1 public point stored as two 28-byte coordinates.
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

typedef struct __attribute__((packed)) {
    QuorHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    // Eight model characters plus a terminator, since the OTP field may use all eight.
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} QuorHalVersionState;

void quor_hal_version_init(void);
// Points to the one static record, which the caller must not free; before init it is all zeros,
// with empty strings.
const QuorHalVersionState* quor_hal_version_get_state(void);
uint8_t quor_hal_version_get_hw_target(void);
bool quor_hal_version_check_target_match(void);
const char* quor_hal_version_get_model_code(void);
const char* quor_hal_version_get_hw_version_code(void);
}
