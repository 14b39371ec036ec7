// The simulator's stand-in for the update executor service.
//
// The update executor (with its scenes on both displays) comes with the GUI.
// Until it exists, this service takes its row in the service table
// ("UpdateExecutorSvc", entry update_executor_srv): it starts the update
// worker exactly where the executor would, and hands every progress report
// to the simulator instead of to a scene. Once the executor lands, its row
// points at the real service and this stand-in steps aside (delete it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct UpdateReport {
    uint64_t cycles; // device time of the report
    std::string status;
    int stage;
    uint8_t overall_progress;
};

// Called on the worker thread for every progress report; set by whoever
// runs the board (the simulator, tests). Without one, reports are dropped.
void set_update_reporter(std::function<void(const UpdateReport&)> reporter);

} // namespace sim
