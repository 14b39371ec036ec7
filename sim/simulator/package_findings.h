// What vantrel-pack check says of the package on the card, run before the
// device boots so that the summary can show why the device did what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One line per finding; empty when the package is clean or the card holds
// none (the run says so itself).
std::vector<std::string> package_findings(const std::string& card_path, uint8_t device_target, uint32_t flash_size);

} // namespace sim
