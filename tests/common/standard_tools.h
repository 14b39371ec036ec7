// A card image seen through the standard tools, not through our FAT kit:
// the partitions from the MBR, files and folders through sleuthkit's fls
// and icat, the file systems through fsck.exfat -n. What the firmware and
// our own checks read with the same code, these read independently.
#pragma once

#include "test_data.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standard_tools {

struct Partition {
    uint64_t first_sector = 0;
    uint64_t sectors = 0;
};

// The primary partitions of an MBR image, in table order (empty entries
// left out).
std::vector<Partition> mbr_partitions(const std::string& image);

struct Entry {
    bool directory = false;
    std::string inode; // as fls names it, for icat
};

// Every allocated file and folder of a partition, by path relative to its
// root ("apps_assets/shared/x.font"), as `fls -r -p` lists them. False
// with fls's output in *error when it fails.
bool list(const std::string& image, const Partition& p, std::map<std::string, Entry>* out, std::string* error);
// A file's bytes through icat.
bool read(const std::string& image, const Partition& p, const Entry& entry, test_data::Bytes* out);
// fsck.exfat -n over a sparse copy of the partition in `scratch_dir`; its
// output in *output.
bool fsck_clean(const std::string& image, const Partition& p, const std::string& scratch_dir, std::string* output);

} // namespace standard_tools
