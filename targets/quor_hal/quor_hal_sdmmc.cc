// SD/MMC host driver over the SDMMC1 command layer (port/quor_port_sdmmc.h).
//
// Initialisation tries the MMC protocol first (CMD1) and falls back to the
// SD protocol (CMD8, ACMD41); either way the card ends in the transfer
// state on a 4-bit bus at the fastest clock both sides allow. Register
// reads (EXT_CSD, SD status, SCR, switch status) poll the FIFO; block
// transfers run by the controller's DMA and end in the SDMMC1 interrupt,
// which reports through two events the caller waits on.
#include "quor_hal_sdmmc.h"

#include "port/quor_port_sdmmc.h"
#include "quor_hal_bus.h"
#include "quor_hal_clock.h"
#include "quor_hal_gpio.h"
#include "quor_hal_interrupt.h"

#include <quor/core/check.h>
#include <quor/core/core_defines.h>
#include <quor/core/event_flag.h>
#include <quor/core/kernel.h>
#include <quor/core/log.h>
#include <toolbox/precise_timer.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#define TAG "QuorHalSDMMC"

namespace {

// ---- driver state ---------------------------------------------------------------

struct CardCSDInfo {
    // Fields are kept as the register encodes them: block lengths are powers of two (9 means 512
    // bytes), and sizes are mostly one less than the real count. sdmmc_parse_info turns them into
    // block counts.
    uint8_t csd_struct;
    uint8_t sys_spec_version;
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clk_frec;
    uint16_t card_comd_classes;
    uint8_t rd_block_len;
    uint8_t part_block_read;
    uint8_t wr_block_misalign;
    uint8_t rd_block_misalign;
    uint8_t dsr_impl;
    // Its meaning depends on the card type: a 12-bit or 22-bit size code from the CSD, or for a
    // high capacity MMC the sector count itself, taken from EXT_CSD.
    uint32_t device_size;
    uint8_t max_rd_current_vdd_min;
    uint8_t max_rd_current_vdd_max;
    uint8_t max_wr_current_vdd_min;
    uint8_t max_wr_current_vdd_max;
    uint8_t device_size_mul;
    uint8_t erase_gr_size;
    uint8_t erase_gr_mul;
    uint8_t wr_protect_gr_size;
    uint8_t wr_protect_gr_enable;
    uint8_t man_defl_ecc;
    uint8_t wr_speed_fact;
    uint8_t max_wr_block_len;
    uint8_t write_block_pa_partial;
    uint8_t content_protect_appli;
    uint8_t file_format_group;
    uint8_t copy_flag;
    uint8_t perm_wr_protect;
    uint8_t temp_wr_protect;
    uint8_t file_format;
    uint8_t ecc;
    uint8_t csd_crc;
};

struct CardStatus {
    // Filled from the first 16 bytes of the SD status, for SD cards only. The two UHS fields
    // decide which speed class sdmmc_init_sd records.
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

// The EXT_CSD register of an MMC device, byte n at index n.
struct CardExtendedCSDRegister {
    uint8_t bytes[512];
};

struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    // The type must be set by the power-on step before the CSD or CID is parsed, because it
    // selects the register layout.
    QuorHalSdInfo info;
    // Assigned by the host for MMC (2) and published by the card for SD. Commands carry it in
    // their upper half, see rca_argument.
    uint32_t card_rca;
    // Set only when a whole initialisation succeeds and cleared by a failed transfer. While it is
    // false, quor_hal_sdmmc_get_card_info answers that no card is present.
    bool card_alive;
    CardExtendedCSDRegister ext_csd_reg;
    // Raw registers as the card sent them, word 0 holding bits 127..96.
    uint32_t cid[4];
    uint32_t csd_raw[4];
};

// The controller as last configured, with the negotiated MMC modes.
struct SdMmcHost {
    uint32_t kernel_clock;
    // Last settings given to the controller. Mode changes take the bus width or divider they do
    // not alter from here.
    QuorPortSdmmcInit init;
    bool high_speed;
    bool ddr;
};

enum : uint32_t {
    // A running transfer has the enabled bit and one direction bit; 0 means idle. The two
    // multi-block bits tell the interrupt handler that the card needs a stop command.
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};

struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    uint32_t state;
    // Controller error bits gathered by the interrupt handler for one part of a transfer;
    // sdmmc_transfer zeroes it before starting each part.
    uint32_t hal_error;
    // Null when the driver was set up without an RTOS; events then go through event_flags, which
    // the waiter polls.
    QuorEventFlag* event;
    std::atomic<uint32_t> event_flags;
};

// The values match the state field in bits 12..9 of a card's R1 response, so
// sdmmc_wait_for_transfer_state compares them directly.
typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

enum class MmcSpeed { Default, High, Ddr };

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kDataTimeoutClocks = 5000000;
constexpr uint32_t kMaxTries = 65535;
constexpr uint64_t kRegisterDeadlineUs = 5000000;
// The data length register (DLEN) holds 25 bits, at most 2^25 - 1 bytes:
// 65535 whole blocks. A larger request goes in parts of that many; one
// transfer of all remaining blocks would have its length cut short.
constexpr uint32_t kMaxDmaBlocks = 65535;

constexpr uint32_t kMmcOcrArgument = 0xC0FF8000U; // sector mode, 2.7 .. 3.6 V
constexpr uint32_t kSdOcrArgument = 0xC1100000U; // 3.2 .. 3.3 V, HCS, S18R
constexpr uint32_t kSdIfCondArgument = 0x000001AAU; // 2.7 .. 3.6 V, check pattern
constexpr uint32_t kOcrPowerUpDone = 1U << 31;
constexpr uint32_t kOcrCapacity = 1U << 30;

constexpr uint32_t kR1CardIsLocked = 1U << 25;
constexpr uint32_t kR1ReadyForData = 1U << 8;
constexpr uint32_t kR1SwitchError = 1U << 7;

// CMD6 arguments for MMC: access mode 3 (write byte) in bits 25..24, the EXT_CSD index in bits
// 23..16 and the value in bits 15..8. 0x03B70100 therefore writes 1 to byte 183. The power class
// argument leaves the value zero, to be filled in by the caller.
constexpr uint32_t kExtCsdBusWidth4 = 0x03B70100U;
constexpr uint32_t kExtCsdBusWidthDdr4 = 0x03B70500U;
constexpr uint32_t kExtCsdBusWidthDdr8 = 0x03B70600U;
constexpr uint32_t kExtCsdHsTiming = 0x03B90100U;
constexpr uint32_t kExtCsdPowerClass = 0x03BB0000U;
constexpr uint32_t kExtRev = 192;
constexpr uint32_t kExtPowerClassByte = 187;
constexpr uint32_t kExtDeviceType = 196;
constexpr uint32_t kExtPwrCl52 = 200;
constexpr uint32_t kExtPwrCl26 = 201;
constexpr uint32_t kExtSecCount = 212;
constexpr uint32_t kExtPwrClDdr52 = 238;

constexpr uint32_t kSdSwitchHighSpeed = 0x80FFFFF1U; // set function group 1 to high speed
constexpr uint32_t kSdDefaultSpeedMaxHz = 25000000U;
constexpr uint32_t kSdHighSpeedMaxHz = 50000000U;
constexpr uint16_t kCccSwitch = 1U << 10;

// Any of these ends a data phase without the data being usable. The FIFO reader stops on them, and
// the interrupt handler turns them into an error event.
constexpr uint32_t kDataErrorFlags = QuorPortSdmmcFlagDataCrcFail | QuorPortSdmmcFlagDataTimeout |
                                     QuorPortSdmmcFlagRxOverrun | QuorPortSdmmcFlagTxUnderrun;

SdMmc sd_mmc;
SdMmcHost host;
SdMmcDmaContext dma_context;
// Stands in for a caller's buffer that is not word aligned, one block at a time. There is one such
// buffer and one DMA context, so callers must not run two transfers at once.
alignas(4) uint8_t bounce_buffer[kBlockSize];

