/*
 * Runs the firmware on the simulated board from a card image and turns what happened into an exit
 * status, a printed summary and optional reports. run_simulator() checks its options, prepares
 * board state, card and logs, and boots the firmware beside a wall-clock watchdog. During the run
 * one handler passes each device log line to the plain log, Terminal, Watcher and, for scene
 * announcements, the panel capture. Afterwards the handler is removed, and what Watcher collected
 * helps to decide the outcome and feeds the checks. The package is read before the run, because
 * the run changes the card.
 */
#include "simulator.h"

#include "coproc_port.h"
#include "package_check.h"
#include "package_findings.h"
#include "panel_texts.h"
#include "run_report.h"
#include "scene_checks.h"

#include <card_image.h>
#include <demo.h>
#include <host_port.h>
#include <package_builder.h>
#include <quor/core/memmgr_heap.h>
#include <quor_hal/quor_hal_nvm.h>
#include <sim/board/board.h>
#include <sim/board/panel_capture.h>
#include <update_executor/worker/update_task.h>
#include <version/version.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Stages as the worker numbers and names them.
constexpr int kStageError = UpdateExecutorTaskStageError;
constexpr int kStageCompleted = UpdateExecutorTaskStageCompleted;

// The bounds test keeps the index inside the worker's table; stage 0, which stands for no stage
// line yet, and numbers from MAX upwards give "?".
const char* stage_name(int stage) {
    return stage > 0 && stage < UpdateExecutorTaskStageMAX ? update_task_stage_descr[stage] : "?";
}

// Device time after which a run without a single update report ends.
constexpr uint64_t kNoUpdateAfterMs = 60000;

// A kernel tick counts as one millisecond throughout, so cycles divided by cycles per tick are
// milliseconds. The waits and the time limit go the other way and multiply by the same constant.
double ms_of(uint64_t cycles) { return (double)cycles / (double)host_kernel::kCyclesPerTick; }

// How much of the run the terminal shows.
enum class Show { Quiet, Default, Verbose };

// The terminal: progress lines, and device log lines as the mode asks.
// Progress and log lines both come from the simulated CPU's threads, one
// at a time; the lock keeps the wall-clock watchdog's line out of them.
class Terminal {
public:
    explicit Terminal(Show show)
        : show_(show)
        , tty_(isatty(1)) {}

    // Locks for the whole call, so a progress line and a log line cannot mix on the terminal. The
    // status may hold line breaks; they become spaces to keep the report on one line.
    void progress(uint64_t cycles, uint8_t percent, const std::string& status) {
        std::lock_guard<std::mutex> lk(mu_);
        std::string text = status;
        for(char& c : text)
            if(c == '\n') c = ' ';
        // Quiet on a terminal: one line that keeps being rewritten.
        const bool overwrite = show_ == Show::Quiet && tty_;
        // The carriage return goes back to the start of the line and the escape sequence clears
        // it, so a short status leaves no remains of a longer one before it.
        std::printf("%s[vantrel-sim] %10.1f ms  [%3u%%] %s%s", overwrite ? "\r\033[K" : "", ms_of(cycles), percent,
                    text.c_str(), overwrite ? "" : "\n");
        // Without a line feed a terminal's line buffer would hold the text back, so the rewritten
        // line needs the flush to appear at all.
        std::fflush(stdout);
    }

    // One line of the device log (its bytes as sent, without the line feed).
    void device_line(const std::string& raw) {
        if(show_ == Show::Quiet) return;
        std::string line = plain_text(raw);
        bool show = show_ == Show::Verbose;
        if(!show) {
            // Warnings, errors and crash reports, with their continuation
            // lines (the crash report's registers, a message's tabbed lines).
            const size_t tag = line.find(" [");
            // In "1234 [E][Tag] text" the space is at index 4, the level letter at 6 and its
            // closing bracket at 7. The length test comes first, so a line cut short after the
            // bracket is not read past its end.
            const bool level = tag != std::string::npos && line.size() > tag + 4 && line[tag + 3] == ']' &&
                               (line[tag + 2] == 'E' || line[tag + 2] == 'W');
            // The flag is set before `show` is worked out and cleared after it, so both the first
            // and the last line of a crash report are printed.
            if(line.find("[CRASH]") != std::string::npos) in_report_ = true;
            show = level || in_report_ || (continuing_ && !line.empty() && line[0] == '\t');
            // Remembering this line's result lets a run of tabbed lines follow a warning, each
            // carried by the one before. The first plain line that is not shown ends the run, and
            // tabbed lines after that stay hidden.
            continuing_ = show;
            if(line.find("Rebooting system.") != std::string::npos || line.find("System halted.") != std::string::npos)
                in_report_ = false;
        }
        if(!show) return;
        // The lock covers just the printing. in_report_ and continuing_ change before it is taken,
        // so this method relies on log lines arriving one at a time.
        std::lock_guard<std::mutex> lk(mu_);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    static double ms_of(uint64_t cycles) { return (double)cycles / (double)host_kernel::kCyclesPerTick; }

    std::mutex mu_;
    Show show_;
    bool tty_;
    bool in_report_ = false;
    bool continuing_ = false;
};

// One report of the update, as the device log gives it.
struct UpdateReport {
    // Serves two lists in Watcher: entries for stage starts have an empty status and 0 percent,
    // while entries for shown reports carry the text, the percentage and the stage current at that
    // moment.
    uint64_t cycles; // device time the line arrived
    std::string status;
    int stage; // 0: a progress line of the current stage
    uint8_t overall_progress;
};

// What the simulator saw of the update, from the device log: the worker's
// line at every stage change and the executor's line with the percentage
// and status text it shows.
class Watcher {
public:
    // Keeps a reference to the terminal, which therefore has to outlive the watcher. The wait is
    // in device milliseconds and starts with the worker's first error stage.
    Watcher(Terminal& terminal, uint32_t failed_wait_ms)
        : terminal_(terminal)
        , failed_wait_ms_(failed_wait_ms) {}

    // Card traffic up to a moment of the run.
    struct CardCounts {
        uint64_t commands = 0, blocks_read = 0, blocks_written = 0;
        uint64_t flash_operations = 0; // the internal flash's, beside the card's
    };
    // Returns running totals, not amounts per stage. The summary subtracts the totals at the start
    // of one stage from those at the start of the next.
    static CardCounts card_now() {
        Board& board = Board::get();
        SdCardModel& card = board.sd_card;
        return {card.commands_sent(), card.blocks_read(), card.blocks_written(), board.flash.operations_ended()};
    }

