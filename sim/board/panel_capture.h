// What the two panels show, as pictures: the LED matrix drawn as round LEDs
// on black (unlit ones dimly, so the grid shows), the OLED in its 16 gray
// levels, both scaled up; PNG files of them, and a live view of both in a
// terminal with 24-bit colour.
//
// PanelCapture samples the panel models on the simulated clock (every
// 10 ms of device time), finds the scenes in what they show (SceneTracker)
// and, as asked, writes a picture of each scene, of every change (as files
// or as one animated PNG per panel), on request (SIGUSR1, or request()
// from the simulation's thread), the last one of each panel when the run
// ends, and a contact sheet of all scenes.
#pragma once

#include "board.h"
#include "rgb_image.h"
#include "scene_tracker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

RgbImage render_front(const LedMatrixModel::Picture& picture, int scale = 12);
RgbImage render_back(const Ssd1320Model::Picture& picture, int scale = 4);
// The panels as lines of text with 24-bit colour escapes.
std::vector<std::string> terminal_front(const LedMatrixModel::Picture& picture);
std::vector<std::string> terminal_back(const Ssd1320Model::Picture& picture);

class PanelCapture {
public:
    enum class Mode {
        None, // nothing written
        End, // each panel's last picture when the run ends
        Scenes, // ... and both panels of every scene
        Frames, // ... and every picture that differs from the one before, numbered
        Animation, // ... and every such picture in one animated PNG per panel
    };
    struct Options {
        std::string dir;
        Mode mode = Mode::Scenes;
        bool live = false; // draw both panels at the top of the terminal
        uint32_t sample_ms = 10;
        uint32_t settle_ms = 250; // see SceneTracker
    };
    struct Scene {
        std::string name; // as the device announced it; empty if it did not
        uint64_t shown_at = 0, settled_at = 0, ended_at = 0; // cycles, as SceneTracker::Span
        LedMatrixModel::Picture front;
        Ssd1320Model::Picture back;
        std::string front_file, back_file; // empty when not written
    };
    // Scenes past this many are counted, not kept.
    static constexpr size_t kMaxScenes = 99;

    PanelCapture(Board& board, const Options& options);
    ~PanelCapture();

    // Hooks into the board's next run; call before it starts.
    void arm();
    // After the run (device time `end_cycles`): writes what the mode asks
    // for, ends the live view. Empty on success, else the first error.
    std::string finish(uint64_t end_cycles);
    void request() { requested_ = true; }
    // The device announced the screen `name` (any thread).
    void cue(const std::string& name);
    // Both panels of every scene, side by side with their device times,
    // into contact-sheet.png; empty on success, else what went wrong.
    std::string write_contact_sheet(const std::string& title);

    const Options& options() const { return o_; }
    std::string front_path() const;
    std::string back_path() const;
    std::string contact_sheet_path() const;
    std::vector<std::string> animation_paths() const; // the animated PNGs written
    std::string frames_dir() const;
    size_t pictures_written() const { return written_; }
    size_t frames_written() const { return frames_; }
    uint64_t front_changes() const { return front_changes_; }
    uint64_t back_changes() const { return back_changes_; }
    const std::vector<Scene>& scenes() const { return scenes_; }
    size_t scenes_dropped() const { return scenes_dropped_; }

private:
    void sample();
    void save(const char* panel, const RgbImage& image, const std::string& suffix);
    void save_as(const std::string& path, const RgbImage& image);
    void on_scene(SceneTracker::Event e);
    void frame(const char* panel, const RgbImage& image, uint64_t cycles, uint32_t number);
    void live_begin();
    void live_draw();
    void live_end();

    Board& board_;
    Options o_;
    bool have_front_ = false, have_back_ = false;
    LedMatrixModel::Picture front_;
    Ssd1320Model::Picture back_;
    uint64_t front_changes_ = 0, back_changes_ = 0;
    size_t written_ = 0;
    std::string error_;
    std::mutex mu_; // the pictures and scenes: samples and cues come from different threads
    LedMatrixModel::Picture before_front_; // before the last change
    Ssd1320Model::Picture before_back_;
    uint64_t front_look_ = 0, back_look_ = 0;
    bool front_blank_ = true, back_blank_ = true;
    SceneTracker tracker_;
    std::vector<Scene> scenes_;
    size_t scenes_dropped_ = 0;
    size_t frames_ = 0;
    FILE* frame_times_ = nullptr;
    std::unique_ptr<ApngWriter> front_anim_, back_anim_;
    std::atomic<bool> requested_{false};
    uint32_t requests_ = 0;
    bool live_on_ = false;
    int live_rows_ = 0;
    bool live_dirty_ = false;
    uint64_t live_drawn_at_ns_ = 0;
};

} // namespace sim
