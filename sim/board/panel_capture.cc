/*
 * Turns the sampled states of both panels into scene records, picture files and terminal output.
 * arm() prepares the output and hooks sample() into the run; sample() then rebooks itself,
 * compares both pictures with the last ones, feeds the tracker and writes what the mode asks for.
 * finish() closes the last scene and copies the tracker's names and times into scenes_, so
 * write_contact_sheet() belongs after it. sample(), cue() and finish() hold mu_ while they use
 * this state, and the private helpers they call expect it held. Errors do not stop the run: the
 * first is kept in error_ and returned by finish().
 */
#include "panel_capture.h"

#include "contact_sheet.h"

#include <host_kernel.h>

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
    // Gamma 2.2: linear 0.5 becomes 255 * 0.73 = 186.
    return (uint8_t)std::lround(255.0f * std::pow(linear, 1.0f / 2.2f));
}

std::array<uint8_t, 3> led_colour(const LedMatrixModel::Picture& p, int x, int y) {
    std::array<uint8_t, 3> c{};
    if(!p.lit) return c;
    // Brightness is the PWM share times the channel's current factor: full PWM at a factor of 0.5
    // is linear 0.5, shown as 186.
    for(int i = 0; i < 3; i++) c[i] = encode((float)p.pwm[y][x][i] / 65535.0f * p.current[i]);
    return c;
}

uint8_t oled_gray(const Ssd1320Model::Picture& p, int x, int y) {
    // Times 17 spreads the levels 0 to 15 over 0 to 255 exactly (15 * 17 = 255).
    return p.lit ? (uint8_t)(p.level[(size_t)y * Ssd1320Model::kWidth + x] * 17) : 0;
}

// A signal handler gets no object pointer, so the capture armed last is kept here.
std::atomic<PanelCapture*> g_signalled{nullptr};
// Only sets the request flag; drawing and file output are left to the next sample(), outside
// signal context.
void on_sigusr1(int) {
    if(PanelCapture* c = g_signalled.load()) c->request();
}

// Compares the raw state, which is stricter than look_of(): a change too small to alter an 8-bit
// colour counts as a changed picture here but not as a new look.
bool same(const LedMatrixModel::Picture& a, const LedMatrixModel::Picture& b) {
    return a.lit == b.lit && a.pwm == b.pwm && a.current == b.current;
}
bool same(const Ssd1320Model::Picture& a, const Ssd1320Model::Picture& b) {
    return a.lit == b.lit && a.level == b.level;
}

