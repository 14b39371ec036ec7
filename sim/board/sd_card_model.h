// SD card / eMMC device model: the card side of the SD/MMC bus.
//
// The card answers commands as an eMMC device (CMD1 path, EXT_CSD, CMD6
// switches) or as an SD card (version 1 without CMD8, version 2 standard or
// high capacity, ACMD41, SD status, SCR, CMD6 high speed), keeps the card
// state machine of the standards and stores 512-byte blocks in an image
// file: block N at offset N * 512, the raw card as the standard tools see
// it. New images are sparse, so a large card costs only what is written.
//
// All command behaviour sits in one table (sd_card_model.cc): which card
// kinds know a command, in which states it is legal, its response and its
// handler. The host controller (targets/host/hal/port_sdmmc.cc) asks the
// card for bus times: commands and blocks at the configured clock and width
// plus the card's own access and programming times.
//
// Faults are plain methods: commands that go unanswered or come back with a
// bad CRC, data CRC errors, stalls and programming failures at a block, a
// card that dies, and power lost in the middle of a block write (the block
// torn: part new, part old).
#pragma once

#include "fault.h"

#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

enum class SdCardKind : uint8_t {
    Emmc, // sector addressing above 2 GB, byte addressing up to 2 GB
    SdV1, // standard capacity, does not know CMD8
    SdV2Sc, // standard capacity, answers CMD8
    SdV2Hc, // high or extended capacity
};

// Card states as the standards number them in CURRENT_STATE.
enum class SdCardState : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4,
    Data = 5,
    Receive = 6,
    Programming = 7,
    Disconnect = 8,
    Inactive = 15, // never reported: the card stops answering
};

struct SdCardConfig {
    SdCardKind kind = SdCardKind::SdV2Hc;
    // Capacity in 512-byte blocks; 0 takes the image file's size. Rounded
    // down to what the card's CSD can announce.
    uint64_t blocks = 0;

    // Identity (CID). SD names have five characters, eMMC names six.
    uint8_t manufacturer_id = 0x1B;
    char oem_id[3] = "VT";
    char product_name[7] = "VCARD";
    uint8_t revision = 0x21; // major and minor nibble
    uint32_t serial = 0x0BADC0DE;
    uint8_t month = 7;
    uint16_t year = 2024;

    // SD: SD status and SCR contents.
    uint8_t speed_class = 4; // class 10
    uint8_t au_size = 9; // 4 MB
    uint8_t uhs_speed_grade = 0;
    uint8_t uhs_au_size = 0;
    bool wide_bus = true; // SCR announces the 4-bit bus
    bool high_speed = true; // CMD6 function group 1 offers high speed
    bool locked = false; // CARD_IS_LOCKED

    // eMMC: EXT_CSD bytes.
    uint8_t ext_csd_rev = 8;
    uint8_t device_type = 0x07; // 26 MHz, 52 MHz, DDR 52 MHz
    uint8_t pwr_cl_52_195 = 0;
    uint8_t pwr_cl_26_195 = 0;
    uint8_t pwr_cl_ddr_52_195 = 0;

    // The card's own times.
    uint32_t power_up_us = 1000; // until ACMD41 / CMD1 report ready
    uint32_t read_access_us = 80; // command to first data block
    uint32_t program_us = 25; // busy after each written block
    uint32_t switch_us = 200; // eMMC CMD6 busy
    // Data is garbled (CRC errors) above the clock the card's current
    // timing mode allows.
    bool strict_clock = true;

    static SdCardConfig sd_v1(uint64_t blocks);
    static SdCardConfig sd_v2_sc(uint64_t blocks);
    static SdCardConfig sd_v2_hc(uint64_t blocks);
    static SdCardConfig emmc(uint64_t blocks);
};

enum class SdCommandFault : uint8_t {
    NoResponse, // the command never reaches the card
    CrcError, // the card acts on it; its response arrives with a bad CRC
};

enum class SdDataFault : uint8_t {
    CrcError, // the block arrives (or is taken) with a bad CRC
    Stall, // the card stops sending or stays busy (for stall_us, 0: for ever)
    ProgramError, // the card takes the block but fails to program it
    Die, // the card dies when it reaches the block
};

// How the controller sees one command.
struct SdCardResponse {
    bool answered = false;
    bool crc_error = false;
    bool long_response = false;
    uint32_t words[4] = {}; // R2: words[0] holds bits 127..96
};

struct SdCommandRecord {
    uint8_t index;
    bool app; // follows CMD55
    uint32_t argument;
    bool answered;
};

class SdCardModel {
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint64_t kNever = UINT64_MAX;

    // Attaches a card over an image file (created sparse at the card's size
    // if missing or empty). Empty string on success, else what went wrong.
    std::string insert(const SdCardConfig& config, const std::string& image_path);
    void eject();
    bool inserted() const;
    // A sparse file of `bytes` bytes, for a fresh card.
    static std::string create_image(const std::string& path, uint64_t bytes);

