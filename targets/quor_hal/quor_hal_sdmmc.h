// SD/MMC host: brings the card on SDMMC1 (an eMMC device or an SD card on
// the same pins) to the transfer state at the fastest mode both sides
// allow, reads its identity and moves 512-byte blocks by DMA.
//
// Only the storage service thread calls it. A failed block transfer marks
// the card dead until the next full card initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef enum {
    QuorHalSdVersion1 = 0,
    QuorHalSdVersion2 = 1,
} QuorHalSdVersion;

typedef enum {
    QuorHalSdTypeSC = 0, // SD standard capacity
    QuorHalSdTypeHCXC = 1, // SD high or extended capacity
    QuorHalSdTypeMMCLowCapacity = 2,
    QuorHalSdTypeMMCHighCapacity = 3,
} QuorHalSdType;

typedef enum {
    QuorHalSdSpeedNormal = 0,
    QuorHalSdSpeedHigh = 1,
    QuorHalSdSpeedUltraHigh = 2,
} QuorHalSdSpeed;

typedef struct {
    uint32_t logical_block_count; // 512-byte blocks
    uint32_t logical_block_size; // always 512
    QuorHalSdVersion version; // SD only: whether the card answered CMD8
    QuorHalSdType type;
    QuorHalSdSpeed speed; // SD only
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} QuorHalSdInfo;

// The result of every operation. Values 1..30 each stand for one error bit
// of the controller's command layer; several bits at once, a command CRC
// failure or a command response time-out are Other.
typedef enum {
    QuorHalSdErrorNone = 0,
    QuorHalSdErrorDataCrcFail = 1,
    QuorHalSdErrorDataTimeout = 2,
    QuorHalSdErrorTxUnderrun = 3,
    QuorHalSdErrorRxOverrun = 4,
    QuorHalSdErrorAddrMisaligned = 5,
    QuorHalSdErrorBlockLenErr = 6,
    QuorHalSdErrorEraseSeqErr = 7,
    QuorHalSdErrorBadEraseParam = 8,
    QuorHalSdErrorWriteProtViolation = 9,
    QuorHalSdErrorLockUnlockFailed = 10,
    QuorHalSdErrorComCrcFailed = 11,
    QuorHalSdErrorIllegalCmd = 12,
    QuorHalSdErrorCardEccFailed = 13,
    QuorHalSdErrorCcErr = 14,
    QuorHalSdErrorGeneralUnknownErr = 15,
    QuorHalSdErrorStreamReadUnderrun = 16,
    QuorHalSdErrorStreamWriteOverrun = 17,
    QuorHalSdErrorCidCsdOverwrite = 18,
    QuorHalSdErrorWpEraseSkip = 19,
    QuorHalSdErrorCardEccDisabled = 20,
    QuorHalSdErrorEraseReset = 21,
    QuorHalSdErrorAkeSeqErr = 22,
    QuorHalSdErrorInvalidVoltRange = 23,
    QuorHalSdErrorAddrOutOfRange = 24,
    QuorHalSdErrorRequestNotApplicable = 25,
    QuorHalSdErrorParam = 26,
    QuorHalSdErrorUnsupportedFeature = 27,
    QuorHalSdErrorTransferInProgress = 28,
    QuorHalSdErrorDma = 29,
    QuorHalSdErrorTimeout = 30,
    QuorHalSdErrorCardAbsent = 31, // no card alive (card information only)
    QuorHalSdErrorOther = 32,
} QuorHalSdError;

// DMA completion events.
#define SdMmcDmaEventComplete 1U
#define SdMmcDmaEventError 2U

// Once, during hardware start-up. With have_rtos the DMA completion is
// awaited on an event flag; without it the caller polls a flag word.
void quor_hal_sdmmc_init(bool have_rtos);

// Full card initialisation: MMC protocol first, then SD. On success the
// card is alive.
QuorHalSdError quor_hal_sdmmc_init_card(void);

// Moves `count` blocks starting at block `address`. `timeout_ms` bounds the
// wait for each DMA chunk and for the card's return to the transfer state.
// Buffers that are not 4-byte aligned go block by block through a bounce
// buffer.
QuorHalSdError quor_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
QuorHalSdError quor_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t timeout_ms);

// Copies the card information; CardAbsent when no card is alive.
QuorHalSdError quor_hal_sdmmc_get_card_info(QuorHalSdInfo* info);

bool quor_hal_sd_alive(void);

// DMA completion events (set from the controller interrupt). The wait
// returns the events it found and clears them, or QuorFlagErrorTimeout.
void quor_hal_sdmmc_event_set(uint32_t flags);
void quor_hal_sdmmc_event_clear(uint32_t flags);
uint32_t quor_hal_sdmmc_event_wait(uint32_t flags, uint32_t timeout_ms);
}