    // A plain line of the device log.
    void line(const std::string& text) {
        // Two kinds of line matter. The worker's stage line moves the current stage on, and the
        // executor's line brings the percentage and text, which shown_line() then files under that
        // stage.
        static const std::string kStage = "[I][UpdExecWorker] Stage ";
        static const std::string kShown = "[I][UpdateExecutor] ";
        // Only the line's own level and tag, right after its time stamp:
        // messages quote names from the card.
        const size_t at = text.find_first_not_of("0123456789");
        if(at == 0 || at == std::string::npos || text[at] != ' ') return;
        // The view runs to the string's terminating null, which is why atoi and strtol may read on
        // from its data pointer below.
        const std::string_view rest(text.c_str() + at + 1);
        if(rest.substr(0, kStage.size()) == kStage) {
            // Text without a number comes back as 0 and fails the range test, so a malformed stage
            // line is ignored.
            const int stage = std::atoi(rest.data() + kStage.size());
            if(stage > 0 && stage < UpdateExecutorTaskStageMAX) stage_line(stage);
        } else if(rest.substr(0, kShown.size()) == kShown) {
            const char* p = rest.data() + kShown.size();
            char* end = nullptr;
            const long percent = std::strtol(p, &end, 10);
            // "45% Writing" gives percent 45 and the status "Writing". A scene announcement
            // carries the same tag but has no number, so `end` equals `p` and the line is passed
            // over; a value such as 101 is dropped as well.
            if(end != p && end[0] == '%' && end[1] == ' ' && percent >= 0 && percent <= 100)
                shown_line((uint8_t)percent, end + 2);
        }
    }

    bool completed() const { return completed_; }
    bool failed() const { return failed_; }
    // Takes the lock because the no-update timer asks during the run. The accessors without a lock
    // are read by run_simulator() once boot_firmware() has returned.
    bool any_report() {
        std::lock_guard<std::mutex> lk(mu_);
        return !reports_.empty();
    }
    std::string last_status() const { return last_status_; }
    std::vector<UpdateReport> stage_starts() const { return stage_starts_; }
    std::vector<CardCounts> stage_cards() const { return stage_cards_; }
    std::vector<UpdateReport> reports() const { return reports_; }

private:
    // Keeps stage_starts_ and stage_cards_ the same length, one entry each per stage start,
    // because the summary and the report index both lists with the same number.
    void stage_line(int stage) {
        std::lock_guard<std::mutex> lk(mu_);
        // The worker logs a second error too; the first one stands.
        if(failed_) return;
        const uint64_t now = host_kernel::now_cycles();
        // A stage reported twice in a row keeps its first start time, so its duration covers both
        // reports. A stage that comes back after a different one gets an entry of its own.
        if(stage_starts_.empty() || stage_starts_.back().stage != stage) {
            stage_starts_.push_back(UpdateReport{now, "", stage, 0});
            stage_cards_.push_back(card_now());
        }
        stage_ = stage;
        if(stage == kStageCompleted) completed_ = true;
        if(stage == kStageError) {
            // Together with the early return above, this flag makes sure that the stop is
            // scheduled once, however many errors the worker logs.
            failed_ = true;
            // Nothing more happens on a failed device; give it a while of
            // device time, then end the run.
            host_kernel::schedule_in((uint64_t)failed_wait_ms_ * host_kernel::kCyclesPerTick,
                                     [] { host_kernel::stop(host_kernel::StopReason::Requested, kExitFailed); });
        }
    }

    void shown_line(uint8_t percent, const std::string& status) {
        std::lock_guard<std::mutex> lk(mu_);
        // The executor's line does not name a stage, so the report takes the one from the last
        // stage line; before the first of those it is 0.
        const UpdateReport r{host_kernel::now_cycles(), status, stage_, percent};
        // Once a report of the error stage is stored, later ones are dropped. last_status_ thus
        // keeps the error text that the failure screen is compared with at the end.
        if(!reports_.empty() && reports_.back().stage == kStageError) return;
        reports_.push_back(r);
        last_status_ = status;
        // One line per stage change or 10 % of progress; the device log
        // keeps every report.
        bool changed = stage_ != shown_stage_ || percent >= shown_percent_ + 10 || stage_ == kStageError ||
                       stage_ == kStageCompleted;
        if(!changed) return;
        // Updated just for printed reports, so small steps add up: after 20 % was printed, 25 %
        // stays silent and 30 % is printed, unless the stage changes in between.
        shown_stage_ = stage_;
        shown_percent_ = percent;
        terminal_.progress(r.cycles, percent, status);
    }

