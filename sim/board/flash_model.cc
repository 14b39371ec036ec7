/*
 * Models a flash controller and its memory as firmware sees them through registers. Keys unlock
 * the control register; a full write buffer, a page erase or an option start then goes through
 * start_locked(), which schedules complete(), where the effect on array, stored options and image
 * file takes place. One operation runs at a time, and generation_ makes a completion left from an
 * earlier one do nothing. mu_ is not recursive, so the _locked helpers expect it held. power_on()
 * sets the size and disarms faults, so it comes before open_image() and before faults are armed.
 */
#include "flash_model.h"

#include "board.h"
#include "fault.h"

#include <host_kernel.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint32_t kFlashKey1 = 0x45670123U;
constexpr uint32_t kFlashKey2 = 0xCDEF89ABU;
constexpr uint32_t kOptionKey1 = 0x08192A3BU;
constexpr uint32_t kOptionKey2 = 0x4C5D6E7FU;

// Rounds down to a multiple of 16 KB, so 2050 becomes 2048 KB; 0 and 0xFFFF stand for 4 MB.
// Anything from 1 to 15 gives an empty array.
uint32_t size_of(uint16_t kb) {
    if(kb == 0 || kb == 0xFFFF) return 4U * 1024U * 1024U;
    return (uint32_t)(kb & ~0xFU) * 1024U;
}

bool write_all(int fd, const uint8_t* data, size_t size, off_t offset) {
    while(size) {
        ssize_t n = pwrite(fd, data, size, offset);
        if(n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, as retrying could loop for ever. A short write
        // just goes round again.
        if(n <= 0) return false;
        data += n;
        size -= (size_t)n;
        offset += n;
    }
    return true;
}

bool read_all(int fd, uint8_t* data, size_t size, off_t offset) {
    while(size) {
        ssize_t n = pread(fd, data, size, offset);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        size -= (size_t)n;
        offset += n;
    }
    return true;
}

std::string options_path(const std::string& image) { return image + ".options"; }

} // namespace

FlashModel::FlashModel() = default;

FlashModel::~FlashModel() {
    if(fd_ >= 0) ::close(fd_);
}

void FlashModel::power_on(uint16_t size_kb) {
    std::lock_guard<std::mutex> lk(mu_);
    uint32_t size = size_of(size_kb);
    // Contents outlive a power cycle at the same size. A different size detaches the image and
    // starts erased.
    if(size != array_.size()) {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
        image_path_.clear();
        array_.assign(size, 0xFF);
    }
    sr_ = 0;
    cr_ = kCrLock | kCrOptlock;
    optr_ = stored_optr_;
    key_stage_ = opt_key_stage_ = 0;
    key_error_ = opt_key_error_ = false;
    buffer_size_ = buffer_mask_ = 0;
    stalled_ = false;
    pending_ = Pending::None;
    ends_at_ = 0;
    generation_++;
    fail_flags_now_ = 0;
    stick_flags_ = 0;
    stick_after_ = stick_delay_ = stick_from_ = last_end_ = 0;
    hang_at_ = stall_from_ = power_at_ = 0;
    fail_flags_ = 0;
    fail_at_ = 0;
    dead_ = false;
    started_ = ended_ = 0;
    counters_ = Counters{};
    trace_ops_.clear();
    icache_invalidations_ = 0;
}

uint32_t FlashModel::size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return (uint32_t)array_.size();
}

