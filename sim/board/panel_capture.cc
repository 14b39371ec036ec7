#include "panel_capture.h"

#include <host_kernel.h>

#include <png.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint8_t kUnlitLed = 22; // gray of a dark LED, so the grid shows

// Linear light to the 8-bit value a screen shows for it.
uint8_t encode(float linear) {
    if(linear <= 0) return 0;
    if(linear >= 1) return 255;
    return (uint8_t)std::lround(255.0f * std::pow(linear, 1.0f / 2.2f));
}

std::array<uint8_t, 3> led_colour(const LedMatrixModel::Picture& p, int x, int y) {
    std::array<uint8_t, 3> c{};
    if(!p.lit) return c;
    for(int i = 0; i < 3; i++) c[i] = encode((float)p.pwm[y][x][i] / 65535.0f * p.current[i]);
    return c;
}

uint8_t oled_gray(const Ssd1320Model::Picture& p, int x, int y) {
    return p.lit ? (uint8_t)(p.level[(size_t)y * Ssd1320Model::kWidth + x] * 17) : 0;
}

std::atomic<PanelCapture*> g_signalled{nullptr};
void on_sigusr1(int) {
    if(PanelCapture* c = g_signalled.load()) c->request();
}

bool same(const LedMatrixModel::Picture& a, const LedMatrixModel::Picture& b) {
    return a.lit == b.lit && a.pwm == b.pwm && a.current == b.current;
}
bool same(const Ssd1320Model::Picture& a, const Ssd1320Model::Picture& b) {
    return a.lit == b.lit && a.level == b.level;
}

uint64_t host_ns() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RgbImage render_front(const LedMatrixModel::Picture& p, int scale) {
    RgbImage img;
    img.width = LedMatrixModel::kWidth * scale;
    img.height = LedMatrixModel::kHeight * scale;
    img.rgb.assign((size_t)img.width * img.height * 3, 0);
    const float r = 0.42f * (float)scale;
    constexpr int kSub = 4; // supersampling for smooth edges
    for(int ly = 0; ly < LedMatrixModel::kHeight; ly++)
        for(int lx = 0; lx < LedMatrixModel::kWidth; lx++) {
            std::array<uint8_t, 3> c = led_colour(p, lx, ly);
            if(c[0] == 0 && c[1] == 0 && c[2] == 0) c = {kUnlitLed, kUnlitLed, kUnlitLed};
            float cx = ((float)lx + 0.5f) * (float)scale, cy = ((float)ly + 0.5f) * (float)scale;
            for(int py = ly * scale; py < (ly + 1) * scale; py++)
                for(int px = lx * scale; px < (lx + 1) * scale; px++) {
                    int inside = 0;
                    for(int sy = 0; sy < kSub; sy++)
                        for(int sx = 0; sx < kSub; sx++) {
                            float dx = (float)px + ((float)sx + 0.5f) / kSub - cx;
                            float dy = (float)py + ((float)sy + 0.5f) / kSub - cy;
                            if(dx * dx + dy * dy <= r * r) inside++;
                        }
                    uint8_t* out = &img.rgb[((size_t)py * img.width + px) * 3];
                    for(int i = 0; i < 3; i++) out[i] = (uint8_t)(c[i] * inside / (kSub * kSub));
                }
        }
    return img;
}

RgbImage render_back(const Ssd1320Model::Picture& p, int scale) {
    RgbImage img;
    img.width = Ssd1320Model::kWidth * scale;
    img.height = Ssd1320Model::kHeight * scale;
    img.rgb.resize((size_t)img.width * img.height * 3);
    for(int y = 0; y < img.height; y++)
        for(int x = 0; x < img.width; x++) {
            uint8_t g = oled_gray(p, x / scale, y / scale);
            uint8_t* out = &img.rgb[((size_t)y * img.width + x) * 3];
            out[0] = out[1] = out[2] = g;
        }
    return img;
}

