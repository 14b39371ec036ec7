/*
 * Erases and programs the internal flash through the controller registers, and answers questions
 * about its geometry. The device's size word yields the size, from which pages per bank, page
 * count and the bounds on page arguments follow. A change to flash runs inside a critical section
 * as unlock, wait for idle, operate, check status, lock, and the unlock step insists on finding
 * the controller locked, so these operations cannot be nested inside a caller's own unlock. Page
 * programming erases first, then writes bursts, then quad-words for the tail.
 */
#include "quor_hal_flash.h"

#include "port/quor_port.h"
#include "port/quor_port_flash.h"

#include <quor/core/check.h>
#include <quor/core/kernel.h>
#include <toolbox/precise_timer.h>

#include <cstring>

// The controller cannot be repaired by a caller once a page is half
// programmed, so every timeout and every error flag below is a fatal check
// naming the step: the crash report is the only useful outcome.

namespace {

// Key sequences of the controller (reference manual values).
constexpr uint32_t kFlashKey1 = 0x45670123U;
constexpr uint32_t kFlashKey2 = 0xCDEF89ABU;
constexpr uint32_t kOptionKey1 = 0x08192A3BU;
constexpr uint32_t kOptionKey2 = 0x4C5D6E7FU;

// NSSR.
constexpr uint32_t kSrEop = 1U << 0;
constexpr uint32_t kSrErrors = 0xFAU; // OPERR, PROGERR, WRPERR, PGAERR, SIZERR, PGSERR
constexpr uint32_t kSrEraseErrors = 0x92U; // OPERR, WRPERR, PGSERR
constexpr uint32_t kSrPgserr = 1U << 7;
constexpr uint32_t kSrOptwerr = 1U << 13;
constexpr uint32_t kSrBsy = 1U << 16;
constexpr uint32_t kSrWdw = 1U << 17;

// NSCR.
constexpr uint32_t kCrPg = 1U << 0;
constexpr uint32_t kCrPer = 1U << 1;
constexpr uint32_t kCrPnbShift = 3;
constexpr uint32_t kCrPnbMask = 0xFFU << kCrPnbShift;
constexpr uint32_t kCrBker = 1U << 11;
constexpr uint32_t kCrBwr = 1U << 14;
constexpr uint32_t kCrStrt = 1U << 16;
constexpr uint32_t kCrOptstrt = 1U << 17;
constexpr uint32_t kCrOblLaunch = 1U << 27;
constexpr uint32_t kCrOptlock = 1U << 30;
constexpr uint32_t kCrLock = 1U << 31;

// OPTR bit corrected at start-up.
constexpr uint32_t kOptrBit28 = 1U << 28;

constexpr uint32_t kIcacheCrCacheinv = 1U << 1;

// Both limits are in microseconds: one second for ordinary waits, three for a page erase.
constexpr uint32_t kWaitUs = 1000000U;
constexpr uint32_t kEraseWaitUs = 3000000U;

// A burst is 16 double words and a quad-word is 2; write_double_words gets its counts from these
// sizes.
constexpr size_t kBurstSize = 128;
constexpr size_t kQuadWordSize = 16;

// The size word counts kilobytes. It is read through the port's device-memory call, as
// quor_hal_flash_read does, not through a plain pointer.
uint16_t read_size_word() {
    uint16_t kb = 0;
    quor_port_read_device_memory(QUOR_HAL_FLASH_SIZE_WORD_ADDRESS, &kb, sizeof(kb));
    return kb;
}

uint32_t sr() { return quor_port_flash_read(QuorPortFlashRegisterNssr); }
uint32_t cr() { return quor_port_flash_read(QuorPortFlashRegisterNscr); }
// Status flags are cleared by writing ones, so only the named bits are written. A
// read-modify-write here would also clear every other flag that happened to be set.
void sr_clear(uint32_t bits) { quor_port_flash_write(QuorPortFlashRegisterNssr, bits); }
void cr_write(uint32_t value) { quor_port_flash_write(QuorPortFlashRegisterNscr, value); }
void cr_set(uint32_t bits) { cr_write(cr() | bits); }
void cr_clear(uint32_t bits) { cr_write(cr() & ~bits); }

bool bsy_clear(void*) { return (sr() & kSrBsy) == 0; }
bool wdw_clear(void*) { return (sr() & kSrWdw) == 0; }
// The controller has taken a burst once it is busy or no longer waits for
// data.
bool burst_taken(void*) {
    uint32_t s = sr();
    return (s & kSrBsy) != 0 || (s & kSrWdw) == 0;
}

// Waits against a timer the caller already started, so several steps can share one budget;
// wait_new below gives each step a fresh one. A timeout does not return to the caller.
void wait_on(const PreciseTimer* timer, PreciseTimerCondition condition, const char* message) {
    quor_check(precise_timer_wait_for(timer, condition, nullptr), message);
}

void wait_new(uint32_t timeout_us, PreciseTimerCondition condition, const char* message) {
    PreciseTimer timer = precise_timer_create(timeout_us);
    wait_on(&timer, condition, message);
}

// The count is in double words, not bytes. Copying through memcpy lets the source buffer have any
// alignment, while the flash address advances by 8 for each write.
void write_double_words(uint32_t address, const uint8_t* bytes, size_t count) {
    for(size_t i = 0; i < count; i++) {
        uint64_t dw;
        std::memcpy(&dw, bytes + 8 * i, sizeof(dw));
        quor_port_flash_write_double_word(address + (uint32_t)(8 * i), dw);
    }
}

// The count is derived from the size word: a 4 MB device has 512 pages, so 511 passes and 512 is
// fatal.
void check_page(uint32_t page) { quor_check(page < quor_hal_flash_get_page_count()); }

uint32_t page_address(uint32_t page) { return (uint32_t)QUOR_HAL_FLASH_BASE + page * (uint32_t)QUOR_HAL_FLASH_PAGE_SIZE; }

// Writes data[done..length) in 16-byte steps. The caller must have erased the page, and done must
// be a multiple of 16 so that each write starts on a quad-word boundary. Nothing happens when done
// already equals length.
void program_quad_words(uint32_t page_start, size_t done, const uint8_t* data, size_t length) {
    while(done < length) {
        uint8_t quad[kQuadWordSize];
        size_t n = length - done < kQuadWordSize ? length - done : kQuadWordSize;
        // Only the last step can be short. Its unused bytes stay 0xFF, the erased value, and the
        // source is not read past length.
        std::memset(quad, 0xFF, sizeof(quad));
        std::memcpy(quad, data + done, n);

        wait_new(kWaitUs, bsy_clear, "BSY timeout: QW pre-write");
        if(sr() & kSrWdw) {
            // Data of an earlier write still waits in the buffer.
            sr_clear(kSrEop | kSrErrors);
            wait_new(kWaitUs, wdw_clear, "WDW timeout: QW pre-write");
        }
        // Error flags from an earlier operation would otherwise fail the check after this write.
        sr_clear(kSrErrors);
        cr_set(kCrPg);
        write_double_words(page_start + (uint32_t)done, quad, kQuadWordSize / 8);
        wait_new(kWaitUs, wdw_clear, "WDW timeout: QW write");
        wait_new(kWaitUs, bsy_clear, "BSY clear timeout: QW write");
        // One snapshot serves both tests, so clearing the end-of-operation flag cannot change
        // which errors are seen.
        uint32_t s = sr();
        if(s & kSrEop) sr_clear(kSrEop);
        quor_check(!(s & kSrErrors), "error: QW write");
        cr_clear(kCrPg);
        done += kQuadWordSize;
    }
}

} // namespace