// The old image is detached first, so a failure leaves none attached, while array_ and the option
// words keep their values until the last check has passed.
std::string FlashModel::open_image(const std::string& path) {
    std::lock_guard<std::mutex> lk(mu_);
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
    image_path_.clear();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if(fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st;
    if(fstat(fd, &st) != 0) {
        ::close(fd);
        return "cannot read " + path;
    }
    size_t have = (size_t)st.st_size;
    if(have > array_.size()) {
        ::close(fd);
        return path + " is " + std::to_string(have) + " bytes, more than the " + std::to_string(array_.size()) +
               "-byte flash";
    }
    std::vector<uint8_t> content(array_.size(), 0xFF);
    if(have && !read_all(fd, content.data(), have, 0)) {
        ::close(fd);
        return "cannot read " + path;
    }
    // A new or short image is extended erased, so that the file always
    // shows the whole flash.
    if(have < content.size() && !write_all(fd, content.data() + have, content.size() - have, (off_t)have)) {
        ::close(fd);
        return "cannot write " + path;
    }

    uint32_t optr = stored_optr_;
    std::string opt = options_path(path);
    // A missing options file is no error: the option word held now is kept and written out below.
    if(FILE* f = std::fopen(opt.c_str(), "r")) {
        char text[32] = {};
        size_t n = std::fread(text, 1, sizeof(text) - 1, f);
        std::fclose(f);
        text[n] = 0;
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(text, &end, 16);
        while(end && (*end == '\n' || *end == '\r' || *end == ' ')) end++;
        // Just one number may be in the file, followed by blanks or line ends. unsigned long can
        // be wider than 32 bits, so the range needs its own test.
        if(end == text || !end || *end || errno || v > 0xFFFFFFFFUL) {
            ::close(fd);
            return opt + ": expected the option register as one hexadecimal word";
        }
        optr = (uint32_t)v;
    }
    array_ = std::move(content);
    fd_ = fd;
    image_path_ = path;
    stored_optr_ = optr_ = optr;
    persist_options_locked();
    return "";
}

void FlashModel::close_image() {
    std::lock_guard<std::mutex> lk(mu_);
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
    image_path_.clear();
}

// Writes the changed range only. A failure is reported on stderr and the model goes on with the
// array in memory.
void FlashModel::persist_locked(uint32_t offset, uint32_t size) {
    if(fd_ < 0) return;
    if(!write_all(fd_, array_.data() + offset, size, (off_t)offset))
        std::fprintf(stderr, "flash model: cannot write %s: %s\n", image_path_.c_str(), std::strerror(errno));
}

void FlashModel::persist_options_locked() {
    if(image_path_.empty()) return;
    std::string opt = options_path(image_path_);
    // Written beside the target and renamed over it, so a failed write leaves the old options file
    // whole.
    std::string tmp = opt + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    bool ok = f && std::fprintf(f, "0x%08x\n", stored_optr_) > 0;
    // Buffered data may fail to reach the file only at fclose(), so its result counts too; it
    // stands first so that it runs even after a failed print.
    if(f) ok = std::fclose(f) == 0 && ok;
    if(!ok || std::rename(tmp.c_str(), opt.c_str()) != 0)
        std::fprintf(stderr, "flash model: cannot write %s\n", opt.c_str());
}

// Builds the status from the stored flags plus busy bits worked out on the spot. BSY and WDW are
// not kept in sr_, so write_nssr() cannot clear them.
uint32_t FlashModel::status_locked() {
    uint32_t s = sr_;
    if(pending_ != Pending::None) s |= kSrBsy;
    if(buffer_size_ || stalled_) s |= kSrWdw;
    if(stick_flags_ && ended_ >= stick_after_) {
        // Fixed at the first status read that finds the fault due: the delay counts from the last
        // operation's end, or from this read when no operation count was asked for.
        if(!stick_from_) stick_from_ = (stick_after_ ? last_end_ : host_kernel::now_cycles()) + stick_delay_;
        if(host_kernel::now_cycles() >= stick_from_) s |= stick_flags_;
    }
    return s;
}

uint32_t FlashModel::read_nssr() {
    std::lock_guard<std::mutex> lk(mu_);
    return status_locked();
}

void FlashModel::write_nssr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if(dead_) return;
    sr_ &= ~(value & (kSrEop | kSrErrors | kSrOptwerr));
}

