/*
 * Prepares card images on the host and gives code running on the device the means to drive
 * storage. Sector edits work on the image file by its path, while with_card() only records the
 * insertion, which happens when the options' prepare hook runs. On the device, start_services()
 * comes first, because the file helpers need the Storage pointer it returns. A Worker ties a
 * thread to its function from start_thread() until join_thread() frees both.
 */
#include "storage_test_support.h"

#include <firmware_applications_u5/applications.h>
#include <firmware_applications_u5/startup.h>
#include <quor/core/kernel.h>
#include <quor/core/record.h>
#include <quor/core/thread.h>
#include <storage/storage_i.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace storage_test {

const std::string& scratch_dir() { return test_data::scratch_dir(); }

std::string make_card(const std::string& name, const char* size) {
    std::string path = scratch_dir() + "/" + name + ".img";
    std::string cmd = std::string(VANTREL_CARD_TOOL) + " create " + path + " " + size + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

std::string make_blank_card(const std::string& name, uint64_t bytes) {
    std::string path = scratch_dir() + "/" + name + ".img";
    // Truncating first drops an earlier image of the same name, so the resize grows from nothing
    // and every byte reads as zero.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, bytes);
    return path;
}

std::vector<uint8_t> read_sectors(const std::string& image, uint64_t sector, uint32_t count) {
    // Starts zero-filled, so sectors past the end of the image come back as zeros, not as a
    // shorter vector.
    std::vector<uint8_t> out(size_t(count) * 512);
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

void write_sectors(const std::string& image, uint64_t sector, const std::vector<uint8_t>& data) {
    // Opening for both in and out keeps the rest of the image; out alone would empty the file.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(sector * 512));
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The top byte is widened before its shift, which could otherwise reach the sign bit of an int.
// Bytes 00 08 00 00 give 2048.
static uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

std::vector<MbrEntry> mbr_entries(const std::string& image) {
    std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    std::vector<MbrEntry> out;
    for(int i = 0; i < 4; i++) {
        // Entries are 16 bytes each from byte 446, so i = 1 reads from byte 462.
        const uint8_t* e = mbr.data() + 446 + 16 * i;
        out.push_back({e[4], le32(e + 8), le32(e + 12)});
    }
    return out;
}

void swap_partitions(const std::string& image) {
    std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    std::swap_ranges(mbr.begin() + 446, mbr.begin() + 462, mbr.begin() + 462);
    write_sectors(image, 0, mbr);
}

device_test::Options with_card(const std::string& image) {
    device_test::Options options;
    // Booted images never idle (the back display's frame sync runs for ever).
    options.kernel.time_limit_cycles = 5 * host_kernel::kCyclesPerSecond;
    // Captures the path by value, because the hook runs after with_card() has returned.
    options.prepare = [image](sim::Board& board) {
        std::string error = board.sd_card.insert(sim::SdCardConfig{}, image);
        ASSERT_EQ(error, "") << image;
    };
    return options;
}

Storage* start_services() {
    device_test::start_services({"StorageSrv", "PowerSrv"});
    // A call into the power service returns once it has handled what it
    // queued at start-up (its calibration file read from the card among
    // them), so heap counts after this are the caller's own.
    power_is_battery_ready(power());
    return static_cast<Storage*>(quor_record_open(RECORD_STORAGE));
}

void reserve_service_paths(Storage* storage) {
    const std::string path = "/data/" + std::string(16384, 'p');
    FileInfo info;
    storage_common_stat(storage, path.c_str(), &info);
}

Power* power() {
    auto* p = static_cast<Power*>(quor_record_open(RECORD_POWER));
    quor_record_close(RECORD_POWER);
    return p;
}

struct Worker {
    QuorThread* thread;
    std::function<void()> fn;
    volatile bool finished = false;
};

Worker* start_thread(const char* appid, const std::function<void()>& fn) {
    // On the heap with its own copy of fn, since the thread uses both after start_thread()
    // returns.
    auto* w = new Worker{nullptr, fn};
    w->thread = quor_thread_alloc_ex("client", 8192, [](void* ctx) -> int32_t {
        auto* self = static_cast<Worker*>(ctx);
        self->fn();
        self->finished = true;
        return 0;
    }, w);
    // Set before the start, so that fn runs under this id from its first call.
    quor_thread_set_appid(w->thread, appid);
    quor_thread_start(w->thread);
    return w;
}

bool thread_finished(Worker* worker) { return worker->finished; }

void join_thread(Worker* worker) {
    // The join must come first: until the thread ends it may still write to the Worker.
    quor_thread_join(worker->thread);
    quor_thread_free(worker->thread);
    delete worker;
}

void run_as(const char* appid, const std::function<void()>& fn) { join_thread(start_thread(appid, fn)); }

bool put_file(Storage* storage, const char* path, const std::vector<uint8_t>& data) {
    File* f = storage_file_alloc(storage);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(f, data.data(), data.size()) == data.size();
    // Close stands on the left so that it runs even after a failed open or a short write.
    ok = storage_file_close(f) && ok;
    storage_file_free(f);
    return ok;
}

std::vector<uint8_t> get_file(Storage* storage, const char* path) {
    std::vector<uint8_t> out;
    File* f = storage_file_alloc(storage);
    if(storage_file_open(f, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        out.resize(storage_file_size(f));
        // Shrinks to the bytes really read. A failed open gives an empty vector, just as an empty
        // file does.
        out.resize(storage_file_read(f, out.data(), out.size()));
    }
    storage_file_free(f);
    return out;
}


} // namespace storage_test
