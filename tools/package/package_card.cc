// Packages onto card images. Kept in its own unit so that programs which
// never touch a card image (firmware tests that link the device's own FAT
// glue) do not pull the card library in.
#include "package_builder.h"

#include <card_image.h>

namespace package {

bool write_package_to_card(const PackageInputs& inputs, tools::CardImage& card, std::string* error) {
    std::vector<PackageFile> files;
    if(!build_package(inputs, &files, error)) return false;
    for(const PackageFile& f : files)
        if(!card.write_file(f.device_path, f.data.data(), f.data.size(), error)) return false;
    return true;
}

} // namespace package