    // ---- bus side (the host controller) -----------------------------------
    // The card clock, bus width and double data rate the controller drives.
    void set_bus(uint32_t clock_hz, uint8_t width, bool ddr);
    SdCardResponse command(uint8_t index, uint32_t argument);
    // CPU cycles the command and its response (or the wait for one) take on
    // the bus; a command without response only its own token.
    uint64_t command_cycles(bool answered, bool long_response, bool expects_response = true) const;
    // Data the card sends or takes in the current Data / Receive state:
    // cycles until the next block of `size` bytes has crossed the bus (card
    // latency included), kNever when it never will.
    uint64_t data_delay(uint32_t size);
    // Card to host: the block that has arrived; false when its CRC is bad.
    bool read_block(uint8_t* out, uint32_t size);
    // Host to card: one block; false when the card answers a CRC error.
    // `busy_cycles` is how long the card then holds D0 low (kNever: for ever).
    bool write_block(const uint8_t* in, uint32_t size, uint64_t* busy_cycles);

    // ---- runs of plain blocks -------------------------------------------------
    // The controller may move a run of plain blocks in one device event,
    // calling read_block / write_block and data_delay for each block as the
    // bus would, with set_block_time giving the block's own time. A plain
    // block is one with nothing that must happen at its own time: no data
    // fault, below the card's end, on a live card and a bus that carries
    // data intact, in the direction the card is moving data (`write`: host
    // to card). Of the blocks from the one data_delay took last (that one
    // included), how many are plain, at most `max`.
    uint64_t plain_blocks(uint64_t max, bool write) const;
    // What data_delay gives for a plain block after the first of its command,
    // and the busy time write_block gives one.
    uint64_t plain_delay(uint32_t size) const;
    uint64_t plain_busy() const;
    // Bus time of one block at the bus as it is set now, without the card's
    // access or programming time.
    uint64_t block_cycles(uint32_t size, bool write) const;
    // The time the card sees for the block it handles next (0: the kernel's).
    void set_block_time(uint64_t cycles);
    // The next `count` blocks go through memory: one read of the image
    // ahead, and the blocks written reach it in one write at end_run().
    void begin_run(uint64_t count, bool write);
    void end_run();

    // ---- faults -------------------------------------------------------------
    // The table of --fault names, over the calls below.
    static std::span<const FaultSpec> faults();
    // The layout of older cards: the data partition first, the backup
    // second. Edits the image file; empty string on success.
    static std::string swap_partition_entries(const std::string& path);
    // `times` occurrences of the command (UINT32_MAX: all), ACMDs with app.
    void fail_command(uint8_t index, SdCommandFault fault, uint32_t times = UINT32_MAX, bool app = false);
    // At card block `block` (the first `times` transfers that reach it).
    void fail_data_at(uint64_t block, SdDataFault fault, uint32_t times = 1, uint32_t stall_us = 0);
    void clear_faults();
    void die();
    void revive();
    // Power goes while the `n`-th block write from now (1: the next) is
    // programmed: its first `torn_bytes` bytes are new, the rest keep what
    // the block held, nothing after it reaches the card, the card stops
    // answering and the simulated run stops as after a reset. Counted per
    // block, however many blocks one transfer carries. n = 0 clears it.
    void lose_power_at_write(uint64_t n, uint32_t torn_bytes);
    bool power_lost() const;
    // The `n`-th block write from now (1: the next) comes back once with a
    // CRC error and is not stored; n = 0 clears it.
    void fail_write(uint64_t n);

    // ---- inspection ---------------------------------------------------------
    SdCardState state();
    uint64_t capacity_blocks() const;
    const SdCardConfig& config() const { return config_; }
    uint8_t bus_width() const; // what the card was told: 1, 4 or 8
    bool high_speed_mode() const; // SD CMD6 or eMMC HS_TIMING
    bool ddr() const; // eMMC dual data rate bus
    uint8_t ext_csd(uint32_t index) const;
    uint32_t clock_hz() const; // as the controller drives it now
    // Commands or blocks sent faster than the card's mode allows.
    uint64_t clock_violations() const;
    // The most recent commands (at most kLogLimit) since the log was cleared.
    static constexpr size_t kLogLimit = 100000;
    std::vector<SdCommandRecord> command_log() const;
    void clear_command_log();
    // Commands with this index sent since the log was cleared.
    size_t count_commands(uint8_t index, bool app = false) const;
    uint64_t blocks_read() const;
    uint64_t blocks_written() const;
    uint64_t commands_sent() const; // every command since the log was cleared

    // ---- a hostile card -----------------------------------------------------
    // See every answer before the controller does and may change it: the
    // response to each command, and each register the card sends on the
    // data lines (SCR, SD status, switch status, EXT_CSD). They run under
    // the model's lock and must not call back into it.
    std::function<void(uint8_t index, bool app, SdCardResponse& response)> response_filter;
    std::function<void(uint8_t index, std::vector<uint8_t>& data)> register_filter;

    struct Op;

private:
    struct CommandFaultEntry {
        uint8_t index;
        bool app;
        SdCommandFault fault;
        uint32_t times;
    };
    struct DataFaultEntry {
        uint64_t block;
        SdDataFault fault;
        uint32_t times;
        uint32_t stall_us;
    };
    enum class DataSource : uint8_t { None, Blocks, Register };

