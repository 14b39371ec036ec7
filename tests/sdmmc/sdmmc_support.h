// Shared pieces of the SD/MMC tests: a card over a fresh image file for
// each run, and small helpers on the device side.
#pragma once

#include <device_test.h>
#include <quor_hal/quor_hal_sdmmc.h>
#include <sim/board/board.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sdmmc_test {

// A fresh (sparse) image under the test's temporary directory.
std::string fresh_image(const std::string& name);

// Device options that insert `config` over `image` before the run; `setup`
// may add faults or fill the image.
device_test::Options with_card(const sim::SdCardConfig& config, const std::string& image,
                               std::function<void(sim::SdCardModel&)> setup = {});

sim::SdCardModel& card();

// Bytes of the image file at block `block`.
std::vector<uint8_t> image_blocks(const std::string& image, uint64_t block, uint32_t count);
void write_image_blocks(const std::string& image, uint64_t block, const std::vector<uint8_t>& data);

// A recognisable pattern for `count` blocks starting at `block`.
std::vector<uint8_t> pattern(uint64_t block, uint32_t count, uint8_t seed = 0);

} // namespace sdmmc_test
