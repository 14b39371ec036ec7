// What the simulator checks after an update: it reads the package the card
// points at and notes the flash and the card before the device runs, and
// afterwards compares the flash, the co-processor model and the card with
// what the device should have made of them.
#pragma once

#include <sim/board/board.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ExpectedFile {
    std::string device_path; // "/ext/..."
    std::vector<uint8_t> data;
};

struct PackageExpectation {
    bool valid = false;
    std::string manifest_path;
    // Parts the device should install (the manifest names them and the
    // session file selects them).
    bool firmware = false, radio = false, app = false, resources = false;
    bool session_file = false;
    struct Element {
        uint32_t address;
        std::vector<uint8_t> data;
    };
    // The DfuSe file's elements in the order the device walks them.
    std::vector<Element> dfu_elements;
    size_t dfu_file_size = 0, archive_size = 0;
    std::vector<uint8_t> radio_image, app_image;
    std::vector<ExpectedFile> resource_files;
    std::vector<std::string> resource_dirs;
    // The previous resource set, as "/ext/Manifest" lists it before the run.
    std::vector<std::string> old_files, old_dirs;
    // Oddities of the package worth a line in the summary.
    std::vector<std::string> notes;
};

// One file or folder of a card: size and CRC-32 of a file, nothing for a
// folder.
struct CardItem {
    bool directory = false;
    uint64_t size = 0;
    uint32_t crc = 0;
};
using CardTree = std::map<std::string, CardItem>; // by device path

// What the device found before it ran.
struct BeforeRun {
    std::vector<uint8_t> flash; // the whole internal flash
    CardTree card;
    // The co-processor's installed images by slot ("B/0"), as its store
    // kept them from earlier runs.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> coproc;
};

// Reads the pointer, the manifest, the session file, every selected part
// and the previous resource manifest from the card image. False with a
// sentence when the card holds no readable package.
bool read_package_expectation(const std::string& card_path, PackageExpectation* out, std::string* error);

// Every file (size and CRC-32) and folder of both partitions.
bool snapshot_card(const std::string& card_path, CardTree* out, std::string* error);

// Notes the flash and the co-processor's images (as the powered board has
// them) and every file of the card.
bool note_before_run(const std::string& card_path, Board& board, BeforeRun* out, std::string* error);

struct CheckLine {
    bool ok;
    std::string text;
};

// `scratch_dir` holds the partition copies the file-system checker reads.
std::vector<CheckLine> check_package_result(const PackageExpectation& expect, const BeforeRun& before,
                                            const std::string& card_path, const std::string& scratch_dir,
                                            Board& board,
                                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& coproc);

} // namespace sim
