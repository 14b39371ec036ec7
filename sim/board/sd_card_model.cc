/*
 * Plays an SD or eMMC card whose blocks live in an image file. command() finds the table row for
 * index and kind, checks the state, runs the handler and builds the response from what the handler
 * left in the members. Read and write handlers set a source and a cursor, which data_delay(),
 * read_block() and write_block() then follow block by block, while begin_run() and end_run()
 * bundle the image accesses of consecutive blocks. The mutex mu_ guards the state; the command
 * handlers and the functions ending in _locked expect it held. insert() comes first, as without an
 * image the card stays silent.
 */
#include "sd_card_model.h"

#include "board.h"
#include "fault.h"

#include <host_kernel.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

using State = SdCardState;

// Card kinds a command exists for.
enum : uint8_t {
    // One bit for each kind, so a table row can serve several; command() makes the matching bit
    // from config_.kind.
    kEmmc = 1 << (int)SdCardKind::Emmc,
    kSdV1 = 1 << (int)SdCardKind::SdV1,
    kSdV2 = (1 << (int)SdCardKind::SdV2Sc) | (1 << (int)SdCardKind::SdV2Hc),
    kSd = kSdV1 | kSdV2,
    kAll = kEmmc | kSd,
};

// R1b is answered with the same word as R1; the busy time shows in the Programming state instead.
enum Resp : uint8_t { RNone, R1, R1b, R2, R3, R6, R7 };

// A state as one bit, so the states a command is legal in fit a 16-bit mask.
constexpr uint16_t st(State s) { return (uint16_t)(1U << (unsigned)s); }
constexpr uint16_t kAddressedStates = st(State::Standby) | st(State::Transfer) | st(State::Data) |
                                      st(State::Receive) | st(State::Programming) | st(State::Disconnect);
constexpr uint16_t kAllStates = st(State::Idle) | st(State::Ready) | st(State::Ident) | kAddressedStates;

// Card status bits.
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kAddressError = 1U << 30;
constexpr uint32_t kBlockLenError = 1U << 29;
constexpr uint32_t kCardIsLocked = 1U << 25;
constexpr uint32_t kIllegalCommand = 1U << 22;
constexpr uint32_t kGeneralError = 1U << 19;
constexpr uint32_t kReadyForData = 1U << 8;
constexpr uint32_t kSwitchError = 1U << 7;
constexpr uint32_t kAppCmd = 1U << 5;

constexpr uint32_t kOcrVoltages = 0x00FF8000U; // 2.7 .. 3.6 V
constexpr uint32_t kOcrBusy = 1U << 31; // set: power-up done
// 2 GiB in 512-byte blocks. An eMMC above this takes block numbers as arguments instead of byte
// addresses.
constexpr uint64_t kTwoGbBlocks = 4194304;

// EXT_CSD bytes the model keeps.
constexpr uint32_t kExtBusWidth = 183;
constexpr uint32_t kExtHsTiming = 185;
constexpr uint32_t kExtPowerClass = 187;
constexpr uint32_t kExtRev = 192;
constexpr uint32_t kExtCsdStructure = 194;
constexpr uint32_t kExtDeviceType = 196;
constexpr uint32_t kExtPwrCl52 = 200;
constexpr uint32_t kExtPwrCl26 = 201;
// The first of four bytes, lowest byte first.
constexpr uint32_t kExtSecCount = 212;
constexpr uint32_t kExtPwrClDdr52 = 238;
constexpr uint32_t kExtPartitionConfig = 179;

using Register = std::array<uint32_t, 4>;

// Bits hi..lo of a 128-bit register whose word 0 holds bits 127..96.
void put_bits(Register& r, unsigned hi, unsigned lo, uint64_t value) {
    // Going bit by bit lets a field cross a word boundary: bits 73..62 lie partly in word 1 and
    // partly in word 2. Bits of the value beyond the field are dropped.
    for(unsigned b = lo; b <= hi; b++) {
        uint32_t mask = 1U << (b % 32);
        uint32_t& w = r[3 - b / 32];
        if((value >> (b - lo)) & 1U)
            w |= mask;
        else
            w &= ~mask;
    }
}

// CRC7 (x^7 + x^3 + 1) over the first 15 bytes; the last byte is crc << 1 | 1.
void seal_crc7(Register& r) {
    uint8_t bytes[15];
    // Highest byte first, the order in which the register goes over the line.
    for(int i = 0; i < 15; i++) bytes[i] = (uint8_t)(r[i / 4] >> (24 - 8 * (i % 4)));
    uint8_t crc = 0;
    for(uint8_t byte : bytes) {
        for(int bit = 7; bit >= 0; bit--) {
            // The incoming bit meets the CRC's top bit before the shift; 0x09 stands for x^3 + 1,
            // as the x^7 term has been shifted out.
            uint8_t in = (uint8_t)(((byte >> bit) & 1) ^ ((crc >> 6) & 1));
            crc = (uint8_t)((crc << 1) & 0x7F);
            if(in) crc ^= 0x09;
        }
    }
    // This overwrites the lowest byte, so the register must be sealed after its last field is set.
    put_bits(r, 7, 0, (uint32_t)(crc << 1) | 1U);
}

// READ_BL_LEN, C_SIZE_MULT and C_SIZE announcing at most `blocks` blocks:
// the smallest unit that keeps C_SIZE within 12 bits.
struct SmallCapacity {
    unsigned read_bl_len, mult, c_size;
    uint64_t blocks;
};
SmallCapacity small_capacity(uint64_t blocks) {
    // The unit is 2^e blocks. For 1000000 blocks a unit of 128 gives 7812, too many; 256 gives
    // 3906, so e is 8, C_SIZE is 3905 and the card announces 999936 blocks.
    for(unsigned e = 2; e <= 11; e++) {
        uint64_t unit = 1ULL << e;
        if(blocks / unit <= 4096 || e == 11) {
            uint64_t n = std::min<uint64_t>(blocks / unit, 4096);
            // Fewer than four blocks still announce one unit, because C_SIZE stores the count less
            // one.
            if(n == 0) n = 1;
            // The multiplier ends at 7, for units of 512 blocks. Larger units lengthen the read
            // block instead: e = 10 gives a READ_BL_LEN of 10, which is 1024 bytes.
            unsigned mult = std::min(e - 2, 7U);
            unsigned bl = 9 + (e - 2 - mult);
            return {bl, mult, (unsigned)(n - 1), n * unit};
        }
    }
    return {9, 0, 0, 4};
}

} // namespace

// One row of the command table: who may use the command, in which states, how it is answered and
// which member does the work. An index can have several rows, for different kinds of card or as an
// application command.
struct SdCardModel::Op {
    uint8_t index;
    bool app;
    uint8_t kinds;
    uint16_t states;
    Resp resp;
    bool addressed; // argument bits 31..16 must hold the card's address
    void (SdCardModel::*run)(uint32_t arg);
};

using M = SdCardModel;