    std::mutex mu_;
    Terminal& terminal_;
    uint32_t failed_wait_ms_;
    bool completed_ = false;
    bool failed_ = false;
    int stage_ = 0;
    // No real stage is -1 and no percentage is below -90, so with these starting values the first
    // report is printed whatever it says.
    int shown_stage_ = -1;
    int shown_percent_ = -100;
    std::string last_status_;
    std::vector<UpdateReport> reports_;
    std::vector<UpdateReport> stage_starts_;
    std::vector<CardCounts> stage_cards_;
};

// A card for the demo: the device's layout, an older resource set that the
// update replaces, and the demo package with its pointer and session file.
bool make_demo_card(const SimOptions& o, const std::string& card_path, package::PackageInputs* inputs,
                    std::string* error) {
    // Each step returns false with *error filled in by the call that failed or set here. The
    // inputs are handed out through *inputs as soon as they exist, before the card is made.
    demo::DemoPackage d;
    if(!demo::make_demo_inputs(o.out_dir + "/demo-inputs", version_get_target(version_get()), &d, error))
        return false;
    *inputs = d.inputs;
    std::error_code ec;
    fs::remove(card_path, ec);
    // The cast comes before the shift so that the size is worked out in 64 bits: 4096 MB becomes
    // 4294967296 bytes, which would not fit into 32.
    auto card = tools::CardImage::create(card_path, (uint64_t)o.demo_card_mb << 20, error);
    if(!card) return false;
    // The resource set of the previous installation, with its manifest.
    fs::path old = fs::path(o.out_dir) / "demo-inputs" / "old-resources";
    // Files left by an earlier run would otherwise be listed in the manifest and copied to the
    // card with the new ones.
    fs::remove_all(old, ec);
    // Twelve files, six each in folders a and b, with sizes from 1000 to 2100 bytes in steps of
    // 100.
    for(int i = 0; i < 12; i++) {
        fs::create_directories(old / "apps_assets" / "legacy" / (i < 6 ? "a" : "b"), ec);
        FILE* f = std::fopen((old / "apps_assets" / "legacy" / (i < 6 ? "a" : "b") / ("old_" + std::to_string(i) + ".bin"))
                                 .c_str(),
                             "wb");
        if(!f) {
            *error = "cannot write the demo's old resources";
            return false;
        }
        // The content depends on nothing but the position and the file number, so each run makes
        // the same bytes, while neighbouring files differ from the first byte on.
        for(int j = 0; j < 1000 + i * 100; j++) std::fputc((char)(j * 7 + i), f);
        std::fclose(f);
    }
    std::string text;
    // The manifest describes the folder as it stands, so it is made after the last file is written
    // and before the files are copied to the card.
    if(!package::resource_manifest_text(old.string(), "demo-0", "1790000000", &text, error)) return false;
    for(auto& e : fs::recursive_directory_iterator(old)) {
        if(!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), old).string();
        std::vector<uint8_t> bytes(fs::file_size(e.path()));
        FILE* f = std::fopen(e.path().c_str(), "rb");
        // A short read counts as a failure, so a truncated file cannot reach the card under a
        // manifest that lists the whole one.
        if(!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            if(f) std::fclose(f);
            *error = "cannot read " + e.path().string();
            return false;
        }
        std::fclose(f);
        if(!card->write_file("/ext/" + rel, bytes.data(), bytes.size(), error)) return false;
    }
    if(!card->write_file("/ext/Manifest", text.data(), text.size(), error)) return false;
    // Files of the user's that no update touches.
    const std::string settings = "volume=7\nbrightness=40\n";
    const std::string readme = "recovery files\n";
    if(!card->write_file("/ext/apps_data/settings/user.txt", settings.data(), settings.size(), error) ||
       !card->write_file("/bkp/recovery/readme.txt", readme.data(), readme.size(), error))
        return false;
    // The package goes on last, onto a card that already looks like a device in use.
    return package::write_package_to_card(*inputs, *card, error);
}

// Compares the whole option text, so a fault given with anything added to its name does not match.
bool has_fault(const SimOptions& o, const char* name) {
    for(const std::string& f : o.faults)
        if(f == name) return true;
    return false;
}

// "sdsc", "sdv1" and "emmc" select their own kinds; any other text, including an empty one, gives
// the version 2 high-capacity card.
SdCardConfig card_config(const std::string& kind) {
    if(kind == "sdsc") return SdCardConfig::sd_v2_sc(0);
    if(kind == "sdv1") return SdCardConfig::sd_v1(0);
    if(kind == "emmc") return SdCardConfig::emmc(0);
    return SdCardConfig::sd_v2_hc(0);
}

// Puts the boot mode into the NVM record, as the main firmware does before
// it restarts into the update stage.
void set_boot_mode(BoardState& state, int mode) {
    // A negative mode means that none was asked for, and the record stays exactly as it was
    // loaded.
    if(mode < 0) return;
    NvmData nvm;
    std::memcpy(&nvm, state.backup_sram.data(), sizeof(nvm));
    // A blank or foreign record is replaced by a zeroed one with a proper header. A valid record
    // keeps its other fields, and just the boot mode changes.
    if(nvm.header.magic != QUOR_HAL_NVM_MAGIC || nvm.header.version == 0) {
        std::memset(&nvm, 0, sizeof(nvm));
        nvm.header.magic = QUOR_HAL_NVM_MAGIC;
        nvm.header.version = QUOR_HAL_NVM_VERSION;
    }
    nvm.boot_mode = (uint32_t)mode;
    std::memcpy(state.backup_sram.data(), &nvm, sizeof(nvm));
}

// A peer on a real port answers in wall-clock time, so giving a port forces real time even when
// the option for it is off.
bool cfg_real_time(const SimOptions& o) { return o.real_time || !o.coproc_port.empty(); }

// Checks the scenes the panels showed after the worker's outcome report
// against what the device shows for that outcome.
void append_screen_checks(const OutcomeScreens& expected, const PanelCapture& capture,
                          const std::vector<StageMark>& marks, double end_ms, const std::string& worker_error,
                          std::vector<CheckLine>* checks) {
    std::vector<ShownScene> shown;
    for(const PanelCapture::Scene& s : capture.scenes())
        shown.push_back({ms_of(s.shown_at), ms_of(s.ended_at)});
    std::vector<std::string> back_texts;
    // Texts are collected for the failure outcome alone; for the completed one the list stays
    // empty and no text is compared.
    if(expected.error_text) back_texts = display_texts(Ssd1320Model::kWidth);
    for(CheckLine& c : check_outcome_screens(expected, shown, marks, end_ms, worker_error, back_texts))
        checks->push_back(std::move(c));
}

} // namespace

std::string fault_help() { return fault_help_text(); }

// Parses into a throwaway config, because the caller wants just the message; an empty result means
// that the text is accepted. run_simulator() parses the supply again to get the values.
std::string check_supply(const std::string& supply) {
    UsbSupplyConfig config;
    return UsbSupplyConfig::parse(supply, &config);
}

// Searching backwards from position 0 can match at the very start only, which makes this a prefix
// test. "--card" and a bare "--" count as options, "-x" and "a--b" do not.
bool looks_like_option(const std::string& arg) {
    return arg.rfind("--", 0) == 0 || arg == "-q" || arg == "-v" || arg == "-h";
}

std::string check_fault(const std::string& fault) {
    const FaultSpec* spec = nullptr;
    uint64_t value = 0;
    return parse_fault(fault, &spec, &value);
}