    bool is_sd() const { return config_.kind != SdCardKind::Emmc; }
    bool sector_addressing() const;
    bool ddr_mode() const;
    SdCardState current_state_locked();
    uint32_t status_word(SdCardState state_at_command) const;
    void build_registers();
    void reset_to_idle();
    bool bus_data_ok();
    uint32_t max_data_clock() const;
    uint64_t card_clocks_to_cycles(uint64_t clocks) const;
    uint64_t data_clocks(uint32_t size) const;
    bool take_data_fault(uint64_t block);
    uint64_t block_address(uint32_t arg);
    bool block_io(uint64_t block, uint8_t* data, bool write);
    uint64_t now_locked() const;
    bool flush_run_locked();
    // Every block written to the card goes through here: it counts the
    // write and tears it when the power goes.
    bool store_block(uint64_t block, uint8_t* data);
    void start_register_read(const uint8_t* data, uint32_t size);

    // The command table and its handlers.
    static const Op kOps[];
    static const Op* find_op(uint8_t index, bool app, uint8_t kind_bit);

    // Command handlers (the table in sd_card_model.cc names them).
    void op_go_idle(uint32_t arg);
    void op_mmc_op_cond(uint32_t arg);
    void op_all_send_cid(uint32_t arg);
    void op_relative_addr(uint32_t arg);
    void op_switch(uint32_t arg);
    void op_select(uint32_t arg);
    void op_if_cond_or_ext_csd(uint32_t arg);
    void op_send_csd(uint32_t arg);
    void op_send_cid(uint32_t arg);
    void op_stop(uint32_t arg);
    void op_status(uint32_t arg);
    void op_inactive(uint32_t arg);
    void op_block_len(uint32_t arg);
    void op_read(uint32_t arg);
    void op_write(uint32_t arg);
    void op_app_cmd(uint32_t arg);
    void op_bus_width(uint32_t arg);
    void op_sd_status(uint32_t arg);
    void op_sd_op_cond(uint32_t arg);
    void op_send_scr(uint32_t arg);

    mutable std::mutex mu_;
    SdCardConfig config_;
    int fd_ = -1;
    std::string path_;
    uint64_t capacity_ = 0;
    std::array<uint32_t, 4> cid_{};
    std::array<uint32_t, 4> csd_{};
    std::array<uint8_t, 512> ext_csd_{};

    // Protocol state.
    SdCardState state_ = SdCardState::Idle;
    uint16_t rca_ = 0;
    uint16_t next_rca_ = 0x4567;
    bool app_pending_ = false;
    uint32_t pending_errors_ = 0; // reported with the next response
    uint32_t response_errors_ = 0; // errors of the command being answered
    bool switch_error_ = false;
    uint32_t block_len_ = 512;
    uint8_t card_bus_width_ = 1;
    bool sd_high_speed_ = false;
    bool init_started_ = false;
    uint64_t ready_at_ = 0;
    uint64_t busy_until_ = 0;
    SdCardState after_busy_ = SdCardState::Transfer;
    bool dead_ = false;
    bool hcs_seen_ = false;
    bool if_cond_seen_ = false;

    // The command being handled: what its handler decided.
    uint8_t current_index_ = 0;
    uint32_t reply_ = 0;
    const std::array<uint32_t, 4>* reply_long_ = nullptr;
    bool silent_ = false;
    bool illegal_ = false;

    // Current data transfer.
    DataSource source_ = DataSource::None;
    bool multi_ = false;
    bool first_block_ = true;
    uint64_t cursor_ = 0; // next card block
    bool overrun_ = false; // a multi-block read ran past the end
    std::vector<uint8_t> register_data_;
    bool active_fault_ = false; // a data fault hit the block in flight
    SdDataFault active_kind_ = SdDataFault::CrcError;
    uint32_t active_stall_us_ = 0;

    // Bus.
    uint32_t clock_hz_ = 400000;
    uint8_t host_width_ = 1;
    bool host_ddr_ = false;
    uint64_t clock_violations_ = 0;

    std::vector<CommandFaultEntry> command_faults_;
    std::vector<DataFaultEntry> data_faults_;
    std::deque<SdCommandRecord> log_;
    std::array<std::array<uint64_t, 64>, 2> command_counts_{};
    uint64_t blocks_read_ = 0;
    uint64_t blocks_written_ = 0;

    // A run of blocks in memory (begin_run).
    uint64_t block_time_ = 0;
    uint64_t run_first_ = 0;
    uint64_t run_count_ = 0;
    bool run_write_ = false;
    uint64_t run_written_ = 0; // blocks from run_first_ waiting for the image
    std::unique_ptr<uint8_t[]> run_data_;
    size_t run_capacity_ = 0;
    uint64_t power_at_write_ = 0; // 0: no power cut; else blocks_written_ + 1 of the torn write
    uint32_t torn_bytes_ = 0;
    uint64_t fail_at_write_ = 0; // 0: none; else blocks_written_ + 1 of the refused write
    bool power_lost_ = false;
};

} // namespace sim
