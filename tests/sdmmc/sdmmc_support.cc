/*
 * Puts a card model over an image file for a test and gives the test direct access to that file,
 * so data can be checked without going through the driver. The options from with_card insert the
 * card first and run the setup afterwards, so a setup can already write to the image. Both sides
 * of a test rebuild expected data with pattern instead of passing buffers around.
 */
#include <test_data.h>
#include "sdmmc_support.h"

#include <cstdio>
#include <fstream>

namespace sdmmc_test {

std::string fresh_image(const std::string& name) {
    std::string path = test_data::scratch_dir() + "/sdmmc_" + name + ".img";
    std::remove(path.c_str());
    return path;
}

device_test::Options with_card(const sim::SdCardConfig& config, const std::string& image,
                               std::function<void(sim::SdCardModel&)> setup) {
    device_test::Options opt;
    opt.prepare = [config, image, setup](sim::Board& board) {
        ASSERT_EQ(board.sd_card.insert(config, image), "");
        if(setup) setup(board.sd_card);
    };
    return opt;
}

sim::SdCardModel& card() { return sim::Board::get().sd_card; }

std::vector<uint8_t> image_blocks(const std::string& image, uint64_t block, uint32_t count) {
    std::vector<uint8_t> out((size_t)count * 512);
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)(block * 512));
    in.read(reinterpret_cast<char*>(out.data()), (std::streamsize)out.size());
    return out;
}

void write_image_blocks(const std::string& image, uint64_t block, const std::vector<uint8_t>& data) {
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the image. It does not create a missing file.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp((std::streamoff)(block * 512));
    f.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

std::vector<uint8_t> pattern(uint64_t block, uint32_t count, uint8_t seed) {
    std::vector<uint8_t> out((size_t)count * 512);
    for(size_t i = 0; i < out.size(); i++) {
        uint64_t b = block + i / 512;
        // Depends only on the block number, the offset and the seed, so any part of a longer
        // pattern can be rebuilt alone. With seed 0, block 10 starts with 30 and block 11 with
        // 161.
        out[i] = (uint8_t)(b * 131 + (i % 512) * 7 + seed);
    }
    return out;
}

} // namespace sdmmc_test