extern "C" {

uintptr_t quor_hal_flash_get_base(void) { return QUOR_HAL_FLASH_BASE; }

size_t quor_hal_flash_get_page_size(void) { return QUOR_HAL_FLASH_PAGE_SIZE; }

// A blank word, 0 or 0xFFFF, falls back to 0x400000 bytes. Otherwise the value is rounded down to
// a multiple of 16 KB, which gives both banks the same whole number of 8 KB pages: 2050 KB would
// count as 2048 KB.
size_t quor_hal_flash_get_size(void) {
    uint16_t kb = read_size_word();
    if(kb == 0 || kb == 0xFFFF) return 0x400000U;
    return (size_t)(kb & ~0xFU) * 1024U;
}

uintptr_t quor_hal_flash_get_free_end_address(void) { return QUOR_HAL_FLASH_BASE + quor_hal_flash_get_size(); }

// Each 16 KB of flash contributes one 8 KB page to each of the two banks, so 4 MB gives 4096 / 16
// = 256 pages per bank.
uint32_t quor_hal_flash_get_pages_per_bank(void) { return (uint32_t)(quor_hal_flash_get_size() / 1024U / 16U); }

uint32_t quor_hal_flash_get_page_count(void) { return 2U * quor_hal_flash_get_pages_per_bank(); }

// The end address is exclusive, and anything outside the flash gives -1. For example, 0x08004000
// is page 2.
int16_t quor_hal_flash_get_page_number(uintptr_t address) {
    if(address < QUOR_HAL_FLASH_BASE || address >= quor_hal_flash_get_free_end_address()) return -1;
    return (int16_t)((address - QUOR_HAL_FLASH_BASE) / QUOR_HAL_FLASH_PAGE_SIZE);
}

// Blocks lie 0x80 bytes apart and are numbered from 1, so block 3 starts at base + 0x100.
uint32_t quor_hal_flash_otp_get_block_address(QuorHalFlashOtpBlock block) {
    quor_check(block >= QuorHalOtpBlockOtp1 && block <= QuorHalOtpBlockOtp4);
    return (uint32_t)(QUOR_HAL_FLASH_OTP_BASE + 0x80U * ((uint32_t)block - 1U));
}

void quor_hal_flash_read(uint32_t address, void* out, size_t size) {
    quor_check(out || size == 0);
    quor_port_read_device_memory(address, out, size);
}

// The two keys must be written in this order. The lock bit is checked before and after, so an
// unbalanced unlock or a rejected sequence stops here and not in a later write.
void quor_hal_flash_unlock(void) {
    quor_check(cr() & kCrLock);
    quor_port_flash_write(QuorPortFlashRegisterNskeyr, kFlashKey1);
    quor_port_flash_write(QuorPortFlashRegisterNskeyr, kFlashKey2);
    quor_check(!(cr() & kCrLock));
}

void quor_hal_flash_lock(void) {
    cr_set(kCrLock);
    quor_check(cr() & kCrLock);
}

// The option lock sits behind the main lock, so quor_hal_flash_unlock has to come first.
void quor_hal_flash_ob_unlock(void) {
    quor_check(!(cr() & kCrLock));
    quor_check(cr() & kCrOptlock);
    quor_port_flash_write(QuorPortFlashRegisterOptkeyr, kOptionKey1);
    quor_port_flash_write(QuorPortFlashRegisterOptkeyr, kOptionKey2);
    quor_check(!(cr() & kCrOptlock));
}

void quor_hal_flash_init(void) {
    // With the bit already clear nothing is written, so the option bytes are programmed only when
    // a correction is needed.
    if(!(quor_port_flash_read(QuorPortFlashRegisterOptr) & kOptrBit28)) return;
    // One time budget for the whole correction.
    PreciseTimer timer = precise_timer_create(kWaitUs);
    {
        quor::CriticalSection critical;
        wait_on(&timer, bsy_clear, "BSY timeout");
        quor_hal_flash_unlock();
        quor_hal_flash_ob_unlock();
        // Read-modify-write keeps all other option bits as they are.
        quor_port_flash_write(QuorPortFlashRegisterOptr,
                              quor_port_flash_read(QuorPortFlashRegisterOptr) & ~kOptrBit28);
        cr_set(kCrOptstrt);
        wait_on(&timer, bsy_clear, "BSY timeout: programming option bytes");
        quor_check(!(sr() & (kSrOptwerr | kSrPgserr)));
        cr_set(kCrOblLaunch);
        quor_hal_flash_lock();
    }
    quor_check(!(quor_port_flash_read(QuorPortFlashRegisterOptr) & kOptrBit28));
}

void quor_hal_flash_erase(uint32_t page) {
    // The page index field is 8 bits wide: a page beyond the device would
    // spill into the bank bit, so the bound holds even for a blank size word.
    check_page(page);
    quor::CriticalSection critical;
    quor_hal_flash_unlock();
    wait_new(kWaitUs, bsy_clear, "BSY timeout: Erase pre-op");

    uint32_t per_bank = quor_hal_flash_get_pages_per_bank();
    // The old page index and bank bit are cleared first, or they would combine with the new ones.
    // With 256 pages per bank, page 300 sets the bank bit and index 44.
    uint32_t value = cr() & ~(kCrPnbMask | kCrBker);
    if(page >= per_bank) value |= kCrBker;
    value |= ((page % per_bank) << kCrPnbShift) & kCrPnbMask;
    value |= kCrPer;
    cr_write(value);
    // Start is a separate write, made once the page, bank and erase mode are in place.
    cr_set(kCrStrt);

    wait_new(kEraseWaitUs, bsy_clear, "erase timeout");
    quor_check(!(sr() & kSrEraseErrors));
    cr_clear(kCrPer);
    quor_hal_flash_lock();
}

void quor_hal_flash_program_page(uint32_t page, const uint8_t* data, size_t length) {
    check_page(page);
    quor_check(data);
    quor_check(length >= 1 && length <= QUOR_HAL_FLASH_PAGE_SIZE);

    // Erase takes and releases the controller lock itself, so it must run before the unlock below.
    quor_hal_flash_erase(page);

    quor::CriticalSection critical;
    quor_hal_flash_unlock();
    uint32_t start = page_address(page);
    size_t done = 0;
    // Only whole bursts run here. A length of 300 gives 2 bursts and done = 256; the remaining 44
    // bytes become quad-words at 256, 272 and 288, the last with 12 data bytes and 4 of padding.
    for(size_t burst = 0; burst < length / kBurstSize; burst++) {
        wait_new(kWaitUs, bsy_clear, "BSY timeout: Burst pre-op");
        // A burst must start with an empty write buffer, or leftover data would shift its
        // contents.
        quor_check(!(sr() & kSrWdw));
        sr_clear(kSrErrors);
        cr_set(kCrBwr | kCrPg);
        write_double_words(start + (uint32_t)done, data + done, kBurstSize / 8);
        wait_new(kWaitUs, burst_taken, "BSY/WDW timeout: Burst write");
        wait_new(kWaitUs, bsy_clear, "BSY clear timeout: Burst write");
        uint32_t s = sr();
        if(s & kSrEop) sr_clear(kSrEop);
        quor_check(!(s & kSrErrors));
        cr_clear(kCrBwr | kCrPg);
        done += kBurstSize;
    }
    // Burst mode has to be off before quad-words are written.
    cr_clear(kCrBwr);
    program_quad_words(start, done, data, length);
    cr_clear(kCrBwr | kCrPg);

    quor_hal_flash_lock();
    // Invalidates the instruction cache, which may still hold the page's old contents.
    quor_port_icache_write_cr(quor_port_icache_read_cr() | kIcacheCrCacheinv);
}
}