// A deadline in microseconds of any length; the cycle counter itself wraps
// after about 26 s, so long waits run as a chain of shorter timers.
class Deadline {
public:
    // The first step is armed here, so a wait of 5000000 us starts with a 1 s timer and 4000000 us
    // still to arm.
    explicit Deadline(uint64_t us)
        : remaining_(us) {
        arm();
    }
    // Must be polled to make progress: each finished step starts the next one from the moment of
    // the call. Polling rarely therefore lengthens the wait but does not shorten it.
    bool expired() {
        while(precise_timer_is_expired(&timer_)) {
            if(remaining_ == 0) return true;
            arm();
        }
        return false;
    }

private:
    static constexpr uint32_t kStepUs = 1000000;
    void arm() {
        uint32_t step = (uint32_t)std::min<uint64_t>(remaining_, kStepUs);
        remaining_ -= step;
        timer_ = precise_timer_create(step);
    }
    PreciseTimer timer_;
    uint64_t remaining_;
};

// ---- error translation and command helpers -----------------------------------

// Controller error bit n -> result; bits 0 and 2 (command CRC, response
// time-out) have no result of their own.
constexpr QuorHalSdError kErrorOfBit[32] = {
    QuorHalSdErrorOther,
    QuorHalSdErrorDataCrcFail,
    QuorHalSdErrorOther,
    QuorHalSdErrorDataTimeout,
    QuorHalSdErrorTxUnderrun,
    QuorHalSdErrorRxOverrun,
    QuorHalSdErrorAddrMisaligned,
    QuorHalSdErrorBlockLenErr,
    QuorHalSdErrorEraseSeqErr,
    QuorHalSdErrorBadEraseParam,
    QuorHalSdErrorWriteProtViolation,
    QuorHalSdErrorLockUnlockFailed,
    QuorHalSdErrorComCrcFailed,
    QuorHalSdErrorIllegalCmd,
    QuorHalSdErrorCardEccFailed,
    QuorHalSdErrorCcErr,
    QuorHalSdErrorGeneralUnknownErr,
    QuorHalSdErrorStreamReadUnderrun,
    QuorHalSdErrorStreamWriteOverrun,
    QuorHalSdErrorCidCsdOverwrite,
    QuorHalSdErrorWpEraseSkip,
    QuorHalSdErrorCardEccDisabled,
    QuorHalSdErrorEraseReset,
    QuorHalSdErrorAkeSeqErr,
    QuorHalSdErrorInvalidVoltRange,
    QuorHalSdErrorAddrOutOfRange,
    QuorHalSdErrorRequestNotApplicable,
    QuorHalSdErrorParam,
    QuorHalSdErrorUnsupportedFeature,
    QuorHalSdErrorTransferInProgress,
    QuorHalSdErrorDma,
    QuorHalSdErrorTimeout,
};

// Only a single error bit can be named. 0x8 is bit 3 and gives the data time-out result, whereas
// 0xA has two bits set and gives the general "other" result.
QuorHalSdError translate_sd_error(uint32_t bits) {
    if(bits == 0) return QuorHalSdErrorNone;
    if(bits & (bits - 1)) return QuorHalSdErrorOther;
    return kErrorOfBit[__builtin_ctz(bits)];
}

// Returns the controller's error bits, 0 meaning success. Callers test the raw value or pass it
// through translate_sd_error.
uint32_t cmd(uint32_t index, uint32_t argument, QuorPortSdmmcResponse response, uint32_t options = 0) {
    return quor_port_sdmmc_command(index, argument, response, options);
}

uint32_t rca_argument() { return sd_mmc.card_rca << 16; }

// Holds the answer to the most recent command only, so it must be read before another one is sent.
uint32_t last_response() { return quor_port_sdmmc_get_response(0); }

void read_r2(uint32_t out[4]) {
    for(uint32_t i = 0; i < 4; i++) out[i] = quor_port_sdmmc_get_response(i);
}

// These types are addressed by block number and the others by byte, see card_address.
bool high_capacity() {
    return sd_mmc.info.type == QuorHalSdTypeHCXC || sd_mmc.info.type == QuorHalSdTypeMMCHighCapacity;
}

// Saves the settings in host.init before applying them, so a later call can keep some of them.
// Hardware flow control lets the controller hold the card clock when the FIFO cannot keep up.
void host_configure(bool power_save, uint8_t bus_width, uint16_t clock_div) {
    host.init.clock_falling_edge = false;
    host.init.power_save = power_save;
    host.init.bus_width = bus_width;
    host.init.hardware_flow_control = true;
    host.init.clock_div = clock_div;
    quor_port_sdmmc_init(&host.init);
}

// DDR is cleared in the controller too, not just in the record, since an earlier card may have
// left it on and identification runs at single data rate.
void host_reset_modes() {
    host.high_speed = false;
    host.ddr = false;
    quor_port_sdmmc_set_ddr(false);
}

// A divider of 0 passes the kernel clock through; otherwise the card gets k / (2 x div), so 48 MHz
// with divider 60 gives 400 kHz.
uint32_t card_clock(uint32_t k, uint16_t div) { return div ? k / (2U * div) : k; }

// 400 kHz, 1-bit bus, power on, then the 74 clocks a card needs before its
// first command.
void sdmmc_identification_clock(uint32_t k) {
    // 800000 is twice 400 kHz, matching the factor of two in card_clock: 48 MHz gives a divider of
    // 60.
    uint16_t div = (uint16_t)(k / 800000U);
    host_configure(false, 1, div);
    quor_port_sdmmc_power_on();
    // 74 clocks expressed in microseconds and rounded up: at 400 kHz this is 185 + 1 = 186 us.
    quor_delay_us(74000000U / card_clock(k, div) + 1);
}

// The SD divider: the card clock stays within `max_hz`.
uint16_t sd_clock_divider(uint32_t k, uint32_t max_hz) {
    if(k <= max_hz) return 0;
    // Rounds the divider up so the limit holds. 160 MHz with a 50 MHz limit gives 2 and a 40 MHz
    // card clock; rounding down to 1 would give 80 MHz.
    return (uint16_t)((k + 2U * max_hz - 1) / (2U * max_hz));
}

// Word 0 holds the highest bits, so bit b is in word 3 - b / 32. Going bit by bit lets a field
// cross words: bits 73..62 come from words 1 and 2. A field may be at most 32 bits wide, or its
// top bits are shifted out.
uint32_t get_bits(const uint32_t reg[4], unsigned hi, unsigned lo) {
    uint32_t v = 0;
    for(unsigned b = hi + 1; b-- > lo;) v = (v << 1) | ((reg[3 - b / 32] >> (b % 32)) & 1U);
    return v;
}

// ---- FIFO register reads ---------------------------------------------------------

// Flags of an earlier transfer must not end this one before it starts.
void config_read(uint32_t bytes) {
    // Must run before the command that makes the card send, so that the data path is armed when
    // the first bit arrives. The block size equals the length, so the register comes as one block.
    quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
    QuorPortSdmmcData data = {kDataTimeoutClocks, bytes, bytes, false};
    quor_port_sdmmc_config_data(&data);
}

// A register read whose command failed: no data will come.
uint32_t register_read_failed(uint32_t e) {
    // Undoes what config_read armed, so that the next transfer starts from an idle data path. The
    // error is handed back unchanged for the caller to translate.
    quor_port_sdmmc_data_reset();
    quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
    quor_port_sdmmc_clear_transfer_mark();
    return e;
}

struct FifoLogs {
    bool scr; // the SCR read names its failures in its own words
};

