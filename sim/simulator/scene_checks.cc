/*
 * Compares the scenes drawn on the panels with the screens an outcome should bring and returns
 * pass or fail lines. The caller picks the expectation with completed_screens() or
 * failed_screens(); check_outcome_screens() takes the first mark of that stage as its starting
 * point and judges the scenes from there on. parse_scene_line() stands apart and recognises an
 * announcement by the log line's own tag. No mutable state is kept between calls.
 */
#include "scene_checks.h"

#include <update_executor/worker/update_task.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

const OutcomeScreens& completed_screens() {
    static const OutcomeScreens s{UpdateExecutorTaskStageCompleted, {{"success", 2500}, {"restart", 3000}}};
    return s;
}

const OutcomeScreens& failed_screens() {
    static const OutcomeScreens s{UpdateExecutorTaskStageError, {{"failure", 0}}, true};
    return s;
}

namespace {

std::string one_line(std::string text) {
    for(char& c : text)
        if(c == '\n') c = ' ';
    return text;
}

std::string ms_text(double ms) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f ms", ms);
    return t;
}

} // namespace

std::vector<CheckLine> check_outcome_screens(const OutcomeScreens& expected, const std::vector<ShownScene>& scenes,
                                             const std::vector<StageMark>& marks, double end_ms,
                                             const std::string& worker_error,
                                             const std::vector<std::string>& back_texts) {
    std::vector<CheckLine> out;
    const StageMark* mark = nullptr;
    for(const StageMark& m : marks)
        if(m.stage == expected.stage) {
            mark = &m;
            break;
        }
    if(!mark) {
        out.push_back({false, "the device log has no report of stage " + std::to_string(expected.stage)});
        return out;
    }
    // The scenes the report brought (drawn a sample or so after the line).
    std::vector<ShownScene> after;
    // With a mark at 5000 ms, a scene that began at 4970 ms still belongs to the report and one
    // that began at 4969 ms does not.
    for(const ShownScene& s : scenes)
        if(s.shown_at_ms + kScreenEarlyMs >= mark->at_ms) after.push_back(s);
    std::string names;
    for(const ScreenExpectation& e : expected.screens) names += (names.empty() ? "" : ", then ") + std::string(e.name);
    if(after.size() != expected.screens.size())
        out.push_back({false, "the panels showed " + std::to_string(after.size()) + " scene(s) after the report at " +
                                  ms_text(mark->at_ms) + ", not the " + names + " screen"});
    // Scenes and expectations are paired by index, which means nothing when their numbers differ;
    // then the count failure above stands alone.
    for(size_t i = 0; i < after.size() && after.size() == expected.screens.size(); i++) {
        const ScreenExpectation& e = expected.screens[i];
        const double shown = after[i].ended_at_ms - after[i].shown_at_ms;
        if(e.shown_ms > 0) {
            // A success screen of 2500 ms passes from 2470 to 2800 ms.
            const bool ok = shown >= e.shown_ms - kScreenEarlyMs && shown <= e.shown_ms + kScreenLateMs;
            out.push_back({ok, std::string(e.name) + " screen shown for " + ms_text(e.shown_ms) + " (" +
                                   ms_text(shown) + " from " + ms_text(after[i].shown_at_ms) + ")"});
        } else {
            // An expected time of 0 would fail any range test, so here the end of the scene is
            // compared with the end of the run.
            const bool ok = after[i].ended_at_ms >= end_ms;
            out.push_back({ok, std::string(e.name) + " screen shown from " + ms_text(after[i].shown_at_ms) +
                                   (ok ? " to the end" : " until " + ms_text(after[i].ended_at_ms) + ", not to the end")});
        }
    }
    if(expected.error_text) {
        // The worker's text as the log carries it: its line break (before
        // the stage/percentage marker) as a space.
        bool found = false;
        // With no back texts `found` stays false, and the failed check says "no text".
        for(const std::string& t : back_texts) found = found || one_line(t) == one_line(worker_error);
        std::string shown;
        for(const std::string& t : back_texts) shown += (shown.empty() ? "'" : ", '") + one_line(t) + "'";
        out.push_back({found, "failure screen's detail text is the worker's error text '" + one_line(worker_error) +
                                  "'" + (found ? "" : " (the back panel shows " + (shown.empty() ? "no text" : shown) + ")")});
    }
    return out;
}

namespace {

// The message of a line whose own level and tag (right after its time
// stamp) are `head` ("[I][Tag] "); null for any other line: messages quote
// names from the card.
const char* own_message(const std::string& line, const char* head) {
    // `at` is 0 when the line has no time stamp, and npos when it is empty or all digits.
    const size_t at = line.find_first_not_of("0123456789");
    if(at == 0 || at == std::string::npos || line[at] != ' ') return nullptr;
    // The pointer returned leads into `line`, so it holds only as long as that string is left
    // unchanged.
    return line.compare(at + 1, std::strlen(head), head) == 0 ? line.c_str() + at + 1 + std::strlen(head) : nullptr;
}

} // namespace

bool parse_scene_line(const std::string& line, std::string* name) {
    // Who announces screens, and how.
    static const char* const kAnnouncements[] = {"[I][UpdateExecutor] Scene "};
    for(const char* a : kAnnouncements) {
        const char* m = own_message(line, a);
        if(!m) continue;
        *name = m;
        while(!name->empty() && (name->back() == '\r' || name->back() == ' ')) name->pop_back();
        // An announcement without a name counts as no announcement, though *name has been emptied
        // by then.
        return !name->empty();
    }
    return false;
}

} // namespace sim
