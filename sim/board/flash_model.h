// Internal flash model: the STM32U5 flash array and the register interface
// of its controller as the flash driver uses it.
//
// Array: from 0x08000000, the size from the board's flash size word (rounded
// down to 16 KB; 0 or 0xFFFF mean 4 MB), two banks of equal size, 8 KB
// pages. Erasing sets a page to 0xFF. Programming only clears bits
// (stored = old & new) and only in whole quad-words (16 bytes) or 128-byte
// bursts collected from 64-bit stores; a quad-word that is not erased cannot
// be programmed (PROGERR, nothing written), except with all zeros, which
// the chip accepts over any content.
//
// Registers: NSKEYR and OPTKEYR take the two-word key sequences; a wrong
// key keeps the register locked until the next power-on. NSCR ignores
// writes while LOCK is set; setting LOCK also sets OPTLOCK. NSSR holds EOP,
// the error flags (write 1 to clear), BSY while an operation runs and WDW
// while the write buffer holds part of a quad-word or burst. OPTR reads the
// option register; OPTSTRT stores it into the option bytes and OBL_LAUNCH
// loads them back.
//
// Timing, on the kernel clock, from the typical values of the STM32U575/585
// datasheet's flash memory characteristics:
//   quad-word programming (tprog)           118 us
//   burst of 8 quad-words (tprog_burst)     336 us  (one 8 KB page: 21.5 ms)
//   page erase (tERASE, 8 KB)               1.5 ms
//   option bytes programming: not given there; modelled as a page erase plus
//   one quad-word, 1.618 ms.
// Operations end as device events at their time; BSY is set meanwhile.
//
// Where the model is simpler than the chip:
// - EOP is set at the end of every operation (the chip sets it only with
//   EOPIE); the driver clears it either way.
// - OBL_LAUNCH reloads the option register in place; the chip also resets.
// - A start refused by the controller (errors still pending, a running
//   operation, data in the write buffer, PG and PER together) sets PGSERR;
//   a store with PG clear, outside the array or into another quad-word or
//   burst than the one being collected sets PGSERR or PGAERR and drops the
//   buffer.
//
// A new board has the factory option register 0x1FEFF8AA (bit 28, the PA15
// pull-up enable, set), so that its first start-up corrects it.
//
// Persistence: an image file of exactly the flash size (plain, created
// erased when missing; a shorter file is taken as its content with the rest
// erased), written through at every erase and program, so that whatever
// stops the run leaves the file as the flash is. The option bytes go to a
// small text file beside it ("<image>.options").
//
// Faults, as plain methods: status flags that stick, an operation that never
// ends, a write buffer that is never taken, an error flag on a coming
// operation, and power lost after a number of operations (the model stops
// and the run ends as a reset; the page stays as far as it got).
#pragma once