// Reads a register transfer from the FIFO: eight words whenever it is half
// full, until the data ends or fails, then what is left. Words beyond
// `words` are read and dropped.
QuorHalSdError sdmmc_read_fifo(uint8_t* out, uint32_t words, Deadline& deadline, FifoLogs logs) {
    // Counts every word taken, including those dropped, so the check at the end can tell a short
    // read from a full one.
    uint32_t count = 0;
    auto take = [&] {
        uint32_t w = quor_port_sdmmc_read_fifo();
        if(count < words) {
            // The first byte received is in the low byte of each word: 0x44332211 is stored as 11
            // 22 33 44.
            for(int i = 0; i < 4; i++) out[4 * count + i] = (uint8_t)(w >> (8 * i));
        }
        count++;
    };
    const uint32_t stop = kDataErrorFlags | QuorPortSdmmcFlagDataEnd;
    for(;;) {
        uint32_t flags = quor_port_sdmmc_get_flags();
        // Tested before the FIFO level: once the data has ended, fewer than eight words may
        // remain, and the loop further down drains them one at a time.
        if(flags & stop) break;
        if(flags & QuorPortSdmmcFlagRxFifoHalfFull)
            for(int i = 0; i < 8; i++) take();
        if(deadline.expired()) {
            if(logs.scr) QUOR_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            // Called for its clean-up only; the time-out is reported in place of its return value.
            register_read_failed(0);
            return QuorHalSdErrorTimeout;
        }
    }
    uint32_t flags = quor_port_sdmmc_get_flags();
    QuorHalSdError result = QuorHalSdErrorNone;
    // Only one failure is reported when several flags are set: time-out first, then CRC, then
    // overrun.
    if(flags & QuorPortSdmmcFlagDataTimeout) {
        if(logs.scr) QUOR_LOG_E(TAG, "SDTIMEOUT");
        result = QuorHalSdErrorDataTimeout;
    } else if(flags & QuorPortSdmmcFlagDataCrcFail) {
        if(logs.scr) QUOR_LOG_E(TAG, "SDCRCFAIL");
        result = QuorHalSdErrorDataCrcFail;
    } else if(flags & QuorPortSdmmcFlagRxOverrun) {
        if(logs.scr) QUOR_LOG_E(TAG, "SDRXOVERR");
        result = QuorHalSdErrorRxOverrun;
    } else {
        while(!(quor_port_sdmmc_get_flags() & QuorPortSdmmcFlagRxFifoEmpty)) {
            take();
            if(deadline.expired()) {
                if(logs.scr) QUOR_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
                result = QuorHalSdErrorTimeout;
                break;
            }
        }
        // A transfer that ended without an error flag but delivered too few words counts as a
        // time-out, so callers do not parse a partly filled buffer.
        if(result == QuorHalSdErrorNone && count < words) result = QuorHalSdErrorDataTimeout;
    }
    quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_DATA_FLAGS);
    quor_port_sdmmc_clear_transfer_mark();
    return result;
}


// ---- card state ------------------------------------------------------------------

QuorHalSdError sdmmc_wait_for_transfer_state(uint64_t timeout_us) {
    // Polls CMD13 until the card reports the transfer state. The state is checked before the
    // deadline, so even a time-out of 0 gets one poll. A command error ends the wait at once.
    Deadline deadline(timeout_us);
    for(;;) {
        uint32_t e = cmd(13, rca_argument(), QuorPortSdmmcResponseR1);
        if(e) {
            QuorHalSdError err = translate_sd_error(e);
            QUOR_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)e);
            QUOR_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08x", (unsigned)err);
            return err;
        }
        // The card state sits in bits 12..9: a response of 0x900 gives 4, the transfer state.
        uint32_t state = (last_response() >> 9) & 0xF;
        if(state == SdCardStateTransfer) return QuorHalSdErrorNone;
        if(deadline.expired()) {
            QUOR_LOG_E(TAG, "sdmmc_get_card_state failed");
            return QuorHalSdErrorTimeout;
        }
    }
}

// ---- CSD, CID and card information ------------------------------------------