uint32_t FlashModel::read_nscr() {
    std::lock_guard<std::mutex> lk(mu_);
    return cr_;
}

bool FlashModel::refuse_start_locked() {
    // The controller starts nothing while an operation runs, data waits in
    // the write buffer or flags of an earlier operation are still set.
    if(pending_ != Pending::None || buffer_size_ || stalled_ || (sr_ & kSrErrors)) {
        sr_ |= kSrPgserr;
        return true;
    }
    return false;
}

void FlashModel::write_nscr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if(dead_ || (cr_ & kCrLock)) return;
    uint32_t old = cr_;
    constexpr uint32_t kStarts = kCrStrt | kCrOptstrt | kCrOblLaunch;
    uint32_t next = value & ~(kStarts | kCrOptlock | kCrLock);
    // OPTLOCK and LOCK are set by writing 1 and cleared only by keys.
    next |= (old | value) & kCrOptlock;
    if(value & kCrLock) next |= kCrLock | kCrOptlock;
    // STRT and OPTSTRT read set while their operation runs.
    next |= old & (kCrStrt | kCrOptstrt);
    // Stored before the start bits are looked at, so one write can select a page and start its
    // erase.
    cr_ = next;
    if((value & kCrLock)) return;

    if((value & kCrStrt) && !(old & kCrStrt) && (cr_ & kCrPer)) {
        if(refuse_start_locked()) return;
        if(cr_ & kCrPg) {
            sr_ |= kSrPgserr;
            return;
        }
        // Pages are numbered within a bank: with 256 pages a bank, page 3 of bank 2 is page 259 of
        // the array.
        uint32_t per_bank = (uint32_t)array_.size() / 2U / kPageSize;
        uint32_t index = (cr_ & kCrPnbMask) >> kCrPnbShift;
        uint32_t bank = (cr_ & kCrBker) ? 2U : 1U;
        if(index >= per_bank) {
            sr_ |= kSrPgserr;
            return;
        }
        erase_offset_ = ((bank - 1U) * per_bank + index) * kPageSize;
        cr_ |= kCrStrt;
        start_locked(Pending::Erase, kPageEraseUs,
                     Operation{OperationKind::PageErase, bank, index, kBase + erase_offset_, 0, 0});
        return;
    }
    if((value & kCrOptstrt) && !(old & kCrOptstrt) && !(cr_ & kCrOptlock)) {
        if(refuse_start_locked()) return;
        cr_ |= kCrOptstrt;
        start_locked(Pending::Option, kOptionProgramUs, Operation{OperationKind::OptionBytes, 0, 0, 0, 0, 0});
        return;
    }
    // Reloads the register from the stored word, so a value written but never programmed is lost.
    if((value & kCrOblLaunch) && !(cr_ & kCrOptlock)) optr_ = stored_optr_;
}

void FlashModel::write_nskeyr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if(dead_ || !(cr_ & kCrLock) || key_error_) return;
    if(key_stage_ == 0 && value == kFlashKey1) {
        key_stage_ = 1;
    } else if(key_stage_ == 1 && value == kFlashKey2) {
        key_stage_ = 0;
        cr_ &= ~kCrLock;
    } else {
        // A wrong sequence keeps the controller locked until power-on.
        key_stage_ = 0;
        key_error_ = true;
    }
}

void FlashModel::write_optkeyr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    // Option keys count only once the main lock is open; setting LOCK again closes both.
    if(dead_ || (cr_ & kCrLock) || !(cr_ & kCrOptlock) || opt_key_error_) return;
    if(opt_key_stage_ == 0 && value == kOptionKey1) {
        opt_key_stage_ = 1;
    } else if(opt_key_stage_ == 1 && value == kOptionKey2) {
        opt_key_stage_ = 0;
        cr_ &= ~kCrOptlock;
    } else {
        opt_key_stage_ = 0;
        opt_key_error_ = true;
    }
}

