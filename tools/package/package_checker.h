// The package checker: reads an update package the way the update stage
// will - pointer file, JSON manifest, session file, DfuSe file, resource
// archive and its resource manifest, and on a card image the resource set
// already installed - and lists every place where the device will do
// something the package's author most likely did not mean, or fail.
//
// The device's rules are not changed by any of this: the pointer is taken
// verbatim, a manifest value of the wrong JSON type leaves the default,
// numbers are truncated to their field, DfuSe elements outside the flash
// are skipped, links in the archive are skipped. The checker only says so
// before a device meets it.
//
// It reads the formats with the firmware's own pieces where they work on
// bytes in memory: the DfuSe layout and its prefix and suffix rules, the
// manifest's number conversion and nesting bound, the tar kit (GNU long
// names and pax headers included), the resource manifest's line limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace package {

struct Finding {
    enum Level { Error, Warning };
    Level level; // Error: the update fails or cannot finish; Warning: it goes on, not as meant
    std::string where; // the device path the finding is about
    std::string what;
    std::string device; // what the device will do
};

// What the checker reads: device paths ("/ext/...") in a folder standing
// for the card's "/ext", or on a card image.
class PackageSource {
public:
    virtual ~PackageSource() = default;
    virtual bool read(const std::string& device_path, std::vector<uint8_t>* out) = 0;
    virtual bool exists(const std::string& device_path) = 0;
    virtual bool is_directory(const std::string& device_path) = 0;
    // A card image: the resource set already on it is looked at too.
    virtual bool is_card() const = 0;
};

struct CheckOptions {
    uint8_t device_target = 0; // the hardware target of the device that will install it
    uint32_t flash_base = 0x08000000;
    uint32_t flash_size = 4096 * 1024;
};

std::vector<Finding> check_package(PackageSource& source, const CheckOptions& options);

// A folder standing for "/ext" (as vantrel-pack --out writes it) or a card
// image (anything that is not a folder). Null with a sentence in *error
// when it cannot be read at all.
std::unique_ptr<PackageSource> open_package_source(const std::string& path, std::string* error);

// "error: WHERE: WHAT; the device: DEVICE"
std::string format_finding(const Finding& finding);

} // namespace package