void sdmmc_parse_csd() {
    // Decodes csd_raw by the type already stored in the card information. For a high capacity MMC,
    // EXT_CSD must have been read as well, because the size comes from there.
    const uint32_t* r = sd_mmc.csd_raw;
    CardCSDInfo& c = sd_mmc.csd;
    QuorHalSdType type = sd_mmc.info.type;
    bool mmc = type == QuorHalSdTypeMMCLowCapacity || type == QuorHalSdTypeMMCHighCapacity;
    c = {};
    c.csd_struct = (uint8_t)get_bits(r, 127, 126);
    c.sys_spec_version = (uint8_t)get_bits(r, 125, 122);
    c.taac = (uint8_t)get_bits(r, 119, 112);
    c.nsac = (uint8_t)get_bits(r, 111, 104);
    c.max_bus_clk_frec = (uint8_t)get_bits(r, 103, 96);
    c.card_comd_classes = (uint16_t)get_bits(r, 95, 84);
    c.rd_block_len = (uint8_t)get_bits(r, 83, 80);
    c.part_block_read = (uint8_t)get_bits(r, 79, 79);
    c.wr_block_misalign = (uint8_t)get_bits(r, 78, 78);
    c.rd_block_misalign = (uint8_t)get_bits(r, 77, 77);
    c.dsr_impl = (uint8_t)get_bits(r, 76, 76);
    switch(type) {
    case QuorHalSdTypeSC:
    case QuorHalSdTypeMMCLowCapacity:
        c.device_size = get_bits(r, 73, 62);
        c.max_rd_current_vdd_min = (uint8_t)get_bits(r, 61, 59);
        c.max_rd_current_vdd_max = (uint8_t)get_bits(r, 58, 56);
        c.max_wr_current_vdd_min = (uint8_t)get_bits(r, 55, 53);
        c.max_wr_current_vdd_max = (uint8_t)get_bits(r, 52, 50);
        c.device_size_mul = (uint8_t)get_bits(r, 49, 47);
        break;
    case QuorHalSdTypeHCXC:
        c.device_size = get_bits(r, 69, 48);
        break;
    case QuorHalSdTypeMMCHighCapacity: {
        // The sector count is stored least significant byte first in bytes 212 to 215.
        const uint8_t* s = &sd_mmc.ext_csd_reg.bytes[kExtSecCount];
        c.device_size = (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
        c.max_rd_current_vdd_min = (uint8_t)get_bits(r, 61, 59);
        c.max_rd_current_vdd_max = (uint8_t)get_bits(r, 58, 56);
        c.max_wr_current_vdd_min = (uint8_t)get_bits(r, 55, 53);
        c.max_wr_current_vdd_max = (uint8_t)get_bits(r, 52, 50);
        c.device_size_mul = (uint8_t)get_bits(r, 49, 47);
        break;
    }
    default:
        QUOR_LOG_E(TAG, "Unknown SD/MMC type: %d", (int)type);
        break;
    }
    if(mmc) {
        // The two standards divide bits 46..32 differently: MMC has three 5-bit fields, SD a
        // single bit followed by two 7-bit fields.
        c.erase_gr_size = (uint8_t)get_bits(r, 46, 42);
        c.erase_gr_mul = (uint8_t)get_bits(r, 41, 37);
        c.wr_protect_gr_size = (uint8_t)get_bits(r, 36, 32);
    } else {
        c.erase_gr_size = (uint8_t)get_bits(r, 46, 46); // ERASE_BLK_EN
        c.erase_gr_mul = (uint8_t)get_bits(r, 45, 39); // SECTOR_SIZE
        c.wr_protect_gr_size = (uint8_t)get_bits(r, 38, 32);
    }
    c.wr_protect_gr_enable = (uint8_t)get_bits(r, 31, 31);
    c.man_defl_ecc = (uint8_t)get_bits(r, 30, 29);
    c.wr_speed_fact = (uint8_t)get_bits(r, 28, 26);
    c.max_wr_block_len = (uint8_t)get_bits(r, 25, 22);
    c.write_block_pa_partial = (uint8_t)get_bits(r, 21, 21);
    c.content_protect_appli = (uint8_t)get_bits(r, 16, 16);
    c.file_format_group = (uint8_t)get_bits(r, 15, 15);
    c.copy_flag = (uint8_t)get_bits(r, 14, 14);
    c.perm_wr_protect = (uint8_t)get_bits(r, 13, 13);
    c.temp_wr_protect = (uint8_t)get_bits(r, 12, 12);
    c.file_format = (uint8_t)get_bits(r, 11, 10);
    c.ecc = (uint8_t)get_bits(r, 9, 8);
    c.csd_crc = (uint8_t)get_bits(r, 7, 1);
}

// Turns the parsed CSD and the raw CID into the public card information, so sdmmc_parse_csd must
// run first. Capacity is stated in 512-byte blocks whatever block length the card itself reports.
void sdmmc_parse_info() {
    const CardCSDInfo& c = sd_mmc.csd;
    const uint32_t* cid = sd_mmc.cid;
    QuorHalSdInfo& info = sd_mmc.info;
    uint64_t blocks = 0;
    switch(info.type) {
    case QuorHalSdTypeSC:
    case QuorHalSdTypeMMCLowCapacity:
        // The size is (device_size + 1) x 2^(multiplier + 2) card blocks, then scaled to 512
        // bytes. Size 3839 with multiplier 7 gives 3840 x 512 = 1966080 blocks; a card block
        // length of 10 (1024 bytes) doubles that to 3932160.
        blocks = ((uint64_t)c.device_size + 1) << (c.device_size_mul + 2);
        blocks = c.rd_block_len >= 9 ? blocks << (c.rd_block_len - 9) : blocks >> (9 - c.rd_block_len);
        break;
    case QuorHalSdTypeHCXC:
        // The size code counts units of 512 KiB, that is 1024 blocks: 15159 gives 15160 x 1024 =
        // 15523840 blocks.
        blocks = ((uint64_t)c.device_size + 1) * 1024;
        break;
    case QuorHalSdTypeMMCHighCapacity:
        // EXT_CSD holds the count itself, so nothing is added.
        blocks = c.device_size;
        break;
    default:
        quor_crash("Unknown SD/MMC type");
    }
    // The largest 22-bit size code gives 2^32 blocks, which would wrap to 0 in 32 bits; it is held
    // at 0xFFFFFFFF instead.
    info.logical_block_count = (uint32_t)std::min<uint64_t>(blocks, 0xFFFFFFFFULL);
    info.logical_block_size = kBlockSize;

    info.manufacturer_id = (uint8_t)get_bits(cid, 127, 120);
    info.oem_id[0] = (char)get_bits(cid, 119, 112);
    info.oem_id[1] = (char)get_bits(cid, 111, 104);
    info.oem_id[2] = '\0';
    // Each character is 8 bits lower than the one before: the first is in bits 103..96, the fifth
    // in bits 71..64.
    for(unsigned i = 0; i < 5; i++) info.product_name[i] = (char)get_bits(cid, 103 - 8 * i, 96 - 8 * i);
    info.product_name[5] = '\0';
    if(info.type == QuorHalSdTypeMMCLowCapacity || info.type == QuorHalSdTypeMMCHighCapacity) {
        // The JEDEC CID: a six-character name, then revision, serial number
        // and a date whose year counts from 1997, or from 2013 for EXT_CSD
        // revisions above 4.
        info.product_revision_major = (uint8_t)get_bits(cid, 55, 52);
        info.product_revision_minor = (uint8_t)get_bits(cid, 51, 48);
        info.product_serial_number = get_bits(cid, 47, 16);
        info.manufacturing_month = (uint8_t)get_bits(cid, 15, 12);
        // A year field of 7 means 2020 with revision 5 or later and 2004 with an older one, so
        // EXT_CSD must have been read before this point.
        uint16_t base = sd_mmc.ext_csd_reg.bytes[kExtRev] > 4 ? 2013 : 1997;
        info.manufacturing_year = (uint16_t)(base + get_bits(cid, 11, 8));
    } else {
        info.product_revision_major = (uint8_t)get_bits(cid, 63, 60);
        info.product_revision_minor = (uint8_t)get_bits(cid, 59, 56);
        info.product_serial_number = get_bits(cid, 55, 24);
        info.manufacturing_month = (uint8_t)get_bits(cid, 11, 8);
        info.manufacturing_year = (uint16_t)(2000 + get_bits(cid, 19, 12));
    }
}

// ---- MMC ---------------------------------------------------------------------------

QuorHalSdError sdmmc_mmc_read_ext_csd(uint64_t deadline_us) {
    // The deadline starts before the command and covers the whole read. Besides initialisation, a
    // power class change calls this to refresh the stored copy.
    Deadline deadline(deadline_us);
    config_read(sizeof sd_mmc.ext_csd_reg.bytes);
    uint32_t e = cmd(8, rca_argument(), QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    if(e) return translate_sd_error(register_read_failed(e));
    alignas(4) uint8_t bytes[sizeof sd_mmc.ext_csd_reg.bytes];
    QuorHalSdError err = sdmmc_read_fifo(bytes, sizeof bytes / 4, deadline, {false});
    // The data goes through a local buffer, so a failed read leaves the last good register
    // contents in place.
    if(err == QuorHalSdErrorNone) std::memcpy(sd_mmc.ext_csd_reg.bytes, bytes, sizeof bytes);
    return err;
}

// CMD0 returns the device to idle, then CMD1 repeats until its power-up bit is set. Any command
// error returns at once, which sends quor_hal_sdmmc_init_card on to the SD protocol.
QuorHalSdError sdmmc_mmc_power_on() {
    uint32_t e = cmd(0, 0, QuorPortSdmmcResponseNone);
    if(e) return translate_sd_error(e);
    uint32_t ocr = 0;
    uint32_t tries = 0;
    for(; tries < kMaxTries; tries++) {
        e = cmd(1, kMmcOcrArgument, QuorPortSdmmcResponseR3);
        if(e) return translate_sd_error(e);
        ocr = last_response();
        if(ocr & kOcrPowerUpDone) break;
    }
    if(tries == kMaxTries) return QuorHalSdErrorInvalidVoltRange;
    // 0xC0 in the top byte means power-up finished (bit 31) and sector addressing (bit 30), with
    // the six bits below them clear.
    if((ocr >> 24) == 0xC0) {
        sd_mmc.info.type = QuorHalSdTypeMMCHighCapacity;
        QUOR_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sd_mmc.info.type = QuorHalSdTypeMMCLowCapacity;
        QUOR_LOG_D(TAG, "Found low capacity MMC");
    }
    return QuorHalSdErrorNone;
}

QuorHalSdError sdmmc_mmc_init_card() {
    // The order of commands follows the device's states: CMD2 and CMD3 identify and address it,
    // CMD9 is accepted only before selection, and CMD7 selects it. EXT_CSD is a data transfer, so
    // it has to wait until the device is selected.
    if(!quor_port_sdmmc_power_is_on()) return QuorHalSdErrorRequestNotApplicable;
    uint32_t e = cmd(2, 0, QuorPortSdmmcResponseR2);
    if(e) return translate_sd_error(e);
    read_r2(sd_mmc.cid);
    // The host assigns the relative address of an MMC device.
    e = cmd(3, 2U << 16, QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    sd_mmc.card_rca = 2;
    e = cmd(9, rca_argument(), QuorPortSdmmcResponseR2);
    if(e) return translate_sd_error(e);
    read_r2(sd_mmc.csd_raw);
    e = cmd(7, rca_argument(), QuorPortSdmmcResponseR1b);
    if(e) return translate_sd_error(e);
    e = cmd(13, rca_argument(), QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    QuorHalSdError err = sdmmc_mmc_read_ext_csd(kRegisterDeadlineUs);
    if(err) return err;
    // Runs after the EXT_CSD read because both parsers use that register, for the capacity and for
    // the manufacturing year.
    sdmmc_parse_csd();
    sdmmc_parse_info();
    e = cmd(13, rca_argument(), QuorPortSdmmcResponseR1);
    return translate_sd_error(e);
}

// After a CMD6: wait until the device is ready for data again and report
// its switch verdict as `switch_error`.
QuorHalSdError sdmmc_mmc_switch_poll(QuorHalSdError switch_error) {
    uint32_t status = 0;
    for(uint32_t i = 0; i < kMaxTries; i++) {
        uint32_t e = cmd(13, rca_argument(), QuorPortSdmmcResponseR1);
        if(e) return translate_sd_error(e);
        status = last_response();
        // The switch error bit is judged only once the device is ready again. Until then the loop
        // keeps asking, up to 65535 times.
        if(status & kR1ReadyForData) return status & kR1SwitchError ? switch_error : QuorHalSdErrorNone;
    }
    return QuorHalSdErrorTimeout;
}

// Matches the device's power class to the bus width and speed about to be used. A 1-bit bus needs
// no change.
QuorHalSdError sdmmc_mmc_update_power_class(uint8_t bus_width, MmcSpeed speed) {
    if(bus_width != 4 && bus_width != 8) return QuorHalSdErrorNone;
    const uint8_t* ext = sd_mmc.ext_csd_reg.bytes;
    uint8_t byte = speed == MmcSpeed::Ddr    ? ext[kExtPwrClDdr52]
                   : speed == MmcSpeed::High ? ext[kExtPwrCl52]
                                             : ext[kExtPwrCl26];
    // Each table byte holds the class for 8 bits in its upper half and for 4 bits in its lower
    // half: 0x21 means class 2 on 8 lines and class 1 on 4.
    uint8_t power_class = bus_width == 8 ? (uint8_t)(byte >> 4) : (uint8_t)(byte & 0xF);
    // The class in force already fits, so neither a switch nor a new EXT_CSD read is needed.
    if((ext[kExtPowerClassByte] & 0xF) == power_class) return QuorHalSdErrorNone;
    // A refused power class is no reason to stop: the re-read EXT_CSD tells
    // what the device now runs at.
    if(cmd(6, kExtCsdPowerClass | (uint32_t)power_class << 8, QuorPortSdmmcResponseR1b) == 0) {
        for(uint32_t i = 0; i < kMaxTries; i++) {
            if(cmd(13, rca_argument(), QuorPortSdmmcResponseR1)) break;
            if(last_response() & kR1ReadyForData) break;
        }
    }
    return sdmmc_mmc_read_ext_csd(kRegisterDeadlineUs);
}

// Raises the power class first, then switches the device to 4 lines, and only then the controller.
QuorHalSdError sdmmc_mmc_wide_bus_mode() {
    MmcSpeed speed = host.high_speed ? (host.ddr ? MmcSpeed::Ddr : MmcSpeed::High) : MmcSpeed::Default;
    QuorHalSdError err = sdmmc_mmc_update_power_class(4, speed);
    if(err) return err;
    uint32_t e = cmd(6, kExtCsdBusWidth4, QuorPortSdmmcResponseR1b);
    if(e) return translate_sd_error(e);
    err = sdmmc_mmc_switch_poll(QuorHalSdErrorGeneralUnknownErr);
    if(err) return err;
    // Done once the device has confirmed the switch. Changing the controller earlier would leave
    // the two sides using different widths.
    host_configure(host.init.power_save, 4, host.init.clock_div);
    return QuorHalSdErrorNone;
}

// Same order as for the bus width: power class, device timing, then the faster controller clock,
// so the device is not clocked above its old limit before it has agreed to the new one.
QuorHalSdError sdmmc_mmc_enable_high_speed() {
    if(host.high_speed) return QuorHalSdErrorNone;
    QuorHalSdError err = sdmmc_mmc_update_power_class(host.init.bus_width, MmcSpeed::High);
    if(err) return err;
    uint32_t e = cmd(6, kExtCsdHsTiming, QuorPortSdmmcResponseR1b);
    if(e) return translate_sd_error(e);
    err = sdmmc_mmc_switch_poll(QuorHalSdErrorUnsupportedFeature);
    if(err) return err;
    uint32_t k = host.kernel_clock;
    // Keeps the clock at or below 52 MHz: 100 MHz gives divider 1 and 50 MHz, 160 MHz gives 2 and
    // 40 MHz.
    uint16_t div = k > 52000000U ? (uint16_t)(k / 104000000U + 1) : 0;
    host_configure(true, host.init.bus_width, div);
    host.high_speed = true;
    return QuorHalSdErrorNone;
}

QuorHalSdError sdmmc_mmc_enable_ddr() {
    if(host.ddr) return QuorHalSdErrorNone;
    QuorHalSdError err = sdmmc_mmc_update_power_class(host.init.bus_width, MmcSpeed::Ddr);
    if(err) return err;
    // DDR is selected through the same EXT_CSD byte as the bus width, so the value must name the
    // current width again.
    uint32_t arg = host.init.bus_width == 8 ? kExtCsdBusWidthDdr8 : kExtCsdBusWidthDdr4;
    uint32_t e = cmd(6, arg, QuorPortSdmmcResponseR1b);
    if(e) return translate_sd_error(e);
    err = sdmmc_mmc_switch_poll(QuorHalSdErrorUnsupportedFeature);
    if(err) return err;
    // The controller changes its sampling only after the device has accepted; otherwise the next
    // data transfer would be read at the wrong edges.
    quor_port_sdmmc_set_ddr(true);
    host.ddr = true;
    return QuorHalSdErrorNone;
}

// Picks the fastest mode the device type byte offers: bit 2 for DDR, bit 1 for high speed alone.
// With neither bit set the device stays at its identification clock divider and only the final
// state check runs.
QuorHalSdError sdmmc_mmc_config_speed_bus_mode() {
    uint8_t type = sd_mmc.ext_csd_reg.bytes[kExtDeviceType];
    uint8_t width = host.init.bus_width;
    QuorHalSdError err = QuorHalSdErrorNone;
    if((width == 4 || width == 8) && (type & 0x04)) {
        err = sdmmc_mmc_enable_high_speed();
        // DDR comes after high speed and only with a divided clock: a divider of 0 keeps single
        // data rate.
        if(err == QuorHalSdErrorNone && host.init.clock_div != 0) err = sdmmc_mmc_enable_ddr();
    } else if(type & 0x02) {
        err = sdmmc_mmc_enable_high_speed();
    }
    if(err) return err;
    return sdmmc_wait_for_transfer_state(kRegisterDeadlineUs);
}

QuorHalSdError sdmmc_init_mmc(uint32_t k) {
    // With a clock of 0, the delay calculation in sdmmc_identification_clock would divide by zero.
    if(k == 0) return QuorHalSdErrorParam;
    // From here the order is fixed: slow clock, power-up, identification, block length, bus width,
    // speed. Each step relies on the state the previous one left, so the first failure ends the
    // attempt.
    sdmmc_identification_clock(k);
    QuorHalSdError err = sdmmc_mmc_power_on();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)err);
        QUOR_LOG_E(TAG, "sdmmc_init_mmc failed");
        return err;
    }
    err = sdmmc_mmc_init_card();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)err);
        QUOR_LOG_E(TAG, "sdmmc_init_mmc failed");
        return err;
    }
    uint32_t e = cmd(16, kBlockSize, QuorPortSdmmcResponseR1);
    if(e) {
        QUOR_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)e);
        QUOR_LOG_E(TAG, "sdmmc_init_mmc failed");
        return translate_sd_error(e);
    }
    err = sdmmc_mmc_wide_bus_mode();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return err;
    }
    err = sdmmc_mmc_config_speed_bus_mode();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return err;
    }
    return QuorHalSdErrorNone;
}

