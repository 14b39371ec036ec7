/*
 * Prepares card images, simulated devices and log searches for the co-processor tests. card_with
 * has an external tool write the given files into an image and returns its path; device() puts
 * that path and the co-processor's behaviours into a prepare step, which applies them to the
 * board. start_services then has to run on the device before the updater is used. After a run,
 * log_lines, find_line and line_tick turn the log text into lines, positions and times.
 */
#include "coproc_support.h"

#include <firmware_applications_u5/applications.h>
#include <firmware_applications_u5/startup.h>
#include <power/power_service/power.h>
#include <quor/core/record.h>
#include <sim/board/board.h>
#include <storage/storage_i.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <random>
#include <sstream>
#include <unistd.h>

namespace coproc_test {

namespace {

const std::string& scratch() { return test_data::scratch_dir(); }

} // namespace

Bytes image_bytes(size_t size, uint32_t seed) { return test_data::pattern(size, seed); }

bool card_tool(const std::string& args) {
    std::string cmd = std::string(VANTREL_CARD_TOOL) + " " + args + " > /dev/null";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    return rc == 0;
}

std::string card_with(const std::map<std::string, Bytes>& files) {
    // The cache is keyed by the whole content, so equal maps share one image file. Entries are
    // never removed, which keeps the number taken from made.size() unique: card0.img, then
    // card1.img.
    static std::map<std::map<std::string, Bytes>, std::string> made;
    auto it = made.find(files);
    if(it != made.end()) return it->second;
    std::string path = scratch() + "/card" + std::to_string(made.size()) + ".img";
    card_tool("create " + path + " 512M");
    int n = 0;
    for(const auto& [name, data] : files) {
        std::string local = scratch() + "/file" + std::to_string(n++);
        std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
        // "/ext/update/nwp.rps" gives the directory "/ext/update". Two files in one directory
        // repeat the mkdir, and card_tool expects 0 from both calls.
        card_tool("mkdir " + path + " " + name.substr(0, name.rfind('/')));
        card_tool("put " + path + " " + local + " " + name);
    }
    made[files] = path;
    return path;
}

device_test::Options device(const std::string& card, std::vector<sim::CoprocModel::Behaviour> behaviours) {
    device_test::Options options;
    // Both values are captured by copy because the lambda runs after device() has returned.
    options.prepare = [card, behaviours](sim::Board& board) {
        std::string error = board.sd_card.insert(sim::SdCardConfig{}, card);
        ASSERT_EQ(error, "") << card;
        board.coproc.set_behaviours(behaviours);
    };
    return options;
}

void start_services() {
    device_test::start_services({"StorageSrv", "PowerSrv"});
    // Returns once the power service has handled its start-up work (the
    // calibration read from the card), so heap counts after this are the
    // caller's own.
    power_is_battery_ready(static_cast<Power*>(quor_record_open(RECORD_POWER)));
    quor_record_close(RECORD_POWER);
    quor_record_open(RECORD_STORAGE);
    quor_record_close(RECORD_STORAGE);
}

std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> out;
    std::stringstream ss(device_test::plain(log));
    std::string line;
    while(std::getline(ss, line)) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

int find_line(const std::vector<std::string>& lines, const std::string& text, int from) {
    // A failed search's -1 is raised to 0, so passing it on as `from` searches from the top.
    for(int i = std::max(from, 0); i < (int)lines.size(); i++)
        if(lines[i].find(text) != std::string::npos) return i;
    return -1;
}

// Conversion stops at the first character that is not a digit; a line that does not start with a
// number gives 0.
uint32_t line_tick(const std::string& line) { return (uint32_t)std::strtoul(line.c_str(), nullptr, 10); }

} // namespace coproc_test
