// Checks of what the panels showed at the end of an update: after the
// worker's completed report its success and restart screens, each for as
// long as the device keeps it; after its error report the failure screen,
// to the end, with the worker's error text on the back panel.
#pragma once

#include "package_check.h"

#include <string>
#include <vector>

namespace sim {

struct ShownScene {
    double shown_at_ms = 0, ended_at_ms = 0;
};

// The worker reached `stage` at `at_ms` (its stage line in the device log).
struct StageMark {
    int stage = 0;
    double at_ms = 0;
};

struct ScreenExpectation {
    const char* name;
    double shown_ms; // how long the device keeps it; 0: to the end of the run
};

// What the device shows after the worker reports `stage`, in order.
struct OutcomeScreens {
    int stage;
    std::vector<ScreenExpectation> screens;
    bool error_text = false; // the back panel shows the worker's error text at the end
};

// The outcomes the update executor shows screens for.
const OutcomeScreens& completed_screens();
const OutcomeScreens& failed_screens();

// How far a screen's time may be off: the panels are sampled every 10 ms,
// a scene is drawn on the GUI's next tick and the worker's end (the
// session file's removal, the wait before the reset) follows the last one.
constexpr double kScreenEarlyMs = 30, kScreenLateMs = 300;

// `marks` in order of time; `end_ms` the run's end. `worker_error` and
// `back_texts` (the texts on the back panel at the end) only for the
// failure: the error text must be one of them (line breaks count as
// spaces, as the device log gives the text on one line).
std::vector<CheckLine> check_outcome_screens(const OutcomeScreens& expected, const std::vector<ShownScene>& scenes,
                                             const std::vector<StageMark>& marks, double end_ms,
                                             const std::string& worker_error = "",
                                             const std::vector<std::string>& back_texts = {});

// Parses a line in which the device announces the screen it switches to
// ("1234 [I][UpdateExecutor] Scene success", the line's own tag): the
// scene's name; false for any other line.
bool parse_scene_line(const std::string& line, std::string* name);

} // namespace sim