std::string write_png(const std::string& path, const RgbImage& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) return "cannot write " + path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if(!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return "cannot encode " + path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)image.width, (png_uint_32)image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(int y = 0; y < image.height; y++)
        png_write_row(png, const_cast<png_bytep>(&image.rgb[(size_t)y * image.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 ? "" : "cannot write " + path;
}

std::vector<std::string> terminal_front(const LedMatrixModel::Picture& p) {
    std::vector<std::string> lines;
    char esc[48];
    for(int y = 0; y < LedMatrixModel::kHeight; y++) {
        std::string line;
        for(int x = 0; x < LedMatrixModel::kWidth; x++) {
            std::array<uint8_t, 3> c = led_colour(p, x, y);
            if(c[0] == 0 && c[1] == 0 && c[2] == 0) c = {kUnlitLed * 2, kUnlitLed * 2, kUnlitLed * 2};
            std::snprintf(esc, sizeof esc, "\033[38;2;%u;%u;%um", c[0], c[1], c[2]);
            line += esc;
            line += "\u25CF";
        }
        line += "\033[0m";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> terminal_back(const Ssd1320Model::Picture& p) {
    // Two columns and four rows of pixels a character: the upper half
    // block's colour is the top pair of rows, its background the bottom one.
    std::vector<std::string> lines;
    char esc[96];
    auto cell = [&](int cx, int y0) {
        unsigned sum = 0;
        for(int dy = 0; dy < 2; dy++)
            for(int dx = 0; dx < 2; dx++) sum += oled_gray(p, 2 * cx + dx, y0 + dy);
        return (unsigned)(sum / 4);
    };
    for(int row = 0; row < Ssd1320Model::kHeight / 4; row++) {
        std::string line;
        for(int cx = 0; cx < Ssd1320Model::kWidth / 2; cx++) {
            unsigned top = cell(cx, 4 * row), bottom = cell(cx, 4 * row + 2);
            std::snprintf(esc, sizeof esc, "\033[38;2;%u;%u;%um\033[48;2;%u;%u;%um", top, top, top, bottom, bottom,
                          bottom);
            line += esc;
            line += "\u2580";
        }
        line += "\033[0m";
        lines.push_back(line);
    }
    return lines;
}

PanelCapture::PanelCapture(Board& board, const Options& options)
    : board_(board)
    , o_(options) {}

PanelCapture::~PanelCapture() {
    if(g_signalled.load() == this) g_signalled = nullptr;
    live_end();
}

std::string PanelCapture::front_path() const { return o_.dir + "/front.png"; }
std::string PanelCapture::back_path() const { return o_.dir + "/back.png"; }

void PanelCapture::arm() {
    if(o_.mode != Mode::None) {
        std::error_code ec;
        std::filesystem::create_directories(o_.dir, ec);
        if(ec) error_ = "cannot make " + o_.dir + ": " + ec.message();
        g_signalled = this;
        std::signal(SIGUSR1, on_sigusr1);
    }
    if(o_.live) live_begin();
    board_.at_run_start.push_back([this] { sample(); });
}

void PanelCapture::save(const char* panel, const RgbImage& image, const std::string& suffix) {
    std::string path = o_.dir + "/" + panel + suffix + ".png";
    std::string e = write_png(path, image);
    if(!e.empty() && error_.empty()) error_ = e;
    if(e.empty()) written_++;
}

void PanelCapture::sample() {
    LedMatrixModel::Picture f = board_.matrix.picture();
    Ssd1320Model::Picture b = board_.oled.picture();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%09.1fms", (double)host_kernel::now_cycles() / host_kernel::kCyclesPerTick);
    bool front_changed = !have_front_ || !same(f, front_);
    bool back_changed = !have_back_ || !same(b, back_);
    if(front_changed) {
        front_ = f;
        front_changes_ += have_front_;
        have_front_ = true;
        if(o_.mode == Mode::Changes) save("front", render_front(front_), stamp);
    }
    if(back_changed) {
        back_ = b;
        back_changes_ += have_back_;
        have_back_ = true;
        if(o_.mode == Mode::Changes) save("back", render_back(back_), stamp);
    }
    if(requested_.exchange(false) && o_.mode != Mode::None) {
        std::string suffix = "-request" + std::to_string(++requests_) + stamp;
        save("front", render_front(front_), suffix);
        save("back", render_back(back_), suffix);
    }
    if(front_changed || back_changed) live_dirty_ = true;
    live_draw();
    host_kernel::schedule_in((uint64_t)o_.sample_ms * host_kernel::kCyclesPerTick, [this] { sample(); });
}

std::string PanelCapture::finish() {
    if(o_.mode != Mode::None && have_front_) {
        save("front", render_front(front_), "");
        save("back", render_back(back_), "");
    }
    live_dirty_ = true;
    live_draw();
    live_end();
    if(g_signalled.load() == this) g_signalled = nullptr;
    return error_;
}

void PanelCapture::live_begin() {
    struct winsize ws = {};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < LedMatrixModel::kWidth + 2) return;
    live_rows_ = 2 + LedMatrixModel::kHeight + 1 + Ssd1320Model::kHeight / 4 + 1;
    if(ws.ws_row < live_rows_ + 6) return; // no room left for the log
    // The panels stay at the top; the log scrolls in the region below them.
    std::printf("\033[2J\033[%d;%dr\033[%d;1H", live_rows_ + 1, (int)ws.ws_row, live_rows_ + 1);
    std::fflush(stdout);
    live_on_ = true;
    live_dirty_ = true;
}

void PanelCapture::live_draw() {
    if(!live_on_ || !live_dirty_) return;
    uint64_t now = host_ns();
    if(now - live_drawn_at_ns_ < 50'000'000ULL) return; // 20 pictures a second are plenty
    live_drawn_at_ns_ = now;
    live_dirty_ = false;
    std::string out = "\0337\033[H";
    char head[96];
    std::snprintf(head, sizeof head, "\033[1mfront 72x16%s\033[0m\033[K\r\n", front_.lit ? "" : " (dark)");
    out += head;
    for(const std::string& l : terminal_front(front_)) out += l + "\033[K\r\n";
    std::snprintf(head, sizeof head, "\033[1mback 160x80%s\033[0m\033[K\r\n", back_.lit ? "" : " (dark)");
    out += head;
    for(const std::string& l : terminal_back(back_)) out += l + "\033[K\r\n";
    out += "\033[K\0338";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void PanelCapture::live_end() {
    if(!live_on_) return;
    live_on_ = false;
    std::printf("\033[r\033[999;1H\n");
    std::fflush(stdout);
}

} // namespace sim
