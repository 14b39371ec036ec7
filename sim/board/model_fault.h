// The faults a device model can be told to show: each model lists its own
// (name and one line of help) and applies one by name, with an optional
// value ("name" or "name=value" on the simulator's command line).
#pragma once

#include <string>

namespace sim {

struct ModelFault {
    std::string name;
    std::string help;
};

} // namespace sim
