/*
 * Writes a repeatable set of host input files and fills a PackageInputs that points at them. Each
 * pseudo-random generator starts from a fixed seed, so the binaries and the numbered resource
 * files come out the same on every run. The resource folder is emptied first and filled before its
 * path is handed over, since the package builder later archives whatever it finds there. The first
 * failing step ends the run and leaves its sentence in *error.
 */
#include "demo.h"

#include <system_animations.h>
#include <system_fonts.h>
#include <system_images.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace demo {

namespace {

// Firmware-like bytes: runs of instructions-ish words with tables and
// padding, so the images compress as real ones do.
std::vector<uint8_t> image(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    size_t i = 0;
    while(i < size) {
        // A run is 64 to 1087 bytes long and keeps one kind throughout; the inner loop also stops
        // at size, so the last run may be cut short.
        size_t run = 64 + rng() % 1024;
        int kind = rng() % 4;
        for(size_t j = 0; j < run && i < size; j++, i++) {
            switch(kind) {
            case 0: out[i] = (uint8_t)rng(); break; // code
            case 1: out[i] = (uint8_t)(j & 0xFF); break; // table
            case 2: out[i] = 0xFF; break; // padding
            // The text has 19 characters without its terminator, so the index wraps from the final
            // space back to the V.
            default: out[i] = (uint8_t)"Vantrel demo image "[j % 19]; break; // strings
            }
        }
    }
    return out;
}

bool write(const fs::path& p, const std::vector<uint8_t>& bytes, std::string* error) {
    std::error_code ec;
    // The result is not looked at here, because a folder that could not be made shows up as a
    // stream that fails to open.
    fs::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if(!f) {
        *error = "cannot write " + p.string();
        return false;
    }
    return true;
}

} // namespace

bool make_demo_inputs(const std::string& work_folder, uint8_t target, DemoPackage* out, std::string* error) {
    fs::path root(work_folder);
    std::error_code ec;
    // Leftovers of an earlier run would otherwise end up in the archive; the .bin files need no
    // such step, as write() truncates them.
    fs::remove_all(root / "resources", ec);
    if(!write(root / "stage.bin", image(192 * 1024, 1), error)) return false;
    if(!write(root / "firmware.bin", image(1024 * 1024 + 12345, 2), error)) return false;
    if(!write(root / "radio.rps", image(640 * 1024, 3), error)) return false;
    if(!write(root / "application.rps", image(384 * 1024, 4), error)) return false;

    // Resources as the device keeps them: shared assets with animations,
    // images and fonts, and per-application folders.
    std::mt19937 rng(5);
    fs::path res = root / "resources";
    // The row order matters: the loop below picks the count, name prefix and size range by row
    // number.
    const char* kinds[][2] = {{"apps_assets/shared/anim", ".anim"},  {"apps_assets/shared/images", ".image"},
                              {"apps_assets/shared/fonts", ".font"}, {"apps_assets/clock/faces", ".image"},
                              {"apps_assets/weather/icons", ".image"}, {"apps_data/settings", ".json"}};
    int files = 0;
    for(int k = 0; k < 6; k++) {
        int count = k < 3 ? 80 : 30;
        for(int n = 0; n < count; n++) {
            char name[64];
            std::snprintf(name, sizeof(name), "%s_%03d%s", k == 5 ? "setting" : "item", n, kinds[k][1]);
            size_t size = k == 0 ? 8 * 1024 + rng() % (48 * 1024) : 200 + rng() % (6 * 1024);
            // With n below 1000 each file gets its own seed, e.g. row 2, file 5 gives 2105.
            if(!write(res / kinds[k][0] / name, image(size, 100 + (uint32_t)(k * 1000 + n)), error)) return false;
            files++;
        }
    }
    (void)files;
    // The system's own animations, where the device looks for them.
    if(!system_animations::write_all((res / "apps_assets/shared/animations").string(), error)) return false;
    // And its fonts: the themes load the bold 10 and regular 14 ones from there.
    if(!system_fonts::write_all((res / "apps_assets/shared/fonts").string(), error)) return false;
    // And its images (the success scene's checkmarks).
    if(!system_images::write_all((res / "apps_assets/shared/images").string(), error)) return false;

    package::PackageInputs& in = out->inputs;
    in = package::PackageInputs();
    in.target = target;
    in.update_name = "Vantrel demo update";
    in.stage.path = (root / "stage.bin").string();
    in.stage.name = "update_stage.bin";
    in.firmware.path = (root / "firmware.bin").string();
    in.coproc_radio_firmware.path = (root / "radio.rps").string();
    in.coproc_firmware.path = (root / "application.rps").string();
    in.resources_folder = res.string();
    in.resources_version = "demo-1";
    // A fixed time keeps the archive's bytes equal between runs; the default would be the current
    // time.
    in.resources_timestamp = "1797900000";
    in.session = package::SessionFlags{};
    out->resources_folder = res.string();
    return true;
}

} // namespace demo
