// Disks for the FAT/exFAT kit's tests: a sparse RAM disk or an image file,
// registered as physical drive 0 through the kit's generic driver table.
// Also defines what the kit leaves to its user: VolToPart (volume 0 on
// partition 1, volume 1 on partition 2 of drive 0) and get_fattime().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "diskio.h"
#include "ff.h"

namespace fatfs_test {

class TestDisk {
public:
    virtual ~TestDisk() = default;
    uint64_t sectors() const { return sectors_; }

    // Raw access for the tests themselves (no counters, no faults).
    virtual void read_raw(uint64_t sector, uint8_t* buf, uint32_t count) = 0;
    virtual void write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) = 0;
    std::vector<uint8_t> sector(uint64_t s) {
        std::vector<uint8_t> b(512);
        read_raw(s, b.data(), 1);
        return b;
    }
    void put_sector(uint64_t s, const std::vector<uint8_t>& b) { write_raw(s, b.data(), 1); }

    // Counters of what the kit asked for.
    uint64_t read_calls = 0, write_calls = 0, sectors_read = 0, sectors_written = 0;
    void reset_counters() { read_calls = write_calls = sectors_read = sectors_written = 0; }

    // Faults.
    int64_t fail_writes_after = -1;  // >= 0: that many more writes succeed, then all fail
    // > 0: power goes during that sector write (counted per sector from
    // now, 1 = the next): its first `torn_bytes` are new, the rest old, and
    // every disk access after it fails.
    uint64_t cut_at_sector_write = 0;
    uint32_t torn_bytes = 256;
    bool power_lost = false;
    bool write_protected = false;
    // As the card's driver: a buffer that is not 4-byte aligned goes one
    // sector per call (through its bounce buffer); counted that way.
    bool split_unaligned = false;
    bool not_ready = false;

protected:
    uint64_t sectors_ = 0;
};

// Sparse: 64 KiB chunks are allocated when first written.
class RamDisk : public TestDisk {
public:
    explicit RamDisk(uint64_t sectors) { sectors_ = sectors; }
    void read_raw(uint64_t sector, uint8_t* buf, uint32_t count) override;
    void write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) override;
    std::vector<uint8_t> image();  // whole disk as bytes (for small disks)
    void load(const std::vector<uint8_t>& bytes);
    void copy_from(const RamDisk& other);  // same contents (what was written), faults and counters cleared

private:
    static constexpr uint64_t kChunk = 128;  // sectors
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
};

// Flat buffer for the fuzz target: loading an image clears only what the
// previous one touched.
class FlatDisk : public TestDisk {
public:
    explicit FlatDisk(uint64_t sectors);  // pages are zero until touched
    ~FlatDisk() override;
    void load(const uint8_t* data, size_t size);
    void read_raw(uint64_t sector, uint8_t* buf, uint32_t count) override;
    void write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) override;

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t dirty_ = 0;  // bytes [0, dirty_) may be non-zero
};

class FileDisk : public TestDisk {
public:
    explicit FileDisk(const std::string& path);  // existing file; its size is the disk
    ~FileDisk() override;
    void read_raw(uint64_t sector, uint8_t* buf, uint32_t count) override;
    void write_raw(uint64_t sector, const uint8_t* buf, uint32_t count) override;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Makes `d` physical drive 0 (nullptr detaches). The driver is linked into
// both slots once, as the firmware does ("0:/" and "1:/").
void attach(TestDisk* d);
TestDisk* attached();

// Fixed time stamp returned by get_fattime (2024-05-17 10:20:30).
constexpr DWORD kFatTime = (44u << 25) | (5u << 21) | (17u << 16) | (10u << 11) | (20u << 5) | 15u;

}  // namespace fatfs_test
