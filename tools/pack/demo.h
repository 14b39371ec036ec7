// The demo update package: a main firmware of about 1 MiB, the two
// co-processor images and a resource folder of a few hundred files (with
// the system's animations, fonts and images in apps_assets/shared/), all
// generated (the same bytes every time) so that the simulator can install a
// real package without any input.
#pragma once

#include <package_builder.h>

#include <string>

namespace demo {

struct DemoPackage {
    package::PackageInputs inputs;
    std::string resources_folder; // the host folder behind the archive
};

// Writes the demo's input files under `work_folder` and returns the package
// inputs that name them. False with a sentence in *error on failure.
bool make_demo_inputs(const std::string& work_folder, uint8_t target, DemoPackage* out, std::string* error);

} // namespace demo