uint32_t FlashModel::read_optr() {
    std::lock_guard<std::mutex> lk(mu_);
    return optr_;
}

void FlashModel::write_optr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    // Refused during an operation because complete() stores optr_ as it stands at the end.
    if(dead_ || (cr_ & kCrOptlock) || pending_ != Pending::None) return;
    optr_ = value;
}

void FlashModel::drop_buffer_locked(uint32_t error) {
    sr_ |= error;
    buffer_size_ = buffer_mask_ = 0;
}

// Collects double words until a quad word or burst is complete, then starts programming it. They
// may come in any order within the group, as buffer_mask_ tracks which slots are filled; a bad
// address, a different group or a missing PG drops what was collected.
void FlashModel::write_double_word(uint32_t address, uint64_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if(dead_) return;
    if((cr_ & kCrLock) || !(cr_ & kCrPg) || pending_ != Pending::None || stalled_) {
        drop_buffer_locked(kSrPgserr);
        return;
    }
    // Subtracting from the size avoids a sum that could wrap; the test for fewer than 8 bytes
    // keeps that subtraction itself from wrapping.
    if((address & 7U) || address < kBase || array_.size() < 8 || address - kBase > array_.size() - 8) {
        drop_buffer_locked(kSrPgaerr);
        return;
    }
    bool burst = (cr_ & kCrBwr) != 0;
    uint32_t group = burst ? kBurstSize : kQuadWordSize;
    uint32_t base = address & ~(group - 1U);
    if(buffer_size_ == 0) {
        if(sr_ & kSrErrors) {
            sr_ |= kSrPgserr;
            return;
        }
        buffer_base_ = base;
        buffer_size_ = group;
        buffer_mask_ = 0;
        std::memset(buffer_, 0xFF, sizeof(buffer_));
    } else if(base != buffer_base_ || group != buffer_size_) {
        drop_buffer_locked(kSrPgaerr);
        return;
    }
    // In a 16-byte group the double word at offset 8 is slot 1 and adds 2 to the mask; both slots
    // together give 3, equal to full.
    uint32_t slot = (address - base) / 8U;
    std::memcpy(buffer_ + slot * 8U, &value, 8);
    buffer_mask_ |= 1U << slot;
    uint32_t full = (1U << (group / 8U)) - 1U;
    if(buffer_mask_ != full) return;

    // started_ + 1 is the number this program would get. The fault swallows the data and leaves
    // WDW set until power_on(), and no operation starts or is counted.
    if(stall_from_ && started_ + 1 >= stall_from_) {
        stall_from_ = 0;
        stalled_ = true;
        buffer_size_ = buffer_mask_ = 0;
        return;
    }
    // The group moves out of the buffer, so WDW goes off and BSY takes over.
    program_base_ = buffer_base_;
    program_size_ = group;
    std::memcpy(program_data_, buffer_, group);
    buffer_size_ = buffer_mask_ = 0;
    start_locked(Pending::Program, burst ? kBurstUs : kQuadWordUs,
                 Operation{burst ? OperationKind::Burst : OperationKind::QuadWord, 0, 0, program_base_, 0, 0});
}

// Numbers the operation, applies the faults due at that number and schedules its end. Callers must
// have checked that nothing is running.
void FlashModel::start_locked(Pending kind, uint64_t duration_us, const Operation& op) {
    uint64_t now = host_kernel::now_cycles();
    started_++;
    pending_ = kind;
    running_ = op;
    running_.start_cycles = now;
    fail_flags_now_ = 0;
    if(fail_at_ && started_ >= fail_at_) {
        fail_flags_now_ = fail_flags_;
        fail_at_ = 0;
    }
    uint64_t generation = ++generation_;
    // No completion is scheduled, so pending_ and BSY stay until power_on().
    if(hang_at_ && started_ >= hang_at_) {
        hang_at_ = 0;
        ends_at_ = 0;
        return;
    }
    ends_at_ = now + duration_us * host_kernel::kCyclesPerUs;
    host_kernel::schedule_at(ends_at_, [this, generation] { complete(generation); });
}

