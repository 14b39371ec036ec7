// The front matrix's LED driver chain: nine constant-current drivers with
// internal PWM, fed by OCTOSPI1 in dual-line mode (line 0 serial data,
// line 1 latch enable, clock the data clock). A 16-bit word takes four
// bytes on the wire; the latch line high during the last n clock cycles of
// a word carries command n.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void (*FrontDisplayCallback)(void* context);

// Latch cycles at the end of a word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Configuration registers, fields from bit 0 upward.
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5; // scan lines - 1
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8; // current gain
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

#define FRONT_DISPLAY_PIXELS 1152
#define FRONT_DISPLAY_STREAM_SIZE 13824 // 1152 pixels x 3 words x 4 bytes

// Both false when the chain's transfers do not end (a transfer error, or
// no end in far more than their time); deinit undoes either.
bool front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
bool front_display_driver_start(void);
// Encodes the frame and arms its transfer; it starts at the next scan
// synchronisation point. Completion calls the update callback (from the
// transfer-complete interrupt) once the start-up frames are through.
void front_display_driver_send_frame(const uint8_t* frame_buf);
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);

// Called by the row scan at the synchronisation point (interrupt context):
// vertical sync while the start-up frames go out, then the frame's DMA.
void front_display_driver_sync(void);

// ---- encoding, also for tests and measurements ----------------------------------
void led_driver_build_gamma_lut(uint16_t lut[256], uint8_t brightness);
void led_driver_build_index_lut(uint16_t lut[FRONT_DISPLAY_PIXELS]);
// One 16-bit word with `cmd` latch cycles at its end, into 4 bytes.
void led_driver_encode_cmd_16(uint16_t word, uint8_t cmd, uint8_t out[4]);
// A 72 x 16 RGB888 frame into the stream (FRONT_DISPLAY_STREAM_SIZE bytes).
void led_driver_encode_buffer(const uint16_t gamma_lut[256], const uint16_t index_lut[FRONT_DISPLAY_PIXELS],
                              const uint8_t* frame, uint8_t* out);
// A register write as its 40-byte transfer.
// The stream of an all-black frame, as led_driver_encode_buffer makes it,
// without a frame to read.
void led_driver_encode_black(uint8_t* out);
void led_driver_encode_reg(uint8_t cmd, const uint16_t data[3], uint8_t out[40]);
}