namespace {

// Ends the process without running destructors or flushing stdio, hence the flush of stderr. It
// must not be used where something still has to be cleaned up or saved.
[[noreturn]] void refuse(const std::string& text) {
    std::fprintf(stderr, "vantrel-sim: %s\n", text.c_str());
    std::fflush(stderr);
    _exit(kExitBadInput);
}

// Falls back to the text as given when the path cannot be made absolute. The normalising works on
// the text alone: "/a/b/../c" becomes "/a/c" without a look at the file system, so links are not
// resolved.
std::string absolute(const std::string& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

// The note the crash routine left for the next boot, as text.
std::string crash_note(Board& board) {
    NvmData nvm;
    std::memcpy(&nvm, board.snapshot().backup_sram.data(), sizeof(nvm));
    // Without a valid header the address field means nothing, and 0 stands for no note; both give
    // an empty string, which the summary prints as "(none)".
    if(nvm.header.magic != QUOR_HAL_NVM_MAGIC || nvm.fault_data == 0) return "";
    std::string text = board.text_at(nvm.fault_data);
    // The record holds the address of the message, not its text. When the board finds no text at
    // that address, the address itself is shown.
    if(!text.empty()) return "\"" + text + "\"";
    char address[48];
    std::snprintf(address, sizeof(address), "0x%08X (from an earlier run)", (unsigned)nvm.fault_data);
    return address;
}

} // namespace

int run_simulator(const SimOptions& o) {
    // ---- every input is checked before anything is made or run ------------
    for(const std::string& f : o.faults) {
        std::string err = check_fault(f);
        if(!err.empty()) refuse("--fault " + f + ": " + err + " (see --help)");
    }
    std::error_code ec;
    // An empty card path is allowed and later leads to the demo card; a path that is given must
    // already name a file.
    if(!o.card_path.empty() && !fs::is_regular_file(o.card_path, ec))
        refuse("the card image " + absolute(o.card_path) +
               " does not exist (make one with vantrel-card create, fill it with vantrel-pack --card)");
    if(!o.coproc_port.empty() && !fs::exists(o.coproc_port, ec))
        refuse("--coproc-port " + o.coproc_port + ": no such serial device or pseudo-terminal");
    // A flash file that does not exist yet is accepted here; what is refused is an existing path
    // that is not a regular file.
    if(!o.flash_path.empty() && fs::exists(o.flash_path, ec) && !fs::is_regular_file(o.flash_path, ec))
        refuse("--flash " + o.flash_path + ": not a file");

    const std::string out_dir = absolute(o.out_dir);
    const std::string card_path = absolute(o.card_path.empty() ? out_dir + "/card.img" : o.card_path);
    const std::string flash_path = absolute(o.flash_path.empty() ? out_dir + "/flash.bin" : o.flash_path);
    const std::string state_path = absolute(o.state_path.empty() ? out_dir + "/board.json" : o.state_path);
    const std::string log_path = absolute(o.log_path.empty() ? out_dir + "/device.log" : o.log_path);
    const std::string serial_log_path = out_dir + "/device-serial.log";
    // The reports come at the very end: a path they cannot take fails now
    // (a folder in the output folder is made with it).
    for(const auto& [option, path] : {std::pair{"--report", o.report_path}, std::pair{"--junit", o.junit_path}}) {
        if(path.empty()) continue;
        const std::string folder = fs::path(absolute(path)).parent_path().string();
        // Both sides get a slash, so that with /tmp/out as output folder /tmp/out/ci counts as
        // inside and /tmp/outer does not.
        const bool in_out = (folder + "/").rfind(out_dir + "/", 0) == 0;
        if(fs::is_directory(path, ec) || (!in_out && !fs::is_directory(folder, ec)))
            refuse(std::string(option) + " " + path + ": " +
                   (fs::is_directory(path, ec) ? "a folder" : "no folder " + folder + " to write it in"));
    }
    BoardState state = BoardState::defaults();
    // Without a saved state the board starts from the defaults, quietly. A state file that exists
    // but cannot be loaded stops the run instead of being replaced.
    if(!o.fresh_state && fs::exists(state_path, ec)) {
        std::string err = state.load(state_path);
        if(!err.empty()) refuse("board state: " + err);
    }
    // The boot mode and the battery charge are applied after the load, so that the options win
    // over the saved state.
    set_boot_mode(state, o.boot_mode);
    if(o.battery_charge >= 0) state.battery_charge = o.battery_charge;
    const double charge_at_start = state.battery_charge;
    UsbSupplyConfig supply;
    const std::string error_of_supply = UsbSupplyConfig::parse(o.supply, &supply);
    if(!error_of_supply.empty()) refuse("--supply: " + error_of_supply);
    fs::create_directories(out_dir, ec);
    if(ec) refuse("cannot make the output folder " + out_dir + ": " + ec.message());

    Board& board = Board::get();
    board.power_on(state);
    board.usb.configure(supply);
    // The co-processor's flash lives beside the board's: what it installed
    // stays for the next run (a real co-processor on a port keeps its own).
    const fs::path coproc_dir = fs::path(out_dir) / "coproc";
    if(o.coproc_port.empty()) {
        // Set before the firmware boots, so that images installed by an earlier run are there from
        // the start.
        std::string err = board.coproc.set_store_dir(coproc_dir.string());
        if(!err.empty()) refuse("co-processor store: " + err);
    }
    std::string error = board.flash.open_image(flash_path);
    if(!error.empty()) refuse("flash image " + flash_path + ": " + error);
    // Two logs are kept: this one gets the text of each line after plain_text(), the other the
    // serial bytes.
    FILE* plain_log = std::fopen(log_path.c_str(), "w");
    if(!plain_log || !board.log.open_file(serial_log_path))
        refuse("cannot write the log files " + log_path + " and " + serial_log_path);

    // ---- the card ------------------------------------------------------------
    if(o.card_path.empty()) {
        package::PackageInputs demo_inputs;
        std::printf("[vantrel-sim] making the demo package and card image %s\n", card_path.c_str());
        std::fflush(stdout);
        if(!make_demo_card(o, card_path, &demo_inputs, &error)) {
            std::fprintf(stderr, "vantrel-sim: demo: %s\n", error.c_str());
            // The demo's failures return instead of calling refuse(), with the same exit status.
            // With demo_only the run ends just below, before any firmware has started.
            return kExitBadInput;
        }
        if(o.demo_only) return kExitCompleted;
    }
    // What the card asks of the device and what it holds, before it runs.
    PackageExpectation expect;
    std::string unreadable;
    // An unreadable package does not stop the run: the device is still booted to show how it
    // reacts, and only the comparison afterwards is left out.
    if(!read_package_expectation(card_path, &expect, &unreadable)) expect.valid = false;
    // Prepared in advance whether or not it is needed; the text means something only once
    // expect.valid is false.
    std::string unchecked_reason = !o.verify ? "--no-verify" : "the package cannot be read: " + unreadable;
    if(!o.verify) expect.valid = false;
    BeforeRun before;
    // Notes the state before the update, which cannot be had any more once the firmware has
    // written to the card and the flash.
    if(expect.valid && !note_before_run(card_path, board, &before, &error)) {
        unchecked_reason = "the card cannot be read: " + error;
        expect.valid = false;
    }
    // What vantrel-pack check finds, for the summary.
    const std::vector<std::string> findings =
        package_findings(card_path, version_get_target(version_get()), (uint32_t)state.flash_size_kb * 1024);
    // The swap changes the image file itself, so it comes after the host's own reading of the card
    // and before the card is inserted. The same call after the eject puts the entries back, ahead
    // of the package check.
    const bool swap = has_fault(o, "swap-partitions");
    if(swap) {
        error = SdCardModel::swap_partition_entries(card_path);
        if(!error.empty()) refuse("--fault swap-partitions: " + error);
    }
    error = board.sd_card.insert(card_config(o.card_kind), card_path);
    if(!error.empty()) refuse("card image " + card_path + ": " + error);
    if(!o.coproc_port.empty()) {
        error = attach_coproc_port(board, o.coproc_port);
        if(!error.empty()) refuse("co-processor port " + o.coproc_port + ": " + error);
    }
    for(const std::string& f : o.faults) {
        error = apply_board_fault(board, f);
        if(!error.empty()) refuse("--fault " + f + ": " + error);
    }
    host_kernel::set_debugger_attached(o.debugger);

    // Quiet wins when both quiet and verbose are given.
    Terminal terminal(o.quiet ? Show::Quiet : o.verbose ? Show::Verbose : Show::Default);
    PanelCapture::Options capture_options;
    capture_options.dir = out_dir + "/panels";
    // "changes" is another word for "frames", and any text not listed here selects the scenes
    // mode.
    capture_options.mode = o.capture == "none"                           ? PanelCapture::Mode::None :
                           o.capture == "end"                            ? PanelCapture::Mode::End :
                           o.capture == "frames" || o.capture == "changes" ? PanelCapture::Mode::Frames :
                           o.capture == "apng"                           ? PanelCapture::Mode::Animation :
                                                                           PanelCapture::Mode::Scenes;
    // A live picture makes sense only at real speed and on a terminal; in virtual time or with
    // redirected output the wish is dropped without a message.
    capture_options.live = o.live_view && cfg_real_time(o) && isatty(1);
    PanelCapture capture(board, capture_options);
    Watcher watcher(terminal, o.failed_wait_ms);
    // The handler holds references to locals of this function and writes to plain_log, so it has
    // to be taken off the log before the file is closed and before they go out of scope.
    board.log.set_line_handler([&](const std::string& line) {
        const std::string text = plain_text(line);
        std::fwrite(text.data(), 1, text.size(), plain_log);
        std::fputc('\n', plain_log);
        // The terminal gets the raw line and converts it itself, while the watcher and the scene
        // parser need the plain text because they look for the time stamp at its very start.
        terminal.device_line(line);
        watcher.line(text);
        // The device announces each screen it switches to.
        std::string scene;
        if(parse_scene_line(text, &scene)) capture.cue(scene);
    });
    capture.arm();

    // The power service's tick keeps a device busy for ever: a run in
    // which no update ever reports ends here.
    board.at_start([&watcher] {
        // The time counts from the start of the device, 60000 ticks for 60000 ms. A single report
        // before then lets the run go on; otherwise the stop is recognised further down, as a
        // requested stop without any report, and described as no update having run.
        host_kernel::schedule_at(kNoUpdateAfterMs * host_kernel::kCyclesPerTick, [&watcher] {
            if(!watcher.any_report()) host_kernel::stop(host_kernel::StopReason::Requested, kExitFailed);
        });
    });

    host_kernel::Config cfg;
    cfg.mode = o.real_time || !o.coproc_port.empty() ? host_kernel::TimeMode::Real : host_kernel::TimeMode::Virtual;
    // The limit is in device time, so in virtual mode it says nothing about how long the host
    // takes.
    cfg.time_limit_cycles = o.time_limit_ms * host_kernel::kCyclesPerTick;

    // A wall-clock watchdog: firmware that loops without reaching the
    // kernel would otherwise hang the simulator for ever.
    std::atomic<bool> running{true};
    std::thread watchdog([&] {
        // The counter is looked at every 200 ms, and any change restarts the clock. With
        // stuck_seconds at 10, the message comes when the counter has stood still for just over 10
        // s of host time.
        uint64_t last = host_kernel::progress_counter();
        auto since = std::chrono::steady_clock::now();
        while(running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            uint64_t now = host_kernel::progress_counter();
            if(now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if(std::chrono::steady_clock::now() - since > std::chrono::seconds(o.stuck_seconds)) {
                std::fprintf(stderr,
                             "\nvantrel-sim: the device is stuck: '%s' has run for %u s of host time without "
                             "reaching the kernel\n",
                             host_kernel::current_task_name().c_str(), o.stuck_seconds);
                std::fflush(stderr);
                // _exit does not flush stdio, so the logs are closed first to keep their last
                // lines. The looping firmware cannot be joined, so the process ends here, with no
                // summary, no reports and no saved board state.
                board.log.close_file();
                std::fclose(plain_log);
                _exit(kExitStuck);
            }
        }
    });

    auto wall0 = std::chrono::steady_clock::now();
    host_kernel::RunResult r = host_port::boot_firmware(cfg);
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // The watchdog is joined before the logs are closed below, because it closes them itself when
    // it fires. The join can take up to one sleep of 200 ms.
    running = false;
    watchdog.join();

    // The flush comes while the handler is still set, so a last line that it hands over still
    // reaches the plain log and the watcher.
    board.log.flush_line();
    board.log.set_line_handler(nullptr);
    // The run's end is passed in as the closing time for the capture, and the scenes are read only
    // after this call.
    std::string capture_error = capture.finish(r.end_cycles);
    board.log.close_file();
    std::fclose(plain_log);
    // The state is saved whatever the outcome, a crash included, and the next run starts from it
    // unless a fresh state is asked for. The snapshot also supplies the final battery charge for
    // the summary.
    const BoardState after = board.snapshot();
    std::string save_err = after.save(state_path);
    if(!save_err.empty()) std::fprintf(stderr, "vantrel-sim: board state: %s\n", save_err.c_str());
    bool crashed = board.crash_entered;
    bool power_lost = board.power_lost();
    const std::string power_cause = board.power_loss_cause();
    // Read before the card is ejected; these totals close the last stage in the table.
    Watcher::CardCounts card_end = Watcher::card_now();
    uint32_t card_hz = board.sd_card.clock_hz();
    unsigned card_width = board.sd_card.bus_width();
    // The co-processor's installed images: the model keeps them in its
    // store; with a real peer only the line tells what it installed, and
    // those go beside the other outputs.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> coproc_images;
    std::map<std::pair<char, char>, std::vector<uint8_t>> installed = board.coproc.installed();
    const std::string coproc_writing = board.coproc.writing();
    if(!o.coproc_port.empty()) {
        installed.clear();
        // The port's keys have the form type, slash, slot: "B/1" becomes the pair 'B' and '1',
        // skipping the slash at index 1.
        for(auto& [key, bytes] : coproc_port_installed()) installed[{key[0], key[2]}] = bytes;
        // Emptied first, so that the folder holds images from this run only and none from an
        // earlier peer or model.
        fs::remove_all(coproc_dir, ec);
        fs::create_directories(coproc_dir, ec);
    }
    for(auto& [key, bytes] : installed) {
        // Built in the same "type/slot" form for both sources, so the package check need not know
        // whether a model or a real peer was used.
        coproc_images.push_back({std::string(1, key.first) + "/" + std::string(1, key.second), bytes});
        if(o.coproc_port.empty()) continue;
        std::string file = (coproc_dir / (std::string(1, key.first) + "_" + std::string(1, key.second) + ".bin")).string();
        FILE* f = std::fopen(file.c_str(), "wb");
        if(f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    board.sd_card.eject();
    // The older layout was only for the run.
    if(swap && !(error = SdCardModel::swap_partition_entries(card_path)).empty())
        std::fprintf(stderr, "vantrel-sim: cannot restore the card's partition table: %s\n", error.c_str());

    // Outcome.
    int code;
    const char* outcome;
    std::string power_outcome;
    // The order of these cases decides the result. A crash may end in a reset too, so it is tested
    // before the completed update; a reported failure comes before the time limit, so a run that
    // has failed and then hits the limit still counts as failed. A reset without a completed
    // report falls through to the last case.
    if(crashed && r.reason == host_kernel::StopReason::Halt) {
        code = kExitCrashHalt;
        outcome = "crash, then halt";
    } else if(crashed) {
        code = kExitCrashReset;
        outcome = "crash, then reset";
    } else if(power_lost) {
        code = kExitFailed;
        // The text lives in a string declared outside the branch, because `outcome` merely points
        // at it and is used until the end of the function.
        power_outcome = "power lost: " + power_cause;
        outcome = power_outcome.c_str();
    } else if(r.reason == host_kernel::StopReason::Reset && watcher.completed()) {
        code = kExitCompleted;
        outcome = "update completed, device reset";
    } else if(watcher.failed()) {
        code = kExitFailed;
        outcome = "update failed, the device stays in the updater";
    } else if(r.reason == host_kernel::StopReason::TimeLimit) {
        code = kExitStuck;
        outcome = "time limit reached before the update ended";
    } else if(r.reason == host_kernel::StopReason::Halt) {
        code = kExitCrashHalt;
        outcome = "halted";
    } else {
        code = kExitFailed;
        // Either the kernel found nothing left to wait for, or the no-update timer asked for the
        // stop. A requested stop after some report is not idle.
        const bool idle = r.reason == host_kernel::StopReason::IdleForever ||
                          (r.reason == host_kernel::StopReason::Requested && !watcher.any_report());
        outcome = idle ? "the device waits for ever (no update ran)" :
                                                                     "the device stopped without an outcome";
    }

    std::vector<CheckLine> checks;
    if(code == kExitCompleted && expect.valid) {
        // The check needs both a completed update and an expectation read before the run. One
        // failed line is enough to change the exit status, while the outcome text goes on saying
        // that the update completed.
        checks = check_package_result(expect, before, card_path, out_dir, board, coproc_images);
        for(const CheckLine& c : checks)
            if(!c.ok) code = kExitVerifyFailed;
    } else if(code == kExitCompleted) {
        // A completed update that could not be compared gets a status of its own, so a pipeline
        // does not mistake it for a checked one.
        code = kExitUnchecked;
        outcome = "update completed, device reset; NOT checked";
    }

    // What the panels showed last: the outcome's screens, after the
    // worker's stage lines.
    std::vector<StageMark> stage_marks;
    for(const UpdateReport& s : watcher.stage_starts()) stage_marks.push_back({s.stage, ms_of(s.cycles)});
    std::string screens_unchecked;
    if(!o.verify) {
        // Relies on the order of the capture modes: those below Scenes keep no scenes, and
        // checking them would report missing screens that were merely not recorded.
        screens_unchecked = "--no-verify";
    } else if(capture_options.mode < PanelCapture::Mode::Scenes) {
        screens_unchecked = "--capture " + o.capture + " keeps no scenes";
    } else if(watcher.completed() && r.reason == host_kernel::StopReason::Reset && !crashed) {
        // Asked only after a reset without a crash, since the restart screen's time is measured up
        // to the moment the device resets.
        append_screen_checks(completed_screens(), capture, stage_marks, ms_of(r.end_cycles), "", &checks);
    } else if(watcher.failed() && !crashed && board.power_loss.empty() && !power_lost) {
        // The last status is the worker's error text here, because the watcher stops taking
        // reports after the first one of the error stage. A crash or a loss of power rules this
        // check out, as the failure screen could not stay to the end.
        append_screen_checks(failed_screens(), capture, stage_marks, ms_of(r.end_cycles), watcher.last_status(),
                             &checks);
    }
    // Failed screen checks change the status of a completed run, checked or unchecked. A run that
    // failed or crashed keeps its own status, which says more than a missing screen.
    for(const CheckLine& c : checks)
        if(!c.ok && (code == kExitCompleted || code == kExitUnchecked)) code = kExitVerifyFailed;

    if(!findings.empty()) {
        std::printf("\npackage check (vantrel-pack check), %zu finding%s:\n", findings.size(),
                    findings.size() == 1 ? "" : "s");
        for(const std::string& f : findings) std::printf("  %s\n", f.c_str());
    }

    // Summary.
    std::printf("\n==== vantrel-sim summary ====\n");
    std::printf("outcome:        %s\n", outcome);
    std::string status = watcher.last_status();
    // Each break is replaced by one space, so the next search finds a later one and the loop ends
    // when none is left.
    for(size_t p; (p = status.find('\n')) != std::string::npos;) status.replace(p, 1, " ");
    std::printf("status:         %s\n", status.empty() ? "(no report from the update)" : status.c_str());
    if(crashed) {
        std::string note = crash_note(board);
        std::printf("crash note:     %s\n", note.empty() ? "(none)" : note.c_str());
    }
    std::printf("device time:    %.1f ms (%s time), host time %.2f s\n", ms_of(r.end_cycles),
                cfg.mode == host_kernel::TimeMode::Real ? "real" : "virtual", wall_s);
    auto starts = watcher.stage_starts();
    auto cards = watcher.stage_cards();
    if(!starts.empty()) {
        std::printf("stages:                                         card commands, blocks read, written;"
                    " flash operations\n");
        for(size_t i = 0; i < starts.size(); i++) {
            // A stage lasts until the next one starts, and the last one until the run ends: starts
            // at 1000 and 4000 ms with an end at 9000 ms give 3000 and 5000 ms. The card counts
            // are split the same way.
            uint64_t end = i + 1 < starts.size() ? starts[i + 1].cycles : r.end_cycles;
            Watcher::CardCounts c_end = i + 1 < cards.size() ? cards[i + 1] : card_end;
            int s = starts[i].stage;
            std::printf("  %2d %-26s %10.1f ms  %8llu %8llu %8llu  %8llu\n", s, stage_name(s),
                        ms_of(end - starts[i].cycles), (unsigned long long)(c_end.commands - cards[i].commands),
                        (unsigned long long)(c_end.blocks_read - cards[i].blocks_read),
                        (unsigned long long)(c_end.blocks_written - cards[i].blocks_written),
                        (unsigned long long)(c_end.flash_operations - cards[i].flash_operations));
        }
    }
    std::printf("card:           %llu commands, %llu blocks read, %llu written (%u-bit bus at %.1f MHz)\n",
                (unsigned long long)card_end.commands, (unsigned long long)card_end.blocks_read,
                (unsigned long long)card_end.blocks_written, card_width, card_hz / 1e6);
    const FlashModel::Counters flash_ops = board.flash.counters();
    std::printf("flash:          %llu operations (%llu page erases, %llu bursts, %llu quad-words, %llu option-byte"
                " programs)\n",
                (unsigned long long)card_end.flash_operations, (unsigned long long)flash_ops.page_erases,
                (unsigned long long)flash_ops.bursts, (unsigned long long)flash_ops.quad_words,
                (unsigned long long)flash_ops.option_programs);
    if(!coproc_writing.empty())
        std::printf("co-processor:   slot %s half-written (its upload or install was cut short)\n",
                    coproc_writing.c_str());
    std::string contract;
    if(supply.kind == UsbSupplyConfig::Kind::Pd) {
        UsbSupplyModel::Contract c = board.usb.contract();
        char text[64];
        // Position 0 means that no contract is in force. The model's values are in thousandths, so
        // 9000 and 1500 print as 9.0 V and 1.50 A.
        if(c.position)
            std::snprintf(text, sizeof text, ", PD contract %.1f V %.2f A", c.mv / 1000.0, c.ma / 1000.0);
        else
            std::snprintf(text, sizeof text, ", no PD contract at the end");
        contract = text;
    }
    std::printf("power:          %s%s; battery %.1f %% at power-on, %.1f %% at the end\n",
                supply.describe().c_str(), contract.c_str(), charge_at_start, after.battery_charge);
    if(!board.power_cycled.empty()) std::printf("                %s\n", board.power_cycled.c_str());
    size_t total = xPortGetTotalHeapSize();
    // The kernel keeps the lowest free size seen since the start, so the total less this value is
    // the peak: 200000 bytes with a lowest free of 50000 had 150000 in use.
    size_t low = xPortGetMinimumEverFreeHeapSize();
    std::printf("heap:           peak use %zu of %zu bytes (lowest free %zu)\n", total - low, total, low);
    if(!o.coproc_port.empty()) {
        std::printf("co-processor port %s:\n", o.coproc_port.c_str());
        for(const std::string& line : coproc_port_summary()) std::printf("  %s\n", line.c_str());
    }
    const bool package_checked = code != kExitUnchecked && expect.valid && watcher.completed();
    if(!checks.empty()) {
        std::printf("checks:\n");
        for(const CheckLine& c : checks) std::printf("  [%s] %s\n", c.ok ? " ok " : "FAIL", c.text.c_str());
    }
    // The reason is printed in two cases: nothing was compared at all, or a screen check failed
    // although the package was not compared. In the second case the wording says that just the
    // device's writing went unchecked.
    if(code == kExitUnchecked || (code == kExitVerifyFailed && !package_checked))
        std::printf("%s(%s)\n", checks.empty() ? "checks:         none " : "                what the device wrote: not checked ",
                    unchecked_reason.c_str());
    // Without a completed or failed report there are no outcome screens to expect, so the remark
    // would only confuse.
    if(!screens_unchecked.empty() && (watcher.completed() || watcher.failed()))
        std::printf("screens:        not checked (%s)\n", screens_unchecked.c_str());
    for(const std::string& n : expect.notes) std::printf("note:           %s\n", n.c_str());
    // The hint needs two signs: the host could not read a package before the run, and the device's
    // own status begins with the pointer error. Either one alone can have another cause.
    if(code == kExitFailed && !unreadable.empty() && status.rfind("Manifest pointer error", 0) == 0) {
        std::printf("hint:           the device looks for the update pointer /ext/.sys_update.txt on the card's\n"
                    "                data partition: a text file holding the path of the package's JSON manifest\n"
                    "                (%s).\n"
                    "                Put a package on the card with vantrel-pack --card IMAGE --stage STAGE.bin\n"
                    "                --firmware FIRMWARE.bin ... (vantrel-pack --help), or run without --card\n"
                    "                for the demo package.\n",
                    unreadable.c_str());
    }
    // The pictures: every scene, then the contact sheet of them all.
    std::string sheet_error;
    if(capture_options.mode >= PanelCapture::Mode::Scenes) {
        // Written this late because its heading carries the outcome. Its error is kept apart from
        // the capture's, so that a failed picture does not hide a finished sheet; the printed line
        // shows the earlier of the two errors.
        sheet_error = capture.write_contact_sheet("vantrel-sim: " + std::string(outcome));
        if(capture_error.empty()) capture_error = sheet_error;
    }
    if(capture_options.mode != PanelCapture::Mode::None) {
        std::printf("panels:         %zu pictures in %s (front changed %llu times, back %llu)%s%s\n",
                    capture.pictures_written(), capture_options.dir.c_str(),
                    (unsigned long long)capture.front_changes(), (unsigned long long)capture.back_changes(),
                    capture_error.empty() ? "" : ": ", capture_error.c_str());
        const auto& scenes = capture.scenes();
        // A scene whose settled_at is 0 is marked as never still, and just the names of the
        // picture files are printed, as the folder stands in the line above.
        for(size_t i = 0; i < scenes.size(); i++)
            std::printf("  scene %2zu %-8s from %10.1f ms, shown %9.1f ms%s: %s, %s\n", i + 1,
                        scenes[i].name.c_str(), ms_of(scenes[i].shown_at),
                        ms_of(scenes[i].ended_at - scenes[i].shown_at), scenes[i].settled_at ? "" : " (never still)",
                        fs::path(scenes[i].front_file).filename().c_str(), fs::path(scenes[i].back_file).filename().c_str());
        // Scenes beyond the limit are counted but not stored, so the list above may be shorter
        // than what the panels showed.
        if(capture.scenes_dropped())
            std::printf("  %zu more scenes not kept (at most %zu)\n", capture.scenes_dropped(), PanelCapture::kMaxScenes);
        if(capture_options.mode == PanelCapture::Mode::Frames)
            std::printf("  frames:       %zu pictures in %s (device times in times.txt)\n", capture.frames_written(),
                        capture.frames_dir().c_str());
        for(const std::string& a : capture.animation_paths())
            std::printf("  animation:    %s\n", a.c_str());
        std::printf("  last:         %s, %s\n", capture.front_path().c_str(), capture.back_path().c_str());
        if(capture_options.mode >= PanelCapture::Mode::Scenes && sheet_error.empty())
            std::printf("  contact sheet: %s\n", capture.contact_sheet_path().c_str());
    }
    std::printf("output:         %s\n", out_dir.c_str());
    std::printf("files:          log %s (serial bytes in %s), board state %s, flash %s, card %s\n", log_path.c_str(),
                serial_log_path.c_str(), state_path.c_str(), flash_path.c_str(), card_path.c_str());
    // Comes after the checks and the contact sheet, since the report carries the final exit status
    // and the path of the sheet.
    if(!o.report_path.empty() || !o.junit_path.empty()) {
        RunReport rep;
        rep.outcome = outcome;
        rep.exit_status = code;
        rep.status = watcher.last_status();
        rep.crashed = crashed;
        if(crashed) rep.crash_note = crash_note(board);
        rep.device_time_ms = ms_of(r.end_cycles);
        rep.real_time = cfg.mode == host_kernel::TimeMode::Real;
        rep.host_time_s = wall_s;
        // Uses the same split as the printed table, so the two agree; the flash operations appear
        // in the table alone.
        for(size_t i = 0; i < starts.size(); i++) {
            uint64_t end = i + 1 < starts.size() ? starts[i + 1].cycles : r.end_cycles;
            Watcher::CardCounts c_end = i + 1 < cards.size() ? cards[i + 1] : card_end;
            rep.stages.push_back({starts[i].stage, stage_name(starts[i].stage), ms_of(end - starts[i].cycles),
                                  c_end.commands - cards[i].commands, c_end.blocks_read - cards[i].blocks_read,
                                  c_end.blocks_written - cards[i].blocks_written});
        }
        rep.heap_total = total;
        rep.heap_lowest_free = low;
        rep.checks = checks;
        // Stays empty when the package was compared. Otherwise it tells an update that never
        // completed from one that did but could not be compared.
        if(!package_checked) rep.unchecked = watcher.completed() ? unchecked_reason : "the update did not complete";
        rep.findings = findings;
        for(const PanelCapture::Scene& s : capture.scenes())
            rep.scenes.push_back({s.name, ms_of(s.shown_at), ms_of(s.ended_at - s.shown_at), s.settled_at != 0,
                                  s.front_file, s.back_file});
        // The path is left empty when no sheet was asked for or its writing failed, so the report
        // does not name a missing file.
        if(capture_options.mode >= PanelCapture::Mode::Scenes && sheet_error.empty())
            rep.contact_sheet = capture.contact_sheet_path();
        if(capture_options.mode != PanelCapture::Mode::None) {
            rep.last_front = capture.front_path();
            rep.last_back = capture.back_path();
        }
        rep.animations = capture.animation_paths();
        if(capture_options.mode == PanelCapture::Mode::Frames) rep.frames_dir = capture.frames_dir();
        rep.frames = capture.frames_written();
        rep.out_dir = out_dir;
        // Pairs each path with its writer, and both go through the same steps. An empty path means
        // that this report was not asked for.
        for(auto [path, write] : {std::pair{o.report_path, &write_json_report}, std::pair{o.junit_path, &write_junit}}) {
            if(path.empty()) continue;
            // A folder inside the output folder may not exist yet, since the test at the start let
            // it through; one elsewhere had to exist already.
            fs::create_directories(fs::path(absolute(path)).parent_path(), ec);
            std::string e = write(path, rep);
            // A report that cannot be written is named on stderr, but the exit status goes on
            // describing the run.
            if(!e.empty()) std::fprintf(stderr, "vantrel-sim: %s\n", e.c_str());
            else std::printf("%-16s%s\n", path == o.report_path ? "report:" : "junit:", absolute(path).c_str());
        }
    }
    std::printf("exit status:    %d\n", code);
    std::fflush(stdout);
    return code;
}

} // namespace sim
