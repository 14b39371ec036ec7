// What the two panels show, as pictures: the LED matrix drawn as round LEDs
// on black (unlit ones dimly, so the grid shows), the OLED in its 16 gray
// levels, both scaled up; PNG files of them, and a live view of both in a
// terminal with 24-bit colour.
//
// PanelCapture samples the panel models on the simulated clock (every
// 10 ms of device time) and, as asked, writes a picture at every change,
// on request (SIGUSR1, or request() from the simulation's thread) and the
// last one of each panel when the run ends.
#pragma once

#include "board.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // row-major, 3 bytes a pixel
};

RgbImage render_front(const LedMatrixModel::Picture& picture, int scale = 12);
RgbImage render_back(const Ssd1320Model::Picture& picture, int scale = 4);
// Empty on success, else what went wrong.
std::string write_png(const std::string& path, const RgbImage& image);
// The panels as lines of text with 24-bit colour escapes.
std::vector<std::string> terminal_front(const LedMatrixModel::Picture& picture);
std::vector<std::string> terminal_back(const Ssd1320Model::Picture& picture);

class PanelCapture {
public:
    enum class Mode {
        None, // nothing written
        End, // each panel's last picture when the run ends
        Changes, // every picture that differs from the one before, and the last
    };
    struct Options {
        std::string dir;
        Mode mode = Mode::End;
        bool live = false; // draw both panels at the top of the terminal
        uint32_t sample_ms = 10;
    };

    PanelCapture(Board& board, const Options& options);
    ~PanelCapture();

    // Hooks into the board's next run; call before it starts.
    void arm();
    // After the run: writes what the mode asks for, ends the live view.
    // Empty on success, else the first error.
    std::string finish();
    void request() { requested_ = true; }

    std::string front_path() const;
    std::string back_path() const;
    size_t pictures_written() const { return written_; }
    uint64_t front_changes() const { return front_changes_; }
    uint64_t back_changes() const { return back_changes_; }

private:
    void sample();
    void save(const char* panel, const RgbImage& image, const std::string& suffix);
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
    std::atomic<bool> requested_{false};
    uint32_t requests_ = 0;
    bool live_on_ = false;
    int live_rows_ = 0;
    bool live_dirty_ = false;
    uint64_t live_drawn_at_ns_ = 0;
};

} // namespace sim