// ---- SD ------------------------------------------------------------------------------

QuorHalSdError sdmmc_power_on() {
    uint32_t e = cmd(0, 0, QuorPortSdmmcResponseNone);
    if(e) return translate_sd_error(e);
    // Only cards of version 2 or later answer CMD8, so a response time-out identifies an older
    // card. Any other error is a real failure.
    e = cmd(8, kSdIfCondArgument, QuorPortSdmmcResponseR7);
    if(e == QuorPortSdmmcErrorCmdRspTimeout) {
        QUOR_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sd_mmc.info.version = QuorHalSdVersion1;
        // CMD0 again clears the illegal-command mark CMD8 left behind.
        e = cmd(0, 0, QuorPortSdmmcResponseNone);
        if(e) return translate_sd_error(e);
    } else if(e) {
        QUOR_LOG_E(TAG, "Error sending CMD8");
        return translate_sd_error(e);
    } else {
        QUOR_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sd_mmc.info.version = QuorHalSdVersion2;
        // The address is 0 because the card has not been given one yet; the same holds for CMD55
        // in the loop below.
        if(cmd(55, 0, QuorPortSdmmcResponseR1)) return QuorHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t tries = 0;
    for(; tries < kMaxTries; tries++) {
        // CMD41 is an application command, so each attempt needs its own CMD55 directly before it.
        e = cmd(55, 0, QuorPortSdmmcResponseR1);
        if(e) return translate_sd_error(e);
        if(cmd(41, kSdOcrArgument, QuorPortSdmmcResponseR3)) return QuorHalSdErrorUnsupportedFeature;
        ocr = last_response();
        if(ocr & kOcrPowerUpDone) break;
    }
    if(tries == kMaxTries) return QuorHalSdErrorInvalidVoltRange;
    // The capacity bit means something only once the power-up bit is set, which the loop has
    // ensured.
    sd_mmc.info.type = (ocr & kOcrCapacity) ? QuorHalSdTypeHCXC : QuorHalSdTypeSC;
    return QuorHalSdErrorNone;
}

QuorHalSdError sdmmc_init_card() {
    if(!quor_port_sdmmc_power_is_on()) return QuorHalSdErrorRequestNotApplicable;
    uint32_t e = cmd(2, 0, QuorPortSdmmcResponseR2);
    if(e) return translate_sd_error(e);
    read_r2(sd_mmc.cid);
    // The card publishes its own address; zero means "ask again".
    Deadline deadline(kRegisterDeadlineUs);
    uint32_t rca = 0;
    for(;;) {
        e = cmd(3, 0, QuorPortSdmmcResponseR6);
        if(e) return translate_sd_error(e);
        rca = last_response() >> 16;
        if(rca) break;
        if(deadline.expired()) return QuorHalSdErrorTimeout;
    }
    sd_mmc.card_rca = rca;
    // The CSD can be read only while the card is not selected, so this must stay ahead of CMD7.
    e = cmd(9, rca_argument(), QuorPortSdmmcResponseR2);
    if(e) return translate_sd_error(e);
    read_r2(sd_mmc.csd_raw);
    // Nothing but the CSD and CID is needed for SD, so parsing can happen before the card is
    // selected, unlike for MMC.
    sdmmc_parse_csd();
    sdmmc_parse_info();
    e = cmd(7, rca_argument(), QuorPortSdmmcResponseR1b);
    return translate_sd_error(e);
}

void sdmmc_parse_sd_status(const uint8_t* b) {
    // Fields of several bytes arrive most significant byte first. For example, b[0] = 0x80 gives
    // bus width code 2, and b[10] = 0x90 gives allocation unit code 9.
    CardStatus& s = sd_mmc.status;
    s.data_bus_width = (uint8_t)(b[0] >> 6);
    s.secured_mode = (uint8_t)((b[0] >> 5) & 1);
    s.card_type = (uint16_t)(b[2] << 8 | b[3]);
    s.protected_area_size = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
    s.speed_class = b[8];
    s.performance_move = b[9];
    s.allocation_unit_size = (uint8_t)(b[10] >> 4);
    s.erase_size = (uint16_t)(b[11] << 8 | b[12]);
    s.erase_timeout = (uint8_t)(b[13] >> 2);
    s.erase_offset = (uint8_t)(b[13] & 3);
    s.uhs_speed_grade = (uint8_t)(b[14] >> 4);
    s.uhs_allocation_unit_size = (uint8_t)(b[14] & 0xF);
    s.video_speed_class = b[15];
}

QuorHalSdError sdmmc_send_status_command(uint8_t* status) {
    // Sets the block length to the 64 bytes of the status. It is left that way on every path, and
    // sd_mmc_get_card_status puts 512 back.
    uint32_t e = cmd(16, 64, QuorPortSdmmcResponseR1);
    if(e) {
        QUOR_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }
    e = cmd(55, rca_argument(), QuorPortSdmmcResponseR1);
    if(e) {
        QUOR_LOG_E(TAG, "SDMMC_CmdAppCommand failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }
    Deadline deadline(kRegisterDeadlineUs);
    // Arming the data path sends nothing to the card, so CMD55 is still the command directly
    // before CMD13, as an application command requires.
    config_read(64);
    e = cmd(13, 0, QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    if(e) {
        register_read_failed(e);
        QUOR_LOG_E(TAG, "SDMMC_CmdStatusRegister failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }
    return sdmmc_read_fifo(status, 16, deadline, {false});
}

QuorHalSdError sd_mmc_get_card_status() {
    // Looks at the answer to the previous command, so the caller must have just sent one with an
    // R1 response; sdmmc_init_sd sends CMD16 right before.
    if(last_response() & kR1CardIsLocked) return QuorHalSdErrorLockUnlockFailed;
    alignas(4) uint8_t status[64] = {};
    QuorHalSdError err = sdmmc_send_status_command(status);
    if(err)
        QUOR_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08x", (unsigned)err);
    else
        sdmmc_parse_sd_status(status);
    // Runs even if the status read failed, since the block length may already be 64. The first
    // error is the one reported.
    uint32_t e = cmd(16, kBlockSize, QuorPortSdmmcResponseR1);
    if(e) {
        QUOR_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)e);
        if(err == QuorHalSdErrorNone) err = translate_sd_error(e);
    }
    return err;
}

QuorHalSdError sdmmc_find_scr(uint64_t* scr) {
    // The register is 8 bytes long, so the block length changes here;
    // sdmmc_config_wide_bus_operation restores 512 afterwards.
    uint32_t e = cmd(16, 8, QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    e = cmd(55, rca_argument(), QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    Deadline deadline(kRegisterDeadlineUs);
    config_read(8);
    e = cmd(51, 0, QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    if(e) return translate_sd_error(register_read_failed(e));
    alignas(4) uint8_t bytes[8] = {};
    QuorHalSdError err = sdmmc_read_fifo(bytes, 2, deadline, {true});
    if(err) return err;
    // The card sends the register most significant byte first.
    uint64_t v = 0;
    // The first byte ends in bits 63..56. A register starting with bytes 02 35 gives 0x0235 after
    // a shift by 48, and its bit 2 says that 4 lines are supported.
    for(uint8_t b : bytes) v = v << 8 | b;
    *scr = v;
    return QuorHalSdErrorNone;
}

QuorHalSdError sdmmc_wide_bus_enable() {
    if(last_response() & kR1CardIsLocked) {
        QUOR_LOG_E(TAG, "SD Card unlock failed");
        return QuorHalSdErrorLockUnlockFailed;
    }
    uint64_t scr = 0;
    QuorHalSdError err = sdmmc_find_scr(&scr);
    if(err) return err;
    if(!((scr >> 48) & 0x4)) return QuorHalSdErrorRequestNotApplicable; // SD_BUS_WIDTHS: 4 bits
    uint32_t e = cmd(55, rca_argument(), QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    // After CMD55 this is the bus width command, with 2 meaning 4 lines. Without that prefix the
    // card would take CMD6 as a function switch.
    e = cmd(6, 2, QuorPortSdmmcResponseR1);
    return translate_sd_error(e);
}

// Function group 1 to high speed (CMD6 with its 64-byte status); the card
// may then run up to 50 MHz.
QuorHalSdError sdmmc_switch_high_speed() {
    Deadline deadline(kRegisterDeadlineUs);
    config_read(64);
    uint32_t e = cmd(6, kSdSwitchHighSpeed, QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    if(e) return translate_sd_error(register_read_failed(e));
    alignas(4) uint8_t status[64] = {};
    QuorHalSdError err = sdmmc_read_fifo(status, 16, deadline, {false});
    if(err) return err;
    // The low half of byte 16 names the function now active in group 1: 1 is high speed, anything
    // else means the card did not switch.
    return (status[16] & 0xF) == 1 ? QuorHalSdErrorNone : QuorHalSdErrorUnsupportedFeature;
}

QuorHalSdError sdmmc_config_wide_bus_operation() {
    // An error here is kept rather than returned at once, so that the block length is still put
    // back to 512 below.
    QuorHalSdError result = sdmmc_wide_bus_enable();
    if(result) QUOR_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08x", (unsigned)result);
    // The card clock stays within what the card's timing mode allows: the
    // default mode until a high-speed switch succeeds.
    uint32_t k = host.kernel_clock;
    host_configure(true, 4, sd_clock_divider(k, kSdDefaultSpeedMaxHz));
    // High speed is tried only on a card that took the wide bus, is not standard capacity, and
    // lists the switch command class. A refusal is logged and leaves the default clock in use.
    if(result == QuorHalSdErrorNone && sd_mmc.info.speed != QuorHalSdSpeedNormal &&
       (sd_mmc.csd.card_comd_classes & kCccSwitch)) {
        QuorHalSdError hs = sdmmc_switch_high_speed();
        if(hs == QuorHalSdErrorNone)
            host_configure(true, 4, sd_clock_divider(k, kSdHighSpeedMaxHz));
        else
            QUOR_LOG_W(TAG, "High speed switch failed with error 0x%08x, staying at default speed", (unsigned)hs);
    }
    // The SCR read set the block length to 8 bytes; block transfers need 512 again.
    uint32_t e = cmd(16, kBlockSize, QuorPortSdmmcResponseR1);
    if(e) return translate_sd_error(e);
    return result;
}

QuorHalSdError sdmmc_init_sd(uint32_t k) {
    // The divider and delay calculations need a non-zero clock.
    quor_check(k != 0);
    sdmmc_identification_clock(k);
    QuorHalSdError err = sdmmc_power_on();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)err);
        QUOR_LOG_E(TAG, "sdmmc_init_card failed");
        return err;
    }
    err = sdmmc_init_card();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)err);
        QUOR_LOG_E(TAG, "sdmmc_init_card failed");
        return err;
    }
    uint32_t e = cmd(16, kBlockSize, QuorPortSdmmcResponseR1);
    if(e) {
        QUOR_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)e);
        QUOR_LOG_E(TAG, "sdmmc_init_card failed");
        return translate_sd_error(e);
    }
    err = sd_mmc_get_card_status();
    if(err) {
        QUOR_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return err;
    }
    // Either UHS field being non-zero marks the card as ultra high speed. Standard capacity cards
    // are recorded as normal, which also keeps them from being asked to switch to high speed.
    if(sd_mmc.info.type == QuorHalSdTypeHCXC)
        sd_mmc.info.speed = (sd_mmc.status.uhs_speed_grade || sd_mmc.status.uhs_allocation_unit_size)
                                ? QuorHalSdSpeedUltraHigh
                                : QuorHalSdSpeedHigh;
    else
        sd_mmc.info.speed = QuorHalSdSpeedNormal;
    err = sdmmc_config_wide_bus_operation();
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return err;
    }
    // Block transfers assume the transfer state, so success is reported only once the card
    // confirms it.
    err = sdmmc_wait_for_transfer_state(kRegisterDeadlineUs);
    if(err) {
        QUOR_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return err;
    }
    return QuorHalSdErrorNone;
}

