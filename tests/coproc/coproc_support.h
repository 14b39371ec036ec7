// Shared pieces of the co-processor update tests: a card holding the
// images, the device with that card and a configured co-processor, and the
// services the updater needs.
#pragma once

#include <device_test.h>
#include <test_data.h>
#include <sim/board/coproc_model.h>
#include <storage/storage.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace coproc_test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kRadioPath = "/ext/update/nwp.rps";
constexpr const char* kAppPath = "/ext/update/m4.rps";

Bytes image_bytes(size_t size, uint32_t seed);

// A card image (made once per content) holding `files` by device path.
std::string card_with(const std::map<std::string, Bytes>& files);

// A device with `card` in its slot and the co-processor behaving as told,
// one behaviour per bootloader session (the last one repeats).
device_test::Options device(const std::string& card, std::vector<sim::CoprocModel::Behaviour> behaviours = {{}});

// "PowerSrv" and "StorageSrv" as the service table starts them; on the
// device.
void start_services();

// The device log lines (colour removed), in order.
std::vector<std::string> log_lines(const std::string& log);
// Index of the first line at or after `from` that contains `text`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& text, int from = 0);
// The tick (ms) at the start of a log line.
uint32_t line_tick(const std::string& line);

} // namespace coproc_test
