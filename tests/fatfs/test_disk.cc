/*
 * Stands between the FAT code's disk calls and whichever TestDisk is attached, and implements the
 * three kinds of disk. The driver functions check readiness, write protection, range and injected
 * faults, count the traffic, then move the data through the virtual read_raw and write_raw; a test
 * that calls those two directly bypasses the checks. Both linked slots share one global disk
 * pointer, so attach() must come before driver calls that need a disk, and the disk must outlive
 * its attachment.
 */
#include "test_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ff_gen_drv.h"

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

extern "C" DWORD get_fattime(void) { return fatfs_test::kFatTime; }

namespace fatfs_test {
namespace {

TestDisk* g_disk = nullptr;

// Computed from the flags on each call, so a test can change them between two accesses without a
// new init. An absent or unready disk takes precedence over write protection.
DSTATUS drv_init(BYTE) { return (g_disk == nullptr || g_disk->not_ready) ? STA_NOINIT : (g_disk->write_protected ? STA_PROTECT : 0); }
DSTATUS drv_status(BYTE lun) { return drv_init(lun); }

DRESULT drv_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if(g_disk == nullptr || g_disk->not_ready) return RES_NOTRDY;
    if(g_disk->power_lost) return RES_ERROR;
    // Added in 64 bits: in 32 bits, sector 0xFFFFFFFF plus a count of 1 would wrap to 0 and pass
    // the check.
    if(static_cast<uint64_t>(sector) + count > g_disk->sectors()) return RES_PARERR;
    // With the split on, 8 sectors into an unaligned buffer count as 8 calls, into an aligned one
    // as 1. The data still moves in a single read_raw.
    g_disk->read_calls += (g_disk->split_unaligned && (reinterpret_cast<uintptr_t>(buff) & 3)) ? count : 1;
    g_disk->sectors_read += count;
    g_disk->read_raw(sector, buff, count);
    return RES_OK;
}

DRESULT drv_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if(g_disk == nullptr || g_disk->not_ready) return RES_NOTRDY;
    if(g_disk->write_protected) return RES_WRPRT;
    if(static_cast<uint64_t>(sector) + count > g_disk->sectors()) return RES_PARERR;
    // Tested before it is decremented: a value of 2 lets two requests through, then stays at 0 and
    // rejects the rest. A negative value switches the fault off, and a request counts once however
    // many sectors it has.
    if(g_disk->fail_writes_after == 0) return RES_ERROR;
    if(g_disk->fail_writes_after > 0) g_disk->fail_writes_after--;
    if(g_disk->power_lost) return RES_ERROR;
    if(g_disk->cut_at_sector_write > 0) {
        // The cut falls inside this request. With the cut at 3 and 8 sectors to write, 2 are
        // stored whole, the third is torn and the other 5 keep their old content.
        if(g_disk->cut_at_sector_write <= count) {
            uint32_t whole = static_cast<uint32_t>(g_disk->cut_at_sector_write - 1);
            if(whole > 0) g_disk->write_raw(sector, buff, whole);
            uint8_t torn[512];
            // The old sector is read first so that the bytes beyond torn_bytes survive the
            // write-back.
            g_disk->read_raw(sector + whole, torn, 1);
            std::memcpy(torn, buff + whole * 512, std::min<uint32_t>(g_disk->torn_bytes, 512));
            g_disk->write_raw(sector + whole, torn, 1);
            g_disk->power_lost = true;
            g_disk->cut_at_sector_write = 0;
            return RES_ERROR;
        }
        // The cut lies in a later request: at 10, a write of 8 leaves 2, so the second sector from
        // here is the torn one.
        g_disk->cut_at_sector_write -= count;
    }
    g_disk->write_calls++;
    g_disk->sectors_written += count;
    g_disk->write_raw(sector, buff, count);
    return RES_OK;
}

DRESULT drv_ioctl(BYTE, BYTE cmd, void* buff) {
    if(g_disk == nullptr || g_disk->not_ready) return RES_NOTRDY;
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = static_cast<LBA_t>(g_disk->sectors());
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 8;  // 4 KiB erase blocks
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const Diskio_drvTypeDef kDriver = {drv_init, drv_status, drv_read, drv_write, drv_ioctl};

}  // namespace

void RamDisk::read_raw(uint64_t sector, uint8_t* buf, uint32_t count) {
    for(uint32_t i = 0; i < count; i++) {
        uint64_t s = sector + i;
        auto it = chunks_.find(s / kChunk);
        // A chunk that was not written reads as zeros and is not allocated by the read.
        if(it == chunks_.end())
            std::memset(buf + i * 512, 0, 512);
        else
            std::memcpy(buf + i * 512, it->second.get() + (s % kChunk) * 512, 512);
    }
}