// The whole command set. A command not found for the card's kind and state
// is illegal: the card stays silent and flags it in its next response.
const M::Op SdCardModel::kOps[] = {
    {0, false, kAll, kAllStates, RNone, false, &M::op_go_idle},
    {1, false, kEmmc, st(State::Idle), R3, false, &M::op_mmc_op_cond},
    {2, false, kAll, st(State::Ready), R2, false, &M::op_all_send_cid},
    {3, false, kSd, st(State::Ident) | st(State::Standby), R6, false, &M::op_relative_addr},
    {3, false, kEmmc, st(State::Ident), R1, false, &M::op_relative_addr},
    {6, false, kSdV2, st(State::Transfer), R1, false, &M::op_switch},
    {6, false, kEmmc, st(State::Transfer), R1b, false, &M::op_switch},
    {7, false, kAll, kAddressedStates, R1b, false, &M::op_select},
    {8, false, kSdV2, st(State::Idle), R7, false, &M::op_if_cond_or_ext_csd},
    {8, false, kEmmc, st(State::Transfer), R1, false, &M::op_if_cond_or_ext_csd},
    {9, false, kAll, st(State::Standby), R2, true, &M::op_send_csd},
    {10, false, kAll, st(State::Standby), R2, true, &M::op_send_cid},
    {12, false, kAll, st(State::Data) | st(State::Receive), R1b, false, &M::op_stop},
    {13, false, kAll, kAddressedStates, R1, true, &M::op_status},
    {15, false, kAll, kAddressedStates, RNone, true, &M::op_inactive},
    {16, false, kAll, st(State::Transfer), R1, false, &M::op_block_len},
    {17, false, kAll, st(State::Transfer), R1, false, &M::op_read},
    {18, false, kAll, st(State::Transfer), R1, false, &M::op_read},
    {24, false, kAll, st(State::Transfer), R1, false, &M::op_write},
    {25, false, kAll, st(State::Transfer), R1, false, &M::op_write},
    {55, false, kSd, st(State::Idle) | kAddressedStates, R1, true, &M::op_app_cmd},
    {6, true, kSd, st(State::Transfer), R1, false, &M::op_bus_width},
    {13, true, kSd, st(State::Transfer), R1, false, &M::op_sd_status},
    {41, true, kSd, st(State::Idle), R3, false, &M::op_sd_op_cond},
    {51, true, kSd, st(State::Transfer), R1, false, &M::op_send_scr},
};

// The state is left out on purpose of the match; command() checks it on the row found and treats a
// missing row and a wrong state alike.
const M::Op* SdCardModel::find_op(uint8_t index, bool app, uint8_t kind_bit) {
    for(const auto& op : kOps)
        if(op.index == index && op.app == app && (op.kinds & kind_bit)) return &op;
    return nullptr;
}

// ---- configurations ---------------------------------------------------------

SdCardConfig SdCardConfig::sd_v1(uint64_t blocks) {
    SdCardConfig c;
    c.kind = SdCardKind::SdV1;
    c.blocks = blocks;
    // CMD6 has no table row for this kind, so such a card stays at its default speed.
    c.high_speed = false;
    c.speed_class = 0;
    return c;
}

SdCardConfig SdCardConfig::sd_v2_sc(uint64_t blocks) {
    SdCardConfig c;
    c.kind = SdCardKind::SdV2Sc;
    c.blocks = blocks;
    c.speed_class = 2;
    return c;
}

SdCardConfig SdCardConfig::sd_v2_hc(uint64_t blocks) {
    SdCardConfig c;
    c.kind = SdCardKind::SdV2Hc;
    c.blocks = blocks;
    return c;
}

SdCardConfig SdCardConfig::emmc(uint64_t blocks) {
    SdCardConfig c;
    c.kind = SdCardKind::Emmc;
    c.blocks = blocks;
    c.manufacturer_id = 0x15;
    // The lengths include the closing zero of each string.
    std::memcpy(c.oem_id, "\x01\x00", 3);
    std::memcpy(c.product_name, "VEMMC8", 7);
    c.program_us = 10;
    c.read_access_us = 40;
    return c;
}

// ---- image and registers ----------------------------------------------------

std::string SdCardModel::create_image(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
    // The file grows to its size without data being written; the new bytes read as zeros.
    bool ok = ::ftruncate(fd, (off_t)bytes) == 0;
    ::close(fd);
    return ok ? "" : "cannot size " + path;
}

std::string SdCardModel::insert(const SdCardConfig& config, const std::string& image_path) {
    std::lock_guard<std::mutex> lk(mu_);
    if(fd_ >= 0) ::close(fd_);
    // A missing image is created empty, and then the configuration has to give the size.
    fd_ = ::open(image_path.c_str(), O_RDWR | O_CREAT, 0644);
    if(fd_ < 0) return "cannot open " + image_path + ": " + std::strerror(errno);
    struct stat sb;
    if(::fstat(fd_, &sb) != 0) return "cannot stat " + image_path;
    config_ = config;
    path_ = image_path;
    // Without a configured size the image decides, counted in whole blocks.
    uint64_t blocks = config.blocks ? config.blocks : (uint64_t)sb.st_size / kBlockSize;
    if(blocks == 0) {
        ::close(fd_);
        fd_ = -1;
        return image_path + ": no card size given and the image is empty";
    }
    switch(config.kind) {
    case SdCardKind::SdV2Hc:
        // This kind states its size in units of 1024 blocks: 1000000 blocks become 976 units, or
        // 999424 blocks. Fewer than 1024 blocks round down to none and are refused below.
        capacity_ = std::min<uint64_t>(blocks / 1024, 1ULL << 22) * 1024;
        break;
    case SdCardKind::Emmc:
        // Above 2 GiB the size is a plain 32-bit sector count; below, it must fit the same CSD
        // fields as a small SD card.
        capacity_ = blocks > kTwoGbBlocks ? std::min<uint64_t>(blocks, 0xFFFFFFFFULL) : small_capacity(blocks).blocks;
        break;
    default:
        capacity_ = small_capacity(blocks).blocks;
        break;
    }
    if(capacity_ == 0) {
        ::close(fd_);
        fd_ = -1;
        return image_path + ": too small for this kind of card";
    }
    // A short image is lengthened to the card's size. A longer one keeps its extra bytes, which
    // the card cannot reach.
    if((uint64_t)sb.st_size < capacity_ * kBlockSize && ::ftruncate(fd_, (off_t)(capacity_ * kBlockSize)) != 0)
        return "cannot size " + image_path;
    // Both calls work from config_ and capacity_, so these are set before.
    build_registers();
    reset_to_idle();
    dead_ = false;
    power_lost_ = false;
    // Write triggers, log and counters start afresh, but faults queued by fail_command() and
    // fail_data_at() are kept.
    power_at_write_ = 0;
    fail_at_write_ = 0;
    log_.clear();
    command_counts_ = {};
    blocks_read_ = blocks_written_ = 0;
    clock_violations_ = 0;
    return "";
}

