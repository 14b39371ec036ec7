// The simulator's summary for pipelines: a JSON report of the run and the
// checks as a JUnit XML file, so a CI system shows them as it shows tests.
#pragma once

#include "package_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RunReport {
    std::string outcome;
    int exit_status = 0;
    std::string status; // the worker's last status text, as reported
    bool crashed = false;
    std::string crash_note;
    double device_time_ms = 0;
    bool real_time = false;
    double host_time_s = 0;
    struct Stage {
        int number = 0;
        std::string name;
        double device_time_ms = 0;
        uint64_t card_commands = 0, blocks_read = 0, blocks_written = 0;
    };
    std::vector<Stage> stages;
    size_t heap_total = 0, heap_lowest_free = 0;
    std::vector<CheckLine> checks;
    std::string unchecked; // why nothing was checked, when nothing was
    std::vector<std::string> findings; // of the package check
    struct Scene {
        std::string name; // as the device announced it
        double shown_at_ms = 0, shown_for_ms = 0;
        bool settled = true;
        std::string front, back; // picture files; empty when not written
    };
    std::vector<Scene> scenes;
    std::string contact_sheet, last_front, last_back, frames_dir;
    std::vector<std::string> animations;
    size_t frames = 0;
    std::string out_dir;
};

// Empty on success, else what went wrong.
std::string write_json_report(const std::string& path, const RunReport& report);
std::string write_junit(const std::string& path, const RunReport& report);

} // namespace sim
