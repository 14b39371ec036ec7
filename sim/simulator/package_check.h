// What the simulator checks after an update: it reads the package the card
// points at before the device runs, and afterwards compares the flash, the
// co-processor model and the card with it.
#pragma once

#include <sim/board/board.h>

#include <cstdint>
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
    std::vector<Element> dfu_elements;
    std::vector<uint8_t> radio_image, app_image;
    std::vector<ExpectedFile> resource_files;
    std::vector<std::string> resource_dirs;
};

// Reads the pointer, the manifest, the session file and every part from the
// card image. False with a sentence when the card holds no readable package.
bool read_package_expectation(const std::string& card_path, PackageExpectation* out, std::string* error);

struct CheckLine {
    bool ok;
    std::string text;
};

std::vector<CheckLine> check_package_result(const PackageExpectation& expect, const std::string& card_path,
                                            Board& board,
                                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& coproc);

} // namespace sim