void RamDisk::write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) {
    for(uint32_t i = 0; i < count; i++) {
        uint64_t s = sector + i;
        auto& c = chunks_[s / kChunk];
        // A new chunk must be zeroed, as its other sectors have to read as they did while it was
        // absent. Sector 130 goes to chunk 1 at byte 1024.
        if(!c) {
            c.reset(new uint8_t[kChunk * 512]);
            std::memset(c.get(), 0, kChunk * 512);
        }
        std::memcpy(c.get() + (s % kChunk) * 512, buf + i * 512, 512);
    }
}

std::vector<uint8_t> RamDisk::image() {
    std::vector<uint8_t> b(sectors_ * 512);
    read_raw(0, b.data(), static_cast<uint32_t>(sectors_));
    return b;
}

void RamDisk::load(const std::vector<uint8_t>& bytes) {
    chunks_.clear();
    std::vector<uint8_t> b(bytes);
    b.resize(sectors_ * 512);
    // Chunks that are all zero are skipped, which keeps the disk sparse. A short image was padded
    // with zeros above and a long one cut, so the disk keeps its size; with 200 sectors the last
    // chunk has 72.
    for(uint64_t s = 0; s < sectors_; s += kChunk) {
        uint64_t n = std::min<uint64_t>(kChunk, sectors_ - s);
        bool zero = true;
        for(uint64_t k = s * 512; k < (s + n) * 512 && zero; k++) zero = b[k] == 0;
        if(!zero) write_raw(s, b.data() + s * 512, static_cast<uint32_t>(n));
    }
}

void RamDisk::copy_from(const RamDisk& other) {
    chunks_.clear();
    sectors_ = other.sectors_;
    for(const auto& [k, c] : other.chunks_) {
        auto& mine = chunks_[k];
        mine.reset(new uint8_t[kChunk * 512]);
        std::memcpy(mine.get(), c.get(), kChunk * 512);
    }
    reset_counters();
    fail_writes_after = -1;
    cut_at_sector_write = 0;
    power_lost = false;
}

FlatDisk::FlatDisk(uint64_t sectors) : size_(sectors * 512) {
    sectors_ = sectors;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(p == MAP_FAILED) std::abort();
    bytes_ = static_cast<uint8_t*>(p);
}

FlatDisk::~FlatDisk() { munmap(bytes_, size_); }

void FlatDisk::load(const uint8_t* data, size_t size) {
    std::memset(bytes_, 0, dirty_);
    size = std::min(size, size_);
    std::memcpy(bytes_, data, size);
    dirty_ = size;
    reset_counters();
}

void FlatDisk::read_raw(uint64_t sector, uint8_t* buf, uint32_t count) {
    std::memcpy(buf, bytes_ + sector * 512, count * 512ull);
}

void FlatDisk::write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) {
    std::memcpy(bytes_ + sector * 512, buf, count * 512ull);
    // A high-water mark: writing sector 1000 raises it to at least 512512, and the next load()
    // clears everything below it.
    dirty_ = std::max<size_t>(dirty_, (sector + count) * 512);
}

FileDisk::FileDisk(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR);
    struct stat st {};
    // A partial last sector is dropped: 1300 bytes make 2 sectors. If the open fails the size
    // stays 0, and the driver's range check rejects transfers.
    if(fd_ >= 0 && ::fstat(fd_, &st) == 0) sectors_ = static_cast<uint64_t>(st.st_size) / 512;
}

FileDisk::~FileDisk() {
    if(fd_ >= 0) ::close(fd_);
}

void FileDisk::read_raw(uint64_t sector, uint8_t* buf, uint32_t count) {
    ssize_t n = ::pread(fd_, buf, count * 512ull, static_cast<off_t>(sector * 512));
    // After a short or failed read the rest of the buffer is zeroed, so no stale bytes reach the
    // caller.
    if(n < static_cast<ssize_t>(count * 512ull)) std::memset(buf + (n > 0 ? n : 0), 0, count * 512ull - (n > 0 ? n : 0));
}

void FileDisk::write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) {
    ssize_t n = ::pwrite(fd_, buf, count * 512ull, static_cast<off_t>(sector * 512));
    (void)n;
}

void attach(TestDisk* d) {
    // Linking takes a slot each time, so it is done once; later calls just swap the pointer. The
    // path strings are not kept.
    if(FATFS_GetAttachedDriversNbr() == 0) {
        char p0[4], p1[4];
        FATFS_LinkDriverEx(&kDriver, p0, 0);
        FATFS_LinkDriverEx(&kDriver, p1, 1);
    }
    g_disk = d;
}

TestDisk* attached() { return g_disk; }

}  // namespace fatfs_test
