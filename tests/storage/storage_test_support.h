// Shared pieces of the storage tests: card images made by our own card tool,
// a device with the card in its slot, and the two services started as the
// service table starts them.
#pragma once

#include <device_test.h>
#include <test_data.h>
#include <power/power_service/power.h>
#include <storage/storage.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace storage_test {

// A folder for this test program's card images, removed at exit.
const std::string& scratch_dir();

// A new card image with the device's layout (vantrel-card create).
std::string make_card(const std::string& name, const char* size = "1G");
// A card of `bytes` that holds only zeros: no partition table.
std::string make_blank_card(const std::string& name, uint64_t bytes);

// Raw access to an image file, for cards broken on purpose.
std::vector<uint8_t> read_sectors(const std::string& image, uint64_t sector, uint32_t count);
void write_sectors(const std::string& image, uint64_t sector, const std::vector<uint8_t>& data);
struct MbrEntry {
    uint8_t type;
    uint32_t first;
    uint32_t sectors;
};
std::vector<MbrEntry> mbr_entries(const std::string& image);
// Swaps MBR entries 1 and 2: the large data partition becomes partition 1,
// as on cards of the old layout.
void swap_partitions(const std::string& image);

// Options of a device with `image` in its card slot (none: an empty slot).
device_test::Options with_card(const std::string& image);

// Starts "PowerSrv" and "StorageSrv" (in table order) and opens the
// storage record. Runs on the device.
Storage* start_services();
// The storage service keeps each working path string at the size of the
// longest path it has held. One call with a path longer than any an input
// can make takes that reservation up front, so that fuzz inputs' heap
// counts are their own.
void reserve_service_paths(Storage* storage);
// The power record (after start_services).
Power* power();

// Runs `fn` in a new thread with application id `appid` and waits for it.
void run_as(const char* appid, const std::function<void()>& fn);

// A Core thread running `fn`, started at once; join with join_thread.
struct Worker;
Worker* start_thread(const char* appid, const std::function<void()>& fn);
bool thread_finished(Worker* worker);
void join_thread(Worker* worker);

// Writes `data` to `path` through the client API (create always).
bool put_file(Storage* storage, const char* path, const std::vector<uint8_t>& data);
std::vector<uint8_t> get_file(Storage* storage, const char* path);

using test_data::pattern;

} // namespace storage_test