// ---- DMA transfers ---------------------------------------------------------------

void sdmmc_irq_handler(void* context) {
    // Ends each DMA transfer, in one of two ways. Data end stops the DMA, sends CMD12 after a
    // multi-block transfer and signals completion; an error flag records its cause, aborts and
    // signals the error event. Data end is looked at first, and error flags seen with it are not
    // examined.
    SdMmcDmaContext* dma = static_cast<SdMmcDmaContext*>(context);
    uint32_t flags = quor_port_sdmmc_get_flags();
    if(flags & QuorPortSdmmcFlagDataEnd) {
        quor_port_sdmmc_clear_flags(QuorPortSdmmcFlagDataEnd);
        quor_port_sdmmc_irq_disable(QUOR_PORT_SDMMC_DATA_INTERRUPTS);
        quor_port_sdmmc_clear_transfer_mark();
        if(dma->state & SdMmcDmaStateEnabled) {
            quor_port_sdmmc_data_reset();
            quor_port_sdmmc_dma_stop();
            // A multi-block command runs until CMD12, so the card would otherwise stay in its
            // sending or receiving state.
            if(dma->state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) {
                uint32_t e = cmd(12, 0, QuorPortSdmmcResponseR1b);
                if(e) {
                    dma->hal_error |= e;
                    // The completion event follows as well; sdmmc_transfer tests for the error
                    // event first, so the failure is not taken for success.
                    quor_hal_sdmmc_event_set(SdMmcDmaEventError);
                }
            }
            // Cleared before the event is set, so the woken caller finds the context idle and can
            // start the next part.
            dma->state = 0;
            quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_DATA_FLAGS);
            quor_hal_sdmmc_event_set(SdMmcDmaEventComplete);
        }
        return;
    }
    if(flags & kDataErrorFlags) {
        if(flags & QuorPortSdmmcFlagDataCrcFail) dma->hal_error |= QuorPortSdmmcErrorDataCrcFail;
        if(flags & QuorPortSdmmcFlagDataTimeout) dma->hal_error |= QuorPortSdmmcErrorDataTimeout;
        if(flags & QuorPortSdmmcFlagRxOverrun) dma->hal_error |= QuorPortSdmmcErrorRxOverrun;
        if(flags & QuorPortSdmmcFlagTxUnderrun) dma->hal_error |= QuorPortSdmmcErrorTxUnderrun;
        quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_DATA_FLAGS);
        quor_port_sdmmc_fifo_reset();
        // The card may still be in the middle of the data, so it is told to stop. A failure of
        // that command joins the recorded bits: a data CRC error (bit 1) plus a response time-out
        // (bit 2) is 0x6, which then translates to "other".
        dma->hal_error |= cmd(12, 0, QuorPortSdmmcResponseR1b, QuorPortSdmmcCommandStop);
        quor_port_sdmmc_clear_flags(QuorPortSdmmcFlagDataAbort);
        if((dma->state & SdMmcDmaStateEnabled) && dma->hal_error) {
            quor_port_sdmmc_dma_stop();
            dma->state = 0;
            quor_hal_sdmmc_event_set(SdMmcDmaEventError);
        }
    }
}