void SdCardModel::eject() {
    std::lock_guard<std::mutex> lk(mu_);
    // Writes gathered in a run must reach the image while the descriptor is still open.
    flush_run_locked();
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SdCardModel::inserted() const {
    std::lock_guard<std::mutex> lk(mu_);
    return fd_ >= 0;
}

// Tells how a block command's argument is read: block 5 is argument 5 with sector addressing and
// 2560 without.
bool SdCardModel::sector_addressing() const {
    return config_.kind == SdCardKind::SdV2Hc || (config_.kind == SdCardKind::Emmc && capacity_ > kTwoGbBlocks);
}

void SdCardModel::build_registers() {
    const SdCardConfig& c = config_;
    cid_ = {};
    csd_ = {};
    put_bits(cid_, 127, 120, c.manufacturer_id);
    if(is_sd()) {
        put_bits(cid_, 119, 112, (uint8_t)c.oem_id[0]);
        put_bits(cid_, 111, 104, (uint8_t)c.oem_id[1]);
        // The first character goes to bits 103..96, the fifth to 71..64.
        for(int i = 0; i < 5; i++) put_bits(cid_, 103 - 8 * i, 96 - 8 * i, (uint8_t)c.product_name[i]);
        put_bits(cid_, 63, 56, c.revision);
        put_bits(cid_, 55, 24, c.serial);
        put_bits(cid_, 19, 12, (unsigned)std::clamp<int>(c.year - 2000, 0, 255));
        put_bits(cid_, 11, 8, c.month);
    } else {
        // JEDEC layout: CBX and OID, six-character name, BCD revision, date
        // counted from 2013 for EXT_CSD revisions above 4 (1997 before).
        put_bits(cid_, 119, 112, (uint8_t)c.oem_id[0]);
        put_bits(cid_, 111, 104, (uint8_t)c.oem_id[1]);
        for(int i = 0; i < 6; i++) put_bits(cid_, 103 - 8 * i, 96 - 8 * i, (uint8_t)c.product_name[i]);
        put_bits(cid_, 55, 48, c.revision);
        put_bits(cid_, 47, 16, c.serial);
        put_bits(cid_, 15, 12, c.month);
        int base = c.ext_csd_rev > 4 ? 2013 : 1997;
        // Only four bits hold the year: with base 2013, 2020 is stored as 7 and anything after
        // 2028 as 15.
        put_bits(cid_, 11, 8, (unsigned)std::clamp<int>(c.year - base, 0, 15));
    }
    // Last, since the CRC covers the fields set above.
    seal_crc7(cid_);

    // capacity_ went through the same rounding in insert(), so for a small card these fields
    // describe exactly that size.
    SmallCapacity small = small_capacity(capacity_);
    if(c.kind == SdCardKind::SdV2Hc) {
        put_bits(csd_, 127, 126, 1);
        put_bits(csd_, 119, 112, 0x0E); // TAAC 1 ms
        put_bits(csd_, 103, 96, 0x32); // 25 MHz
        put_bits(csd_, 95, 84, 0x5B5);
        put_bits(csd_, 83, 80, 9);
        // Stored less one: 999424 blocks are 976 units, so the field holds 975.
        put_bits(csd_, 69, 48, capacity_ / 1024 - 1);
        put_bits(csd_, 46, 46, 1);
        put_bits(csd_, 45, 39, 0x7F);
        put_bits(csd_, 28, 26, 2);
        put_bits(csd_, 25, 22, 9);
    } else {
        bool emmc = c.kind == SdCardKind::Emmc;
        put_bits(csd_, 127, 126, emmc ? 3 : 0);
        if(emmc) put_bits(csd_, 125, 122, 4); // SPEC_VERS 4.x
        put_bits(csd_, 119, 112, emmc ? 0x27 : 0x26);
        put_bits(csd_, 111, 104, emmc ? 1 : 0);
        put_bits(csd_, 103, 96, 0x32);
        put_bits(csd_, 95, 84, emmc ? 0x8F5 : c.kind == SdCardKind::SdV1 ? 0x1B5 : 0x5B5);
        put_bits(csd_, 79, 79, emmc ? 0 : 1); // partial reads
        // Too large for these fields: the greatest C_SIZE sends the host to the sector count in
        // EXT_CSD.
        if(emmc && capacity_ > kTwoGbBlocks) {
            put_bits(csd_, 83, 80, 9);
            put_bits(csd_, 73, 62, 0xFFF);
            put_bits(csd_, 49, 47, 7);
        } else {
            put_bits(csd_, 83, 80, small.read_bl_len);
            put_bits(csd_, 73, 62, small.c_size);
            put_bits(csd_, 49, 47, small.mult);
        }
        put_bits(csd_, 61, 59, 7);
        put_bits(csd_, 58, 56, 6);
        put_bits(csd_, 55, 53, 7);
        put_bits(csd_, 52, 50, 6);
        if(emmc) {
            put_bits(csd_, 46, 42, 0x1F);
            put_bits(csd_, 41, 37, 0x1F);
            put_bits(csd_, 36, 32, 0x0F);
        } else {
            put_bits(csd_, 46, 46, 1);
            put_bits(csd_, 45, 39, 0x7F);
        }
        put_bits(csd_, 28, 26, 2);
        put_bits(csd_, 25, 22, 9);
    }
    seal_crc7(csd_);

    ext_csd_.fill(0);
    // An SD card has no such register, and its bytes stay zero.
    if(!is_sd()) {
        ext_csd_[kExtRev] = c.ext_csd_rev;
        ext_csd_[kExtCsdStructure] = 2;
        ext_csd_[kExtDeviceType] = c.device_type;
        ext_csd_[kExtPwrCl52] = c.pwr_cl_52_195;
        ext_csd_[kExtPwrCl26] = c.pwr_cl_26_195;
        ext_csd_[kExtPwrClDdr52] = c.pwr_cl_ddr_52_195;
        uint32_t sec = (uint32_t)std::min<uint64_t>(capacity_, 0xFFFFFFFFULL);
        for(int i = 0; i < 4; i++) ext_csd_[kExtSecCount + i] = (uint8_t)(sec >> (8 * i));
        ext_csd_[504] = 1; // S_CMD_SET: standard MMC
    }
}

void SdCardModel::reset_to_idle() {
    state_ = State::Idle;
    // 0 means no address given yet; op_select() never takes it as a match.
    rca_ = 0;
    app_pending_ = false;
    pending_errors_ = 0;
    switch_error_ = false;
    block_len_ = 512;
    card_bus_width_ = 1;
    sd_high_speed_ = false;
    init_started_ = false;
    hcs_seen_ = false;
    if_cond_seen_ = false;
    busy_until_ = 0;
    source_ = DataSource::None;
    multi_ = false;
    overrun_ = false;
    active_fault_ = false;
    // Only the bytes that hold a chosen mode go back; those that describe the card stay as
    // build_registers() set them.
    if(!is_sd()) {
        ext_csd_[kExtBusWidth] = 0;
        ext_csd_[kExtHsTiming] = 0;
        ext_csd_[kExtPowerClass] = 0;
        ext_csd_[kExtPartitionConfig] = 0;
    }
}

// ---- state, bus ---------------------------------------------------------------

uint64_t SdCardModel::now_locked() const { return block_time_ ? block_time_ : host_kernel::now_cycles(); }

// The caller holds mu_. No timer ends the busy time: the first look at the state after busy_until_
// moves the card on to after_busy_, so code that depends on the state should ask here rather than
// read state_.
SdCardState SdCardModel::current_state_locked() {
    if(state_ == State::Programming && now_locked() >= busy_until_) state_ = after_busy_;
    return state_;
}

SdCardState SdCardModel::state() {
    std::lock_guard<std::mutex> lk(mu_);
    return current_state_locked();
}

uint32_t SdCardModel::status_word(SdCardState at) const {
    // The state number sits from bit 9 upwards, and the ready bit is missing only while the card
    // programs.
    uint32_t s = (uint32_t)at << 9;
    if(at != State::Programming) s |= kReadyForData;
    if(config_.locked) s |= kCardIsLocked;
    return s;
}

void SdCardModel::set_bus(uint32_t clock_hz, uint8_t width, bool ddr) {
    std::lock_guard<std::mutex> lk(mu_);
    // The clock is a divisor in card_clocks_to_cycles(), so 0 must not be stored.
    clock_hz_ = clock_hz ? clock_hz : 1;
    host_width_ = width;
    host_ddr_ = ddr;
}

bool SdCardModel::ddr_mode() const {
    // Values 5 and 6 are the dual data rate forms of 4 and 8 lines; op_switch() lets them in only
    // with high-speed timing.
    return !is_sd() && (ext_csd_[kExtBusWidth] == 5 || ext_csd_[kExtBusWidth] == 6);
}

// The limit follows the timing the host has switched the card to, not the best the card could do.
uint32_t SdCardModel::max_data_clock() const {
    if(is_sd()) return sd_high_speed_ ? 50000000U : 25000000U;
    switch(ext_csd_[kExtHsTiming]) {
    case 0: return 26000000U;
    case 1: return 52000000U;
    default: return 200000000U;
    }
}

// Data crosses the bus intact only when both ends agree on the lines and
// the rate and the clock is within the card's current timing mode.
bool SdCardModel::bus_data_ok() {
    // Counted whether or not the card is strict, so a tolerated fast clock still shows in
    // clock_violations().
    if(clock_hz_ > max_data_clock()) clock_violations_++;
    if(host_width_ != card_bus_width_ || host_ddr_ != ddr_mode()) return false;
    return !config_.strict_clock || clock_hz_ <= max_data_clock();
}

uint64_t SdCardModel::card_clocks_to_cycles(uint64_t clocks) const {
    // Rounded up, so a transfer never ends before its last card clock.
    return (clocks * host_kernel::kCyclesPerSecond + clock_hz_ - 1) / clock_hz_;
}

uint64_t SdCardModel::command_cycles(bool answered, bool long_response, bool expects_response) const {
    std::lock_guard<std::mutex> lk(mu_);
    // Command token, then either the response after a short turn-around
    // or the controller's 64-clock response time-out.
    uint64_t clocks = 48 + 8;
    // In card clocks: 106 with a short response, 194 with a long one, 120 when the awaited
    // response does not come and 56 when none is expected.
    if(expects_response) clocks += answered ? 2 + (long_response ? 136 : 48) : 64;
    return card_clocks_to_cycles(clocks);
}

uint64_t SdCardModel::data_clocks(uint32_t size) const {
    uint64_t lines = host_width_ ? host_width_ : 1;
    // 512 bytes on 4 lines take 1024 clocks, on both edges 512; the 18 added below make 1042 and
    // 530.
    uint64_t data = ((uint64_t)size * 8 + lines - 1) / lines;
    if(host_ddr_) data = (data + 1) / 2;
    return data + 16 + 2; // CRC and start/end bits
}

// ---- commands -----------------------------------------------------------------

SdCardResponse SdCardModel::command(uint8_t index, uint32_t argument) {
    std::lock_guard<std::mutex> lk(mu_);
    SdCardResponse r;
    // Set by a CMD55 just before; it makes this index an application command.
    bool app = app_pending_;
    SdCommandRecord rec{index, app, argument, false};
    // Every way out goes through here, so commands that got no answer are logged and counted too.
    // The filter runs first, and the record is made after it.
    auto done = [&](SdCardResponse resp) {
        if(resp.answered && response_filter) response_filter(index, app, resp);
        rec.answered = resp.answered;
        if(log_.size() >= kLogLimit) log_.pop_front();
        log_.push_back(rec);
        command_counts_[app][index & 63]++;
        return resp;
    };
    if(fd_ < 0 || dead_) return done(r);

    bool crc_fault = false;
    for(auto& f : command_faults_) {
        if(f.index != index || f.app != app || f.times == 0) continue;
        // UINT32_MAX means for ever; other counts are used up. A NoResponse fault returns before
        // the handler, so the command has no effect, while the other kind lets it run and spoils
        // only the response.
        if(f.times != UINT32_MAX) f.times--;
        if(f.fault == SdCommandFault::NoResponse) return done(r);
        crc_fault = true;
        break;
    }

    // Taken before the handler runs, because the response reports the state in which the command
    // arrived.
    State at = current_state_locked();
    if(at == State::Inactive) return done(r);
    uint8_t kind_bit = (uint8_t)(1U << (unsigned)config_.kind);
    const Op* op = app ? find_op(index, true, kind_bit) : nullptr;
    // After CMD55 an index without an application row is taken as the plain command: 17 still
    // reads, while 13 asks for the SD status.
    if(!op) op = find_op(index, false, kind_bit);
    // The prefix holds for one command only. Clearing it has to come before the handler, as CMD55
    // sets it again there.
    app_pending_ = false;
    bool legal = op && (op->states & st(at));
    // Identification runs open-drain at up to 400 kHz.
    if(legal && (at == State::Idle || at == State::Ready || at == State::Ident) && index != 0 &&
       clock_hz_ > 400000) {
        // A lenient card notes the fast clock and answers all the same; a strict one stays silent.
        clock_violations_++;
        if(config_.strict_clock) return done(r);
    }
    if(!legal) {
        pending_errors_ |= kIllegalCommand;
        return done(r);
    }
    // Meant for another card, so this one is silent and notes no error.
    if(op->addressed && (argument >> 16) != rca_) return done(r);

    // Handlers return nothing: they leave their reply, errors and refusals in these members, which
    // must not carry over from the command before.
    reply_ = 0;
    reply_long_ = nullptr;
    silent_ = false;
    illegal_ = false;
    response_errors_ = 0;
    current_index_ = index;
    (this->*(op->run))(argument);
    // A handler can refuse as well, such as for a locked card or an unknown bus width.
    if(illegal_) {
        pending_errors_ |= kIllegalCommand;
        return done(r);
    }
    if(silent_ || op->resp == RNone) return done(r);

    r.answered = true;
    r.crc_error = crc_fault;
    // Errors of this command join those kept from earlier commands or writes.
    uint32_t status = status_word(at) | response_errors_ | pending_errors_;
    if(app_pending_ || op->app) status |= kAppCmd;
    // A refused switch shows only in the answer to CMD13, and only once.
    if(switch_error_ && index == 13) {
        status |= kSwitchError;
        switch_error_ = false;
    }
    switch(op->resp) {
    case R1:
    case R1b:
        r.words[0] = status;
        // Errors are forgotten once a response with a status word has carried them. The long, OCR
        // and CMD8 responses have none, so there they stay pending.
        pending_errors_ = 0;
        break;
    case R2:
        r.long_response = true;
        // Each row with an R2 response has a handler that sets reply_long_, so it is not null
        // here.
        for(int i = 0; i < 4; i++) r.words[i] = (*reply_long_)[i];
        break;
    case R3:
    case R7:
        r.words[0] = reply_;
        break;
    case R6:
        // The address fills the upper half. Status bits 23, 22 and 19 move to 15, 14 and 13, and
        // the lower 13 bits stay in place, so an illegal command shows as bit 14.
        r.words[0] = ((uint32_t)rca_ << 16) | ((status >> 8) & 0x8000U) | ((status >> 8) & 0x4000U) |
                     ((status >> 6) & 0x2000U) | (status & 0x1FFFU);
        pending_errors_ = 0;
        break;
    default:
        break;
    }
    return done(r);
}

void SdCardModel::op_go_idle(uint32_t arg) {
    (void)arg;
    // CMD0 does not wake an inactive card, so the state is put back after the reset.
    bool inactive = state_ == State::Inactive;
    reset_to_idle();
    if(inactive) state_ = State::Inactive;
}

void SdCardModel::op_mmc_op_cond(uint32_t arg) {
    bool sector = sector_addressing();
    // No voltage named: the card only tells what it supports, stays idle and does not start its
    // power-up time.
    if((arg & 0x00FF8080U) == 0) {
        reply_ = 0x00FF8080U | (sector ? 0x40000000U : 0); // inquiry
        return;
    }
    uint64_t now = host_kernel::now_cycles();
    // The first real request starts the power-up time and the host repeats it. With power_up_us at
    // 1000, a repeat after 400 us still reads busy, and one after 1000 us moves the card to Ready.
    if(!init_started_) {
        init_started_ = true;
        ready_at_ = now + (uint64_t)config_.power_up_us * host_kernel::kCyclesPerUs;
    }
    bool ready = now >= ready_at_;
    reply_ = 0x00FF8080U | (sector ? 0x40000000U : 0) | (ready ? kOcrBusy : 0);
    if(ready) state_ = State::Ready;
}

void SdCardModel::op_sd_op_cond(uint32_t arg) {
    bool hc = config_.kind == SdCardKind::SdV2Hc;
    // As for eMMC, an argument without voltages is a question and changes nothing.
    if((arg & kOcrVoltages) == 0) {
        reply_ = kOcrVoltages; // inquiry
        return;
    }
    uint64_t now = host_kernel::now_cycles();
    if(!init_started_) {
        init_started_ = true;
        ready_at_ = now + (uint64_t)config_.power_up_us * host_kernel::kCyclesPerUs;
    }
    // Taken from each request anew, so the host has to repeat the bit until the card is ready.
    hcs_seen_ = (arg >> 30) & 1U;
    // A high-capacity card finishes only for a host that said CMD8 and HCS.
    bool ready = now >= ready_at_ && (!hc || (hcs_seen_ && if_cond_seen_));
    reply_ = kOcrVoltages;
    if(ready) {
        reply_ |= kOcrBusy;
        if(hc) reply_ |= 1U << 30;
        bool uhs = config_.uhs_speed_grade || config_.uhs_au_size;
        // Bit 24 is granted only if the host asked for it and the card is a high-capacity one with
        // UHS data.
        if(uhs && hc && ((arg >> 24) & 1U)) reply_ |= 1U << 24;
        state_ = State::Ready;
    }
}

void SdCardModel::op_all_send_cid(uint32_t arg) {
    (void)arg;
    reply_long_ = &cid_;
    state_ = State::Ident;
}

void SdCardModel::op_relative_addr(uint32_t arg) {
    if(is_sd()) {
        rca_ = next_rca_;
        // An SD card picks its own address, another one each time: after 1 come 8 and 57. When the
        // 16 bits wrap to 0 the next is 1, since 0 means no address.
        next_rca_ = (uint16_t)(next_rca_ * 7 + 1);
        if(next_rca_ == 0) next_rca_ = 1;
    } else {
        // An eMMC is given its address by the host.
        rca_ = (uint16_t)(arg >> 16);
    }
    state_ = State::Standby;
}

void SdCardModel::op_switch(uint32_t arg) {
    if(is_sd()) {
        uint8_t group1 = arg & 0xF;
        // Without this bit the host only asks what a switch would do, and the card keeps its
        // speed.
        bool set = (arg >> 31) & 1U;
        uint8_t status[64] = {};
        status[1] = 100; // mA at the selected functions
        status[13] = config_.high_speed ? 0x03 : 0x01;
        // Groups 2 to 6 report just their default function, in bytes 11, 9, 7, 5 and 3.
        for(int g = 2; g <= 6; g++) status[13 - 2 * (g - 1)] = 0x01;
        uint8_t result;
        // 0xF asks for the function in use. Function 1 needs a high-speed card; anything else is
        // answered with 0xF and switches nothing.
        if(group1 == 0xF)
            result = sd_high_speed_ ? 1 : 0;
        else if(group1 == 0 || (group1 == 1 && config_.high_speed))
            result = group1;
        else
            result = 0xF;
        status[16] = result;
        if(set && result != 0xF) sd_high_speed_ = result == 1;
        start_register_read(status, sizeof status);
        return;
    }
    uint8_t access = (arg >> 24) & 3;
    uint32_t index = (arg >> 16) & 0xFF;
    uint8_t value = (arg >> 8) & 0xFF;
    if(access != 0) {
        uint8_t old = ext_csd_[index];
        // Access 3 writes the byte, 1 sets bits and 2 clears them: an old value of 5 with value 1
        // becomes 1, 5 or 4.
        uint8_t v = access == 3 ? value : access == 1 ? (uint8_t)(old | value) : (uint8_t)(old & ~value);
        bool ok = false;
        uint8_t type = ext_csd_[kExtDeviceType];
        switch(index) {
        case kExtBusWidth:
            // Dual data rate needs a device type that offers it and high-speed timing already set,
            // so the host writes the timing byte first.
            ok = v <= 2 || ((v == 5 || v == 6) && (type & 0x0C) && ext_csd_[kExtHsTiming] == 1);
            break;
        case kExtHsTiming:
            // Each faster timing is taken only if the device type byte lists it.
            ok = v == 0 || (v == 1 && (type & 0x03)) || (v == 2 && (type & 0x30));
            break;
        case kExtPowerClass:
            ok = v <= 15;
            break;
        case kExtPartitionConfig:
            ok = true;
            break;
        // Other bytes cannot be written here and end as a switch error.
        default:
            break;
        }
        if(ok) {
            ext_csd_[index] = v;
            // Values 0, 1 and 2 mean 1, 4 and 8 lines.
            if(index == kExtBusWidth) card_bus_width_ = (v & 3) == 0 ? 1 : (v & 3) == 1 ? 4 : 8;
            if(index == kExtBusWidth && (v == 5 || v == 6)) card_bus_width_ = v == 5 ? 4 : 8;
        } else {
            // The response to this command does not show it; the host learns of it by CMD13.
            switch_error_ = true;
        }
    }
    // The card is busy for the switch time even when it refused the value.
    state_ = State::Programming;
    after_busy_ = State::Transfer;
    busy_until_ = host_kernel::now_cycles() + (uint64_t)config_.switch_us * host_kernel::kCyclesPerUs;
}

void SdCardModel::op_select(uint32_t arg) {
    State s = current_state_locked();
    // Address 0 never matches, so CMD7 with 0 deselects the card.
    if((arg >> 16) == rca_ && rca_ != 0) {
        if(s == State::Standby) state_ = State::Transfer;
        // Selected again during programming: busy_until_ still holds, so if that time has passed,
        // the next look at the state gives Transfer.
        if(s == State::Disconnect) {
            state_ = State::Programming;
            after_busy_ = State::Transfer;
        }
        return;
    }
    // Another card is selected: this one leaves the bus without a word.
    if(s == State::Transfer || s == State::Data) state_ = State::Standby;
    if(s == State::Programming) {
        state_ = State::Disconnect;
        after_busy_ = State::Standby;
    }
    silent_ = true;
}

void SdCardModel::op_if_cond_or_ext_csd(uint32_t arg) {
    if(is_sd()) {
        // Bits 11..8 name the host's voltage range, and only range 1 is answered.
        if(((arg >> 8) & 0xF) != 1) {
            silent_ = true; // voltage not supported
            return;
        }
        if_cond_seen_ = true;
        // The voltage and the check pattern come back as sent: 0x1AA is answered with 0x1AA.
        reply_ = arg & 0xFFF;
        return;
    }
    start_register_read(ext_csd_.data(), (uint32_t)ext_csd_.size());
}

void SdCardModel::op_send_csd(uint32_t arg) {
    (void)arg;
    reply_long_ = &csd_;
}

void SdCardModel::op_send_cid(uint32_t arg) {
    (void)arg;
    reply_long_ = &cid_;
}

void SdCardModel::op_stop(uint32_t arg) {
    (void)arg;
    // A transfer that ran past the card's end is reported here, in the response to the stop.
    if(overrun_) response_errors_ |= kOutOfRange;
    overrun_ = false;
    if(state_ == State::Receive) {
        state_ = State::Programming;
        after_busy_ = State::Transfer;
        // The later of the two times counts, so a stop does not shorten a longer stall set by
        // write_block().
        busy_until_ = std::max(busy_until_, host_kernel::now_cycles() +
                                                (uint64_t)config_.program_us * host_kernel::kCyclesPerUs);
    } else {
        state_ = State::Transfer;
    }
    source_ = DataSource::None;
}

// Nothing to do: command() builds the status word itself.
void SdCardModel::op_status(uint32_t arg) { (void)arg; }

void SdCardModel::op_inactive(uint32_t arg) {
    (void)arg;
    state_ = State::Inactive;
}

void SdCardModel::op_block_len(uint32_t arg) {
    if(config_.kind == SdCardKind::SdV2Hc) return; // fixed 512-byte blocks
    // Other lengths up to 512 are accepted here, but block_address() refuses block commands until
    // the length is 512 again.
    if(arg == 0 || arg > 512)
        response_errors_ |= kBlockLenError;
    else
        block_len_ = arg;
}

// Checks the address of a block command; the card block or UINT64_MAX.
uint64_t SdCardModel::block_address(uint32_t arg) {
    if(config_.locked) {
        // A locked card refuses as for an illegal command: no answer now, the flag in a later
        // response.
        illegal_ = true;
        return UINT64_MAX;
    }
    uint64_t block = arg;
    if(!sector_addressing()) {
        // Byte address 2560 is block 5; 2561 is an address error.
        if(arg % kBlockSize) {
            response_errors_ |= kAddressError;
            return UINT64_MAX;
        }
        if(block_len_ != kBlockSize) {
            response_errors_ |= kBlockLenError;
            return UINT64_MAX;
        }
        block = arg / kBlockSize;
    }
    if(block >= capacity_) {
        response_errors_ |= kOutOfRange;
        return UINT64_MAX;
    }
    return block;
}

void SdCardModel::op_read(uint32_t arg) {
    uint64_t block = block_address(arg);
    // After a bad address the card stays in Transfer and sends no data; the response carries the
    // error.
    if(block == UINT64_MAX) return;
    state_ = State::Data;
    source_ = DataSource::Blocks;
    multi_ = current_index_ == 18;
    // Makes data_delay() add the access time once, before the first block.
    first_block_ = true;
    cursor_ = block;
}

void SdCardModel::op_write(uint32_t arg) {
    uint64_t block = block_address(arg);
    if(block == UINT64_MAX) return;
    state_ = State::Receive;
    source_ = DataSource::Blocks;
    // CMD25 goes on until a stop; CMD24 ends after one block.
    multi_ = current_index_ == 25;
    first_block_ = true;
    cursor_ = block;
}

void SdCardModel::op_app_cmd(uint32_t arg) {
    (void)arg;
    app_pending_ = true;
}

void SdCardModel::op_bus_width(uint32_t arg) {
    // Codes 0 and 2 mean one and four lines; the others, or four lines on a card without them, are
    // refused without a change.
    switch(arg & 3) {
    case 0:
        card_bus_width_ = 1;
        break;
    case 2:
        if(config_.wide_bus) {
            card_bus_width_ = 4;
            break;
        }
        [[fallthrough]];
    default:
        illegal_ = true;
        break;
    }
}

void SdCardModel::op_sd_status(uint32_t arg) {
    (void)arg;
    const SdCardConfig& c = config_;
    uint8_t s[64] = {};
    // The top two bits give the bus width, so four lines read as 0x80.
    s[0] = (uint8_t)((card_bus_width_ == 4 ? 2 : 0) << 6);
    s[8] = c.speed_class;
    s[9] = c.speed_class ? 10 : 0; // performance move, MB/s
    s[10] = (uint8_t)(c.au_size << 4);
    s[11] = 0x00;
    s[12] = 0x08; // erase size: 8 AUs
    s[13] = (uint8_t)(2 << 2 | 1); // erase time-out, offset
    s[14] = (uint8_t)(c.uhs_speed_grade << 4 | (c.uhs_au_size & 0xF));
    s[15] = 0;
    start_register_read(s, sizeof s);
}

void SdCardModel::op_send_scr(uint32_t arg) {
    (void)arg;
    const SdCardConfig& c = config_;
    uint8_t scr[8] = {};
    bool v1 = c.kind == SdCardKind::SdV1;
    scr[0] = v1 ? 0x00 : 0x02; // SCR structure 1.0, SD_SPEC 1.0 / 2.0
    // The lower nibble lists the bus widths: 0x5 for one and four lines, 0x1 for one only.
    scr[1] = (uint8_t)((c.kind == SdCardKind::SdV2Hc ? 3 : 2) << 4 | (c.wide_bus ? 0x5 : 0x1));
    scr[2] = v1 ? 0 : 0x80; // SD_SPEC3
    start_register_read(scr, sizeof scr);
}

void SdCardModel::start_register_read(const uint8_t* data, uint32_t size) {
    // The bytes are copied, so callers can pass an array from their own stack, and the filter does
    // not touch the card's registers.
    register_data_.assign(data, data + size);
    if(register_filter) register_filter(current_index_, register_data_);
    source_ = DataSource::Register;
    state_ = State::Data;
    // A register is one block of data, whatever its size; read_block() ends the transfer after it.
    multi_ = false;
    first_block_ = true;
}

// ---- data -------------------------------------------------------------------------

bool SdCardModel::take_data_fault(uint64_t block) {
    for(auto& f : data_faults_) {
        if(f.block != block || f.times == 0) continue;
        // One use is spent each time data_delay() asks about the block. The fault stays active
        // until read_block() or write_block() acts on it.
        f.times--;
        active_fault_ = true;
        active_kind_ = f.fault;
        active_stall_us_ = f.stall_us;
        return true;
    }
    active_fault_ = false;
    return false;
}

// Cycles until the next block has crossed the bus, or kNever if none will. This is also where a
// fault on the block is taken, so it is called once before each block that goes on its own.
uint64_t SdCardModel::data_delay(uint32_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if(fd_ < 0 || dead_ || source_ == DataSource::None) return kNever;
    State s = current_state_locked();
    if(s != State::Data && s != State::Receive) return kNever;
    uint64_t extra = 0;
    if(source_ == DataSource::Blocks) {
        if(cursor_ >= capacity_) {
            overrun_ = true; // the card stops at its end
            return kNever;
        }
        if(take_data_fault(cursor_)) {
            if(active_kind_ == SdDataFault::Die) {
                dead_ = true;
                return kNever;
            }
            // Only a read is late here; a stalled write passes at normal speed and is busy
            // afterwards, see write_block().
            if(active_kind_ == SdDataFault::Stall && s == State::Data) {
                // A stall of 0 us means without end.
                if(active_stall_us_ == 0) return kNever;
                extra = (uint64_t)active_stall_us_ * host_kernel::kCyclesPerUs;
            }
        }
    }
    uint64_t latency = 0;
    // The access time comes before the first block only. Registers need 2 us instead of the
    // configured time.
    if(s == State::Data && first_block_)
        latency = (uint64_t)(source_ == DataSource::Blocks ? config_.read_access_us : 2) * host_kernel::kCyclesPerUs;
    uint64_t clocks = data_clocks(size) + (s == State::Receive ? 8 : 2); // CRC status token / access gap
    return extra + latency + card_clocks_to_cycles(clocks);
}

bool SdCardModel::block_io(uint64_t block, uint8_t* data, bool write) {
    if(block >= run_first_ && block < run_first_ + run_count_) {
        // Within a run: read from memory what it holds, gather writes that
        // follow on; anything else goes to the image (and into memory).
        uint8_t* at = run_data_.get() + (block - run_first_) * kBlockSize;
        // In a read run each block is in memory; in a write run only those gathered so far. With
        // three of eight written, block run_first_ + 1 is held and run_first_ + 5 is not.
        bool held = !run_write_ || block < run_first_ + run_written_;
        if(!write && held) {
            std::memcpy(data, at, kBlockSize);
            return true;
        }
        // Only the very next block is gathered, so the memory stays one unbroken piece that a
        // single write can put out.
        if(write && run_write_ && block == run_first_ + run_written_) {
            std::memcpy(at, data, kBlockSize);
            run_written_++;
            return true;
        }
        // The memory copy must follow the image, or flushing the run would put the old block back.
        if(write && held) std::memcpy(at, data, kBlockSize);
    }
    off_t off = (off_t)(block * kBlockSize);
    if(write) return ::pwrite(fd_, data, kBlockSize, off) == (ssize_t)kBlockSize;
    ssize_t n = ::pread(fd_, data, kBlockSize, off);
    if(n < 0) return false;
    // An image that ends early reads as zeros from there on.
    if(n < (ssize_t)kBlockSize) std::memset(data + n, 0, kBlockSize - (size_t)n);
    return true;
}

// Whatever makes read_block, write_block or data_delay act on a block in
// any other way than on the blocks before it (a fault at that block, one
// that counts the blocks written, a cut in power) must end the run here, so
// that the block goes through the block-by-block path at its own time.
uint64_t SdCardModel::plain_blocks(uint64_t max, bool write) const {
    std::lock_guard<std::mutex> lk(mu_);
    // An active fault means data_delay() has already taken one for the next block, so that block
    // must go on its own.
    if(fd_ < 0 || dead_ || power_lost_ || source_ != DataSource::Blocks || active_fault_) return 0;
    // A host that sends while the card sends (or the other way round) gets
    // each block refused on its own.
    if(state_ != (write ? State::Receive : State::Data)) return 0;
    // The same test as bus_data_ok(), but without counting a clock violation, since this only
    // looks ahead.
    bool bus_ok = host_width_ == card_bus_width_ && host_ddr_ == ddr_mode() &&
                  (!config_.strict_clock || clock_hz_ <= max_data_clock());
    if(!bus_ok) return 0;
    if(!multi_) max = std::min<uint64_t>(max, 1);
    uint64_t n = 0;
    for(; n < max; n++) {
        uint64_t block = cursor_ + n;
        if(block >= capacity_) break;
        bool fault = std::any_of(data_faults_.begin(), data_faults_.end(),
                                 [block](const DataFaultEntry& f) { return f.block == block && f.times > 0; });
        // The first block's fault, if any, was taken with its delay.
        if(n > 0 && fault) break;
        // A counted write that is torn or refused goes on its own.
        if(state_ == State::Receive) {
            // The number this block would have among all writes. With 10 written and a failure set
            // for the 12th, the run ends after one block.
            const uint64_t write = blocks_written_ + n + 1;
            if(write == power_at_write_ || write == fail_at_write_) break;
        }
    }
    return n;
}

uint64_t SdCardModel::plain_delay(uint32_t size) const {
    bool write;
    {
        // The lock is let go before block_cycles() takes it again, because a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lk(mu_);
        write = state_ == State::Receive;
    }
    return block_cycles(size, write);
}

uint64_t SdCardModel::block_cycles(uint32_t size, bool write) const {
    std::lock_guard<std::mutex> lk(mu_);
    return card_clocks_to_cycles(data_clocks(size) + (write ? 8 : 2)); // CRC status token / access gap
}

uint64_t SdCardModel::plain_busy() const {
    std::lock_guard<std::mutex> lk(mu_);
    return (uint64_t)config_.program_us * host_kernel::kCyclesPerUs;
}

void SdCardModel::set_block_time(uint64_t cycles) {
    std::lock_guard<std::mutex> lk(mu_);
    // While this is not 0, now_locked() returns it instead of the kernel clock, so blocks handled
    // together can each have their own time.
    block_time_ = cycles;
}

void SdCardModel::begin_run(uint64_t count, bool write) {
    std::lock_guard<std::mutex> lk(mu_);
    // An earlier run's writes must go out before its buffer is used again.
    flush_run_locked();
    // The run starts at the cursor, so the read or write command has to come first.
    run_first_ = cursor_;
    run_count_ = count;
    run_write_ = write;
    run_written_ = 0;
    size_t bytes = count * kBlockSize;
    // The buffer only grows and is kept for later runs.
    if(run_capacity_ < bytes) {
        run_data_.reset(new uint8_t[bytes]); // written before it is read
        run_capacity_ = bytes;
    }
    // A write run starts empty and fills as blocks arrive; only a read run is loaded at once.
    if(write || fd_ < 0) return;
    ssize_t n = ::pread(fd_, run_data_.get(), bytes, (off_t)(run_first_ * kBlockSize));
    if(n < 0)
        run_count_ = 0; // each block then reads (and fails) on its own
    else
        std::memset(run_data_.get() + n, 0, bytes - (size_t)n); // past the image's end
}

void SdCardModel::end_run() {
    std::lock_guard<std::mutex> lk(mu_);
    flush_run_locked();
}

bool SdCardModel::flush_run_locked() {
    bool ok = true;
    // Only the blocks really written go out, even if the run was planned longer.
    if(run_written_ > 0 && fd_ >= 0) {
        size_t bytes = run_written_ * kBlockSize;
        ok = ::pwrite(fd_, run_data_.get(), bytes, (off_t)(run_first_ * kBlockSize)) == (ssize_t)bytes;
        // These blocks were already accepted one by one, so the failure can only show in a later
        // status word.
        if(!ok) pending_errors_ |= kGeneralError;
    }
    // With a count of 0 no block lies in the run, and block_io() goes straight to the image.
    run_count_ = run_written_ = 0;
    return ok;
}

bool SdCardModel::store_block(uint64_t block, uint8_t* data) {
    if(power_lost_) return false;
    // Writes count from 1, and this is the one during which power goes.
    if(power_at_write_ != 0 && blocks_written_ + 1 == power_at_write_) {
        uint8_t old[kBlockSize];
        // The tail is taken from the old block: with 16 torn bytes, bytes 0..15 are new and
        // 16..511 old.
        if(block_io(block, old, false))
            std::memcpy(data + torn_bytes_, old + torn_bytes_, kBlockSize - torn_bytes_);
        block_io(block, data, true);
        blocks_written_++;
        power_lost_ = true;
        dead_ = true;
        // The rest of the board goes with it; stopping here would hold the
        // bus's lock.
        host_kernel::schedule_in(0, [] { host_kernel::stop(host_kernel::StopReason::Reset); });
        return false;
    }
    // Counted before the image is written, so the triggers count blocks stored or tried.
    blocks_written_++;
    return block_io(block, data, true);
}

bool SdCardModel::read_block(uint8_t* out, uint32_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if(fd_ < 0 || source_ == DataSource::None) return false;
    bool ok = bus_data_ok();
    bool crc_fault = active_fault_ && active_kind_ == SdDataFault::CrcError;
    active_fault_ = false;
    first_block_ = false;
    if(source_ == DataSource::Register) {
        std::memset(out, 0, size);
        // A larger request is padded with zeros, a smaller one gets the first bytes.
        std::memcpy(out, register_data_.data(), std::min<size_t>(size, register_data_.size()));
        source_ = DataSource::None;
        state_ = State::Transfer;
    } else {
        uint8_t block[kBlockSize];
        if(!block_io(cursor_, block, false)) ok = false;
        std::memcpy(out, block, std::min<uint32_t>(size, kBlockSize));
        // The cursor moves on even if the data is spoiled below; a host that wants the block again
        // has to address it again.
        cursor_++;
        blocks_read_++;
        // A single read ends here, while a multiple one stays in Data until CMD12.
        if(!multi_) {
            source_ = DataSource::None;
            state_ = State::Transfer;
        }
    }
    if(!ok || crc_fault) {
        // Bytes 0, 7, 14 and so on are changed, so a host that ignores the failure finds wrong
        // data.
        for(uint32_t i = 0; i < size; i += 7) out[i] ^= 0x5A; // what a garbled bus delivers
        return false;
    }
    return true;
}

bool SdCardModel::write_block(const uint8_t* in, uint32_t size, uint64_t* busy_cycles) {
    std::lock_guard<std::mutex> lk(mu_);
    *busy_cycles = 0;
    if(fd_ < 0 || source_ != DataSource::Blocks || state_ != State::Receive) return false;
    bool fault = active_fault_;
    SdDataFault kind = active_kind_;
    active_fault_ = false;
    first_block_ = false;
    // Refused before anything is stored: neither the cursor nor the write count moves.
    if(!bus_data_ok() || (fault && kind == SdDataFault::CrcError)) return false; // CRC status: error
    if(fail_at_write_ != 0 && blocks_written_ + 1 == fail_at_write_) {
        // Disarmed before returning. The write count has not moved, so the repeated block would
        // otherwise fail too.
        fail_at_write_ = 0;
        return false;
    }
    uint64_t busy = (uint64_t)config_.program_us * host_kernel::kCyclesPerUs;
    if(fault && kind == SdDataFault::ProgramError) {
        // The host is still told that the block arrived; the error appears in the next status
        // word.
        pending_errors_ |= kGeneralError; // the block is lost
    } else {
        // Input shorter than a block is filled up with zeros.
        uint8_t block[kBlockSize] = {};
        std::memcpy(block, in, std::min<uint32_t>(size, kBlockSize));
        if(!store_block(cursor_, block)) pending_errors_ |= kGeneralError;
    }
    if(fault && kind == SdDataFault::Stall)
        busy = active_stall_us_ ? (uint64_t)active_stall_us_ * host_kernel::kCyclesPerUs : kNever;
    cursor_++;
    uint64_t now = now_locked();
    // kNever is kept as it is, as adding it to the time could overflow.
    busy_until_ = busy == kNever ? kNever : now + busy;
    // After a multiple write the card stays in Receive, and the caller has to wait out the
    // returned busy time.
    if(!multi_) {
        source_ = DataSource::None;
        state_ = State::Programming;
        after_busy_ = State::Transfer;
    }
    *busy_cycles = busy;
    return true;
}

// ---- faults and inspection ------------------------------------------------------

void SdCardModel::fail_command(uint8_t index, SdCommandFault fault, uint32_t times, bool app) {
    std::lock_guard<std::mutex> lk(mu_);
    // Several faults can wait for one command; the first with uses left is taken.
    command_faults_.push_back({index, app, fault, times});
}

void SdCardModel::fail_data_at(uint64_t block, SdDataFault fault, uint32_t times, uint32_t stall_us) {
    std::lock_guard<std::mutex> lk(mu_);
    data_faults_.push_back({block, fault, times, stall_us});
}

void SdCardModel::clear_faults() {
    std::lock_guard<std::mutex> lk(mu_);
    // Takes away the queued faults only: write triggers stay armed, and a dead card stays dead.
    command_faults_.clear();
    data_faults_.clear();
}

void SdCardModel::die() {
    std::lock_guard<std::mutex> lk(mu_);
    dead_ = true;
}

void SdCardModel::revive() {
    std::lock_guard<std::mutex> lk(mu_);
    // power_lost_ is left alone, so after a power cut store_block() still refuses writes.
    dead_ = false;
}

void SdCardModel::lose_power_at_write(uint64_t n, uint32_t torn_bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    // Counted from now: with 10 blocks written, n = 3 means the 13th. 0 disarms the trigger.
    power_at_write_ = n ? blocks_written_ + n : 0;
    torn_bytes_ = std::min<uint32_t>(torn_bytes, kBlockSize);
}

void SdCardModel::fail_write(uint64_t n) {
    std::lock_guard<std::mutex> lk(mu_);
    // Counted from now as well, with 0 to disarm.
    fail_at_write_ = n ? blocks_written_ + n : 0;
}

bool SdCardModel::power_lost() const {
    std::lock_guard<std::mutex> lk(mu_);
    return power_lost_;
}

uint64_t SdCardModel::capacity_blocks() const {
    std::lock_guard<std::mutex> lk(mu_);
    return capacity_;
}

uint8_t SdCardModel::bus_width() const {
    std::lock_guard<std::mutex> lk(mu_);
    return card_bus_width_;
}

bool SdCardModel::high_speed_mode() const {
    std::lock_guard<std::mutex> lk(mu_);
    return is_sd() ? sd_high_speed_ : ext_csd_[kExtHsTiming] != 0;
}

bool SdCardModel::ddr() const {
    std::lock_guard<std::mutex> lk(mu_);
    return ddr_mode();
}

uint8_t SdCardModel::ext_csd(uint32_t index) const {
    std::lock_guard<std::mutex> lk(mu_);
    return index < ext_csd_.size() ? ext_csd_[index] : 0;
}

uint32_t SdCardModel::clock_hz() const {
    std::lock_guard<std::mutex> lk(mu_);
    return clock_hz_;
}

uint64_t SdCardModel::clock_violations() const {
    std::lock_guard<std::mutex> lk(mu_);
    return clock_violations_;
}

std::vector<SdCommandRecord> SdCardModel::command_log() const {
    std::lock_guard<std::mutex> lk(mu_);
    // A copy, so the caller can look through it while the card goes on logging.
    return std::vector<SdCommandRecord>(log_.begin(), log_.end());
}

void SdCardModel::clear_command_log() {
    std::lock_guard<std::mutex> lk(mu_);
    log_.clear();
    command_counts_ = {};
}

size_t SdCardModel::count_commands(uint8_t index, bool app) const {
    std::lock_guard<std::mutex> lk(mu_);
    // Taken from the counters and not the log, which drops its oldest records when full.
    return (size_t)command_counts_[app][index & 63];
}

uint64_t SdCardModel::blocks_read() const {
    std::lock_guard<std::mutex> lk(mu_);
    return blocks_read_;
}

uint64_t SdCardModel::commands_sent() const {
    std::lock_guard<std::mutex> lk(mu_);
    // Includes commands the card did not answer.
    uint64_t n = 0;
    for(const auto& kind : command_counts_)
        for(uint64_t c : kind) n += c;
    return n;
}

uint64_t SdCardModel::blocks_written() const {
    std::lock_guard<std::mutex> lk(mu_);
    return blocks_written_;
}

// ---- faults -------------------------------------------------------------------

std::string SdCardModel::swap_partition_entries(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    uint8_t mbr[512];
    // The two closing bytes 0x55 0xAA mark a partition table; without them nothing is written.
    if(!f || std::fread(mbr, 1, 512, f) != 512 || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        if(f) std::fclose(f);
        return "the card has no partition table";
    }
    uint8_t tmp[16];
    // Entries are 16 bytes each from byte 446, so the first two lie at 446 and 462.
    std::memcpy(tmp, mbr + 446, 16);
    std::memcpy(mbr + 446, mbr + 462, 16);
    std::memcpy(mbr + 462, tmp, 16);
    bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(mbr, 1, 512, f) == 512;
    // fclose stands first so that it runs even when the write failed.
    ok = std::fclose(f) == 0 && ok;
    return ok ? "" : "cannot write " + path;
}

namespace {

// card-power-loss=N[:T]: power goes during the N-th card block write, T
// bytes of it new (by default a tear that moves with N, 16..496 bytes).
std::string card_power_loss(Board* board, const std::string& value) {
    const size_t colon = value.find(':');
    // Without a colon the length is npos, and substr takes the whole text.
    const std::string n_text = value.substr(0, colon);
    uint64_t n = 0, t = 0;
    if(!parse_count(n_text, UINT64_MAX, &n) || n < 1) return "the block write number goes from 1";
    // The tear moves with n in steps of 16 bytes: n = 1 gives 128, and n = 31 gives 16.
    t = 16 * (1 + (n * 7) % 31);
    if(colon != std::string::npos && !parse_count(value.substr(colon + 1), 512, &t))
        return "the torn bytes go from 0 to 512";
    // Without a board the value is only checked.
    if(board) board->sd_card.lose_power_at_write(n, (uint32_t)t);
    return "";
}

} // namespace

std::span<const FaultSpec> SdCardModel::faults() {
    static const FaultSpec table[] = {
        {"card-data-error", "card-data-error=N", FaultSpec::Required, 0, 0, UINT64_MAX,
         "every transfer of card block N fails its CRC",
         [](Board& b, uint64_t n) {
             b.sd_card.fail_data_at(n, SdDataFault::CrcError, UINT32_MAX);
             return std::string();
         }},
        {"card-power-loss", "card-power-loss=N[:T]", FaultSpec::Text, 0, 0, 0,
         "power goes during the N-th card block write; that\nblock is torn: its first T bytes new, the rest old",
         nullptr, false, card_power_loss},
        {"card-write-error", "card-write-error=N", FaultSpec::Required, 0, 1, UINT64_MAX,
         "the N-th card block write fails its CRC, once",
         [](Board& b, uint64_t n) {
             // fail_write() counts from the moment the fault is set, so earlier writes do not
             // matter.
             b.sd_card.fail_write(n);
             return std::string();
         }},
        {"card-dies", "card-dies", FaultSpec::None, 0, 0, 0, "the card stops answering after start-up",
         [](Board& b, uint64_t) {
             b.sd_card.die();
             return std::string();
         }},
        {"card-no-answer", "card-no-answer=CMD", FaultSpec::Required, 0, 0, 63,
         "the card never answers command CMD (0..63)",
         [](Board& b, uint64_t n) {
             b.sd_card.fail_command((uint8_t)n, SdCommandFault::NoResponse);
             return std::string();
         }},
        {"swap-partitions", "swap-partitions", FaultSpec::None, 0, 0, 0,
         "the card's two partition entries swapped for\nthe run (the layout of older cards)",
         [](Board&, uint64_t) { return std::string(); }, true},
    };
    return table;
}

} // namespace sim
