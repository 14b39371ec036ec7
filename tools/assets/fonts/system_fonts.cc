/*
 * Copies a fixed list of font files from the directory named at build time by SYSTEM_FONTS_DIR,
 * stopping at the first failure.
 */
#include "system_fonts.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace system_fonts {

std::vector<std::string> names() {
    return {"lumo_regular_5.font", "lumo_regular_7.font", "lumo_regular_9.font", "lumo_bold_10.font",
            "lumo_regular_14.font"};
}

bool write_all(const std::string& folder, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for(const std::string& n : names()) {
        // Each copy sets ec afresh, so a folder that could not be made shows up as a failed copy.
        fs::copy_file(fs::path(SYSTEM_FONTS_DIR) / n, fs::path(folder) / n, fs::copy_options::overwrite_existing, ec);
        if(ec) {
            if(error) *error = "cannot copy " + n + " to " + folder + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace system_fonts