void FlashModel::complete(uint64_t generation) {
    bool power_gone = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if(dead_ || generation != generation_ || pending_ == Pending::None) return;
        uint64_t now = host_kernel::now_cycles();
        // An operation made to fail leaves array and options untouched, yet still counts as ended
        // below.
        if(fail_flags_now_) {
            sr_ |= fail_flags_now_;
            fail_flags_now_ = 0;
        } else {
            switch(pending_) {
            case Pending::Erase:
                std::fill(array_.begin() + erase_offset_, array_.begin() + erase_offset_ + kPageSize, 0xFF);
                persist_locked(erase_offset_, kPageSize);
                sr_ |= kSrEop;
                break;
            case Pending::Program: {
                uint32_t offset = program_base_ - kBase;
                bool refused = false;
                // A quad word takes data when it is fully erased or when the data is all zero. One
                // that fails the test refuses the whole burst, before any byte changes.
                for(uint32_t q = 0; q < program_size_; q += kQuadWordSize) {
                    const uint8_t* old = array_.data() + offset + q;
                    const uint8_t* data = program_data_ + q;
                    bool erased = std::all_of(old, old + kQuadWordSize, [](uint8_t b) { return b == 0xFF; });
                    bool zeros = std::all_of(data, data + kQuadWordSize, [](uint8_t b) { return b == 0; });
                    if(!erased && !zeros) refused = true;
                }
                if(refused) {
                    sr_ |= kSrProgerr;
                } else {
                    for(uint32_t i = 0; i < program_size_; i++) array_[offset + i] &= program_data_[i];
                    persist_locked(offset, program_size_);
                    sr_ |= kSrEop;
                }
                break;
            }
            case Pending::Option:
                stored_optr_ = optr_;
                persist_options_locked();
                sr_ |= kSrEop;
                break;
            case Pending::None:
                break;
            }
        }
        switch(running_.kind) {
        case OperationKind::PageErase: counters_.page_erases++; break;
        case OperationKind::QuadWord: counters_.quad_words++; break;
        case OperationKind::Burst: counters_.bursts++; break;
        case OperationKind::OptionBytes: counters_.option_programs++; break;
        }
        running_.end_cycles = now;
        last_end_ = now;
        counters_.busy_cycles += now - running_.start_cycles;
        if(trace_) trace_ops_.push_back(running_);
        cr_ &= ~(kCrStrt | kCrOptstrt);
        pending_ = Pending::None;
        ends_at_ = 0;
        ended_++;
        // The operation that reached the count has finished by now; after this the registers
        // ignore writes.
        if(power_at_ && ended_ >= power_at_) {
            dead_ = true;
            power_gone = true;
        }
    }
    // Outside the lock: stopping does not return here.
    if(power_gone) host_kernel::stop(host_kernel::StopReason::Reset);
}

uint64_t FlashModel::busy_until() {
    std::lock_guard<std::mutex> lk(mu_);
    // 0 means idle, but also an operation that hangs, as ends_at_ is 0 then.
    return pending_ != Pending::None ? ends_at_ : 0;
}

// Gives the old contents while an operation runs, since the array changes in complete(). A range
// that leaves the flash copies nothing and returns false.
bool FlashModel::read(uint32_t address, void* out, size_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if(address < kBase || size > array_.size() || address - kBase > array_.size() - size) return false;
    std::memcpy(out, array_.data() + (address - kBase), size);
    return true;
}

void FlashModel::icache_invalidate() {
    std::lock_guard<std::mutex> lk(mu_);
    icache_invalidations_++;
}

uint64_t FlashModel::icache_invalidations() const {
    std::lock_guard<std::mutex> lk(mu_);
    return icache_invalidations_;
}