// What a panel shows, as a hash (pictures that look the same hash the same).
uint64_t fnv(uint64_t h, const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    for(size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001B3ULL;
    return h;
}
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ULL;

// Hashes the colours as shown, not the PWM values, so the tracker sees visible changes only.
// *blank stays true if no LED gives any light.
uint64_t look_of(const LedMatrixModel::Picture& p, bool* blank) {
    uint64_t h = kFnvBasis;
    *blank = true;
    for(int y = 0; y < LedMatrixModel::kHeight; y++)
        for(int x = 0; x < LedMatrixModel::kWidth; x++) {
            std::array<uint8_t, 3> c = led_colour(p, x, y);
            if(c[0] | c[1] | c[2]) *blank = false;
            h = fnv(h, c.data(), c.size());
        }
    return h;
}
uint64_t look_of(const Ssd1320Model::Picture& p, bool* blank) {
    *blank = true;
    if(p.lit)
        for(uint8_t v : p.level)
            if(v) {
                *blank = false;
                break;
            }
    // A dark panel hashes to the same value whatever its memory holds, so drawing done while the
    // display is off is no new look.
    return p.lit ? fnv(kFnvBasis, p.level.data(), p.level.size()) : kFnvBasis;
}

double ms_at(uint64_t cycles) { return (double)cycles / host_kernel::kCyclesPerTick; }

// Host time, not device time: it limits how often the terminal is redrawn, however fast the
// simulation runs.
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
    // In cells of 12 pixels the radius is 5.04, which leaves a black gap between neighbours.
    const float r = 0.42f * (float)scale;
    constexpr int kSub = 4; // supersampling for smooth edges
    for(int ly = 0; ly < LedMatrixModel::kHeight; ly++)
        for(int lx = 0; lx < LedMatrixModel::kWidth; lx++) {
            std::array<uint8_t, 3> c = led_colour(p, lx, ly);
            if(c[0] == 0 && c[1] == 0 && c[2] == 0) c = {kUnlitLed, kUnlitLed, kUnlitLed};
            // The LED's centre in pixels: at scale 12, LED 0 sits at 6.0 and LED 1 at 18.0.
            float cx = ((float)lx + 0.5f) * (float)scale, cy = ((float)ly + 0.5f) * (float)scale;
            for(int py = ly * scale; py < (ly + 1) * scale; py++)
                for(int px = lx * scale; px < (lx + 1) * scale; px++) {
                    int inside = 0;
                    for(int sy = 0; sy < kSub; sy++)
                        for(int sx = 0; sx < kSub; sx++) {
                            // Each pixel is tested at 16 points, in the middle of its quarter
                            // steps (0.125, 0.375, 0.625, 0.875).
                            float dx = (float)px + ((float)sx + 0.5f) / kSub - cx;
                            float dy = (float)py + ((float)sy + 0.5f) / kSub - cy;
                            if(dx * dx + dy * dy <= r * r) inside++;
                        }
                    uint8_t* out = &img.rgb[((size_t)py * img.width + px) * 3];
                    // Coverage scales the colour: 200 with 8 of 16 points inside gives 100, so
                    // edges fade to black.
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
            // Each display pixel becomes a scale-sized square: at scale 4, image columns 4 to 7
            // all show pixel 1.
            uint8_t g = oled_gray(p, x / scale, y / scale);
            uint8_t* out = &img.rgb[((size_t)y * img.width + x) * 3];
            out[0] = out[1] = out[2] = g;
        }
    return img;
}

std::vector<std::string> terminal_front(const LedMatrixModel::Picture& p) {
    std::vector<std::string> lines;
    char esc[48];
    for(int y = 0; y < LedMatrixModel::kHeight; y++) {
        std::string line;
        for(int x = 0; x < LedMatrixModel::kWidth; x++) {
            std::array<uint8_t, 3> c = led_colour(p, x, y);
            // Unlit dots get gray 44 here, twice the value used in the PNG files.
            if(c[0] == 0 && c[1] == 0 && c[2] == 0) c = {kUnlitLed * 2, kUnlitLed * 2, kUnlitLed * 2};
            std::snprintf(esc, sizeof esc, "\033[38;2;%u;%u;%um", c[0], c[1], c[2]);
            line += esc;
            line += "\u25CF";
        }
        // Resets the colour so that it does not run on into text printed after the line.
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
    // Mean gray of a 2 by 2 block: two pixels at 255 and two at 0 give 510 / 4 = 127.
    auto cell = [&](int cx, int y0) {
        unsigned sum = 0;
        for(int dy = 0; dy < 2; dy++)
            for(int dx = 0; dx < 2; dx++) sum += oled_gray(p, 2 * cx + dx, y0 + dy);
        return (unsigned)(sum / 4);
    };
    // For 160 by 80 pixels this gives 20 lines of 80 characters.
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

// The tracker works in cycles, so both times are scaled from milliseconds. Its second one is two
// sampling periods, 20 ms with the default options.
PanelCapture::PanelCapture(Board& board, const Options& options)
    : board_(board)
    , o_(options)
    , tracker_((uint64_t)options.settle_ms * host_kernel::kCyclesPerTick,
               2ULL * options.sample_ms * host_kernel::kCyclesPerTick) {}

// Also covers a capture destroyed without finish(); after finish() these steps find nothing left
// to do. Clearing the global pointer keeps a later signal away from a dead object.
PanelCapture::~PanelCapture() {
    if(g_signalled.load() == this) g_signalled = nullptr;
    if(frame_times_) std::fclose(frame_times_);
    live_end();
}

std::string PanelCapture::front_path() const { return o_.dir + "/front.png"; }
std::string PanelCapture::back_path() const { return o_.dir + "/back.png"; }
std::string PanelCapture::contact_sheet_path() const { return o_.dir + "/contact-sheet.png"; }
std::string PanelCapture::frames_dir() const { return o_.dir + "/frames"; }
// Front comes first and back second; arm() opens the writers by these positions.
std::vector<std::string> PanelCapture::animation_paths() const {
    if(o_.mode != Mode::Animation) return {};
    return {o_.dir + "/front.apng", o_.dir + "/back.apng"};
}

void PanelCapture::cue(const std::string& name) {
    std::lock_guard<std::mutex> lk(mu_);
    // Modes are compared by rank here and below, so the order of the enum matters: each one from
    // Scenes on records scenes too.
    if(o_.mode >= Mode::Scenes) on_scene(tracker_.cue(host_kernel::now_cycles(), name));
}

// A failure here is only noted in error_, and sampling is still hooked in.
void PanelCapture::arm() {
    if(o_.mode != Mode::None) {
        std::error_code ec;
        // Pictures of an earlier run would pass for this one's.
        for(const char* stale : {"scene-", "front", "back", "contact-sheet", "frames"}) {
            std::filesystem::directory_iterator it(o_.dir, ec), end;
            // Deletes by name prefix, directories included, so other files in the output directory
            // whose names start like this go too. A directory that does not exist yet just ends
            // the loop.
            for(; !ec && it != end; it.increment(ec))
                if(it->path().filename().string().rfind(stale, 0) == 0) std::filesystem::remove_all(it->path(), ec);
        }
        // Trouble while removing old files is not reported; only failing to make the directory is.
        ec.clear();
        std::filesystem::create_directories(o_.dir, ec);
        if(ec) error_ = "cannot make " + o_.dir + ": " + ec.message();
        // Set before the handler is installed, so a signal arriving at once already finds its
        // capture.
        g_signalled = this;
        std::signal(SIGUSR1, on_sigusr1);
    }
    if(o_.mode == Mode::Frames && error_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(frames_dir(), ec);
        // If the directory could not be made, this open fails as well and reports it.
        frame_times_ = std::fopen((frames_dir() + "/times.txt").c_str(), "w");
        if(!frame_times_) error_ = "cannot write " + frames_dir() + "/times.txt";
        else std::fprintf(frame_times_, "# panel frame device-time-ms\n");
    }
    if(o_.mode == Mode::Animation && error_.empty()) {
        front_anim_ = std::make_unique<ApngWriter>();
        back_anim_ = std::make_unique<ApngWriter>();
        // The factors 12 and 4 must match the default scales of render_front() and render_back(),
        // which sample() uses for the frames it adds.
        std::string e = front_anim_->open(animation_paths()[0], LedMatrixModel::kWidth * 12, LedMatrixModel::kHeight * 12);
        if(e.empty()) e = back_anim_->open(animation_paths()[1], Ssd1320Model::kWidth * 4, Ssd1320Model::kHeight * 4);
        if(!e.empty()) error_ = e;
    }
    if(o_.live) live_begin();
    // The hook holds a bare pointer to this object, which must therefore outlive the run.
    board_.at_run_start.push_back([this] { sample(); });
}

void PanelCapture::save(const char* panel, const RgbImage& image, const std::string& suffix) {
    save_as(o_.dir + "/" + panel + suffix + ".png", image);
}

void PanelCapture::save_as(const std::string& path, const RgbImage& image) {
    std::string e = write_png(path, image);
    if(!e.empty() && error_.empty()) error_ = e;
    // Counts only files that were really written.
    if(e.empty()) written_++;
}

void PanelCapture::frame(const char* panel, const RgbImage& image, uint64_t cycles, uint32_t number) {
    const double ms = ms_at(cycles);
    if(o_.mode == Mode::Animation) {
        (panel[0] == 'f' ? front_anim_ : back_anim_)->add(image, ms);
        frames_++;
    } else if(o_.mode == Mode::Frames) {
        char name[48];
        // Padded to six digits so that names sort in order: front picture 7 becomes
        // front-000007.png.
        std::snprintf(name, sizeof name, "/%s-%06u.png", panel, number);
        save_as(frames_dir() + name, image);
        if(frame_times_) std::fprintf(frame_times_, "%s %06u %.1f\n", panel, number, ms);
        frames_++;
    }
}

// Records a scene with the pictures that belong to it. Previous means the scene was over before
// the latest change, so the pictures kept from before it are used; otherwise the current ones.
void PanelCapture::on_scene(SceneTracker::Event e) {
    if(e == SceneTracker::Event::None) return;
    // Scenes past the limit are left off the end, so scenes_[i] still matches the tracker's span i
    // in finish().
    if(scenes_.size() >= kMaxScenes) {
        scenes_dropped_++;
        return;
    }
    const bool previous = e == SceneTracker::Event::Previous;
    Scene s;
    s.front = previous ? before_front_ : front_;
    s.back = previous ? before_back_ : back_;
    char name[32];
    std::snprintf(name, sizeof name, "/scene-%02zu-", scenes_.size() + 1);
    if(o_.mode >= Mode::Scenes) {
        s.front_file = o_.dir + name + "front.png";
        s.back_file = o_.dir + name + "back.png";
        save_as(s.front_file, render_front(s.front));
        save_as(s.back_file, render_back(s.back));
    }
    scenes_.push_back(std::move(s));
}

void PanelCapture::sample() {
    LedMatrixModel::Picture f = board_.matrix.picture();
    Ssd1320Model::Picture b = board_.oled.picture();
    char stamp[32];
    // Zero-padded to nine places: 1234.5 ms becomes "-0001234.5ms".
    std::snprintf(stamp, sizeof stamp, "-%09.1fms", ms_at(host_kernel::now_cycles()));
    std::lock_guard<std::mutex> lk(mu_);
    // The first sample of each panel counts as a change, since there is nothing to compare it
    // with.
    bool front_changed = !have_front_ || !same(f, front_);
    bool back_changed = !have_back_ || !same(b, back_);
    const uint64_t now = host_kernel::now_cycles();
    // The scene tracker's "before the last change" is what the panels
    // looked like before it; keep those pictures with it.
    bool front_blank = front_blank_, back_blank = back_blank_;
    // Hashing runs the gamma curve for each LED channel, so an unchanged picture keeps its old
    // look and blank flag.
    const uint64_t front_look = front_changed ? look_of(f, &front_blank) : front_look_;
    const uint64_t back_look = back_changed ? look_of(b, &back_blank) : back_look_;
    // Must come before front_ and back_ are overwritten below. Both panels are saved even if one
    // changed, since a scene shows the two as they stood together.
    if(have_front_ && (front_look != front_look_ || back_look != back_look_)) {
        before_front_ = front_;
        before_back_ = back_;
    }
    front_look_ = front_look, front_blank_ = front_blank;
    back_look_ = back_look, back_blank_ = back_blank;
    const bool every_frame = o_.mode == Mode::Frames || o_.mode == Mode::Animation;
    if(front_changed) {
        front_ = f;
        // Adds 0 for the first picture and 1 for each later one, so numbering starts at 000000 and
        // the count is of changes, not pictures.
        front_changes_ += have_front_;
        have_front_ = true;
        if(every_frame) frame("front", render_front(front_), now, (uint32_t)front_changes_);
    }
    if(back_changed) {
        back_ = b;
        back_changes_ += have_back_;
        have_back_ = true;
        if(every_frame) frame("back", render_back(back_), now, (uint32_t)back_changes_);
    }
    // Comes after the update above, because on_scene() takes its pictures from the current and
    // saved members.
    if(o_.mode >= Mode::Scenes) on_scene(tracker_.sample(now, front_look_, back_look_, front_blank_ && back_blank_));
    // The exchange takes a request once; several arriving between two samples give one pair of
    // files. With mode None it is taken and dropped.
    if(requested_.exchange(false) && o_.mode != Mode::None) {
        std::string suffix = "-request" + std::to_string(++requests_) + stamp;
        save("front", render_front(front_), suffix);
        save("back", render_back(back_), suffix);
    }
    // Stays set while redrawing is held back, so a later sample() shows the change.
    if(front_changed || back_changed) live_dirty_ = true;
    live_draw();
    host_kernel::schedule_in((uint64_t)o_.sample_ms * host_kernel::kCyclesPerTick, [this] { sample(); });
}

std::string PanelCapture::finish(uint64_t end_cycles) {
    std::lock_guard<std::mutex> lk(mu_);
    if(o_.mode >= Mode::Scenes && have_front_) {
        // May add one last scene, so it must run before names and times are copied.
        on_scene(tracker_.finish(end_cycles));
        const std::vector<SceneTracker::Span>& spans = tracker_.spans();
        // Stops at the shorter list: the tracker can hold more spans than the scenes kept.
        for(size_t i = 0; i < scenes_.size() && i < spans.size(); i++) {
            scenes_[i].name = spans[i].name;
            scenes_[i].shown_at = spans[i].shown_at;
            scenes_[i].settled_at = spans[i].settled_at;
            scenes_[i].ended_at = spans[i].ended_at;
        }
    }
    if(o_.mode != Mode::None && have_front_) {
        save("front", render_front(front_), "");
        save("back", render_back(back_), "");
    }
    const double end_ms = ms_at(end_cycles);
    for(auto* anim : {&front_anim_, &back_anim_})
        if(*anim) {
            std::string e = (*anim)->close(end_ms);
            if(!e.empty() && error_.empty()) error_ = e;
        }
    if(frame_times_) {
        std::fclose(frame_times_);
        // Nulled so that the destructor does not close it a second time.
        frame_times_ = nullptr;
    }
    live_dirty_ = true;
    live_draw();
    live_end();
    // The handler stays installed, but a signal now finds no capture and does nothing.
    if(g_signalled.load() == this) g_signalled = nullptr;
    return error_;
}

// Takes no lock and needs the times filled in by finish(), so call it after that. Its own error is
// returned directly and not kept in error_.
std::string PanelCapture::write_contact_sheet(const std::string& title) {
    std::vector<SheetEntry> entries;
    for(size_t i = 0; i < scenes_.size(); i++) {
        const Scene& s = scenes_[i];
        char caption[192];
        const std::string name = s.name.empty() ? "" : " " + s.name;
        // A scene with a length gets a caption such as "2 menu: from 1200.0 ms device time, shown
        // 300.0 ms"; one without gets its start only. A settled_at of 0 means it never held still.
        if(s.ended_at > s.shown_at)
            std::snprintf(caption, sizeof caption, "%zu%s: from %.1f ms device time, shown %.1f ms%s", i + 1,
                          name.c_str(), ms_at(s.shown_at), ms_at(s.ended_at - s.shown_at),
                          s.settled_at ? "" : " (never still)");
        else
            std::snprintf(caption, sizeof caption, "%zu%s: at %.1f ms device time", i + 1, name.c_str(),
                          ms_at(s.shown_at));
        // Drawn smaller than the single files, with scales 8 and 3 instead of 12 and 4.
        entries.push_back(SheetEntry{render_front(s.front, 8), render_back(s.back, 3), caption});
    }
    std::string t = title;
    if(scenes_dropped_) t += " (" + std::to_string(scenes_dropped_) + " more scenes not kept)";
    std::string e = write_png(contact_sheet_path(), contact_sheet(t, entries));
    if(e.empty()) written_++;
    return e;
}

void PanelCapture::live_begin() {
    struct winsize ws = {};
    // Output that is no terminal, or one too narrow for a row of LEDs, just leaves the live view
    // off, without an error.
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < LedMatrixModel::kWidth + 2) return;
    // Two headings, the LED rows, the OLED's text lines and two spare rows: 2 + 16 + 1 + 20 + 1 =
    // 40, so at least 46 terminal rows are needed.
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
    // Leaves live_dirty_ set, so the skipped picture is not forgotten.
    if(now - live_drawn_at_ns_ < 50'000'000ULL) return; // 20 pictures a second are plenty
    live_drawn_at_ns_ = now;
    live_dirty_ = false;
    // Saves the cursor (ESC 7) and goes to the top left; ESC 8 at the end puts it back, so the log
    // goes on where it was. An octal escape takes three digits at most, so the 7 is a character of
    // its own.
    std::string out = "\0337\033[H";
    char head[96];
    std::snprintf(head, sizeof head, "\033[1mfront 72x16%s\033[0m\033[K\r\n", front_.lit ? "" : " (dark)");
    out += head;
    for(const std::string& l : terminal_front(front_)) out += l + "\033[K\r\n";
    std::snprintf(head, sizeof head, "\033[1mback 160x80%s\033[0m\033[K\r\n", back_.lit ? "" : " (dark)");
    out += head;
    for(const std::string& l : terminal_back(back_)) out += l + "\033[K\r\n";
    out += "\033[K\0338";
    // One write for the whole view, so that other stdio output cannot land between its rows.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void PanelCapture::live_end() {
    if(!live_on_) return;
    live_on_ = false;
    // Gives the whole screen back to scrolling and moves to the last row; terminals limit the 999
    // to their height.
    std::printf("\033[r\033[999;1H\n");
    std::fflush(stdout);
}

} // namespace sim