#include "fault.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class FlashModel {
public:
    static constexpr uint32_t kBase = 0x08000000;
    static constexpr uint32_t kPageSize = 8192;
    static constexpr uint32_t kQuadWordSize = 16;
    static constexpr uint32_t kBurstSize = 128;
    static constexpr uint32_t kFactoryOptr = 0x1FEFF8AA;

    static constexpr uint64_t kQuadWordUs = 118;
    static constexpr uint64_t kBurstUs = 336;
    static constexpr uint64_t kPageEraseUs = 1500;
    static constexpr uint64_t kOptionProgramUs = kPageEraseUs + kQuadWordUs;

    // NSSR.
    static constexpr uint32_t kSrEop = 1U << 0;
    static constexpr uint32_t kSrOperr = 1U << 1;
    static constexpr uint32_t kSrProgerr = 1U << 3;
    static constexpr uint32_t kSrWrperr = 1U << 4;
    static constexpr uint32_t kSrPgaerr = 1U << 5;
    static constexpr uint32_t kSrSizerr = 1U << 6;
    static constexpr uint32_t kSrPgserr = 1U << 7;
    static constexpr uint32_t kSrErrors = 0xFA;
    static constexpr uint32_t kSrOptwerr = 1U << 13;
    static constexpr uint32_t kSrBsy = 1U << 16;
    static constexpr uint32_t kSrWdw = 1U << 17;
    // NSCR.
    static constexpr uint32_t kCrPg = 1U << 0;
    static constexpr uint32_t kCrPer = 1U << 1;
    static constexpr uint32_t kCrPnbShift = 3;
    static constexpr uint32_t kCrPnbMask = 0xFFU << kCrPnbShift;
    static constexpr uint32_t kCrBker = 1U << 11;
    static constexpr uint32_t kCrBwr = 1U << 14;
    static constexpr uint32_t kCrStrt = 1U << 16;
    static constexpr uint32_t kCrOptstrt = 1U << 17;
    static constexpr uint32_t kCrOblLaunch = 1U << 27;
    static constexpr uint32_t kCrOptlock = 1U << 30;
    static constexpr uint32_t kCrLock = 1U << 31;

    enum class OperationKind { PageErase, QuadWord, Burst, OptionBytes };
    struct Operation {
        OperationKind kind;
        uint32_t bank; // page erase: 1 or 2
        uint32_t index; // page erase: page within its bank
        uint32_t address; // programming: first byte
        uint64_t start_cycles;
        uint64_t end_cycles;
    };
    struct Counters {
        uint64_t page_erases = 0;
        uint64_t quad_words = 0;
        uint64_t bursts = 0;
        uint64_t option_programs = 0;
        uint64_t busy_cycles = 0; // time spent in operations that ended
    };

    FlashModel();
    ~FlashModel();
    FlashModel(const FlashModel&) = delete;
    FlashModel& operator=(const FlashModel&) = delete;

    // Registers to their reset state (locked, nothing running, faults
    // cleared). The array keeps its content; a new size starts it erased
    // and detaches the image file.
    void power_on(uint16_t size_kb);
    uint32_t size() const;

    // Empty string on success, else what is wrong.
    std::string open_image(const std::string& path);
    void close_image();

    // ---- the controller, as the host port drives it ---------------------------
    uint32_t read_nssr();
    void write_nssr(uint32_t value);
    uint32_t read_nscr();
    void write_nscr(uint32_t value);
    void write_nskeyr(uint32_t value);
    void write_optkeyr(uint32_t value);
    uint32_t read_optr();
    void write_optr(uint32_t value);
    void write_double_word(uint32_t address, uint64_t value);
    // Cycle time at which the running operation ends; 0 when none runs or
    // the one running never ends.
    uint64_t busy_until();
    // Array reads; false when the range is not inside the array.
    bool read(uint32_t address, void* out, size_t size);
    // The instruction cache in front of the array: invalidations requested.
    void icache_invalidate();
    uint64_t icache_invalidations() const;

    // ---- faults ------------------------------------------------------------------
    // The table of --fault names, over the calls below.
    static std::span<const FaultSpec> faults();
    // `flags` (BSY and/or WDW) read set for ever from `delay_us` after the
    // `after_operations`-th operation from now has ended (0, 0: at once), as
    // if something else had seized the controller.
    void stick_status(uint32_t flags, uint32_t after_operations = 0, uint32_t delay_us = 0);
    // The `nth` operation started from now (1: the next) never ends.
    void hang_operation(uint32_t nth = 1);
    // The first programming operation from the `nth` on is never taken from
    // the write buffer: WDW stays set and BSY never comes.
    void stall_write_buffer(uint32_t nth = 1);
    // The `nth` operation started from now (1: the next) ends with these
    // NSSR error flags (or OPTWERR) and does nothing.
    void fail_operation(uint32_t error_flags, uint32_t nth = 1);
    // Power goes when `operations` (>= 1) more operations have ended.
    void lose_power_after(uint32_t operations);
    bool power_lost() const;

    // ---- inspection -------------------------------------------------------------
    Counters counters() const;
    // Operations ended since power-on, whatever their kind and result (what
    // lose_power_after counts).
    uint64_t operations_ended() const;
    void set_trace(bool on);
    std::vector<Operation> operations() const;
    // The option bytes as stored (what the next power-on loads); tests and
    // the simulator set a board's factory state with it.
    uint32_t stored_optr() const;
    void set_stored_optr(uint32_t value);

private:
    enum class Pending { None, Erase, Program, Option };

    uint32_t status_locked();
    void start_locked(Pending kind, uint64_t duration_us, const Operation& op);
    bool refuse_start_locked();
    void drop_buffer_locked(uint32_t error);
    void complete(uint64_t generation);
    void persist_locked(uint32_t offset, uint32_t size);
    void persist_options_locked();

    mutable std::mutex mu_;
    std::vector<uint8_t> array_;
    int fd_ = -1;
    std::string image_path_;

    uint32_t sr_ = 0; // EOP, errors, OPTWERR
    uint32_t cr_ = kCrLock | kCrOptlock;
    uint32_t optr_ = kFactoryOptr;
    uint32_t stored_optr_ = kFactoryOptr;
    uint8_t key_stage_ = 0;
    bool key_error_ = false;
    uint8_t opt_key_stage_ = 0;
    bool opt_key_error_ = false;

    // Write buffer.
    uint32_t buffer_base_ = 0;
    uint32_t buffer_size_ = 0; // 0: empty
    uint32_t buffer_mask_ = 0; // double-words present
    uint8_t buffer_[kBurstSize] = {};
    bool stalled_ = false; // a full buffer the controller never takes

    // Running operation.
    Pending pending_ = Pending::None;
    Operation running_{};
    uint64_t ends_at_ = 0; // 0: never
    uint64_t generation_ = 0;
    uint32_t program_base_ = 0;
    uint32_t program_size_ = 0;
    uint8_t program_data_[kBurstSize] = {};
    uint32_t erase_offset_ = 0;
    uint32_t fail_flags_now_ = 0;

    // Faults.
    uint32_t stick_flags_ = 0;
    uint64_t stick_after_ = 0; // operations ended
    uint64_t stick_delay_ = 0; // cycles after that end
    uint64_t stick_from_ = 0; // cycle time, once known
    uint64_t last_end_ = 0;
    uint64_t hang_at_ = 0;
    uint64_t stall_from_ = 0;
    uint32_t fail_flags_ = 0;
    uint64_t fail_at_ = 0;
    uint64_t power_at_ = 0;
    bool dead_ = false;

    uint64_t started_ = 0;
    uint64_t ended_ = 0;
    Counters counters_;
    bool trace_ = false;
    std::vector<Operation> trace_ops_;
    uint64_t icache_invalidations_ = 0;
};

} // namespace sim
