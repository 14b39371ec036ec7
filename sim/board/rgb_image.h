// A picture on the host: 8-bit RGB, row-major, and what writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // row-major, 3 bytes a pixel

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 0)
        : width(w)
        , height(h)
        , rgb((size_t)w * h * 3, fill) {}
    uint8_t* at(int x, int y) { return &rgb[((size_t)y * width + x) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    // Copies `image` with its top left corner at (x, y), clipped.
    void paste(const RgbImage& image, int x, int y);
};

// Empty on success, else what went wrong.
std::string write_png(const std::string& path, const RgbImage& image);

// An animated PNG written as it goes: every frame of the same size, each
// shown until the next one comes. Frames after the first carry only the
// rectangle that changed.
class ApngWriter {
public:
    ~ApngWriter();
    // Empty on success, else what went wrong.
    std::string open(const std::string& path, int width, int height);
    // The picture shown from `at_ms` on (device time, rising).
    void add(const RgbImage& image, double at_ms);
    // Writes the last frame (shown until `end_ms`) and the frame count.
    std::string close(double end_ms);
    size_t frames() const { return frames_; }

private:
    void flush(double until_ms);
    void chunk(const char type[4], const std::vector<uint8_t>& data);

    FILE* f_ = nullptr;
    std::string path_, error_;
    int width_ = 0, height_ = 0;
    long actl_at_ = 0;
    uint32_t sequence_ = 0;
    size_t frames_ = 0;
    bool have_pending_ = false;
    RgbImage shown_, pending_;
    double pending_at_ = 0;
};

} // namespace sim