void FlashModel::stick_status(uint32_t flags, uint32_t after_operations, uint32_t delay_us) {
    std::lock_guard<std::mutex> lk(mu_);
    stick_flags_ = flags & (kSrBsy | kSrWdw);
    // Relative to operations already ended: with 5 ended, 2 gives 7. With 0 the delay counts from
    // the next status read.
    stick_after_ = after_operations ? ended_ + after_operations : 0;
    stick_delay_ = (uint64_t)delay_us * host_kernel::kCyclesPerUs;
    stick_from_ = 0;
}

void FlashModel::hang_operation(uint32_t nth) {
    std::lock_guard<std::mutex> lk(mu_);
    // start_locked() counts up before it compares, so nth 1 is the next operation to start: with 3
    // started it gives 4. 0 disarms.
    hang_at_ = nth ? started_ + nth : 0;
}

void FlashModel::stall_write_buffer(uint32_t nth) {
    std::lock_guard<std::mutex> lk(mu_);
    stall_from_ = nth ? started_ + nth : 0;
}

void FlashModel::fail_operation(uint32_t error_flags, uint32_t nth) {
    std::lock_guard<std::mutex> lk(mu_);
    fail_flags_ = error_flags & (kSrErrors | kSrOptwerr);
    fail_at_ = fail_flags_ && nth ? started_ + nth : 0;
}

void FlashModel::lose_power_after(uint32_t operations) {
    std::lock_guard<std::mutex> lk(mu_);
    // Counts ends, so an operation running now is the first of them.
    power_at_ = operations ? ended_ + operations : 0;
}

bool FlashModel::power_lost() const {
    std::lock_guard<std::mutex> lk(mu_);
    return dead_;
}

FlashModel::Counters FlashModel::counters() const {
    std::lock_guard<std::mutex> lk(mu_);
    return counters_;
}

uint64_t FlashModel::operations_ended() const {
    std::lock_guard<std::mutex> lk(mu_);
    return ended_;
}

void FlashModel::set_trace(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    // Turning it off keeps the operations recorded so far; power_on() drops them but not the
    // setting.
    trace_ = on;
}

std::vector<FlashModel::Operation> FlashModel::operations() const {
    std::lock_guard<std::mutex> lk(mu_);
    return trace_ops_;
}

uint32_t FlashModel::stored_optr() const {
    std::lock_guard<std::mutex> lk(mu_);
    return stored_optr_;
}

// Bypasses locks and keys and takes effect at once, on the active and the stored word alike.
void FlashModel::set_stored_optr(uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    stored_optr_ = optr_ = value;
    persist_options_locked();
}

// ---- faults -------------------------------------------------------------------

std::span<const FaultSpec> FlashModel::faults() {
    static const FaultSpec table[] = {
        {"flash-hang", "flash-hang[=N]", FaultSpec::Optional, 1, 1, UINT32_MAX,
         "the flash controller stays busy at operation N",
         [](Board& b, uint64_t n) {
             // The row's maximum fits 32 bits, so the cast loses nothing; its minimum of 1 keeps
             // out 0, which would disarm.
             b.flash.hang_operation((uint32_t)n);
             return std::string();
         }},
        {"flash-power-loss", "flash-power-loss=N", FaultSpec::Required, 0, 1, UINT32_MAX,
         "power goes after N flash operations",
         [](Board& b, uint64_t n) {
             b.flash.lose_power_after((uint32_t)n);
             return std::string();
         }},
        {"flash-error", "flash-error=N", FaultSpec::Required, 0, 1, UINT32_MAX,
         "flash operation N ends with a programming error\nflag (PROGERR) and does nothing",
         [](Board& b, uint64_t n) {
             b.flash.fail_operation(FlashModel::kSrProgerr, (uint32_t)n);
             return std::string();
         }},
    };
    return table;
}

} // namespace sim
