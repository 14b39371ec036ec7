// The system's font files (made by make_fonts.sh beside this file and
// committed), as the resource folder holds them in apps_assets/shared/fonts.
#pragma once

#include <string>
#include <vector>

namespace system_fonts {

// File names, e.g. "lumo_bold_10.font".
std::vector<std::string> names();

// Copies every font file into `folder` (made if missing).
bool write_all(const std::string& folder, std::string* error);

} // namespace system_fonts
