// Card images with the device's layout, read and written through our own
// FAT/exFAT kit: the host side of every tool that makes or checks cards.
//
// Device paths: "/ext/..." is the data partition (volume 1, partition 2),
// "/bkp/..." the backup partition (volume 0, partition 1), as the device's
// storage names them. The kit is not re-entrant, so one CardImage is open
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// The device's partitioning: 256 MiB backup partition, the rest data.
constexpr uint32_t kBackupPartitionSectors = 524288;

struct CardEntry {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
};

struct CardVolumeInfo {
    bool mounted = false;
    std::string fs_type; // "exFAT", "FAT32", "FAT16", "FAT12" or "none"
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    uint32_t cluster_bytes = 0;
    std::string label;
    uint32_t first_sector = 0;
    uint32_t sectors = 0;
};

class CardImage {
public:
    // A new sparse image of `bytes` with the device's two exFAT partitions.
    static std::unique_ptr<CardImage> create(const std::string& path, uint64_t bytes, std::string* error);
    // An existing image; volumes that do not mount are reported by info().
    static std::unique_ptr<CardImage> open(const std::string& path, std::string* error);
    ~CardImage();

    bool write_file(const std::string& device_path, const void* data, size_t size, std::string* error);
    bool read_file(const std::string& device_path, std::vector<uint8_t>* out, std::string* error);
    bool mkpath(const std::string& device_path, std::string* error);
    bool remove(const std::string& device_path, bool recursive, std::string* error);
    bool exists(const std::string& device_path);
    bool is_directory(const std::string& device_path);
    bool list(const std::string& device_path, std::vector<CardEntry>* out, std::string* error);
    // Identity of the folder at a path (volume and first cluster): two paths
    // that reach one folder have the same. A walk down a tree that meets
    // the identity of a folder above it again has found a loop (a damaged
    // card whose folder entry points back up).
    bool folder_id(const std::string& device_path, uint64_t* id, std::string* error);
    // Error text when `id` is one of `above` (the folders from the walk's
    // start down to the parent), empty when the walk may go on.
    static std::string loop_error(const std::string& device_path, uint64_t id,
                                  const std::vector<std::pair<uint64_t, std::string>>& above);
    CardVolumeInfo volume_info(int volume);
    uint64_t size_bytes() const { return sectors_ * 512ULL; }
    const std::string& path() const { return path_; }

    // Splits "/ext/a/b" into the kit's "1:/a/b"; false for other roots.
    static bool kit_path(const std::string& device_path, std::string* out);

private:
    CardImage() = default;
    bool attach(const std::string& path, bool create, uint64_t bytes, std::string* error);
    bool remove_tree(const std::string& device_path, std::vector<std::pair<uint64_t, std::string>>* above,
                     std::string* error);

    std::string path_;
    uint64_t sectors_ = 0;
    bool mounted_[2] = {false, false};
};

// Human text of a kit result.
const char* fresult_text(int fresult);

} // namespace tools