void config_dma(uint32_t blocks, bool to_card) {
    // The length must fit the 25-bit register, which holds as long as blocks does not exceed
    // kMaxDmaBlocks.
    QuorPortSdmmcData data = {kDataTimeoutClocks, blocks * kBlockSize, kBlockSize, to_card};
    quor_port_sdmmc_config_data(&data);
}

// Block 100 is sent as 100 to a high capacity card and as byte address 51200 to the others.
uint32_t card_address(uint32_t block) { return high_capacity() ? block : block * kBlockSize; }

// Only starts the read; the result arrives as an event from the interrupt handler. The buffer must
// stay valid until then. If the command fails, the caller stops the DMA that is already armed.
QuorHalSdError sdmmc_read_blocks_dma(uint8_t* data, uint32_t block, uint32_t count) {
    quor_check(((uintptr_t)data & 3) == 0, "sdmmc_read_blocks_dma: data pointer is not aligned");
    dma_context.rx_buffer = data;
    dma_context.rx_size = count * kBlockSize;
    config_dma(count, false);
    // Data path and DMA are ready before the command goes out, because the card may start sending
    // soon after it.
    quor_port_sdmmc_dma_start(data);
    uint32_t e;
    if(count == 1) {
        dma_context.state = SdMmcDmaStateEnabled | SdMmcDmaStateRxSingle;
        e = cmd(17, card_address(block), QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    } else {
        dma_context.state = SdMmcDmaStateEnabled | SdMmcDmaStateRxMulti;
        e = cmd(18, card_address(block), QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    }
    if(e) {
        quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
        QUOR_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }
    // Enabled only once the command is accepted, so a refused command is reported by the return
    // value alone and not by an event too.
    quor_port_sdmmc_irq_enable(QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataCrcFail |
                               QuorPortSdmmcFlagDataTimeout | QuorPortSdmmcFlagRxOverrun);
    return QuorHalSdErrorNone;
}

// Mirrors the read: it arms the data path and DMA, sends the command, then enables interrupts.
// Here an underrun rather than an overrun is the FIFO error watched for.
QuorHalSdError sdmmc_write_blocks_dma(const uint8_t* data, uint32_t block, uint32_t count) {
    quor_check(((uintptr_t)data & 3) == 0, "sdmmc_write_blocks_dma: data pointer is not aligned");
    dma_context.tx_buffer = data;
    dma_context.tx_size = count * kBlockSize;
    config_dma(count, true);
    quor_port_sdmmc_dma_start(const_cast<uint8_t*>(data));
    uint32_t e;
    if(count == 1) {
        dma_context.state = SdMmcDmaStateEnabled | SdMmcDmaStateTxSingle;
        e = cmd(24, card_address(block), QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    } else {
        dma_context.state = SdMmcDmaStateEnabled | SdMmcDmaStateTxMulti;
        e = cmd(25, card_address(block), QuorPortSdmmcResponseR1, QuorPortSdmmcCommandTransfer);
    }
    if(e) {
        quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
        QUOR_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)e);
        return translate_sd_error(e);
    }
    quor_port_sdmmc_irq_enable(QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataCrcFail |
                               QuorPortSdmmcFlagDataTimeout | QuorPortSdmmcFlagTxUnderrun);
    return QuorHalSdErrorNone;
}

// Runs a request as a series of DMA parts, waiting for each to finish and for the card to return
// to the transfer state. The time-out applies to each wait, not to the whole request. Any failure
// stops the hardware and marks the card as gone.
QuorHalSdError sdmmc_transfer(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms, bool write) {
    if(count == 0) return QuorHalSdErrorNone;
    // In 64 bits: a request near the top of the address space must not wrap
    // into range.
    if((uint64_t)address + count > sd_mmc.info.logical_block_count) {
        QUOR_LOG_E(TAG, "Address out of range");
        return QuorHalSdErrorParam;
    }
    // Interrupts and old flags are cleared before the handler is installed, so leftovers of an
    // earlier operation cannot be taken for this one.
    quor_port_sdmmc_irq_disable(QUOR_PORT_SDMMC_DATA_INTERRUPTS);
    quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
    quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, sdmmc_irq_handler, &dma_context);

    uint64_t timeout_us = (uint64_t)timeout_ms * 1000U;
    // Capped at one below the largest 32-bit value, so 0xFFFFFFFF is never passed on as a
    // time-out.
    uint32_t event_timeout = (uint32_t)std::min<size_t>(timeout_ms, 0xFFFFFFFEU);
    QuorHalSdError result = QuorHalSdErrorNone;
    while(count) {
        bool aligned = ((uintptr_t)buffer & 3) == 0;
        // An aligned request for 70000 blocks runs as 65535 and then 4465. An unaligned one goes
        // block by block through the bounce buffer; moving on by 512 bytes keeps the alignment the
        // same throughout.
        uint32_t chunk = aligned ? std::min(count, kMaxDmaBlocks) : 1;
        uint8_t* data = aligned ? buffer : bounce_buffer;
        if(!aligned && write) std::memcpy(bounce_buffer, buffer, kBlockSize);
        // Must come before the part is started: an event left from an earlier, abandoned part
        // would otherwise end the wait below at once.
        quor_hal_sdmmc_event_clear(SdMmcDmaEventComplete | SdMmcDmaEventError);
        dma_context.hal_error = 0;

        result = write ? sdmmc_write_blocks_dma(data, address, chunk) : sdmmc_read_blocks_dma(data, address, chunk);
        if(result) {
            QUOR_LOG_E(TAG,
                       write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                             : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                       (unsigned long)chunk, (unsigned long)address);
            break;
        }
        uint32_t events = quor_hal_sdmmc_event_wait(SdMmcDmaEventComplete | SdMmcDmaEventError, event_timeout);
        // Any answer of the flag layer with its error bit is "no event" (a
        // zero time-out answers the resource code, not the time-out code).
        if(events & QuorFlagError) {
            QUOR_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)chunk,
                       (unsigned long)address);
            result = QuorHalSdErrorTimeout;
            break;
        }
        // Checked before success is assumed, because completion and error can both be set when
        // CMD12 fails after the data.
        if(events & SdMmcDmaEventError) {
            QUOR_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                       (unsigned long)dma_context.hal_error, (unsigned long)chunk, (unsigned long)address);
            result = translate_sd_error(dma_context.hal_error);
            break;
        }
        QuorHalSdError state = sdmmc_wait_for_transfer_state(timeout_us);
        if(state) {
            if(write) {
                // The card reports a failed programming (or never finishes it)
                // only here; the data is not known to be stored.
                QUOR_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                           (unsigned long)chunk, (unsigned long)address);
                result = state;
                break;
            }
            // For a read the data has already arrived without a data error, so this is only logged
            // and the loop goes on.
            QUOR_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx: %u",
                       (unsigned long)chunk, (unsigned long)address, (unsigned)state);
        }
        // The block reaches the caller's buffer only after it has arrived in full.
        if(!aligned && !write) std::memcpy(buffer, bounce_buffer, kBlockSize);
        buffer += (size_t)chunk * kBlockSize;
        address += chunk;
        count -= chunk;
    }
    if(result == QuorHalSdErrorNone) {
        quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, nullptr, nullptr);
        return QuorHalSdErrorNone;
    }
    // Interrupts go off first, so the handler cannot run while the data path and DMA are being
    // taken down. The handler is removed last.
    quor_port_sdmmc_irq_disable(QUOR_PORT_SDMMC_DATA_INTERRUPTS);
    quor_port_sdmmc_clear_flags(QUOR_PORT_SDMMC_STATIC_FLAGS);
    // Stop the data path and the DMA as well: a late block must not land in
    // a buffer the caller has taken back.
    quor_port_sdmmc_dma_stop();
    quor_port_sdmmc_data_reset();
    dma_context.state = 0;
    quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, nullptr, nullptr);
    // Stays false until quor_hal_sdmmc_init_card succeeds again.
    sd_mmc.card_alive = false;
    return result;
}

} // namespace

