#include "system_animations.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace system_animations {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r = 0, g = 0, b = 0;
    Rgb operator+(const Rgb& o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator*(double k) const { return {r * k, g * k, b * k}; }
};

Rgb mix(const Rgb& a, const Rgb& b, double t) { return a * (1 - t) + b * t; }

uint8_t channel(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// A picture from a colour function of the position in pixels (pixel x
// spans x..x+1), averaged over samples x samples points a pixel so that
// edges are smooth.
anim::Bytes draw(uint32_t width, uint32_t height, int samples, const std::function<Rgb(double, double)>& colour) {
    const int kSamples = samples;
    anim::Bytes out(size_t(width) * height * 4);
    for(uint32_t y = 0; y < height; y++) {
        for(uint32_t x = 0; x < width; x++) {
            Rgb sum;
            for(int sy = 0; sy < kSamples; sy++) {
                for(int sx = 0; sx < kSamples; sx++) {
                    sum = sum + colour(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
                }
            }
            sum = sum * (1.0 / (kSamples * kSamples));
            uint8_t* px = &out[(size_t(y) * width + x) * 4];
            px[0] = channel(sum.b);
            px[1] = channel(sum.g);
            px[2] = channel(sum.r);
            px[3] = 0xFF;
        }
    }
    return out;
}

SystemAnimation start(const char* file_name, uint32_t width, uint32_t height, AnimFileColorFormat format,
                      uint8_t fps) {
    SystemAnimation s;
    s.file_name = file_name;
    s.animation.width = width;
    s.animation.height = height;
    s.options.color_format = format;
    s.options.fps = fps;
    return s;
}

// Angle from `from` forward to `to`, in [0, 2 pi).
double angle_behind(double to, double from) {
    double a = std::fmod(to - from, 2 * kPi);
    return a < 0 ? a + 2 * kPi : a;
}

// A comet running clockwise round a ring: a white head and a tail that
// fades behind it through cyan to blue, over the dim track of the ring. The
// ring sits on the 20 pixels whose centres lie about 3 from the middle,
// drawn at pixel centres: at this size any blur reads as mud. The LEDs'
// gamma darkens low levels far more than a screen does, so the tail and
// the track stay bright enough to read as a ring on the matrix.
SystemAnimation spinner_front() {
    constexpr uint32_t kSize = 8;
    constexpr int kFrames = 16;
    SystemAnimation s = start("spinner_front_8x8.anim", kSize, kSize, AnimFileColorFormatBgr888, 16);
    const Rgb head = {1.0, 1.0, 1.0}, body = {0.1, 0.8, 1.0}, tail = {0.0, 0.3, 1.0};
    for(int f = 0; f < kFrames; f++) {
        const double theta = 2 * kPi * f / kFrames;
        s.animation.frames.push_back(draw(kSize, kSize, 1, [&](double x, double y) {
            const double dx = x - kSize / 2.0, dy = y - kSize / 2.0;
            const double ring = std::exp(-std::pow((std::hypot(dx, dy) - 3.2) / 0.55, 2));
            // Screen y points down, so this angle grows clockwise.
            const double behind = angle_behind(theta, std::atan2(dy, dx));
            const double ahead = 2 * kPi - behind;
            const double t = ahead < 0.6 ? std::exp(-std::pow(ahead / 0.3, 2)) : std::exp(-behind / 2.2);
            const Rgb colour = t > 0.5 ? mix(body, head, (t - 0.5) * 2) : mix(tail, body, t * 2);
            return (colour * (0.3 + 0.7 * t)) * ring;
        }));
    }
    return s;
}

// Eight dots round a circle, the lit one stepping on and the ones behind it
// dimming: the classic busy wheel, in the OLED's sixteen greys.
SystemAnimation spinner_back() {
    constexpr uint32_t kSize = 16;
    constexpr int kDots = 8;
    constexpr int kFrames = kDots;
    SystemAnimation s = start("spinner_back_16x16.anim", kSize, kSize, AnimFileColorFormatGray4, 10);
    for(int f = 0; f < kFrames; f++) {
        const double theta = 2 * kPi * f / kFrames;
        s.animation.frames.push_back(draw(kSize, kSize, 4, [&](double x, double y) {
            double level = 0;
            for(int d = 0; d < kDots; d++) {
                const double a = 2 * kPi * d / kDots;
                const double cx = kSize / 2.0 + 5.6 * std::cos(a), cy = kSize / 2.0 + 5.6 * std::sin(a);
                const double dist = std::hypot(x - cx, y - cy);
                // Hard-edged discs: the 4 x 4 samples give them soft rims.
                if(dist > 1.65) continue;
                const double behind = angle_behind(theta, a);
                const double brightness = 0.2 + 0.8 * std::pow(1 - behind / (2 * kPi), 2.2);
                level = std::max(level, brightness);
            }
            return Rgb{level, level, level};
        }));
    }
    return s;
}

// Two soft lines of light swaying across the matrix over a faint sea:
// the main wave drifts right, a thinner one drifts left at twice its
// pace, and the colours run from teal on the left to violet on the right.
SystemAnimation wave_invitation() {
    constexpr uint32_t kWidth = 72, kHeight = 16;
    constexpr int kFrames = 48;
    SystemAnimation s = start("wave_invitation_72x16.anim", kWidth, kHeight, AnimFileColorFormatBgr888, 16);
    const Rgb teal = {0.0, 0.75, 0.6}, violet = {0.55, 0.25, 1.0}, pale = {0.45, 0.75, 1.0};
    for(int f = 0; f < kFrames; f++) {
        // Whole cycles over the loop: the last frame leads into the first.
        const double t = 2 * kPi * f / kFrames;
        s.animation.frames.push_back(draw(kWidth, kHeight, 4, [&](double x, double y) {
            const double u = x / kWidth;
            const Rgb hue = mix(teal, violet, 0.5 - 0.5 * std::cos(kPi * u));
            const double main_y = 8.5 + 3.2 * std::sin(2 * kPi * x / 36 - t) + 0.8 * std::sin(2 * kPi * x / 18 + t);
            const double second_y = 7.5 + 2.4 * std::sin(2 * kPi * x / 24 + 2 * t + 1.3);
            const double glow = std::exp(-std::pow((y - main_y) / 1.1, 2));
            const double thin = 0.55 * std::exp(-std::pow((y - second_y) / 0.7, 2));
            // Below the main wave the sea darkens with depth.
            const double sea = y > main_y ? 0.16 * std::exp(-(y - main_y) / 5.0) : 0.0;
            return hue * (glow + sea) + mix(pale, hue, 0.4) * thin;
        }));
    }
    return s;
}

} // namespace

std::vector<SystemAnimation> all() { return {spinner_front(), spinner_back(), wave_invitation()}; }

bool write_all(const std::string& folder, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for(const SystemAnimation& s : all()) {
        anim::Bytes file;
        if(!anim::encode(s.animation, s.options, &file, error)) {
            *error = s.file_name + ": " + *error;
            return false;
        }
        const std::string path = folder + "/" + s.file_name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        if(!out) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace system_animations
