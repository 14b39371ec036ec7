/*
 * Runs the package checker over the card's package and formats each finding as one line.
 */
#include "package_findings.h"

#include <package_checker.h>

namespace sim {

std::vector<std::string> package_findings(const std::string& card_path, uint8_t device_target, uint32_t flash_size) {
    std::vector<std::string> lines;
    std::string error;
    auto source = package::open_package_source(card_path, &error);
    // The error text is dropped, so a failed open looks the same as no findings.
    if(!source) return lines;
    package::CheckOptions options;
    options.device_target = device_target;
    options.flash_size = flash_size;
    for(const package::Finding& f : package::check_package(*source, options))
        lines.push_back(package::format_finding(f));
    return lines;
}

} // namespace sim