extern "C" {

// Must run before any card operation. With an RTOS it allocates the event flag that waiting
// callers block on; without one the pointer stays null and waits poll. It does not touch the card
// or the controller.
void quor_hal_sdmmc_init(bool have_rtos) {
    dma_context.rx_buffer = nullptr;
    dma_context.tx_buffer = nullptr;
    dma_context.rx_size = dma_context.tx_size = 0;
    dma_context.state = 0;
    dma_context.hal_error = 0;
    dma_context.event_flags.store(0);
    dma_context.event = have_rtos ? quor_event_flag_alloc() : nullptr;
    sd_mmc.card_alive = false;
    QUOR_LOG_I(TAG, "Init OK");
}

QuorHalSdError quor_hal_sdmmc_init_card(void) {
    // Cleared first, so a failed attempt cannot leave an earlier card marked as present.
    sd_mmc.card_alive = false;
    const GpioPin* pins[] = {&gpio_sdmmc_d0, &gpio_sdmmc_d1, &gpio_sdmmc_d2,
                             &gpio_sdmmc_d3, &gpio_sdmmc_ck, &gpio_sdmmc_cmd};
    for(const GpioPin* pin : pins)
        quor_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12);
    quor_port_sdmmc_kernel_clock_select();
    quor_hal_bus_enable(QuorHalBusSDMMC1);
    // No switchable supply: give it time to settle.
    quor_delay_ms(135);
    uint32_t k = quor_hal_clock_get_freq(QuorHalClockHwSdMmc12);
    host.kernel_clock = k;

    sd_mmc.info = {};
    host_reset_modes();
    QuorHalSdError err = sdmmc_init_mmc(k);
    if(err) {
        QUOR_LOG_I(TAG, "MMC init failed, trying SD card");
        // The failed MMC attempt may have stored a card type or switched the speed mode, and the
        // SD attempt must not inherit either.
        sd_mmc.info = {};
        host_reset_modes();
        err = sdmmc_init_sd(k);
        if(err) QUOR_LOG_E(TAG, "SD card init failed");
    }
    if(err == QuorHalSdErrorNone) sd_mmc.card_alive = true;
    return err;
}

// The address and count are in 512-byte blocks, not bytes. The call blocks until the data has
// arrived, and an unaligned buffer works but moves one block per command.
QuorHalSdError quor_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return sdmmc_transfer(buffer, address, count, timeout_ms, false);
}

QuorHalSdError quor_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                           size_t timeout_ms) {
    // The write path only reads the buffer.
    return sdmmc_transfer(const_cast<uint8_t*>(buffer), address, count, timeout_ms, true);
}

QuorHalSdError quor_hal_sdmmc_get_card_info(QuorHalSdInfo* info) {
    quor_check(info);
    if(!sd_mmc.card_alive) return QuorHalSdErrorCardAbsent;
    *info = sd_mmc.info;
    return QuorHalSdErrorNone;
}

bool quor_hal_sd_alive(void) { return sd_mmc.card_alive; }

// Called from the interrupt handler. Without an RTOS the bits are merged atomically, since the
// waiter may be clearing others at the same time.
void quor_hal_sdmmc_event_set(uint32_t flags) {
    if(dma_context.event)
        quor_event_flag_set(dma_context.event, flags);
    else
        dma_context.event_flags.fetch_or(flags);
}

void quor_hal_sdmmc_event_clear(uint32_t flags) {
    if(dma_context.event)
        quor_event_flag_clear(dma_context.event, flags);
    else
        dma_context.event_flags.fetch_and(~flags);
}

// Returns the bits that arrived, or a value with the flag layer's error bit on time-out, which
// sdmmc_transfer tests first. Without an RTOS this is a busy wait.
uint32_t quor_hal_sdmmc_event_wait(uint32_t flags, uint32_t timeout_ms) {
    if(dma_context.event) return quor_event_flag_wait(dma_context.event, flags, QuorFlagWaitAny, timeout_ms);
    Deadline deadline((uint64_t)timeout_ms * 1000U);
    for(;;) {
        uint32_t got = dma_context.event_flags.load() & flags;
        if(got) {
            // Takes back only the bits being returned, so an event that arrives between the load
            // and this line is kept for the next wait.
            dma_context.event_flags.fetch_and(~got);
            return got;
        }
        if(deadline.expired()) return QuorFlagErrorTimeout;
    }
}
}
